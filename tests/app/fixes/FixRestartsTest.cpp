/*
 * Follows fixes that need a restart, from the moment they start waiting until the platform has
 * heard of the restart or the user has been reminded. A waiting request is saved in the defaults,
 * and a later store compares the time of saving with the computer's boot time to decide whether a
 * restart has happened. The tests play several runs of the app by building new stores or
 * schedulers over the same defaults. Platform replies and D-Bus messages travel in real time
 * through the event loop, while reminders and saved times follow the fake clock, so many steps
 * need both to be moved on.
 */
#include "app/fixes/ReminderScheduler.h"
#include "app/platform/NetworkTransport.h"
#include "base/dates/Dates.h"
#include "os/SystemRestart.h"
#include "os/linux/DesktopNotifications.h"
#include "os/linux/LogindRestart.h"
#include "tests/app/fixes/StoreFixture.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeTokenSource.h"
#include "tests/support/NotificationServerStandIn.h"
#include "tests/support/PrivateDBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>

#include <atomic>
#include <thread>

using namespace olvane;
using namespace olvane::test;
using namespace Qt::StringLiterals;
using std::chrono::hours;

namespace {

const QString kControl = u"c1"_s;

nlohmann::json restartRequestJson(const char* id, const char* status)
{
    return {{"request_id", id},   {"device_id", "d1"}, {"fix_id", "fix_c1"},
            {"control_id", "c1"}, {"status", status},  {"requires_reboot", true}};
}

/// A fix store over the fake platform, as the app makes it at sign-in.
class PendingRestarts : public StoreFixture
{
protected:
    // Each call makes a separate store over the fixture's shared parts, so what an earlier store
    // saved in the defaults is there for the next one. An empty boot time means that it is not
    // known.
    std::unique_ptr<ComplianceFixStore> platformStore(std::optional<QDateTime> booted)
    {
        auto made = std::make_unique<ComplianceFixStore>(parts());
        made->configure(PlatformAPIClient(tokens, {platform.baseURL(), {}, transport}), nullptr,
                        nullptr);
        made->deviceID = [] { return std::optional<QString>(u"d1"_s); };
        made->bootTime = [booted] { return booted; };
        return made;
    }
    // Drives the start-up coroutine on the event loop until it is done. The result is false when
    // that does not happen in time, so callers assert it before looking at the store.
    bool finishStart(ComplianceFixStore& s)
    {
        auto running = start(s.start());
        return runEventsUntil([&] { return running.done(); });
    }

