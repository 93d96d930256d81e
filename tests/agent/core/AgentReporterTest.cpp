// Tests of the agent's platform reporter against a fake platform on loopback, in virtual time.
#include "agent/core/AgentReporter.h"

#include "agent/core/SurveyUpload.h"
#include "base/dates/Dates.h"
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

// Drives the platform reporter with a clock that moves when a test advances it, while its requests
// travel over real loopback connections. A wait therefore has two halves: advancing the clock
// wakes a sleeping timer, and running the event loop lets the request and its reply through. The
// helpers tell the two apart by counting sleepers, which works once a check-in has left its own
// timer as the single other one. Results are read from the recorded requests, the status, the log
// and the files in a temporary state folder.
const QString kTokenA = u"olvdev_tokenAAAA"_s;
// Differs from the first token so that a request's header shows which credential it was sent with.
const QString kTokenB = u"olvdev_tokenBBBB"_s;

// Replaces the reading of the computer's facts. A positive wait keeps the check-in in flight until
// the test advances the clock by that much.
QCoro::Task<CheckInFacts> fakeFacts(FakeClock* clock, Duration wait)
{
    // Without a wait no sleeper is added, which the helpers that count sleepers rely on.
    if (wait > Duration::zero()) {
        co_await clock->sleep(wait);
    }
    CheckInFacts facts;
    facts.hostname = u"desk"_s;
    facts.osVersion = u"12"_s;
    facts.cpuCores = 8;
    facts.memoryTotalGB = 16;
    // ufw answered, nft did not.
    facts.firewallEnabled = true;
    co_return facts;
}

// Gives each test its own folder, clock and platform, and a reporter wired to them. The reporter
// can be rebuilt over the same folder to act out a restart of the agent.
class AgentReporterTest : public ::testing::Test
{
protected:
    void SetUp() override { make(); }

    // Builds a reporter over whatever the state folder holds. A second call keeps the files but
    // none of the memory, as a restart would.
    void make()
    {
        // The old reporter ends before the new one is built, so two never work on the same folder
        // and clock.
        reporter.reset();
        AgentReporter::Setup setup;
        setup.stateFolder = state();
        setup.clock = &clock;
        setup.console = &console;
        // Reads the member at the time of the call, so a test can take the address away after the
        // reporter was built. The facts' wait works the same way.
        setup.apiBaseURL = [this] { return base; };
        setup.facts = [this] { return fakeFacts(&clock, factsWait); };
        setup.appVersion = u"3.1"_s;
        reporter = std::make_unique<AgentReporter>(std::move(setup));
        reporter->onComplianceChange = [this](bool on) { switches.append(on); };
    }

    QString state() const { return dir.path() + u"/var/lib/olvane"_s; }
    // A new object for each call, so the tests look at the files and not at the reporter's memory.
    StateFolder files() const { return StateFolder(state()); }

    /// Seconds until the pending check-in; -1 when none is pending.
    qint64 untilNext() const
    {
        const auto at = reporter->nextCheckInAt();
        if (!at) {
            return -1;
        }
        // The cast cuts off fractions: 29.9 seconds left count as 29.
        return std::chrono::duration_cast<std::chrono::seconds>(*at - clock.continuousNow())
            .count();
    }

    /// Lets the pending check-in fire and waits until its reply has been handled.
    bool runCheckIn()
    {
        // Taken before the clock moves, so that an earlier request cannot pass for the new one.
        const auto before = platform.requestCount();
        const auto at = reporter->nextCheckInAt();
        if (!at) {
            return false;
        }
        // Moves exactly to the planned moment, so the time until the following check-in can be
        // compared with whole seconds.
        clock.advance(*at - clock.continuousNow());
        // Both waits are needed. Right after the clock moves the check-in may not be in flight
        // yet, so the second alone could pass too early; the first alone ends before the reply has
        // set the status and the next time.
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
                // A fatal assertion cannot be used in a function that returns a value, so the
                // failure is recorded and an empty value returned.
                ADD_FAILURE() << "the request never finished";
                return T{};
            }
            if (!running.done()) {
                // Jumps to the nearest wake-up. The waits between attempts are 2, 4 and 8 seconds,
                // far nearer than a check-in planned 300 seconds after the last.
                clock.advance(*clock.timeUntilNextWake());
            }
        }
        return **running.result;
    }

    static QString checkInPath(const QString& device)
    {
        return u"/registered-devices/"_s + device + u"/check-in"_s;
    }

    /// Checks in once, so that the check-in's own timer is the one other sleeper.
    void adoptAndCheckIn(const QString& device = u"dev-1"_s)
    {
        platform.on(u"POST"_s, checkInPath(device), FakeReply::empty(204));
        ASSERT_TRUE(reporter->adoptCredential(device, kTokenA));
        ASSERT_TRUE(runCheckIn());
        ASSERT_EQ(clock.sleeperCount(), 1u);
    }

    /// Runs a Level report until `running` turns false: real time while it talks to the platform,
    /// virtual time while it waits (the pending check-in is the other sleeper).
    void finishReport(const std::function<bool()>& running)
    {
        while (running()) {
            if (!runEventsUntil([&] {
                    // A report can outlast the 300 seconds between check-ins, so one may fire in
                    // between. The clock then stands still until that check-in is answered and its
                    // next timer is set.
                    return !running() ||
                           (clock.sleeperCount() == 2 && !reporter->checkInInFlight());
                })) {
                ADD_FAILURE() << "the report never ended";
                return;
            }
            if (running()) {
                // Wakes whichever is due first, the report or the check-in.
                clock.advance(*clock.timeUntilNextWake());
            }
        }
        // Gives a stray further request time to arrive, so that the counts taken afterwards also
        // show what was not sent.
        olvane::test::settleEvents(100ms);
    }

    olvane::test::TempDir dir;
    FakeClock clock;
    FakePlatform platform;
    test::FakeConsoleUser console;
    // Needs the platform's address, so the platform has to be declared above it. Emptied by the
    // test of missing settings.
    std::optional<QString> base = platform.baseURL();
    Duration factsWait = Duration::zero();
    // The values handed to the compliance callback, in order, so a missing or repeated call shows.
    QList<bool> switches;
    // Declared last and so destroyed first: it holds pointers to the clock and the console above.
    std::unique_ptr<AgentReporter> reporter;
};

