// Tests of the agent's platform reporter against a fake platform on loopback, in virtual time.
#include "agent/core/AgentReporter.h"

#include "tests/agent/core/FakeConsoleUser.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using olvane::test::FakeClock;
using olvane::test::FakePlatform;
using olvane::test::FakeReply;
using olvane::test::runEventsUntil;

const QString kTokenA = u"olvdev_tokenAAAA"_s;
const QString kTokenB = u"olvdev_tokenBBBB"_s;

QCoro::Task<CheckInFacts> fakeFacts(FakeClock* clock, Duration wait)
{
    if (wait > Duration::zero()) {
        co_await clock->sleep(wait);
    }
    CheckInFacts facts;
    facts.hostname = u"desk"_s;
    facts.osVersion = u"12"_s;
    facts.cpuCores = 8;
    facts.memoryTotalGB = 16;
    co_return facts;
}

class AgentReporterTest : public ::testing::Test
{
protected:
    void SetUp() override { make(); }

    void make()
    {
        reporter.reset();
        AgentReporter::Setup setup;
        setup.stateFolder = state();
        setup.clock = &clock;
        setup.console = &console;
        setup.apiBaseURL = [this] { return base; };
        setup.facts = [this] { return fakeFacts(&clock, factsWait); };
        setup.appVersion = u"3.1"_s;
        reporter = std::make_unique<AgentReporter>(std::move(setup));
        reporter->onComplianceChange = [this](bool on) { switches.append(on); };
    }

    QString state() const { return dir.path() + u"/var/lib/olvane"_s; }
    StateFolder files() const { return StateFolder(state()); }

    /// Seconds until the pending check-in; -1 when none is pending.
    qint64 untilNext() const
    {
        const auto at = reporter->nextCheckInAt();
        if (!at) {
            return -1;
        }
        return std::chrono::duration_cast<std::chrono::seconds>(*at - clock.continuousNow())
            .count();
    }

    /// Lets the pending check-in fire and waits until its reply has been handled.
    bool runCheckIn()
    {
        const auto before = platform.requestCount();
        const auto at = reporter->nextCheckInAt();
        if (!at) {
            return false;
        }
        clock.advance(*at - clock.continuousNow());
        return runEventsUntil([&] { return platform.requestCount() > before; }) &&
               runEventsUntil([&] { return !reporter->checkInInFlight(); });
    }

    /// Runs a request that may wait between attempts: real time while it talks to the platform,
    /// virtual time while it waits (the pending 300 s check-in is the other sleeper).
    template <typename T>
    T finishWithRetries(QCoro::Task<T> task)
    {
        auto running = olvane::test::start(std::move(task));
        while (!running.done()) {
            if (!runEventsUntil([&] { return running.done() || clock.sleeperCount() == 2; })) {
                ADD_FAILURE() << "the request never finished";
                return T{};
            }
            if (!running.done()) {
                clock.advance(*clock.timeUntilNextWake());
            }
        }
        return **running.result;
    }

    static QString checkInPath(const QString& device)
    {
        return u"/registered-devices/"_s + device + u"/check-in"_s;
    }

    olvane::test::TempDir dir;
    FakeClock clock;
    FakePlatform platform;
    test::FakeConsoleUser console;
    std::optional<QString> base = platform.baseURL();
    Duration factsWait = Duration::zero();
    QList<bool> switches;
    std::unique_ptr<AgentReporter> reporter;
};

