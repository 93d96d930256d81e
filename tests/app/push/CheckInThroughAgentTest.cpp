// A burst of check-in pushes against the app's agent client talking to a scripted agent over the
// real socket protocol: one check-in at once, one more after the spacing, status read 5 s later.
#include "app/agentlink/AgentManager.h"
#include "app/push/PushAppWiring.h"
#include "app/push/SilentPushes.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestAgent.h"

#include <QFile>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

// In fake time the first check-in runs at 0 s, its status read comes at 5 s, nothing more is sent
// up to 29 s, and the second check-in follows at 30 s.
TEST(CheckInThroughAgentTest, ABurstOfPushesChecksInTwiceThroughTheAgent)
{
    const QString device = u"6b5a4c3d-2e1f-4a0b-9c8d-7e6f5a4b3c2d"_s;
    test::TestAgent agent;
    ASSERT_TRUE(agent.ok);
    test::TempDir dir;
    test::FakeClock clock;
    {
        // The manager is given this path as its unit file. An empty file is enough for it to reach
        // the running state below.
        QFile unit(dir.file(u"net.olvane.agent.service"_s));
        ASSERT_TRUE(unit.open(QIODevice::WriteOnly));
    }
    AgentStatus status;
    status.version = u"3.1"_s;
    status.build = u"310"_s;
    status.pid = 77;
    status.startedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    status.reporting.hasCredential = true;
    // The agent reports the device in capitals while the push names it in lower case, so the push
    // is accepted only if the comparison ignores case.
    status.reporting.deviceID = device.toUpper();
    const QByteArray statusBytes = *encodeAgentStatus(status);
    // The encoded status is captured by value and sent for every status request, so repeated reads
    // see the same agent.
    agent.dispatcher.handlers[AgentOperation::getStatus] = [statusBytes](const AgentCall& call) {
        call.replier.reply({QCborValue(statusBytes)});
    };
    agent.dispatcher.answer(AgentOperation::checkInAndRunChecks, {QCborValue(true)});

    AgentManager::Setup setup;
    setup.socketPath = agent.socketPath();
    setup.unitPath = dir.file(u"net.olvane.agent.service"_s);
    // Both ids are the test's own user, because the scripted agent runs under the same account as
    // the test.
    setup.peerPolicy = {static_cast<quint32>(::getuid()), static_cast<quint32>(::getuid())};
    setup.defaults = Defaults::inMemory();
    // The manager, the check-in and the handler share this one clock, so a single advance moves
    // all their timers together.
    setup.clock = &clock;
    setup.watchActivation = false;
    AgentManager manager(std::move(setup));
    // The handler asks the manager for the device id when a push arrives, so the pushes wait until
    // the manager has reached the agent.
    ASSERT_TRUE(test::runEventsUntil([&] { return manager.mode().isRunning(); }));

    // 30.0 is the least spacing between two check-ins, in seconds.
    CheckInNowHandler handler({30.0, [&] { return manager.deviceID(); },
                               [&] { return checkInThroughAgent(manager, clock); }, &clock});
    const QVariantMap push = {{u"olvane_action"_s, u"check_in"_s}, {u"device_id"_s, device}};
    // The first push starts a check-in, the second books one for the end of the spacing, and the
    // third adds nothing because one is already booked.
    EXPECT_EQ(handler.handle(push), CheckInNowHandler::Result::started);
    EXPECT_EQ(handler.handle(push), CheckInNowHandler::Result::scheduled);
    EXPECT_EQ(handler.handle(push), CheckInNowHandler::Result::coalesced);
    // Waiting for the count alone is not enough: the request may have arrived while the handler
    // still regards its run as unfinished.
    ASSERT_TRUE(test::runEventsUntil([&] {
        return agent.dispatcher.count(AgentOperation::checkInAndRunChecks) == 1 &&
               !handler.gate().running;
    }));
    // Connecting has already read the status, so the read after the check-in is recognised by
    // growth over this count and not by a fixed number.
    const int statusReads = agent.dispatcher.count(AgentOperation::getStatus);
    clock.advance(5s);
    EXPECT_TRUE(test::runEventsUntil(
        [&] { return agent.dispatcher.count(AgentOperation::getStatus) > statusReads; }));
    // 5 + 24 = 29 s, one second short of the spacing. Settling the events gives a check-in sent
    // too early the chance to show up.
    clock.advance(24s);
    test::settleEvents();
    EXPECT_EQ(agent.dispatcher.count(AgentOperation::checkInAndRunChecks), 1);
    // 29 + 1 = 30 s, so the booked check-in is now due.
    clock.advance(1s);
    EXPECT_TRUE(test::runEventsUntil(
        [&] { return agent.dispatcher.count(AgentOperation::checkInAndRunChecks) == 2; }));
    // The second run's status read, so that nothing still sleeps when the clock goes.
    clock.advance(5s);
    test::settleEvents();
}

} // namespace
} // namespace olvane
