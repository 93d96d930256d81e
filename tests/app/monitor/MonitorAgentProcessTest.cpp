// The device monitor's report cycle against the real olvane-agent under a temporary root: the
// agent checks in with the loopback platform and the monitor mirrors it, asks it to check in,
// and renews a credential the platform rejected through the app's enrolment.
#include "app/agentlink/AgentManager.h"
#include "app/monitor/SystemMonitor.h"
#include "tests/app/signin/EnrollmentTesting.h"
#include "tests/support/FakeStateReaders.h"
#include "tests/support/FakeTokenSource.h"
#include "tests/support/RealAgent.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

using test::EnrollmentHarness;
using test::FakeReply;
using test::finish;
using test::runEventsUntil;
using Status = SystemMonitor::ReportStatus;

const QString kAgentProgram =
    qEnvironmentVariable("OLVANE_AGENT_PROGRAM", QStringLiteral(OLVANE_AGENT_PROGRAM));
const QString kCheckIn = u"/registered-devices/dev-1/check-in"_s;

/// The tokens of the check-ins the platform received, in order.
QList<QByteArray> checkInTokens(const test::FakePlatform& platform)
{
    QList<QByteArray> tokens;
    for (const test::RecordedRequest& request : platform.requests(u"POST"_s, kCheckIn)) {
        tokens.append(request.header("X-Device-Token").value_or(QByteArray()));
    }
    return tokens;
}

/// A real agent on the harness's platform, the app's client of it, and a monitor whose
/// enrolment service hands credentials to that agent.
struct WithRealAgent
{
    EnrollmentHarness h;
    std::unique_ptr<test::RealAgent> agent;
    std::unique_ptr<AgentManager> manager;
    std::shared_ptr<OlvaneAuthService> enrolment;
    EnrollmentNotice notice;
    std::unique_ptr<SystemMonitor> monitor;

    WithRealAgent()
    {
        h.platform.on(u"GET"_s, u"/my-address"_s, FakeReply::text(200, "203.0.113.7\n"));
        agent = std::make_unique<test::RealAgent>(kAgentProgram, h.platform.baseURL());
    }
    ~WithRealAgent()
    {
        monitor.reset();
        enrolment.reset();
        manager.reset();
        test::settleEvents(200ms);
    }

    void start()
    {
        ASSERT_TRUE(agent->start()) << agent->problem().toStdString();
        manager = agent->manager(&h.clock);
        ASSERT_TRUE(runEventsUntil([&] { return manager->mode().isRunning(); }, 20s));
        OlvaneAuthService::Setup s =
            h.setup(test::writeConfig(h.dir, {{u"APIBaseURL"_s, h.platform.baseURL()}}));
        // The agent link is the real client; the monitor and this test own it.
        s.agent = std::shared_ptr<AgentLink>(manager.get(), [](AgentLink*) {});
        enrolment = OlvaneAuthService::create(s);
        ASSERT_TRUE(enrolment);
        h.store(u"device_id"_s, "dev-1");
        h.store(u"enrollment_status"_s, "approved");

        SystemMonitor::Setup m;
        m.readers = std::make_shared<test::FakeStateReaders>();
        m.clock = &h.clock;
        m.olvaneAuth = enrolment;
        m.agent = manager.get();
        m.hostName = [] { return u"studio-7"_s; };
        m.username = u"ann"_s;
        m.notice = &notice;
        m.autoStart = false;
        monitor = std::make_unique<SystemMonitor>(m);
        ASSERT_TRUE(finish(monitor->loadDeviceInfo(), 10s).has_value());
    }

    std::optional<AgentStatus> agentStatus()
    {
        return finish(manager->refreshNow(), 10s).value_or(std::nullopt);
    }
};

