/*
 * Drives the platform's fix routes over HTTP with the app's own store as the client, and checks
 * what a demo fix changes on disk with the catalogue's shell checks. In the fixture's tests the
 * store talks to a loopback server whose courses read a mutex-guarded test time, while the store
 * reads a fake clock. passUntil steps both by the same amount and runs the event loop between
 * steps, so a course of many seconds ends quickly. The effects test needs no server: it calls the
 * courses directly, moves its own time and then looks at the files.
 */
#include "tools/devplatform/DevPlatformFixes.h"

#include "app/fixes/ComplianceFixStore.h"
#include "app/platform/NetworkTransport.h"
#include "shared/scripts/ScriptRunner.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeTokenSource.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ServingThread.h"
#include "tests/support/TempDir.h"
#include "tools/devplatform/DemoFixEffects.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <mutex>

using namespace olvane;
using namespace olvane::devplatform;
using namespace Qt::StringLiterals;

namespace {

/// The development platform's fix routes on loopback, their courses on the test's time.
class DevPlatformFixes : public ::testing::Test
{
protected:
    // The order matters: the routes are in place before the server listens, and the port is known
    // before store() builds its base URL from it. A failed assertion here skips the test body.
    void SetUp() override
    {
        // The check writes the 401 itself and returns false; a request with the expected token
        // leaves the response untouched.
        registerFixRoutes(server, courses, [](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Authorization") != "Bearer test-access-token") {
                res.status = 401;
                return false;
            }
            return true;
        });
        port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        serving.start(server);
        ASSERT_TRUE(server.is_running());
    }
    // Stops the serving thread while the courses, the mutex and the time its handlers use still
    // exist.
    void TearDown() override { serving.stop(); }

    // Makes an app on this fixture's server. Each call passes the same defaults, so a second store
    // finds what the first one saved, as an app started again would. The argument is the boot time
    // the store will be told; without one the boot time is unknown.
    std::unique_ptr<ComplianceFixStore> store(std::optional<QDateTime> booted = std::nullopt)
    {
        ComplianceFixStore::Parts parts;
        parts.defaults = defaults;
        parts.clock = &clock;
        parts.developmentBuild = false;
        auto made = std::make_unique<ComplianceFixStore>(parts);
        made->configure(PlatformAPIClient(tokens, {u"http://127.0.0.1:"_s + QString::number(port),
                                                   {},
                                                   std::make_shared<NetworkTransport>()}),
                        nullptr, nullptr);
        made->deviceID = [] { return std::optional<QString>(u"dev-1"_s); };
        made->bootTime = [booted] { return booted; };
        return made;
    }

    /// Moves the platform's time and the app's together, then lets the replies arrive.
    template <typename Condition>
    bool passUntil(Condition condition, int seconds = 60)
    {
        // Each round waits up to 40 ms of real time and then moves 500 ms of test time. The
        // default 60 seconds are 120 rounds, so about 4.8 seconds of real waiting if the condition
        // never holds. The condition is looked at before the first step, so one that already holds
        // moves no time.
        for (int i = 0; i < seconds * 2; ++i) {
            if (test::runEventsUntil(condition, std::chrono::milliseconds(40))) {
                return true;
            }
            {
                // The server's thread reads this time through the courses. The lock ends before
                // the app's clock advances, so nothing the advance sets off runs while that thread
                // is kept from the time.
                std::lock_guard lock(mutex);
                now = now.addMSecs(500);
            }
            clock.advance(std::chrono::milliseconds(500));
        }
        return false;
    }

    // Guards the time below, which the test writes and the server's thread reads. Both are
    // declared before the courses and the server, so they are destroyed after them.
    std::mutex mutex;
    QDateTime now = QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);
    std::shared_ptr<FixCourses> courses = std::make_shared<FixCourses>([this] {
        std::lock_guard lock(mutex);
        return now;
    });
    httplib::Server server;
    test::ServingThread serving;
    int port = 0;
    // Starts at the same moment as the platform's time; passUntil keeps the two equal from then
    // on.
    test::FakeClock clock{QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC)};
    std::shared_ptr<Defaults> defaults = Defaults::inMemory();
    std::shared_ptr<test::FakeTokenSource> tokens = std::make_shared<test::FakeTokenSource>();
};