TEST_F(AgentReporterTest, RefusesCredentialsThatCouldReachAnotherEndpointOrHeader)
{
    // The id becomes part of a path and the token a header value, so these inputs would change the
    // path or add a header. The longest token here has 7 + 506 = 513 characters.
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
        // A refusal must leave nothing on disk either, or the next start would load it.
        EXPECT_FALSE(QFile::exists(files().deviceCredentialFile()));
    }
    // The longest accepted token has 7 + 505 = 512 characters, one fewer than the refused one. The
    // id shows that digits, letters, hyphen, underscore and dot inside a name are allowed.
    EXPECT_TRUE(reporter->adoptCredential(u"0f3c-9A_b.2"_s, u"olvdev_"_s + QString(505, u'a')));
}

TEST_F(AgentReporterTest, FirstCheckInComesTenSecondsAfterStartOnlyWithACredential)
{
    reporter->start();
    EXPECT_EQ(untilNext(), 10);
    // The timer fires but finds no credential. That nothing is sent cannot be waited for, so the
    // event loop runs for a fixed time before the count is read.
    clock.advance(10s);
    olvane::test::settleEvents(200ms);
    EXPECT_EQ(platform.requestCount(), 0);
    // Without a credential no further check-in is planned; an adoption has to plan one.
    EXPECT_EQ(untilNext(), -1);

    // Written straight to disk, with "ann" as the last person seen, and picked up by the rebuilt
    // reporter as after a restart.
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
    // The device token travels in its own header and not as an authorization.
    EXPECT_FALSE(request.hasHeader("Authorization"));
    // Nobody at the console: the last person seen names the computer's user.
    EXPECT_EQ(request.json().value("macos_username", ""), "ann");
    EXPECT_EQ(request.json().value("hostname", ""), "desk");
    // The defaults here and in the next check are the opposite of what is expected, so a missing
    // key fails as well as a wrong value.
    EXPECT_EQ(request.json().value("compliance_tab", true), false);
    EXPECT_EQ(request.json().value("firewall_enabled", false), true);
    EXPECT_TRUE(reporter->status().lastCheckIn.has_value());
    // The app shows what the agent read as root where a person cannot read it.
    EXPECT_EQ(reporter->status().firewallEnabled, true);
    EXPECT_EQ(reporter->status().firewallDropsUnasked, std::nullopt);
    EXPECT_EQ(untilNext(), 300);
}

TEST_F(AgentReporterTest, BacksOffAfterRetryableFailuresAndWaitsFiveMinutesAfterOthers)
{
    // Five passing failures, one final refusal, one more passing failure and a success, in the
    // order of the steps below.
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
    // The wait doubles from 30 seconds: 30, 60, 120, 240, and then 480 is cut to 300. The 404
    // leaves the count at 5 and waits 300, the next 503 raises it to 6, and the success sets it
    // back to 0.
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
    // The status code is logged in the clear, while the platform's own text, here "busy", is
    // masked.
    EXPECT_TRUE(
        logs.messages().contains(u"Check-in failed (1): HTTP 503: <private>; retry in 30s"_s))
        << logs.messages().join(u'\n').toStdString();
    EXPECT_TRUE(
        logs.messages().contains(u"Check-in rejected: HTTP 404: <private>; retry in 300s"_s));
    EXPECT_FALSE(logs.messages().join(u'\n').contains(u"secret detail"_s));
    // An accepted check-in clears the error that the failures before it had left.
    EXPECT_FALSE(reporter->status().lastError.has_value());
    // False after no earlier word is stored without a call.
    EXPECT_EQ(reporter->complianceActive(), std::optional<bool>(false));
    EXPECT_TRUE(switches.isEmpty());
}

TEST_F(AgentReporterTest, ComplianceSwitchOnChecksInAgainAfterOneSecond)
{
    // The first reply carries the number 1 instead of true. It counts as no word at all: the
    // switch stays unknown and the next check-in comes after the usual 300 seconds.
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
    // Switching on shortens the wait from 300 seconds to one.
    EXPECT_EQ(untilNext(), 1);
    EXPECT_EQ(reporter->status().complianceActive, std::optional<bool>(true));
    EXPECT_EQ(reporter->status().levelAvailable, std::optional<bool>(true));
    // The switch is on disk as well, where it outlives the reporter.
    EXPECT_EQ(files().readComplianceSwitch(), ComplianceSwitch{true});
    EXPECT_TRUE(logs.messages().contains(
        u"/registered-devices/dev-1/check-in: the platform skipped rules it doesn't know: <private>"_s));
    EXPECT_FALSE(logs.messages().join(u'\n').contains(u"rule_private_name"_s));

    // The same device again keeps the switches; another device forgets them.
    ASSERT_TRUE(reporter->adoptCredential(u"dev-1"_s, kTokenB));
    // A new token for the same device is a renewal, so what the platform said about the device
    // still holds.
    EXPECT_EQ(reporter->complianceActive(), std::optional<bool>(true));
    ASSERT_TRUE(reporter->adoptCredential(u"dev-2"_s, kTokenB));
    EXPECT_FALSE(reporter->complianceActive().has_value());
    EXPECT_FALSE(QFile::exists(files().complianceSwitchFile()));
    EXPECT_FALSE(QFile::exists(files().levelAvailabilityFile()));
    // Forgetting a switch that was on calls back with false, so that whoever acts on it stops too.
    EXPECT_EQ(switches, (QList<bool>{true, false}));
}