    FakePlatform platform;
    std::shared_ptr<FakeTokenSource> tokens = std::make_shared<FakeTokenSource>();
    std::shared_ptr<PlatformTransport> transport = std::make_shared<NetworkTransport>();
};

TEST_F(PendingRestarts, AWaitingFixOutlivesTheAppAndIsReportedAfterTheComputerRestarts)
{
    // The first run of the app sees the fix wait for a restart.
    const QDateTime savedAt = clock.wallNow();
    store->apply(fixRequestOf(u"r1"_s, kControl, FixStatus::pending_reboot));
    // Destroying the store ends the first run. From here only the defaults carry the waiting fix.
    store.reset();
    // The saved form is checked directly because a later run depends on it: an object keyed by
    // request id, with the time as seconds since 2001.
    const QByteArray stored = *defaults->dataValue(ComplianceFixStore::kPendingRestartsKey);
    const nlohmann::json form = nlohmann::json::parse(stored.toStdString());
    EXPECT_EQ(form["r1"]["controlID"], "c1");
    EXPECT_DOUBLE_EQ(form["r1"]["savedAt"].get<double>(), secondsSince2001(savedAt));

    // Started again without a restart in between: nothing is reported.
    clock.advance(hours(1));
    // This boot is an hour before the entry was saved, so the computer has not restarted since.
    // The entry must stay and no request may go out.
    auto sameBoot = platformStore(savedAt.addSecs(-3600));
    ASSERT_TRUE(finishStart(*sameBoot));
    EXPECT_EQ(platform.requestCount(), 0);
    EXPECT_EQ(sameBoot->loadPending().size(), 1);

    // After a restart the platform hears when the computer came back, and the fix is followed.
    platform.on(u"POST"_s, u"/compliance/fix-requests/r1/reboot"_s,
                FakeReply::json(200, restartRequestJson("r1", "script_done")));
    platform.on(u"GET"_s, u"/compliance/fix-requests/r1"_s,
                FakeReply::json(200, restartRequestJson("r1", "verified")));
    // Ten minutes after saving and fifty minutes before the clock's present time, so this boot
    // does count as the awaited restart.
    const QDateTime booted = savedAt.addSecs(600);
    auto rebooted = platformStore(booted);
    ASSERT_TRUE(finishStart(*rebooted));
    const auto reports = platform.requests(u"POST"_s, u"/compliance/fix-requests/r1/reboot"_s);
    ASSERT_EQ(reports.size(), 1);
    // The report carries the boot time itself, not the later moment at which the app got round to
    // telling.
    EXPECT_EQ(reports[0].json(),
              (nlohmann::json{{"outcome", "done"}, {"booted_at", iso8601(booted).toStdString()}}));
    EXPECT_TRUE(rebooted->loadPending().isEmpty());
    // The phase comes from the answer to the report, which said script_done. That status is not
    // final, so the control must also be polled; the verified reply waits on the GET route.
    EXPECT_EQ(rebooted->phase(kControl), FixPhase::fixing(FixStatus::script_done));
    EXPECT_TRUE(rebooted->polls.contains(kControl));
}

TEST_F(PendingRestarts, AnswersToTheReportDecideWhetherTheEntryStays)
{
    struct Case
    {
        const char* name;
        FakeReply reply;
        bool kept;
    };
    // A 404 or 409 means that reporting again would be pointless, so the entry goes. With no
    // answer or a 500 the platform may not have taken the report, and the entry stays for a later
    // start.
    const Case cases[] = {
        {"the platform forgot the request", FakeReply::json(404, {{"code", "not_found"}}), false},
        {"the request no longer waits", FakeReply::json(409, {{"code", "wrong_status"}}), false},
        {"no answer", FakeReply::dropped(), true},
        {"server trouble", FakeReply::json(500, {{"code", "boom"}}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two of the cases keep their entry, so each case begins by clearing it and letting the
        // fixture's store save a new one.
        defaults->remove(ComplianceFixStore::kPendingRestartsKey);
        store->apply(fixRequestOf(u"r1"_s, kControl, FixStatus::pending_reboot));
        platform.on(u"POST"_s, u"/compliance/fix-requests/r1/reboot"_s, c.reply);
        // Booting 60 seconds after the entry was saved makes the report due in this start.
        auto next = platformStore(clock.wallNow().addSecs(60));
        ASSERT_TRUE(finishStart(*next));
        EXPECT_EQ(next->loadPending().contains(u"r1"_s), c.kept);
    }
    // Data of another form reads as no pending restarts and is left as it is.
    defaults->setData(ComplianceFixStore::kPendingRestartsKey, "[1,2]");
    // The text is valid JSON but an array, where the entries are kept in an object. Reading must
    // not overwrite it.
    EXPECT_TRUE(store->loadPending().isEmpty());
    EXPECT_EQ(defaults->dataValue(ComplianceFixStore::kPendingRestartsKey), QByteArray("[1,2]"));
}

TEST_F(PendingRestarts, APutOffReportStillOnItsWayLandsFirst)
{
    std::atomic<bool> deferredAnswered = false;
    // Holds -1 until a "done" report arrives, then 0 if it overtook the answer to the deferral and
    // 1 if it came after. Both variables are atomic because the handler may run on another thread
    // than the test.
    std::atomic<int> doneSawDeferredAnswered = -1;
    platform.onRequest(u"POST"_s, u"/compliance/fix-requests/r1/reboot"_s,
                       [&](const RecordedRequest& sent) {
                           if (sent.json()["outcome"] == "deferred") {
                               // Holds the first answer back so that the start below begins while
                               // the deferral is still on its way. Without the delay the order
                               // could come out right by luck.
                               std::this_thread::sleep_for(std::chrono::milliseconds(300));
                               deferredAnswered = true;
                               return FakeReply::json(200, restartRequestJson("r1", "deferred"));
                           }
                           doneSawDeferredAnswered = deferredAnswered ? 1 : 0;
                           return FakeReply::json(200, restartRequestJson("r1", "verified"));
                       });
    auto s = platformStore(std::nullopt);
    s->fixes.insert(kControl, fixOf(kControl, u"fail"_s,
                                    fixRequestOf(u"r1"_s, kControl, FixStatus::pending_reboot)));
    s->apply(fixRequestOf(u"r1"_s, kControl, FixStatus::pending_reboot));
    s->restartLater(kControl, u"Firewall"_s);
    // Checked before the test runs the event loop again: putting the restart off shows at once and
    // does not wait for the platform's answer.
    EXPECT_EQ(s->phase(kControl), FixPhase::needsRestart(true));
    clock.advance(seconds(30));
    // The boot is now 30 seconds later than the saved entry, so starting finds a finished restart
    // to report.
    s->bootTime = [this] { return std::optional<QDateTime>(clock.wallNow()); };
    ASSERT_TRUE(finishStart(*s));
    EXPECT_EQ(doneSawDeferredAnswered.load(), 1);
    // The "done" report was answered with verified. Had the slower deferred answer been applied
    // last, the phase would not be fixed.
    EXPECT_EQ(s->phase(kControl), FixPhase::fixed());
}

TEST(BootTime, ReadFromTheKernelsStatistics)
{
    struct Case
    {
        const char* name;
        QByteArray text;
        std::optional<QDateTime> expected;
    };
    // The number is in seconds since 1970: 1740821400 is 09:30 UTC on 1 March 2025. The name must
    // match as a whole word, so btimex is not taken for btime.
    const Case cases[] = {
        {"btime line", "cpu  1 2 3\nbtime 1740821400\nprocesses 9\n",
         QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC)},
        {"no btime", "cpu  1 2 3\n", std::nullopt},
        {"not a number", "btime soon\n", std::nullopt},
        {"a prefix is not the line", "btimex 1740821400\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bootTimeFromProcStat(c.text), c.expected);
    }
    TempDir root;
    // The directory has no proc/stat yet, which must give no value.
    EXPECT_EQ(readBootTime(root.path()), std::nullopt);
    QDir(root.path()).mkpath(u"proc"_s);
    QFile stat(root.file(u"proc/stat"_s));
    ASSERT_TRUE(stat.open(QIODevice::WriteOnly));
    stat.write("btime 1740821400\n");
    // Closing writes out the buffered line before the file is read by its path.
    stat.close();
    EXPECT_EQ(readBootTime(root.path()), cases[0].expected);
    EXPECT_TRUE(readBootTime(QString()).has_value()); // this computer's own
}

/// logind on a private bus: answers Reboot and notes how it was asked, restarting nothing.
class LogindStandIn final : public QDBusVirtualObject
{
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Only the one call the app should make is answered. For anything else false tells Qt that
        // the message was not handled.
        if (message.interface() != u"org.freedesktop.login1.Manager"_s ||
            message.member() != u"Reboot"_s) {
            return false;
        }
        // Noted before the reply is sent, and also when the call is refused, so the tests see each
        // attempt.
        calls.append(
            {message.arguments().value(0).toBool(), message.isInteractiveAuthorizationAllowed()});
        connection.send(refuse
                            ? message.createErrorReply(u"org.freedesktop.DBus.Error.AccessDenied"_s,
                                                       u"Not allowed."_s)
                            : message.createReply());
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    struct Call
    {
        // Permission to ask the user for a password travels in two places: as the argument of
        // Reboot and as a flag in the message header. They are set separately, so both are
        // recorded.
        bool interactiveArgument;
        bool interactiveFlag;
    };
    QList<Call> calls;
    bool refuse = false;
};

TEST_F(StoreFixture, RestartNowAsksLogindAndRemembersTheFix)
{
    PrivateDBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    const QString serviceName = u"fix-logind"_s;
    const QString clientName = u"fix-client"_s;
    {
        QDBusConnection service = QDBusConnection::connectToBus(bus.address(), serviceName);
        LogindStandIn logind;
        ASSERT_TRUE(service.registerVirtualObject(u"/org/freedesktop/login1"_s, &logind));
        auto p = parts();
        // The client has a connection of its own, so its calls really cross the private bus to the
        // service's connection.
        p.restart = std::make_shared<LogindRestart>(
            QDBusConnection::connectToBus(bus.address(), clientName));
        ComplianceFixStore s(p);
        s.fixes.insert(kControl, fixOf(kControl, u"fail"_s,
                                       fixRequestOf(u"r1"_s, kControl, FixStatus::pending_reboot)));
        ConsoleCapture console;

        // Nobody owns logind's name yet: the failure is told on the console.
        s.restartNow(kControl);
        ASSERT_TRUE(runEventsUntil([&] { return !console.lines().isEmpty(); }));
        EXPECT_TRUE(console.lines().first().startsWith(u"⚠️ Restart request failed: "_s));
        // The fix's own row says so, not only the console.
        EXPECT_EQ(s.phase(kControl).kind, FixPhase::Kind::needsRestart);
        EXPECT_TRUE(s.phase(kControl).text.startsWith(u"This computer couldn't be restarted: "_s))
            << s.phase(kControl).text.toStdString();
        EXPECT_TRUE(s.phase(kControl).text.endsWith(u" Restart it yourself to finish."_s));

        // The object was registered from the start, but callers reach it by this name, so only now
        // can a restart request arrive.
        ASSERT_TRUE(service.registerService(u"org.freedesktop.login1"_s));
        s.restartNow(kControl);
        ASSERT_TRUE(runEventsUntil([&] { return !logind.calls.isEmpty(); }));
        EXPECT_TRUE(logind.calls[0].interactiveArgument);
        EXPECT_TRUE(logind.calls[0].interactiveFlag);
        // The request was only put into the list of fixes and never applied here, so this entry
        // was saved by restartNow itself. Without it the restart would not be reported at the next
        // start.
        EXPECT_TRUE(s.loadPending().contains(u"r1"_s));
        // Accepted: the failure is no longer shown; the fix still waits for the restart.
        ASSERT_TRUE(runEventsUntil([&] { return s.phase(kControl).text.isEmpty(); }));
        EXPECT_EQ(s.phases.value(kControl), FixPhase::needsRestart(false));

        // The name is still owned, so this failure is logind's own answer. Its text must reach
        // both the console and the row, which adds what the user can do.
        logind.refuse = true;
        console.clear();
        s.restartNow(kControl);
        ASSERT_TRUE(runEventsUntil([&] { return !console.lines().isEmpty(); }));
        EXPECT_EQ(console.lines().first(), u"⚠️ Restart request failed: Not allowed."_s);
        EXPECT_EQ(s.phase(kControl),
                  FixPhase::needsRestart(
                      false, u"This computer couldn't be restarted: Not allowed. Restart it "
                             u"yourself to finish."_s));
        // The connection holds a plain pointer to logind, so the object is taken off the bus
        // before the end of the block destroys it.
        service.unregisterObject(u"/org/freedesktop/login1"_s);
    }
    // The connections are closed by name only after the block has destroyed the store and the
    // service that used them.
    QDBusConnection::disconnectFromBus(serviceName);
    QDBusConnection::disconnectFromBus(clientName);
}

/// Reminders through the desktop's notification service on a private bus.
class RestartReminders : public StoreFixture
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus.address().isEmpty());
        ASSERT_TRUE(server.isReady());
    }
    void TearDown() override
    {
        // The center goes first because it works over the connection that is closed next.
        center.reset();
        QDBusConnection::disconnectFromBus(clientName);
    }
    // Schedulers made here share the defaults and the clock, so a second one acts as the next run
    // of the app. The center is looked up through the function and not held, so the fixture still
    // owns it.
    std::shared_ptr<ReminderScheduler> scheduler()
    {
        return std::make_shared<ReminderScheduler>(defaults, &clock,
                                                   [this] { return center.get(); });
    }