TEST(MonitorAgentProcessTest, TheAgentsCheckInsAreMirroredAndTheAppSendsNone)
{
    WithRealAgent m;
    m.h.platform.on(u"POST"_s, kCheckIn, FakeReply::json(200, {{"compliance_active", false}}));
    m.start();
    ASSERT_TRUE(m.monitor);
    const auto adopted =
        finish(m.manager->adoptDeviceCredential(u"dev-1"_s, u"olvdev_agent1"_s, {}), 20s);
    ASSERT_EQ(adopted, std::optional<bool>(true));
    // The agent checks in a second after it took the credential.
    ASSERT_TRUE(runEventsUntil(
        [&] {
            const auto status = m.agentStatus();
            return status && status->reporting.lastCheckIn;
        },
        20s));
    ASSERT_EQ(checkInTokens(m.h.platform).size(), 1);

    m.monitor->performReport();
    ASSERT_TRUE(runEventsUntil([&] { return m.monitor->reportStatus() == Status::active; }, 10s))
        << toString(m.monitor->reportStatus()).toStdString() << ": "
        << m.monitor->reportErrorMessage().value_or(QString()).toStdString();
    const std::optional<AgentStatus> first = m.agentStatus();
    ASSERT_TRUE(first && first->reporting.lastCheckIn);
    EXPECT_EQ(m.monitor->lastReportTime(), first->reporting.lastCheckIn);
    EXPECT_EQ(m.monitor->nextReportTime(), first->reporting.lastCheckIn->addSecs(300));
    EXPECT_EQ(m.monitor->reportErrorMessage(), std::nullopt);

    // Asked for a report, the app has the agent check in at once and mirrors it 6 s later.
    m.monitor->reportNow();
    ASSERT_TRUE(runEventsUntil([&] { return checkInTokens(m.h.platform).size() == 2; }, 20s));
    ASSERT_TRUE(runEventsUntil(
        [&] {
            const auto now = m.agentStatus();
            return now && now->reporting.lastCheckIn != first->reporting.lastCheckIn;
        },
        10s));
    EXPECT_EQ(m.monitor->lastReportTime(), first->reporting.lastCheckIn);
    m.h.clock.advance(6s);
    ASSERT_TRUE(runEventsUntil(
        [&] { return m.monitor->lastReportTime() != first->reporting.lastCheckIn; }, 10s));
    EXPECT_EQ(m.monitor->lastReportTime(), m.agentStatus()->reporting.lastCheckIn);
    EXPECT_EQ(m.monitor->reportStatus(), Status::active);

    // Every check-in was the agent's, with the agent's credential.
    EXPECT_EQ(checkInTokens(m.h.platform), (QList<QByteArray>{"olvdev_agent1", "olvdev_agent1"}));
}

TEST(MonitorAgentProcessTest, ACredentialThePlatformRejectsIsRenewedForTheAgent)
{
    WithRealAgent m;
    m.h.platform.onRequest(u"POST"_s, kCheckIn, [](const test::RecordedRequest& request) {
        return request.header("X-Device-Token") == std::optional<QByteArray>("olvdev_new")
                   ? FakeReply::json(200, {{"compliance_active", false}})
                   : FakeReply::json(401, {{"detail", "revoked"}});
    });
    m.h.platform.on(u"POST"_s, u"/registered-devices"_s,
                    FakeReply::json(200, {{"id", "dev-1"}, {"status", "approved"}}));
    m.h.platform.on(u"POST"_s, u"/registered-devices/dev-1/credential"_s,
                    FakeReply::json(200, {{"device_token", "olvdev_new"}}));
    m.start();
    ASSERT_TRUE(m.monitor);
    ASSERT_EQ(finish(m.manager->adoptDeviceCredential(u"dev-1"_s, u"olvdev_old"_s, {}), 20s),
              std::optional<bool>(true));
    ASSERT_TRUE(runEventsUntil(
        [&] {
            const auto status = m.agentStatus();
            return status && status->reporting.needsReenrollment;
        },
        20s));

    // Nobody signed in: the mirror can only say so.
    m.monitor->performReport();
    ASSERT_TRUE(runEventsUntil(
        [&] {
            return m.monitor->reportErrorMessage() ==
                   std::optional<QString>(u"Re-enrolling this computer\u2026"_s);
        },
        10s));
    EXPECT_EQ(m.monitor->reportStatus(), Status::inactive);
    EXPECT_TRUE(m.h.platform.requests(u"POST"_s, u"/registered-devices"_s).isEmpty());

    // Signed in, the next cycle re-syncs the enrolment, which fetches a new credential and hands
    // it to the agent; the agent checks in with it.
    m.monitor->setAuthService(std::make_shared<test::FakeTokenSource>());
    m.monitor->performReport();
    ASSERT_TRUE(runEventsUntil(
        [&] { return checkInTokens(m.h.platform).contains(QByteArray("olvdev_new")); }, 20s));
    EXPECT_EQ(m.h.item(u"olvane_device_token"_s), std::nullopt)
        << "the app keeps no credential the agent took";
    ASSERT_TRUE(runEventsUntil(
        [&] {
            const auto status = m.agentStatus();
            return status && status->reporting.lastCheckIn && !status->reporting.lastError;
        },
        10s));
    m.monitor->performReport();
    ASSERT_TRUE(runEventsUntil([&] { return m.monitor->reportStatus() == Status::active; }, 10s));
    EXPECT_EQ(m.monitor->lastReportTime(), m.agentStatus()->reporting.lastCheckIn);
    EXPECT_EQ(checkInTokens(m.h.platform).first(), QByteArray("olvdev_old"));
    EXPECT_EQ(checkInTokens(m.h.platform).last(), QByteArray("olvdev_new"));
}

} // namespace
} // namespace olvane