TEST_F(AgentReporterTest, RevocationRemovesTheCredentialAndStopsCheckingIn)
{
    platform.onSequence(u"POST"_s, checkInPath(u"dev-1"_s),
                        {FakeReply::empty(204), FakeReply::empty(401)});
    ASSERT_TRUE(reporter->adoptCredential(u"dev-1"_s, kTokenA));
    ASSERT_TRUE(runCheckIn());
    // Kept for comparison: the refused check-in that follows must not count as a successful one.
    const auto lastCheckIn = reporter->status().lastCheckIn;
    // The helper returns true for the 401 too, because it waits for the reply to be handled and
    // not for success.
    ASSERT_TRUE(runCheckIn());
    EXPECT_FALSE(reporter->credential().has_value());
    EXPECT_FALSE(QFile::exists(files().deviceCredentialFile()));
    // Nothing is planned any more, so the revoked token is not sent again.
    EXPECT_EQ(untilNext(), -1);
    const AgentReportingStatus& status = reporter->status();
    EXPECT_FALSE(status.hasCredential);
    EXPECT_TRUE(status.needsReenrollment);
    // The device's id outlives its credential in the status, next to the flag that asks for a new
    // enrollment.
    EXPECT_EQ(status.deviceID, std::optional<QString>(u"dev-1"_s));
    EXPECT_EQ(status.lastCheckIn, lastCheckIn);
    EXPECT_EQ(status.lastError,
              std::optional<QString>(u"Device credential revoked; re-enrollment needed"_s));

    // A fresh token for the same device lifts the flag and plans a check-in one second ahead.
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
    // Starts the check-in, which then sleeps one more virtual second in its facts. That is the gap
    // in which the new credential arrives.
    clock.advance(1s);
    ASSERT_TRUE(runEventsUntil([&] { return reporter->checkInInFlight(); }));

    // The app hands over a new credential while the old check-in reads the facts.
    ASSERT_TRUE(reporter->adoptCredential(u"dev-2"_s, kTokenB));
    clock.advance(1s);
    ASSERT_TRUE(runEventsUntil([&] { return platform.requestCount() == 1; }));
    ASSERT_TRUE(runEventsUntil([&] { return !reporter->checkInInFlight(); }));
    // The old check-in keeps the path and token it began with, so an adoption in the middle cannot
    // mix the two devices.
    const auto first = platform.lastRequest();
    EXPECT_EQ(first.path, checkInPath(u"dev-1"_s));
    EXPECT_EQ(first.header("X-Device-Token"), kTokenA.toUtf8());
    // The 401 was for the old credential only.
    ASSERT_TRUE(reporter->credential().has_value());
    // The 401 is held against the credential that was sent. If it were applied to the current one,
    // the fresh device would lose its credential.
    EXPECT_EQ(reporter->credential()->deviceID, u"dev-2"_s);
    EXPECT_FALSE(reporter->status().needsReenrollment);
    EXPECT_TRUE(QFile::exists(files().deviceCredentialFile()));

    // The adoption's prompt check-in still happens, for the new credential.
    EXPECT_EQ(untilNext(), 1);
    // Two steps: the first second fires the timer, and the next ends the wait for the facts.
    // Waiting in between makes sure that the check-in has begun before the clock moves on.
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
    // The check-in is planned for 1000 ms after the adoption. The repeat comes at 600 ms and would
    // move it to 1600 ms if it were treated as a new credential.
    clock.advance(std::chrono::milliseconds(500));
    const auto next = reporter->nextCheckInAt();
    clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(reporter->adoptCredential(u"dev-1"_s, kTokenA));
    EXPECT_EQ(reporter->credential()->adoptedAt, adoptedAt);
    EXPECT_EQ(reporter->nextCheckInAt(), next);
    // The file must not be rewritten with a new time either.
    EXPECT_EQ(files().readCredential()->adoptedAt, adoptedAt);
}

TEST_F(AgentReporterTest, WithoutABaseAddressTheCheckInSaysWhyAndLooksAgainSoon)
{
    base.reset();
    olvane::test::LogCapture logs;
    ASSERT_TRUE(reporter->adoptCredential(u"dev-1"_s, kTokenA));
    // The usual helper would wait for a request that never comes here, so the clock is moved by
    // hand and the error is the sign to go on.
    clock.advance(1s);
    ASSERT_TRUE(runEventsUntil([&] { return reporter->status().lastError.has_value(); }));
    // A missing setting is no failure of the platform and does not lengthen its back-off.
    EXPECT_EQ(reporter->failures(), 0);
    // Settings are written by an administrator at any time: not five minutes' wait.
    EXPECT_EQ(untilNext(), 30);
    EXPECT_TRUE(logs.messages().contains(
        u"Check-in not possible: APIBaseURL missing from the agent's settings; trying again in 30s"_s))
        << logs.messages().join(u'\n').toStdString();

    // The settings' own reason is what the log says.
    reporter.reset();
    AgentReporter::Setup setup;
    setup.stateFolder = state();
    setup.clock = &clock;
    setup.apiBaseURL = [] { return std::optional<QString>(); };
    setup.settingsProblem = [] {
        return u"the settings file /etc/olvane/agent.plist is refused"_s;
    };
    // The new reporter finds the credential saved by the first one, so its start plans a check-in
    // ten seconds ahead.
    reporter = std::make_unique<AgentReporter>(std::move(setup));
    reporter->start();
    clock.advance(10s);
    ASSERT_TRUE(runEventsUntil([&] { return reporter->status().lastError.has_value(); }));
    EXPECT_TRUE(
        logs.messages().contains(u"Check-in not possible: the settings file "
                                 "/etc/olvane/agent.plist is refused; trying again in 30s"_s));
    // The status shows the administrator the same reason.
    EXPECT_EQ(reporter->status().lastError,
              std::optional(u"the settings file /etc/olvane/agent.plist is refused"_s));
}

