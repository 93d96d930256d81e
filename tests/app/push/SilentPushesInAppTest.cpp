// Silent pushes against the parts the running app gives them: the app's agent client talking to
// a scripted agent over the real socket protocol, the device monitor reporting to the fake
// platform, and the enrolment items read from the secret store before each push.
#include "app/agentlink/AgentManager.h"
#include "app/monitor/SystemMonitor.h"
#include "app/push/PushAppWiring.h"
#include "app/push/PushCoordinator.h"
#include "app/push/SilentPushes.h"
#include "app/signin/StoredEnrollment.h"
#include "tests/app/signin/EnrollmentTesting.h"
#include "tests/support/FakeStateReaders.h"
#include "tests/support/FakeTokenSource.h"
#include "tests/support/TestAgent.h"

#include <QFile>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

using test::FakeReply;

// Kept in lower case, while the agent's status and some pushes carry it in upper case, so a match
// also shows that ids are compared without regard to case.
const QString kPushedDevice = u"6b5a4c3d-2e1f-4a0b-9c8d-7e6f5a4b3c2d"_s;

/// The agent (installed or not), its client, and a device monitor over both.
struct AppParts
{
    // Declaration order is lifetime order here. The monitor is declared last and so destroyed
    // first, while the manager, the notice and the harness clock it points to still exist; the
    // manager in turn goes before the agent it is connected to.
    test::EnrollmentHarness h;
    test::TestAgent agent;
    std::shared_ptr<test::FakeStateReaders> readers = std::make_shared<test::FakeStateReaders>();
    EnrollmentNotice notice;
    std::unique_ptr<AgentManager> manager;
    std::unique_ptr<SystemMonitor> monitor;

    /// `takes`: what the agent answers a check-in request; none: no agent installed.
    explicit AppParts(std::optional<bool> takes)
    {
        EXPECT_TRUE(agent.ok);
        // The unit file stands for an installed agent, and an empty file is enough. With no value
        // for `takes` the file is left out, although the socket server exists all the same.
        if (takes) {
            QFile unit(h.dir.file(u"net.olvane.agent.service"_s));
            EXPECT_TRUE(unit.open(QIODevice::WriteOnly));
        }
        AgentStatus status;
        status.version = u"3.1"_s;
        status.build = u"310"_s;
        status.pid = 77;
        status.startedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        status.reporting.hasCredential = true;
        status.reporting.deviceID = kPushedDevice.toUpper();
        // Encoded once and captured by value in the handler below, because the handler goes on
        // answering long after this constructor's locals are gone.
        const QByteArray statusBytes = *encodeAgentStatus(status);
        agent.dispatcher.handlers[AgentOperation::getStatus] =
            [statusBytes](const AgentCall& call) { call.replier.reply({QCborValue(statusBytes)}); };
        // With no agent installed the false merely fills the script; that case expects a count of
        // 0 for this operation.
        agent.dispatcher.answer(AgentOperation::checkInAndRunChecks,
                                {QCborValue(takes.value_or(false))});
        agent.dispatcher.answer(AgentOperation::checkInNow, {QCborValue(true)});

        AgentManager::Setup setup;
        setup.socketPath = agent.socketPath();
        setup.unitPath = h.dir.file(u"net.olvane.agent.service"_s);
        // The scripted agent lives in this process, so the peer at the other end of the socket has
        // the test's own user id.
        setup.peerPolicy = {static_cast<quint32>(::getuid()), static_cast<quint32>(::getuid())};
        setup.defaults = Defaults::inMemory();
        setup.clock = &h.clock;
        setup.watchActivation = false;
        manager = std::make_unique<AgentManager>(std::move(setup));
        // The status comes over a real socket, so the manager needs turns of the event loop to
        // learn that the agent runs. Without a unit file there is no running mode to wait for, and
        // one refresh with settled events has to do.
        if (takes) {
            EXPECT_TRUE(test::runEventsUntil([&] { return manager->mode().isRunning(); }));
        } else {
            manager->refresh();
            test::settleEvents();
        }

        // An approved computer whose credential this app holds.
        h.store(u"olvane_device_token"_s, "olvdev_token1");
        // The app's own id differs from the one the agent reports. A request under
        // /registered-devices/dev-1 therefore shows that the app itself sent the report.
        h.store(u"device_id"_s, "dev-1");
        h.store(u"enrollment_status"_s, "approved");
        h.platform.on(u"POST"_s, u"/registered-devices/dev-1/check-in"_s, FakeReply::empty(204));
        SystemMonitor::Setup s;
        s.readers = readers;
        s.clock = &h.clock;
        s.olvaneAuth = h.service();
        s.agent = manager.get();
        s.hostName = [] { return u"studio-7"_s; };
        s.username = u"ann"_s;
        s.notice = &notice;
        s.autoStart = false;
        // A path with no file behind it in the test's folder, so no real network measurement can
        // run.
        s.tools.networkQuality = h.dir.file(u"absent-networkQuality"_s);
        monitor = std::make_unique<SystemMonitor>(s);
        // The device info is loaded before any test step, so a later check-in does not depend on
        // how far the loading has come.
        EXPECT_TRUE(test::finish(monitor->loadDeviceInfo(), 10s));
    }
};