TEST_F(AgentReporterTest, RefusesCredentialsThatCouldReachAnotherEndpointOrHeader)
{
    const struct
    {
        const char* name;
        QString deviceID;
        QString token;
    } cases[] = {
        {"empty id", u""_s, kTokenA},
        {"slash in id", u"dev/../admin"_s, kTokenA},
        {"dot segment", u".."_s, kTokenA},
        {"query in id", u"dev?x=1"_s, kTokenA},
        {"id too long", QString(129, u'a'), kTokenA},
        {"no prefix", u"dev-1"_s, u"token_AAAA"_s},
        {"prefix only", u"dev-1"_s, u"olvdev_"_s},
        {"line break in token", u"dev-1"_s, u"olvdev_abc\r\nX-Evil: 1"_s},
        {"space in token", u"dev-1"_s, u"olvdev_abc def"_s},
        {"token too long", u"dev-1"_s, u"olvdev_"_s + QString(506, u'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(reporter->adoptCredential(c.deviceID, c.token));
        EXPECT_FALSE(reporter->credential().has_value());
        EXPECT_FALSE(QFile::exists(files().deviceCredentialFile()));
    }
    EXPECT_TRUE(reporter->adoptCredential(u"0f3c-9A_b.2"_s, u"olvdev_"_s + QString(505, u'a')));
}

TEST_F(AgentReporterTest, FirstCheckInComesTenSecondsAfterStartOnlyWithACredential)
{
    reporter->start();
    EXPECT_EQ(untilNext(), 10);
    clock.advance(10s);
    olvane::test::settleEvents(200ms);
    EXPECT_EQ(platform.requestCount(), 0);
    EXPECT_EQ(untilNext(), -1);

    ASSERT_TRUE(files().saveCredential({u"dev-1"_s, kTokenA, clock.wallNow(), u"ann"_s}).ok());
    make();
    platform.on(u"POST"_s, checkInPath(u"dev-1"_s), FakeReply::empty(204));
    reporter->start();
    EXPECT_TRUE(reporter->status().hasCredential);
    EXPECT_EQ(untilNext(), 10);
    ASSERT_TRUE(runCheckIn());
    const auto request = platform.lastRequest();
    EXPECT_EQ(request.header("X-Device-Token"), kTokenA.toUtf8());
    EXPECT_EQ(request.header("X-Olvane-Channel"), QByteArray("mca"));
    EXPECT_EQ(request.header("X-Olvane-App-Version"), QByteArray("3.1"));
    EXPECT_FALSE(request.hasHeader("Authorization"));
    // Nobody at the console: the last person seen names the computer's user.
    EXPECT_EQ(request.json().value("macos_username", ""), "ann");
    EXPECT_EQ(request.json().value("hostname", ""), "desk");
    EXPECT_EQ(request.json().value("compliance_tab", true), false);
    EXPECT_TRUE(reporter->status().lastCheckIn.has_value());
    EXPECT_EQ(untilNext(), 300);
}

TEST_F(AgentReporterTest, BacksOffAfterRetryableFailuresAndWaitsFiveMinutesAfterOthers)
{
    QList<FakeReply> replies;
    for (int i = 0; i < 5; ++i) {
        replies.append(FakeReply::text(503, "busy"));
    }
    replies.append(FakeReply::text(404, "secret detail"));
    replies.append(FakeReply::text(503, "busy"));
    replies.append(FakeReply::json(200, {{"compliance_active", false}}));
    platform.onSequence(u"POST"_s, checkInPath(u"dev-1"_s), replies);
    olvane::test::LogCapture logs;

    ASSERT_TRUE(reporter->adoptCredential(u"dev-1"_s, kTokenA));
    EXPECT_EQ(untilNext(), 1);
    const struct
    {
        qint64 failures;
        qint64 next;
    } steps[] = {{1, 30}, {2, 60}, {3, 120}, {4, 240}, {5, 300}, {5, 300}, {6, 300}, {0, 300}};
    for (const auto& step : steps) {
        ASSERT_TRUE(runCheckIn());
        EXPECT_EQ(reporter->failures(), step.failures);
        EXPECT_EQ(untilNext(), step.next);
    }
    EXPECT_TRUE(logs.messages().contains(u"Check-in rejected: <private>; retry in 300s"_s));
    EXPECT_FALSE(logs.messages().join(u'\n').contains(u"secret detail"_s));
    EXPECT_FALSE(reporter->status().lastError.has_value());
    // False after no earlier word is stored without a call.
    EXPECT_EQ(reporter->complianceActive(), std::optional<bool>(false));
    EXPECT_TRUE(switches.isEmpty());
}

TEST_F(AgentReporterTest, ComplianceSwitchOnChecksInAgainAfterOneSecond)
{
    platform.onSequence(
        u"POST"_s, checkInPath(u"dev-1"_s),
        {FakeReply::json(200, {{"compliance_active", 1}}),
         FakeReply::json(200, {{"compliance_active", true}, {"level_available", true}})
             .withHeader("X-Olvane-Skipped", "rule_private_name")});
    olvane::test::LogCapture logs;
    ASSERT_TRUE(reporter->adoptCredential(u"dev-1"_s, kTokenA));
    ASSERT_TRUE(runCheckIn());
    EXPECT_FALSE(reporter->complianceActive().has_value());
    EXPECT_EQ(untilNext(), 300);
    ASSERT_TRUE(runCheckIn());
    EXPECT_EQ(switches, QList<bool>{true});
    EXPECT_EQ(untilNext(), 1);
    EXPECT_EQ(reporter->status().complianceActive, std::optional<bool>(true));
    EXPECT_EQ(reporter->status().levelAvailable, std::optional<bool>(true));
    EXPECT_EQ(files().readComplianceSwitch(), ComplianceSwitch{true});
    EXPECT_TRUE(logs.messages().contains(
        u"/registered-devices/dev-1/check-in: the platform skipped rules it doesn't know: <private>"_s));
    EXPECT_FALSE(logs.messages().join(u'\n').contains(u"rule_private_name"_s));

    // The same device again keeps the switches; another device forgets them.
    ASSERT_TRUE(reporter->adoptCredential(u"dev-1"_s, kTokenB));
    EXPECT_EQ(reporter->complianceActive(), std::optional<bool>(true));
    ASSERT_TRUE(reporter->adoptCredential(u"dev-2"_s, kTokenB));
    EXPECT_FALSE(reporter->complianceActive().has_value());
    EXPECT_FALSE(QFile::exists(files().complianceSwitchFile()));
    EXPECT_FALSE(QFile::exists(files().levelAvailabilityFile()));
    EXPECT_EQ(switches, (QList<bool>{true, false}));
}

TEST_F(AgentReporterTest, RevocationRemovesTheCredentialAndStopsCheckingIn)
{
    platform.onSequence(u"POST"_s, checkInPath(u"dev-1"_s),
                        {FakeReply::empty(204), FakeReply::empty(401)});
    ASSERT_TRUE(reporter->adoptCredential(u"dev-1"_s, kTokenA));
    ASSERT_TRUE(runCheckIn());
    const auto lastCheckIn = reporter->status().lastCheckIn;
    ASSERT_TRUE(runCheckIn());
    EXPECT_FALSE(reporter->credential().has_value());
    EXPECT_FALSE(QFile::exists(files().deviceCredentialFile()));
    EXPECT_EQ(untilNext(), -1);
    const AgentReportingStatus& status = reporter->status();
    EXPECT_FALSE(status.hasCredential);
    EXPECT_TRUE(status.needsReenrollment);
    EXPECT_EQ(status.deviceID, std::optional<QString>(u"dev-1"_s));
    EXPECT_EQ(status.lastCheckIn, lastCheckIn);
    EXPECT_EQ(status.lastError,
              std::optional<QString>(u"Device credential revoked; re-enrollment needed"_s));

    ASSERT_TRUE(reporter->adoptCredential(u"dev-1"_s, kTokenB));
    EXPECT_FALSE(reporter->status().needsReenrollment);
    EXPECT_EQ(untilNext(), 1);
}

TEST_F(AgentReporterTest, ACredentialAdoptedDuringACheckInIsNeitherRevokedNorSkipped)
{
    factsWait = 1s; // the processor sample
    platform.on(u"POST"_s, checkInPath(u"dev-1"_s), FakeReply::empty(401));
    platform.on(u"POST"_s, checkInPath(u"dev-2"_s), FakeReply::empty(204));
    ASSERT_TRUE(reporter->adoptCredential(u"dev-1"_s, kTokenA));
    clock.advance(1s);
    ASSERT_TRUE(runEventsUntil([&] { return reporter->checkInInFlight(); }));

    // The app hands over a new credential while the old check-in reads the facts.
    ASSERT_TRUE(reporter->adoptCredential(u"dev-2"_s, kTokenB));
    clock.advance(1s);
    ASSERT_TRUE(runEventsUntil([&] { return platform.requestCount() == 1; }));
    ASSERT_TRUE(runEventsUntil([&] { return !reporter->checkInInFlight(); }));
    const auto first = platform.lastRequest();
    EXPECT_EQ(first.path, checkInPath(u"dev-1"_s));
    EXPECT_EQ(first.header("X-Device-Token"), kTokenA.toUtf8());
    // The 401 was for the old credential only.
    ASSERT_TRUE(reporter->credential().has_value());
    EXPECT_EQ(reporter->credential()->deviceID, u"dev-2"_s);
    EXPECT_FALSE(reporter->status().needsReenrollment);
    EXPECT_TRUE(QFile::exists(files().deviceCredentialFile()));

    // The adoption's prompt check-in still happens, for the new credential.
    EXPECT_EQ(untilNext(), 1);
    clock.advance(1s);
    ASSERT_TRUE(runEventsUntil([&] { return reporter->checkInInFlight(); }));
    clock.advance(1s);
    ASSERT_TRUE(runEventsUntil([&] { return platform.requestCount() == 2; }));
    ASSERT_TRUE(runEventsUntil([&] { return !reporter->checkInInFlight(); }));
    EXPECT_EQ(platform.lastRequest().path, checkInPath(u"dev-2"_s));
    EXPECT_EQ(platform.lastRequest().header("X-Device-Token"), kTokenB.toUtf8());
    EXPECT_TRUE(reporter->status().lastCheckIn.has_value());
}

TEST_F(AgentReporterTest, TheSameCredentialHandedOverAgainChangesNothing)
{
    ASSERT_TRUE(reporter->adoptCredential(u"dev-1"_s, kTokenA));
    const auto adoptedAt = reporter->credential()->adoptedAt;
    clock.advance(std::chrono::milliseconds(500));
    const auto next = reporter->nextCheckInAt();
    clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(reporter->adoptCredential(u"dev-1"_s, kTokenA));
    EXPECT_EQ(reporter->credential()->adoptedAt, adoptedAt);
    EXPECT_EQ(reporter->nextCheckInAt(), next);
    EXPECT_EQ(files().readCredential()->adoptedAt, adoptedAt);
}

TEST_F(AgentReporterTest, WithoutABaseAddressTheCheckInIsRejectedAndRetriedInFiveMinutes)
{
    base.reset();
    ASSERT_TRUE(reporter->adoptCredential(u"dev-1"_s, kTokenA));
    clock.advance(1s);
    ASSERT_TRUE(runEventsUntil([&] { return reporter->status().lastError.has_value(); }));
    EXPECT_EQ(reporter->failures(), 0);
    EXPECT_EQ(untilNext(), 300);
}

TEST_F(AgentReporterTest, UploadsRetryOnlyPassingFailuresAtMostFourTimes)
{
    const QString speedTests = u"/registered-devices/dev-1/speed-test"_s;
    platform.onSequence(u"POST"_s, speedTests,
                        {FakeReply::text(503, "busy"), FakeReply::text(429, "slow down"),
                         FakeReply::empty(204), FakeReply::text(500, "down")});
    platform.onSequence(u"POST"_s, u"/compliance/observations"_s,
                        {FakeReply::text(502, "down"), FakeReply::text(422, "bad rows")});
    platform.on(u"POST"_s, checkInPath(u"dev-1"_s), FakeReply::empty(204));
    EXPECT_EQ(finishWithRetries(reporter->upload(std::nullopt, u"speed-test"_s, "{}")),
              std::optional<QString>(u"No device credential"_s));
    ASSERT_TRUE(reporter->adoptCredential(u"dev-1"_s, kTokenA));
    ASSERT_TRUE(runCheckIn());
    ASSERT_EQ(clock.sleeperCount(), 1u);
    EXPECT_EQ(finishWithRetries(reporter->upload(std::nullopt, u"speed-test"_s, "{}")),
              std::nullopt);
    EXPECT_EQ(platform.requests(u"POST"_s, speedTests).size(), 3);
    EXPECT_EQ(finishWithRetries(reporter->upload(std::nullopt, u"speed-test"_s, "[1")),
              std::optional<QString>(u"Invalid JSON"_s));
    // The sequence now answers 500 for good: four attempts, then the last error.
    EXPECT_EQ(finishWithRetries(reporter->upload(std::nullopt, u"speed-test"_s, "{}")),
              std::optional<QString>(u"HTTP 500: down"_s));
    EXPECT_EQ(platform.requests(u"POST"_s, speedTests).size(), 7);

    const PostResult observations =
        finishWithRetries(reporter->sendObservations("{\"results\":[]}"));
    ASSERT_TRUE(std::holds_alternative<PostReply>(observations));
    EXPECT_EQ(std::get<PostReply>(observations).status, 422);
    EXPECT_EQ(platform.requests(u"POST"_s, u"/compliance/observations"_s).size(), 2);
}

} // namespace
} // namespace olvane::agent