TEST_F(AgentReporterTest, UploadsRetryOnlyPassingFailuresAtMostFourTimes)
{
    const QString speedTests = u"/registered-devices/dev-1/speed-test"_s;
    // The first upload uses up 503, 429 and 204. The last reply, 500, then repeats for as long as
    // it is asked for.
    platform.onSequence(u"POST"_s, speedTests,
                        {FakeReply::text(503, "busy"), FakeReply::text(429, "slow down"),
                         FakeReply::empty(204), FakeReply::text(500, "down")});
    platform.onSequence(u"POST"_s, u"/compliance/observations"_s,
                        {FakeReply::text(502, "down"), FakeReply::text(422, "bad rows")});
    platform.on(u"POST"_s, checkInPath(u"dev-1"_s), FakeReply::empty(204));
    // Refused before anything is sent or waited for, so it needs no other sleeper yet.
    EXPECT_EQ(finishWithRetries(reporter->upload(std::nullopt, u"speed-test"_s, "{}")),
              std::optional<QString>(u"No device credential"_s));
    ASSERT_TRUE(reporter->adoptCredential(u"dev-1"_s, kTokenA));
    ASSERT_TRUE(runCheckIn());
    ASSERT_EQ(clock.sleeperCount(), 1u);
    EXPECT_EQ(finishWithRetries(reporter->upload(std::nullopt, u"speed-test"_s, "{}")),
              std::nullopt);
    EXPECT_EQ(platform.requests(u"POST"_s, speedTests).size(), 3);
    // Broken JSON is refused here and never reaches the platform; the total further down confirms
    // it.
    EXPECT_EQ(finishWithRetries(reporter->upload(std::nullopt, u"speed-test"_s, "[1")),
              std::optional<QString>(u"Invalid JSON"_s));
    // The sequence now answers 500 for good: four attempts, then the last error.
    EXPECT_EQ(finishWithRetries(reporter->upload(std::nullopt, u"speed-test"_s, "{}")),
              std::optional<QString>(u"HTTP 500: down"_s));
    // Three from the first upload, none from the broken one and four from the last make seven.
    EXPECT_EQ(platform.requests(u"POST"_s, speedTests).size(), 7);

    // The 502 is tried again. The 422 is final, but it comes back as a reply with its status
    // rather than as an error, so the caller can act on it.
    const PostResult observations =
        finishWithRetries(reporter->sendObservations("{\"results\":[]}"));
    ASSERT_TRUE(std::holds_alternative<PostReply>(observations));
    EXPECT_EQ(std::get<PostReply>(observations).status, 422);
    EXPECT_EQ(platform.requests(u"POST"_s, u"/compliance/observations"_s).size(), 2);
}

TEST_F(AgentReporterTest, AnUploadWaitsTwoFourAndEightSecondsBetweenItsFourAttempts)
{
    const QString speedTests = u"/registered-devices/dev-1/speed-test"_s;
    adoptAndCheckIn();
    platform.on(u"POST"_s, speedTests, FakeReply::text(503, "busy"));
    olvane::test::LogCapture logs;
    const Duration began = clock.continuousNow();
    EXPECT_EQ(finishWithRetries(reporter->upload(std::nullopt, u"speed-test"_s, "{}")),
              std::optional<QString>(u"HTTP 503: busy"_s));
    // The waits add up to 2 + 4 + 8 = 14 seconds. None follows the fourth attempt.
    EXPECT_EQ(clock.continuousNow() - began, 14s);
    EXPECT_EQ(platform.requests(u"POST"_s, speedTests).size(), 4);
    const QStringList lines = logs.messages(u"reporting"_s);
    // Three attempts announce a retry; the fourth logs the final failure instead. The caller
    // receives the platform's text, the log masks it.
    for (const auto& [attempt, wait] : {std::pair{1, 2}, std::pair{2, 4}, std::pair{3, 8}}) {
        EXPECT_TRUE(lines.contains(
            u"speed-test failed (attempt %1): HTTP 503: <private>; retrying in %2s"_s.arg(attempt)
                .arg(wait)))
            << lines.join(u'\n').toStdString();
    }
    EXPECT_TRUE(lines.contains(u"speed-test upload failed: HTTP 503: <private>"_s));

    // Only 200 and 204 are success; 201 fails at once.
    platform.on(u"POST"_s, speedTests, FakeReply::text(201, "made"));
    platform.clearRequests();
    EXPECT_EQ(finishWithRetries(reporter->upload(std::nullopt, u"speed-test"_s, "{}")),
              std::optional<QString>(u"HTTP 201: made"_s));
    EXPECT_EQ(platform.requests(u"POST"_s, speedTests).size(), 1);
}