    // The order of these members matters: the server needs the address of the bus, and the center
    // needs both the bus and the client's name.
    PrivateDBus bus;
    NotificationServerStandIn server{bus.address()};
    const QString clientName = u"fix-reminders"_s;
    std::unique_ptr<DesktopNotificationCenter> center = std::make_unique<DesktopNotificationCenter>(
        QDBusConnection::connectToBus(bus.address(), clientName), u"Olvane"_s);
};

TEST_F(RestartReminders, ARestartPutOffIsRemindedFourHoursLaterWhateverTheCalendarSays)
{
    auto p = parts();
    p.reminders = scheduler();
    ComplianceFixStore s(p);
    s.apiOverride = api;
    api->rebootAnswer = [](QString id, std::optional<QDateTime>) {
        return FixResult<FixRequest>(fixRequestOf(id, kControl, FixStatus::deferred));
    };
    s.apply(fixRequestOf(u"r1"_s, kControl, FixStatus::pending_reboot));
    s.restartLater(kControl, u"Firewall"_s);
    settle();
    s.restartLater(kControl, u"Firewall"_s); // once more: still one reminder
    settle();
    EXPECT_TRUE(api->calls.contains(u"reboot r1 deferred"_s));
    // The reminder's id comes from the control, so putting the same restart off twice leaves one
    // reminder and not two.
    EXPECT_EQ(p.reminders->pending(), QStringList{u"fix-restart-c1"_s});
    // Setting the calendar back two hours must not matter to a running app. A reminder tied to the
    // calendar would come six hours from now instead of four.
    clock.setWallBy(-hours(2));
    clock.advance(hours(4) - seconds(1));
    settle();
    // The condition is never met, so this simply runs the event loop for 100 milliseconds, giving
    // a notification sent too early the time to arrive.
    runEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(server.calls().isEmpty());
    clock.advance(seconds(1));
    settle();
    ASSERT_TRUE(runEventsUntil([&] { return !server.calls().isEmpty(); }));
    EXPECT_EQ(server.calls().size(), 1);
    EXPECT_EQ(server.calls()[0].summary, u"Restart to finish a fix"_s);
    EXPECT_EQ(server.calls()[0].body, u"Firewall is fixed once this computer restarts."_s);
    EXPECT_TRUE(p.reminders->pending().isEmpty());
}