TEST_F(DevPlatformFixes, OneControlIsFixedAndAnotherWaitsForARestart)
{
    auto app = store();
    auto listed = test::start(app->refresh());
    ASSERT_TRUE(test::runEventsUntil([&] { return listed.done(); }));
    ASSERT_EQ(app->fixes.size(), 2);
    // Copies, because the store's own entries change as the fixes run, and the second one is still
    // used after this store is gone.
    const ComplianceFix fixable = app->fixes.value(FixCourses::kFixableControl);
    const ComplianceFix needsRestart = app->fixes.value(FixCourses::kRestartControl);
    EXPECT_EQ(fixable.control_status, u"fail"_s);
    EXPECT_TRUE(needsRestart.requires_reboot);

    // The fixable control runs its course to verified, and is then listed passing.
    app->request(fixable);
    ASSERT_TRUE(passUntil([&] { return app->phase(fixable.control_id) == FixPhase::fixed(); }));
    ASSERT_TRUE(passUntil(
        [&] { return app->fixes.value(fixable.control_id).control_status == u"pass"_s; }));

    // The other ends waiting for a restart; the person puts it off.
    app->request(needsRestart);
    ASSERT_TRUE(passUntil(
        [&] { return app->phase(needsRestart.control_id) == FixPhase::needsRestart(false); }));
    app->restartLater(needsRestart.control_id, u"Security updates"_s);
    EXPECT_EQ(app->phase(needsRestart.control_id), FixPhase::needsRestart(true));
    // The put-off fix is saved in the defaults, which is how the store made after the restart
    // learns of it.
    EXPECT_EQ(app->loadPending().size(), 1);
    // The put-off report lands.
    auto deferred = app->deferring.take(app->lastRequestID.value(needsRestart.control_id));
    // The report is taken out of the store and waited for here, before the store that sent it is
    // destroyed below.
    ASSERT_TRUE(deferred);
    auto landed = test::start(deferred->finished());
    ASSERT_TRUE(test::runEventsUntil([&] { return landed.done(); }));

    // The computer restarts a little later; the next start reports it, and the fix is verified.
    passUntil([] { return false; }, 2);
    std::optional<QDateTime> booted;
    {
        // Read after two more seconds of test time (four steps of 500 ms), so the boot falls after
        // the fix was put off.
        std::lock_guard lock(mutex);
        booted = now;
    }
    // A condition that never holds makes this a plain passage of time: two steps, which put the
    // boot one second before the new start.
    passUntil([] { return false; }, 1);
    app.reset();
    auto again = store(booted);
    auto started = test::start(again->start());
    ASSERT_TRUE(test::runEventsUntil([&] { return started.done(); }));
    // Once the start has finished, the saved entry is gone, so a further start would have nothing
    // left to report.
    EXPECT_TRUE(again->loadPending().isEmpty());
    ASSERT_TRUE(
        passUntil([&] { return again->phase(needsRestart.control_id) == FixPhase::fixed(); }, 30));
}

// A course for a control that no row of this computer carries never shows "Fix it" to anyone.
TEST(DevPlatformFixCourses, TargetControlsThisComputersCatalogueChecks)
{
    QFile file(test::sourcePath(u"resources/catalogue.json"_s));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto catalogue = nlohmann::json::parse(file.readAll().toStdString());
    for (const QString& control : {FixCourses::kFixableControl, FixCourses::kRestartControl}) {
        SCOPED_TRACE(control.toStdString());
        const auto rule = catalogue["rules"].find(control.toStdString());
        // Has to stop the test here, since the iterator is dereferenced next.
        ASSERT_NE(rule, catalogue["rules"].end());
        EXPECT_TRUE(rule->contains("title"));
        EXPECT_TRUE((*rule)["checks"].contains("linux"));
    }
}

TEST_F(DevPlatformFixes, StrangersAndUnknownRequestsAreTurnedAway)
{
    // Set before the store's first request, so the refresh meets the 401. It still finishes, and
    // leaves the list empty.
    tokens->token = u"someone-else"_s;
    auto app = store();
    auto listed = test::start(app->refresh());
    ASSERT_TRUE(test::runEventsUntil([&] { return listed.done(); }));
    EXPECT_TRUE(app->fixes.isEmpty());
    // With the right token back, the errors below come from the fix routes and not from the token
    // check.
    tokens->token = u"test-access-token"_s;
    PlatformComplianceFixAPI api(
        PlatformAPIClient(tokens, {u"http://127.0.0.1:"_s + QString::number(port),
                                   {},
                                   std::make_shared<NetworkTransport>()}));
    auto read = test::finish(test::start(api.fixRequest(u"fr-none"_s)));
    // Two things are needed: the call ended, and it ended in an error.
    ASSERT_TRUE(read && read->error());
    EXPECT_EQ(*read->error(), (FixAPIError{404, u"not_found"_s, {}}));
    auto unknown = test::finish(test::start(api.requestFix(u"dev-1"_s, u"fix_nothing"_s)));
    ASSERT_TRUE(unknown && unknown->error());
    EXPECT_EQ(unknown->error()->code, u"unknown_fix"_s);
}