// A small survey in which the tests vary two things: the time it was taken and the system version,
// which stands for a change in its content.
ManagementSurvey survey(const QDateTime& collectedAt, const QString& version = u"12"_s)
{
    ManagementSurvey made;
    made.collectedAt = collectedAt;
    made.signatureListVersion = 2;
    made.macos.version = version;
    made.localAdmins = {{u"ann"_s, true}};
    return made;
}

TEST_F(AgentReporterTest, SurveysAreSentAgainOnlyWhenChangedAfter23HoursOrUnchangedAfterAWeek)
{
    const QString path = u"/registered-devices/dev-1/management-survey"_s;
    platform.on(u"POST"_s, path, FakeReply::empty(204));
    const auto submit = [&](const ManagementSurvey& sent) {
        return finishWithRetries(reporter->submitSurvey(sent));
    };
    const QDateTime start = clock.wallNow();
    olvane::test::LogCapture logs;
    // Refused for now but not forgotten: the check-in below sends it without another call from
    // here.
    EXPECT_EQ(submit(survey(start)), std::optional<QString>(u"No device credential yet"_s));
    EXPECT_TRUE(platform.requests(u"POST"_s, path).empty());
    // The survey refused for want of a credential goes out after the first check-in with one,
    // not a day later with the next survey.
    adoptAndCheckIn();
    // The record is written after the reply, so waiting for the request alone could read the file
    // too early.
    ASSERT_TRUE(runEventsUntil([&] {
        return platform.requests(u"POST"_s, path).size() == 1 && files().readSurveySent();
    }));

    // The same survey again is not sent.
    EXPECT_EQ(submit(survey(start)), std::nullopt);
    ASSERT_EQ(platform.requests(u"POST"_s, path).size(), 1);
    const QByteArray body = platform.requests(u"POST"_s, path).front().body;
    EXPECT_EQ(body, *surveyUploadPayload(survey(start)));
    EXPECT_EQ(body.indexOf("\"profiles\""), -1);
    EXPECT_EQ(platform.lastRequest().header("X-Device-Token"), kTokenA.toUtf8());
    const auto record = decodeSurveySent(*files().readSurveySent());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->deviceID, u"dev-1"_s);
    EXPECT_EQ(record->hash, surveyUploadDigest(body));
    EXPECT_EQ(record->hash.size(), 64);
    // The record keeps the time the survey was taken, and the ages of later surveys are measured
    // from it.
    EXPECT_EQ(record->at, start);
    EXPECT_TRUE(logs.messages().contains(u"management survey sent"_s));

    // A week is 604800 seconds and 23 hours are 82800, so both limits are tried one second short
    // and exactly met. A survey older than the record goes out even though it is unchanged.
    // Surveys that differ in their time alone count as unchanged, so the digest leaves that time
    // out.
    const struct
    {
        const char* name;
        qint64 after;
        QString version;
        bool sent;
    } cases[] = {
        {"unchanged, a second short of a week", 604799, u"12"_s, false},
        {"changed, a second short of 23 hours", 82799, u"13"_s, false},
        {"taken before the last one sent", -60, u"12"_s, true},
        {"unchanged, a week later", 604800, u"12"_s, true},
        {"changed, 23 hours later", 82800, u"13"_s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is judged against the first survey's record.
        ASSERT_TRUE(files().saveSurveySent(encode(*record)));
        platform.clearRequests();
        EXPECT_EQ(submit(survey(start.addSecs(c.after), c.version)), std::nullopt);
        EXPECT_EQ(platform.requests(u"POST"_s, path).size(), c.sent ? 1 : 0);
    }

    // Another device sends whatever the record says.
    ASSERT_TRUE(files().saveSurveySent(encode(SurveySent{u"dev-0"_s, record->hash, start})));
    platform.clearRequests();
    EXPECT_EQ(submit(survey(start.addSecs(1))), std::nullopt);
    EXPECT_EQ(platform.requests(u"POST"_s, path).size(), 1);
}

TEST_F(AgentReporterTest, ASurveyArrivingDuringASendWaitsAndOnlyTheNewestFollows)
{
    const QString path = u"/registered-devices/dev-1/management-survey"_s;
    // The first reply is held until both others have arrived: a request seen by the platform
    // may otherwise be answered and handled before the test goes on.
    platform.onSequence(
        u"POST"_s, path,
        {FakeReply::empty(204).after(std::chrono::minutes(10)), FakeReply::text(404, "gone")});
    adoptAndCheckIn();
    const QDateTime start = clock.wallNow();
    auto first = olvane::test::start(reporter->submitSurvey(survey(start)));
    ASSERT_TRUE(platform.waitForRequests(2)); // the check-in and the first survey
    // Both arrive while the first send waits for its reply.
    auto second = olvane::test::start(reporter->submitSurvey(survey(start.addDays(1), u"13"_s)));
    auto third = olvane::test::start(reporter->submitSurvey(survey(start.addDays(2), u"14"_s)));
    // Released after both have queued; any earlier and the first send might end before they
    // arrive.
    platform.releaseHeldReplies();
    const QString follows = u"Another survey is being sent; this one follows"_s;
    ASSERT_TRUE(second.done());
    ASSERT_TRUE(third.done());
    EXPECT_EQ(**second.result, std::optional<QString>(follows));
    EXPECT_EQ(**third.result, std::optional<QString>(follows));

    ASSERT_TRUE(runEventsUntil([&] { return first.done(); }));
    // The first caller gets the result of the last send of its run.
    EXPECT_EQ(**first.result, std::optional<QString>(u"HTTP 404"_s));
    const auto sent = platform.requests(u"POST"_s, path);
    // Three surveys were handed over and two sent: the first and the newest, version 14. The
    // second, version 13, never goes out.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].json().value("macos", nlohmann::json::object()).value("version", ""), "14");
    // The failed one left the record of the accepted one.
    EXPECT_EQ(decodeSurveySent(*files().readSurveySent())->at, start);

    // The queue is free again.
    platform.clearRequests();
    platform.on(u"POST"_s, path, FakeReply::empty(204));
    // Three days after the recorded survey and with another version, so it is due, and it is sent
    // at once if the queue was released.
    EXPECT_EQ(finishWithRetries(reporter->submitSurvey(survey(start.addDays(3), u"15"_s))),
              std::nullopt);
    EXPECT_EQ(platform.requests(u"POST"_s, path).size(), 1);
}