TEST_F(RestartReminders, AReminderDueWhileTheAppWasClosedIsShownAtTheNextStart)
{
    {
        // This scheduler is gone at the end of the block, and only what it saved in the defaults
        // is left of the two reminders.
        auto first = scheduler();
        first->schedule({u"fix-restart-c1"_s,
                         u"Restart to finish a fix"_s,
                         u"Body"_s,
                         {},
                         {{u"olvane_screen"_s, u"device"_s}}},
                        hours(4));
        first->schedule({u"fix-restart-c2"_s, u"Restart to finish a fix"_s, u"Later"_s, {}, {}},
                        hours(8));
    }
    // The app was closed; five hours pass on the calendar.
    clock.setWallBy(hours(5));
    auto second = scheduler();
    // Across a closed app the calendar counts: after five hours the four-hour reminder is an hour
    // overdue and shows at once, while the eight-hour one has three hours left.
    second->resume();
    settle();
    ASSERT_TRUE(runEventsUntil([&] { return !server.calls().isEmpty(); }));
    EXPECT_EQ(server.calls().size(), 1);
    EXPECT_EQ(server.calls()[0].body, u"Body"_s);
    EXPECT_EQ(second->pending(), QStringList{u"fix-restart-c2"_s});
    // The other one keeps its own time: three hours on.
    clock.advance(hours(3));
    settle();
    ASSERT_TRUE(runEventsUntil([&] { return server.calls().size() == 2; }));
    // A reminder withdrawn before its time never shows.
    second->schedule({u"fix-restart-c3"_s, u"t"_s, u"b"_s, {}, {}}, hours(1));
    second->remove(u"fix-restart-c3"_s);
    // Two hours take the clock past the hour at which the withdrawn reminder was due, so the count
    // staying at two shows that it is really gone.
    clock.advance(hours(2));
    settle();
    runEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(server.calls().size(), 2);
}

} // namespace
