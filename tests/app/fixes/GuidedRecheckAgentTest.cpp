// The guided fix's re-check through the real olvane-agent under a temporary root: the store asks
// the agent over its socket, the agent runs the control's check and sends the observation to the
// loopback platform, and the store lists the fixes until the platform shows the control passing.
#include "app/agentlink/AgentManager.h"
#include "app/fixes/ComplianceFixStore.h"
#include "app/platform/AppEventQueue.h"
#include "app/platform/NetworkTransport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeTokenSource.h"
#include "tests/support/RealAgent.h"
#include "tests/support/TempDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

using test::FakeReply;
using test::finish;
using test::runEventsUntil;

const QString kAgentProgram =
    qEnvironmentVariable("OLVANE_AGENT_PROGRAM", QStringLiteral(OLVANE_AGENT_PROGRAM));
/// A check of the shipped catalogue that runs on this computer.
const QString kControl = u"auto_updates_enabled"_s;

/// The rule ids of one observation batch, in order.
QStringList batchRules(const QByteArray& body)
{
    QStringList rules;
    const QJsonArray results = QJsonDocument::fromJson(body).object().value(u"results"_s).toArray();
    for (const QJsonValue& result : results) {
        rules.append(result.toObject().value(u"rule_id"_s).toString());
    }
    return rules;
}

/// The platform: check-ins switch compliance on or off; the control passes once a batch holding
/// only its re-check arrives after `watching` was set.
struct GuidedPlatform
{
    test::FakePlatform platform;
    std::shared_ptr<std::atomic<bool>> watching = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> passed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> batches = std::make_shared<std::atomic<int>>(0);

    explicit GuidedPlatform(bool complianceOn)
    {
        platform.on(u"GET"_s, u"/my-address"_s, FakeReply::text(200, "203.0.113.7\n"));
        platform.on(u"POST"_s, u"/registered-devices/dev-1/check-in"_s,
                    FakeReply::json(200, {{"compliance_active", complianceOn}}));
        platform.onRequest(u"POST"_s, u"/compliance/observations"_s,
                           [watching = watching, passed = passed,
                            batches = batches](const test::RecordedRequest& request) {
                               const QStringList rules = batchRules(request.body);
                               if (*watching && rules == QStringList{kControl}) {
                                   *passed = true;
                               }
                               ++*batches;
                               return FakeReply::json(200, {{"accepted", rules.size()}});
                           });
        platform.onRequest(u"GET"_s, u"/compliance/devices/dev-1/fixes"_s,
                           [passed = passed](const test::RecordedRequest&) {
                               ComplianceFix fix;
                               fix.fix_id = u"fix_auto_updates"_s;
                               fix.control_id = kControl;
                               fix.os = u"linux"_s;
                               fix.mode = u"self_serve"_s;
                               fix.needs_user = true;
                               fix.user_summary = u"Turn on automatic updates"_s;
                               fix.control_status = *passed ? u"pass"_s : u"fail"_s;
                               ComplianceFixList list;
                               list.device_id = u"dev-1"_s;
                               list.fixes = {fix};
                               return FakeReply::json(200, toJson(list));
                           });
    }
};

/// The app's re-check: the agent's answer, or the sentence for an agent that has gone.
QCoro::Task<std::optional<QString>> askAgent(QPointer<AgentManager> manager, QString control)
{
    if (!manager) {
        co_return u"The Olvane background agent isn't running."_s;
    }
    std::optional<QString> answer = co_await manager->recheckControl(std::move(control));
    co_return answer;
}

/// A fix store on virtual time whose re-checks go to the real agent, as the app wires it.
struct GuidedStore
{
    test::FakeClock clock;
    test::TempDir dir;
    std::shared_ptr<Defaults> defaults = Defaults::inMemory();
    AppEventQueue events{dir.file(u"app-events.json"_s), &clock};
    std::unique_ptr<ComplianceFixStore> store;
    int syncs = 0;

    GuidedStore(const test::FakePlatform& platform, AgentManager* agent)
    {
        ComplianceFixStore::Parts p;
        p.defaults = defaults;
        p.clock = &clock;
        p.events = [this] { return &events; };
        p.developmentBuild = false;
        store = std::make_unique<ComplianceFixStore>(p);
        store->configure(
            PlatformAPIClient(std::make_shared<test::FakeTokenSource>(),
                              {platform.baseURL(), {}, std::make_shared<NetworkTransport>()}),
            nullptr, nullptr);
        store->deviceID = [] { return std::optional<QString>(u"dev-1"_s); };
        store->onSettled = [this]() -> QCoro::Task<> {
            ++syncs;
            co_return;
        };
        QPointer<AgentManager> manager(agent);
        store->recheck = [manager](QString control) {
            return askAgent(manager, std::move(control));
        };
    }