// Three pushes arrive at the same virtual moment. The first runs, the second is put off until the
// 30 s spacing has passed, and the third merges into the second, which makes two runs in all.
TEST(SilentPushesInAppTest, ABurstOfPushesChecksInTwiceThroughTheAgent)
{
    AppParts app(true);
    test::FakeClock& clock = app.h.clock;
    AgentManager& manager = *app.manager;
    auto& dispatcher = app.agent.dispatcher;
    // The id is asked of the manager for each push, so it is the upper-case id from the agent's
    // status that has to match. With nullptr in the monitor's place there is no fallback, and the
    // runs can be counted at the agent alone.
    CheckInNowHandler handler({30.0, [&] { return manager.deviceID(); },
                               [&] { return checkInThroughAgent(manager, nullptr, clock); },
                               &clock});
    const QVariantMap push = {{u"olvane_action"_s, u"check_in"_s}, {u"device_id"_s, kPushedDevice}};
    EXPECT_EQ(handler.handle(push), CheckInNowHandler::Result::started);
    EXPECT_EQ(handler.handle(push), CheckInNowHandler::Result::scheduled);
    EXPECT_EQ(handler.handle(push), CheckInNowHandler::Result::coalesced);
    // Waits for the end of the run as well as for the request, since the spacing is counted from
    // the end of a run. Moving the clock any earlier would shift the sums below.
    ASSERT_TRUE(test::runEventsUntil([&] {
        return dispatcher.count(AgentOperation::checkInAndRunChecks) == 1 &&
               !handler.gate().running;
    }));
    // Taken before the clock moves, so that a higher count can only come from the status read due
    // 5 s after the check-in request.
    const int statusReads = dispatcher.count(AgentOperation::getStatus);
    clock.advance(5s);
    EXPECT_TRUE(test::runEventsUntil(
        [&] { return dispatcher.count(AgentOperation::getStatus) > statusReads; }));
    // 5 s and 24 s make 29 s, one second short of the spacing, so the scheduled run must still be
    // waiting. The next second completes the 30 s and releases it.
    clock.advance(24s);
    test::settleEvents();
    EXPECT_EQ(dispatcher.count(AgentOperation::checkInAndRunChecks), 1);
    clock.advance(1s);
    EXPECT_TRUE(test::runEventsUntil(
        [&] { return dispatcher.count(AgentOperation::checkInAndRunChecks) == 2; }));
    // The second run's status read, so that nothing still sleeps when the clock goes.
    clock.advance(5s);
    test::settleEvents();
}