TEST_F(AgentReporterTest, DestroyingTheReporterEndsThePostsStillWaitingForAReply)
{
    const QString installed = u"/registered-devices/dev-1/level/installed"_s;
    const QString speed = u"/registered-devices/dev-1/speed-test"_s;
    adoptAndCheckIn();
    // These replies never come, so both posts are still open when the reporter is destroyed.
    platform.on(u"POST"_s, installed, FakeReply::hang());
    platform.on(u"POST"_s, speed, FakeReply::hang());
    // The report's own coroutine holds this copy until it ends.
    const auto reportAlive = std::make_shared<int>(0);
    reporter->startLevelGrouping([reportAlive] { return reportAlive != nullptr; });
    auto upload = olvane::test::start(reporter->upload(std::nullopt, u"speed-test"_s, "{}"));
    ASSERT_TRUE(runEventsUntil([&] {
        return platform.requests(u"POST"_s, installed).size() == 1 &&
               platform.requests(u"POST"_s, speed).size() == 1;
    }));
    reporter.reset();
    // The waiters continue through the event loop, once the reporter is wholly gone.
    ASSERT_TRUE(runEventsUntil([&] { return upload.done() && reportAlive.use_count() == 1; }));
    EXPECT_EQ(**upload.result, std::optional<QString>(u"failed"_s));
}

TEST_F(AgentReporterTest, AQuietSurveyUploadLogsNeitherAttemptsNorTheServersText)
{
    const QString path = u"/registered-devices/dev-1/management-survey"_s;
    platform.onSequence(u"POST"_s, path,
                        {FakeReply::text(500, "secret a"), FakeReply::text(500, "secret b"),
                         FakeReply::text(500, "secret c"), FakeReply::text(404, "secret d")});
    adoptAndCheckIn();
    olvane::test::LogCapture logs;
    // The returned error has the status alone. The speed test's error carries the platform's text
    // as well, so quiet uploads differ in the result and not just in the log.
    EXPECT_EQ(finishWithRetries(reporter->submitSurvey(survey(clock.wallNow()))),
              std::optional<QString>(u"HTTP 404"_s));
    EXPECT_EQ(platform.requests(u"POST"_s, path).size(), 4);
    const QStringList lines = logs.messages(u"reporting"_s);
    // Three retries come before the fourth and last attempt, and their lines name neither attempt
    // nor status.
    EXPECT_EQ(lines.count(path + u": trying again"_s), 3);
    EXPECT_TRUE(lines.contains(path + u" upload failed: HTTP 404"_s));
    EXPECT_FALSE(lines.join(u'\n').contains(u"secret"_s));
    // A survey that was not accepted leaves no record, so the next one is not held back by it.
    EXPECT_FALSE(files().readSurveySent().has_value());
}

TEST_F(AgentReporterTest, TheInstallKeyComesOnlyFromA200AndIsNeverLogged)
{
    const QString path = u"/registered-devices/dev-1/level/install-key"_s;
    // Without a credential the result is the default one and no request is made.
    EXPECT_EQ(finishWithRetries(reporter->requestLevelInstallKey()), LevelInstallKeyResult{});
    EXPECT_EQ(platform.requestCount(), 0);

    adoptAndCheckIn();
    // One reply for each of the four calls below: a proper key, a refusal, a 200 whose key lacks
    // the "lvl_" beginning, and a connection that breaks.
    platform.onSequence(u"POST"_s, path,
                        {FakeReply::json(200, {{"install_key", "lvl_SECRETKEY-1"}}),
                         FakeReply::empty(403), FakeReply::json(200, {{"install_key", "A123456"}}),
                         FakeReply::dropped()});
    olvane::test::LogCapture logs;
    const LevelInstallKeyResult key = finishWithRetries(reporter->requestLevelInstallKey());
    EXPECT_EQ(key, (LevelInstallKeyResult{LevelInstallKeyResult::Kind::key, u"lvl_SECRETKEY-1"_s}));
    EXPECT_EQ(platform.lastRequest().body, QByteArray("{}"));
    EXPECT_EQ(finishWithRetries(reporter->requestLevelInstallKey()).kind,
              LevelInstallKeyResult::Kind::refused);
    EXPECT_TRUE(logs.contains(LogPriority::error, u"Level install key not given: HTTP 403"_s));
    EXPECT_EQ(finishWithRetries(reporter->requestLevelInstallKey()), LevelInstallKeyResult{});
    // The status is 200, but the text is not accepted as a key. The log names the status and
    // leaves the value out.
    EXPECT_TRUE(logs.contains(LogPriority::error, u"Level install key not given: HTTP 200"_s));
    EXPECT_EQ(finishWithRetries(reporter->requestLevelInstallKey()), LevelInstallKeyResult{});
    // A dropped connection is a transport failure: our words, said in the clear.
    const QStringList failed = logs.messages().filter(u"Level install key request failed: "_s);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_FALSE(failed[0].contains(u"<private>"_s)) << failed[0].toStdString();
    // Something has to follow the fixed beginning, so the line does give a reason.
    EXPECT_GT(failed[0].size(), QStringLiteral("Level install key request failed: ").size());
    EXPECT_FALSE(logs.messages().join(u'\n').contains(u"SECRETKEY"_s));
}