    /// The last app event's outcome and reason, after the pending one it follows.
    void expectEvents(AppEventOutcome outcome, std::optional<QString> reason)
    {
        ASSERT_EQ(events.pending.size(), 2);
        EXPECT_EQ(events.pending[0].event, u"app_guided_fix_done"_s);
        EXPECT_EQ(events.pending[0].outcome, AppEventOutcome::pending);
        EXPECT_EQ(events.pending[1].outcome, outcome);
        EXPECT_EQ(events.pending[1].reason, reason);
        EXPECT_EQ(events.pending[1].followsKey, events.pending[0].key);
    }
};

/// The real agent on the platform, holding a credential, and the app's client of it.
struct EnrolledAgent
{
    test::RealAgent agent;
    std::unique_ptr<AgentManager> manager;

    explicit EnrolledAgent(const test::FakePlatform& platform)
        : agent(kAgentProgram, platform.baseURL())
    {}
    ~EnrolledAgent()
    {
        // The client's timers end through the event loop.
        manager.reset();
        test::settleEvents(std::chrono::milliseconds(200));
    }

    /// True once the agent checked in and took the platform's compliance switch.
    bool start(bool complianceOn)
    {
        if (!agent.start()) {
            ADD_FAILURE() << agent.problem().toStdString();
            return false;
        }
        manager = agent.manager(&Clock::system());
        if (!runEventsUntil([&] { return manager->mode().isRunning(); }, 20s)) {
            return false;
        }
        const auto adopted =
            finish(manager->adoptDeviceCredential(u"dev-1"_s, u"olvdev_t1"_s, {}), 20s);
        if (adopted != std::optional<bool>(true)) {
            return false;
        }
        return runEventsUntil(
            [&] {
                const auto status = finish(manager->refreshNow(), 10s).value_or(std::nullopt);
                return status &&
                       status->reporting.complianceActive == std::optional<bool>(complianceOn);
            },
            20s);
    }
};

TEST(GuidedRecheckAgentTest, TheAgentsReCheckReachesThePlatformAndTheFixEndsFixed)
{
    GuidedPlatform platform(true);
    EnrolledAgent agent(platform.platform);
    ASSERT_TRUE(agent.start(true));
    // Compliance switched on makes the agent run every check once; that batch is not the fix's.
    ASSERT_TRUE(runEventsUntil([&] { return *platform.batches >= 1; }, 60s));
    *platform.watching = true;

    GuidedStore s(platform.platform, agent.manager.get());
    ASSERT_TRUE(finish(s.store->refresh()).has_value());
    ASSERT_TRUE(s.store->fixes.contains(kControl));
    s.store->guidedFixDone(s.store->fixes.value(kControl));
    EXPECT_EQ(s.store->phase(kControl), FixPhase::checking());

    // The agent took the re-check, ran the one check and sent it on its own; meanwhile the store
    // synced the rows and lists the fixes every 5 s of virtual time.
    ASSERT_TRUE(runEventsUntil([&] { return platform.passed->load(); }, 60s));
    // Virtual time moves only now, so the store's 120 s cannot run out while the agent works.
    ASSERT_TRUE(runEventsUntil(
        [&] {
            if (!s.store->polls.contains(kControl)) {
                return true;
            }
            if (const auto next = s.clock.timeUntilNextWake()) {
                s.clock.advance(*next);
            }
            return false;
        },
        10s));
    EXPECT_EQ(s.store->phase(kControl), FixPhase::fixed());
    EXPECT_EQ(s.syncs, 1);
    s.expectEvents(AppEventOutcome::succeeded, std::nullopt);
}

TEST(GuidedRecheckAgentTest, AReCheckTheAgentRefusesLeavesTheFixNotChecked)
{
    GuidedPlatform platform(false);
    EnrolledAgent agent(platform.platform);
    ASSERT_TRUE(agent.start(false));

    GuidedStore s(platform.platform, agent.manager.get());
    ASSERT_TRUE(finish(s.store->refresh()).has_value());
    ASSERT_TRUE(s.store->fixes.contains(kControl));
    s.store->guidedFixDone(s.store->fixes.value(kControl));
    ASSERT_TRUE(runEventsUntil([&] { return !s.store->polls.contains(kControl); }, 20s));
    const QString refusal = u"Compliance checks aren't switched on for this computer."_s;
    EXPECT_EQ(s.store->phase(kControl), FixPhase::notChecked(refusal));
    s.expectEvents(AppEventOutcome::failed, refusal);
    EXPECT_EQ(s.syncs, 0);
    EXPECT_EQ(*platform.batches, 0);
}

} // namespace
} // namespace olvane