// Follows one check-in through its three possible ends: taken by the agent, refused and handed to
// the monitor while the agent runs, or handed to the monitor with no agent at all.
TEST(SilentPushesInAppTest, TheMonitorReportsWhenTheAgentCannotCheckIn)
{
    struct Case
    {
        const char* name;
        // True takes the request, false refuses it, and no value means that no agent is installed.
        std::optional<bool> agentTakes;
        int agentCheckIns;
        /// The monitor's report: through the agent's plain check-in while it runs, else sent
        /// from the app.
        int plainCheckIns;
        int appReports;
    };
    const Case cases[] = {
        {"the agent takes the request", true, 1, 0, 0},
        {"the agent refuses it", false, 1, 1, 0},
        {"no agent installed", std::nullopt, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New parts for each case, so the counts at the agent and at the platform start from zero.
        AppParts app(c.agentTakes);
        auto& dispatcher = app.agent.dispatcher;
        ASSERT_TRUE(
            test::finish(checkInThroughAgent(*app.manager, app.monitor.get(), app.h.clock), 10s));
        const QString checkIn = u"/registered-devices/dev-1/check-in"_s;
        // Both counts belong in one condition. After a refusal the monitor must go through the
        // agent and send nothing itself (1 and 0), and without an agent it is the other way round
        // (0 and 1).
        EXPECT_TRUE(test::runEventsUntil([&] {
            return dispatcher.count(AgentOperation::checkInNow) == c.plainCheckIns &&
                   app.h.platform.requests(u"POST"_s, checkIn).size() == c.appReports;
        }));
        EXPECT_EQ(dispatcher.count(AgentOperation::checkInAndRunChecks), c.agentCheckIns);
        // The status read 5 s after the request, and the monitor's mirror 6 s after its own.
        app.h.clock.advance(6s);
        test::settleEvents();
        app.monitor.reset();
    }
}

// The coordinator has to read the stored items again for each push. Had it kept what it found at
// the start, when nothing was stored, the push that names this computer would be ignored too.
TEST(SilentPushesInAppTest, AnEnrolmentDecidedPushIsJudgedOnTheItemsStoredWhenItArrives)
{
    test::EnrollmentHarness h;
    EnrollmentNotice notice;
    SystemMonitor::Setup s;
    s.readers = std::make_shared<test::FakeStateReaders>();
    s.clock = &h.clock;
    s.olvaneAuth = h.service();
    s.notice = &notice;
    s.autoStart = false;
    s.tools.networkQuality = h.dir.file(u"absent-networkQuality"_s);
    SystemMonitor monitor(s);
    monitor.setAuthService(std::make_shared<test::FakeTokenSource>());
    // The answer leaves the registration undecided, so the last push below still names a waiting
    // one and it is the spacing that drops it.
    h.platform.on(
        u"POST"_s, u"/registered-devices"_s,
        FakeReply::json(200, {{"id", kPushedDevice.toStdString()}, {"status", "pending"}}));

    StoredEnrollment stored([service = s.olvaneAuth] { return service; });
    // This first read finds an empty store, so at this point no registration is waiting.
    ASSERT_TRUE(test::finish(stored.reread()));
    PushCoordinator::Parts parts;
    parts.clock = &h.clock;
    parts.rereadIds = [&] { return stored.reread(); };
    parts.ownWaitingDeviceId = [&] { return stored.waitingDeviceID(false); };
    // Reports success whatever the check found, and success is what starts the 10 s spacing tested
    // at the end.
    parts.checkEnrollment = [&]() -> QCoro::Task<bool> {
        co_await monitor.checkEnrollment();
        co_return true;
    };
    PushCoordinator coordinator(std::move(parts));
    PushCoordinator::Bound bound;
    // A decided push is ignored while nobody is signed in, so this has to be bound before the
    // first push.
    bound.isAuthenticated = [] { return true; };
    coordinator.bind(std::move(bound));

    // The registration is written after the coordinator was made, as an enrolment run does.
    h.store(u"device_id"_s, kPushedDevice.toUtf8());
    h.store(u"enrollment_status"_s, "pending_approval");
    const auto decided = [](const QString& id) {
        return QVariantMap{{u"olvane_action"_s, u"enrolment_decided"_s},
                           {u"registered_device_id"_s, id}};
    };
    coordinator.remoteNotification(decided(u"00000000-0000-4000-8000-000000000001"_s));
    test::settleEvents();
    EXPECT_TRUE(h.platform.requests(u"POST"_s, u"/registered-devices"_s).isEmpty())
        << "another computer's registration";
    // The push spells the id in upper case and the store in lower case; the one request to the
    // platform shows that they match.
    coordinator.remoteNotification(decided(kPushedDevice.toUpper()));
    ASSERT_TRUE(test::runEventsUntil(
        [&] { return h.platform.requests(u"POST"_s, u"/registered-devices"_s).size() == 1; }));
    // Lets the check come to its end, so that the next push meets the spacing and not a check that
    // is still running.
    test::settleEvents();
    // Within 10 s of that check the gate drops the next push.
    coordinator.remoteNotification(decided(kPushedDevice));
    test::settleEvents();
    EXPECT_EQ(h.platform.requests(u"POST"_s, u"/registered-devices"_s).size(), 1);
}

} // namespace
} // namespace olvane