TEST_F(AgentReporterTest, TheInstalledReportRepeatsEveryMinuteAtMostElevenTimes)
{
    const QString path = u"/registered-devices/dev-1/level/installed"_s;
    // The answer "not_listed_yet" is one to ask again about, although its status is 200.
    platform.on(u"POST"_s, path, FakeReply::json(200, {{"code", "not_listed_yet"}}));
    adoptAndCheckIn();
    ASSERT_TRUE(files().saveLevelRemoval({u"dev-1"_s, clock.wallNow()}));
    olvane::test::LogCapture logs;
    const Duration began = clock.continuousNow();
    reporter->startLevelGrouping([] { return true; });
    EXPECT_TRUE(reporter->levelGroupingRunning());
    // Grouping means Level is back: a pending removal is gone.
    EXPECT_FALSE(files().readLevelRemoval().has_value());
    // A start while a report is running adds no second one, or the count below would be higher
    // than 11.
    reporter->startLevelGrouping([] { return true; });
    finishReport([&] { return reporter->levelGroupingRunning(); });
    // The first POST and ten retries make 11, with ten waits of one minute between them. The
    // check-ins that come due meanwhile go to another path and are not counted.
    EXPECT_EQ(platform.requests(u"POST"_s, path).size(), 11);
    EXPECT_EQ(clock.continuousNow() - began, std::chrono::minutes(10));
    EXPECT_TRUE(logs.contains(LogPriority::info,
                              u"Level grouping: gave up after 10 retries: not_listed_yet"_s));

    // Grouped at once: one POST. A platform's own code stays out of the public log.
    platform.clearRequests();
    // Either answer ends its run after a single POST: the first says grouped, the second gives a
    // code that is not repeated.
    platform.onSequence(u"POST"_s, path,
                        {FakeReply::json(200, {{"grouped", true}}),
                         FakeReply::json(200, {{"code", "seat_limit_acme"}})});
    reporter->startLevelGrouping([] { return true; });
    finishReport([&] { return reporter->levelGroupingRunning(); });
    EXPECT_EQ(platform.requests(u"POST"_s, path).size(), 1);
    EXPECT_TRUE(logs.contains(LogPriority::info, u"Level grouping: grouped"_s));
    reporter->startLevelGrouping([] { return true; });
    finishReport([&] { return reporter->levelGroupingRunning(); });
    EXPECT_TRUE(logs.contains(LogPriority::info, u"Level grouping: not grouped: <private>"_s));
    EXPECT_FALSE(logs.messages().join(u'\n').contains(u"acme"_s));

    // Level removed while the report waits: the next pass sends nothing.
    platform.clearRequests();
    platform.on(u"POST"_s, path, FakeReply::empty(503));
    bool installed = true;
    // The flag is captured by reference, so the report sees the change made while it waits.
    reporter->startLevelGrouping([&] { return installed; });
    // Two sleepers mean that the first POST has failed and the report is waiting for its next
    // pass.
    ASSERT_TRUE(runEventsUntil([&] { return clock.sleeperCount() == 2; }));
    installed = false;
    finishReport([&] { return reporter->levelGroupingRunning(); });
    EXPECT_EQ(platform.requests(u"POST"_s, path).size(), 1);
}

TEST_F(AgentReporterTest, TheRemovalIsReportedAtMostNineTimesPerRunAndAgainAfterACheckIn)
{
    const QString path = u"/registered-devices/dev-1/level/uninstalled"_s;
    platform.on(u"POST"_s, path, FakeReply::text(503, "busy"));
    adoptAndCheckIn();
    olvane::test::LogCapture logs;
    // The clock stands still between here and the call, so the time sent to the platform must be
    // exactly this one.
    const QDateTime removedAt = clock.wallNow();
    reporter->reportLevelRemoval();
    // The record is on disk as soon as the call returns, before any answer, so an interrupted
    // report can be taken up again.
    const auto record = files().readLevelRemoval();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->deviceID, u"dev-1"_s);
    finishReport([&] { return reporter->levelRemovalRunning(); });
    const auto sent = platform.requests(u"POST"_s, path);
    ASSERT_EQ(sent.size(), 9);
    EXPECT_EQ(sent[0].json().value("uninstalled_at", ""), iso8601(removedAt).toStdString());
    EXPECT_TRUE(logs.contains(
        LogPriority::notice,
        u"Level removal on the platform: asking again at the next check-in: HTTP 503"_s));
    // Giving up keeps the record unchanged, with the original time of the removal, for the next
    // check-in to use.
    EXPECT_EQ(files().readLevelRemoval(), record);

    // The next accepted check-in starts a new run at its first attempt; this one settles it.
    platform.on(u"POST"_s, path, FakeReply::json(200, {{"removed", true}}));
    ASSERT_TRUE(runCheckIn());
    finishReport([&] { return reporter->levelRemovalRunning(); });
    // Nine from the first run and one from the run that the check-in started.
    EXPECT_EQ(platform.requests(u"POST"_s, path).size(), 10);
    EXPECT_TRUE(logs.contains(LogPriority::notice, u"Level removal on the platform: removed"_s));
    EXPECT_FALSE(files().readLevelRemoval().has_value());
}