/// The catalogue's check of a control, run as the app and the agent of a development run run it:
/// with their private root as OLVANE_ROOT.
QByteArray checkUnder(const QString& root, const QString& control, const test::TempDir& scratch)
{
    QFile file(test::sourcePath(u"resources/catalogue.json"_s));
    if (!file.open(QIODevice::ReadOnly)) {
        // Equal to neither "on" nor "off", so the caller's comparison fails and shows the reason.
        // An ASSERT cannot be used in a function that returns a value.
        return "no catalogue";
    }
    const nlohmann::json catalogue = nlohmann::json::parse(file.readAll().toStdString());
    const std::string shell = catalogue["rules"][control.toStdString()]["checks"]["linux"]["shell"];
    ScriptRunner::Settings settings;
    settings.root = root;
    return ScriptRunner::runSynchronously(QString::fromStdString(shell), scratch.file(u"checks"_s),
                                          60, settings)
        .stdout.trimmed();
}

// Creates the missing parent folders first. A failed open ends only this helper, not the calling
// test. The file is closed on return, so a check run afterwards reads all of it.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST(DemoFixEffects, AVerifiedDemoFixPassesItsCheckInThePrivateRoot)
{
    // The root as scripts/run lays it out: apt reads its settings below it, and the names the
    // fixes write start as links to this computer's files.
    test::TempDir root;
    // Plays the part of the computer's own files; anything written here by a fix is a failure.
    test::TempDir outside;
    test::TempDir scratch;
    writeFile(root.file(u"etc/apt/apt.conf"_s),
              "Dir \"" + QFile::encodeName(root.path()) + "/\";\n");
    QDir().mkpath(root.file(u"etc/apt/apt.conf.d"_s));
    QDir().mkpath(root.file(u"usr/bin"_s));
    writeFile(outside.file(u"computer-settings"_s), "// this computer's\n");
    // Both names lead to the same outside file. A fix that wrote through either link would change
    // its text, which is compared at the end.
    ASSERT_TRUE(QFile::link(outside.file(u"computer-settings"_s),
                            root.path() + DemoFixEffects::kUpdatesFile));
    ASSERT_TRUE(
        QFile::link(outside.file(u"computer-settings"_s), root.path() + DemoFixEffects::kUpdater));

    QDateTime now(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);
    const DemoFixEffects effects(root.path());
    QStringList verified;
    // The second function is called with the control when a course is verified. Its calls are
    // recorded so that the test can count them.
    FixCourses courses([&] { return now; },
                       [&](const QString& control) {
                           verified << control;
                           EXPECT_TRUE(effects.apply(control));
                       });
    // The starting state, without which the later "on" would not show that the fix made the
    // difference.
    EXPECT_EQ(checkUnder(root.path(), FixCourses::kFixableControl, scratch), "off");
    const auto started = courses.request(u"dev-1"_s, u"fix_system_updates_enable"_s);
    ASSERT_TRUE(std::holds_alternative<FixRequest>(started));
    // One jump from 09:30:00 to 09:30:11 with no read in between: the next read alone has to bring
    // the course to verified.
    now = now.addSecs(11);
    const auto read = courses.read(std::get<FixRequest>(started).request_id);
    ASSERT_TRUE(std::holds_alternative<FixRequest>(read));
    ASSERT_EQ(std::get<FixRequest>(read).status, FixStatus::verified);
    // A second look at a course already verified. The effect must not be applied again, so the
    // list of calls still holds one entry.
    static_cast<void>(courses.list(u"dev-1"_s));
    EXPECT_EQ(verified, QStringList{FixCourses::kFixableControl});

    // Fixed stays fixed: the app's next scan reads what the fix changed.
    EXPECT_EQ(checkUnder(root.path(), FixCourses::kFixableControl, scratch), "on");
    // The other control's fix has not run; this computer's files are as they were.
    EXPECT_EQ(checkUnder(root.path(), FixCourses::kRestartControl, scratch), "off");
    QFile kept(outside.file(u"computer-settings"_s));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "// this computer's\n");

    // A folder that leads out of the root is never written into.
    test::TempDir linked;
    QDir().mkpath(linked.file(u"etc/apt"_s));
    ASSERT_TRUE(QFile::link(outside.path(), linked.file(u"etc/apt/apt.conf.d"_s)));
    // Both halves count: the call reports that it did nothing, and no file turns up behind the
    // link.
    EXPECT_FALSE(DemoFixEffects(linked.path()).apply(FixCourses::kRestartControl));
    EXPECT_FALSE(QFileInfo::exists(outside.file(u"50olvane-demo-security"_s)));
}

} // namespace