TEST_F(AgentReporterTest, AFinalAnswerKeepsANewerRemovalAndAMootRecordGoesUnsent)
{
    const QString path = u"/registered-devices/dev-1/level/uninstalled"_s;
    adoptAndCheckIn();
    // Same device, 30 seconds later: a different record from the one being reported.
    const PendingLevelRemoval newer{u"dev-1"_s, clock.wallNow().addSecs(30)};
    StateFolder state = files();
    // Replaces the record before answering, so the final reply arrives when the file no longer
    // holds what was sent.
    platform.onRequest(u"POST"_s, path, [state, newer](const olvane::test::RecordedRequest&) {
        // Level was removed again while the platform answered the first report.
        (void)state.saveLevelRemoval(newer);
        return FakeReply::json(200, {{"removed", true}});
    });
    reporter->reportLevelRemoval();
    finishReport([&] { return reporter->levelRemovalRunning(); });
    EXPECT_EQ(platform.requests(u"POST"_s, path).size(), 1);
    // The answer settles the removal that was sent. Deleting the file without comparing would lose
    // the newer one.
    EXPECT_EQ(files().readLevelRemoval(), std::optional<PendingLevelRemoval>(newer));

    // Level back on the computer: the record is moot and nothing is sent.
    platform.clearRequests();
    // Asked by the report before it sends: when Level is back, the record is dropped without a
    // request.
    reporter->levelBack = [] { return true; };
    reporter->startLevelRemovalReport(true);
    finishReport([&] { return reporter->levelRemovalRunning(); });
    EXPECT_EQ(platform.requests(u"POST"_s, path).size(), 0);
    EXPECT_FALSE(files().readLevelRemoval().has_value());

    // Only Level's application left behind, with a process of its name: still reported.
    LevelStatus leftBehind;
    leftBehind.installed = true;
    leftBehind.running = true;
    reporter->levelBack = [leftBehind] { return levelIsBack(leftBehind, true, false); };
    platform.on(u"POST"_s, path, FakeReply::json(200, {{"removed", true}}));
    reporter->reportLevelRemoval();
    finishReport([&] { return reporter->levelRemovalRunning(); });
    // The requests were cleared above, so this is the one sent for what was left behind. The count
    // stays at 1 through the next case.
    EXPECT_EQ(platform.requests(u"POST"_s, path).size(), 1);
    EXPECT_FALSE(files().readLevelRemoval().has_value());

    // A record of another device is moot too.
    reporter->levelBack = [] { return false; };
    // The credential belongs to dev-1, so a removal noted for dev-0 must not be sent under it.
    ASSERT_TRUE(files().saveLevelRemoval({u"dev-0"_s, clock.wallNow()}));
    reporter->startLevelRemovalReport(false);
    finishReport([&] { return reporter->levelRemovalRunning(); });
    EXPECT_EQ(platform.requests(u"POST"_s, path).size(), 1);
    EXPECT_FALSE(files().readLevelRemoval().has_value());
}

TEST_F(AgentReporterTest, ANewInstallOrAnotherDeviceEndsBothReportsAtTheirNextPass)
{
    const QString removal = u"/registered-devices/dev-1/level/uninstalled"_s;
    const QString installed = u"/registered-devices/dev-1/level/installed"_s;
    platform.on(u"POST"_s, removal, FakeReply::empty(503));
    platform.on(u"POST"_s, installed, FakeReply::empty(503));
    adoptAndCheckIn();
    reporter->reportLevelRemoval();
    // The first POST has failed and the report is asleep, which is when it is dropped.
    ASSERT_TRUE(runEventsUntil([&] { return clock.sleeperCount() == 2; }));
    // An install with a key drops the removal's report and record.
    reporter->abandonLevelRemovalReport();
    EXPECT_FALSE(reporter->levelRemovalRunning());
    EXPECT_FALSE(files().readLevelRemoval().has_value());
    // Moves past the wait of the dropped report. If it woke and went on, a second request would
    // show.
    clock.advance(60s);
    olvane::test::settleEvents(200ms);
    EXPECT_EQ(platform.requests(u"POST"_s, removal).size(), 1);

    reporter->startLevelGrouping([] { return true; });
    // Starting one report ends the other, since Level cannot be both installed and removed. The
    // grouping stops counting as running at once.
    reporter->reportLevelRemoval();
    EXPECT_FALSE(reporter->levelGroupingRunning());
    ASSERT_TRUE(runEventsUntil([&] { return platform.requests(u"POST"_s, removal).size() == 2; }));
    // At least two and not exactly two, because the ended grouping may still be asleep beside the
    // check-in and the removal.
    ASSERT_TRUE(runEventsUntil(
        [&] { return reporter->levelRemovalRunning() && clock.sleeperCount() >= 2; }));
    // A credential for another device resets the Level state.
    platform.on(u"POST"_s, checkInPath(u"dev-2"_s), FakeReply::empty(204));
    ASSERT_TRUE(reporter->adoptCredential(u"dev-2"_s, kTokenB));
    EXPECT_FALSE(reporter->levelRemovalRunning());
    EXPECT_FALSE(files().readLevelRemoval().has_value());
    // Long enough both for the new device's check-in after one second and for the waits of the
    // ended reports.
    clock.advance(60s);
    // The new device's first check-in comes; no report does.
    ASSERT_TRUE(runEventsUntil([&] {
        return platform.requests(u"POST"_s, checkInPath(u"dev-2"_s)).size() == 1 &&
               !reporter->checkInInFlight();
    }));
    olvane::test::settleEvents(200ms);
    EXPECT_EQ(platform.requests(u"POST"_s, removal).size(), 2);
    // The grouping's first POST had gone out before the removal replaced it, and none followed.
    EXPECT_EQ(platform.requests(u"POST"_s, installed).size(), 1);
}

} // namespace
} // namespace olvane::agent
