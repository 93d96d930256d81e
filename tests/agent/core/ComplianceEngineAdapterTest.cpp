// Tests of the compliance engine behind the daemon's interface: what the reporter's uploads end
// with as the engine's outcomes, and a check run switched on by a check-in reply whose
// observations reach a fake platform on loopback.
#include "agent/core/ComplianceEngineAdapter.h"

#include "tests/agent/core/FakeConsoleUser.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <unistd.h>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;
using olvane::test::FakeClock;
using olvane::test::FakePlatform;
using olvane::test::FakeReply;
using olvane::test::runEventsUntil;
using Kind = ObservationOutcome::Kind;

// PostResult holds either a reply or a ReportingError, and the table covers both. For a reply the
// status decides: 401, 404, 409 and 422 each have a kind of their own, while 400 is a plain
// failure. For an error the error's kind decides, so credentialRevoked ends as revoked just like a
// 401 reply.
TEST(ComplianceEngineAdapterTest, MapsWhatAnUploadEndedWithToTheEnginesOutcome)
{
    using Error = ReportingError::Kind;
    const struct
    {
        const char* name;
        PostResult result;
        Kind kind;
        // True in two rows, the 503 that outlasted its retries and the transport error. A 400
        // reply, a missing credential and a missing address also fail, but must not be marked
        // transient.
        bool transient;
    } cases[] = {
        {"accepted", PostReply{200, R"({"accepted":1})"}, Kind::accepted, false},
        {"revoked by its reply", PostReply{401, {}}, Kind::revoked, false},
        {"area off", PostReply{404, {}}, Kind::areaOff, false},
        {"no asset", PostReply{409, {}}, Kind::noAsset, false},
        {"rejected", PostReply{422, "bad rows"}, Kind::rejected, false},
        {"refused", PostReply{400, "no"}, Kind::failed, false},
        {"revoked", ReportingError{Error::credentialRevoked, 401, {}, {}}, Kind::revoked, false},
        {"busy after retries", ReportingError{Error::http, 503, u"busy"_s, {}}, Kind::failed, true},
        {"offline", ReportingError{Error::transport, 0, u"Connection refused"_s, -1004},
         Kind::failed, true},
        {"not enrolled", ReportingError{Error::noCredential, 0, {}, {}}, Kind::failed, false},
        {"no address", ReportingError{Error::noAPIBaseURL, 0, {}, {}}, Kind::failed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ObservationOutcome outcome = ReporterObservationSending::outcomeOf(c.result);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.transient, c.transient);
        // The noCredential and noAPIBaseURL rows carry an empty message, so the mapping has to
        // supply words of its own for them.
        if (c.kind == Kind::failed) {
            EXPECT_FALSE(outcome.text.isEmpty());
        }
    }
    // The loop checks only that a failure has some text; this pins the exact form, status first
    // and then the error's message.
    EXPECT_EQ(
        ReporterObservationSending::outcomeOf(ReportingError{Error::http, 503, u"busy"_s, {}}).text,
        u"HTTP 503: busy"_s);
}

// One rule with one Linux check. The version, the rule name and the printed word are compared
// again in the last test, so change them together. The print command ends its output with a
// newline, which is why that test trims the output.
const QByteArray kCatalogue =
    R"({"catalogue_version":"3.2","rules":{"a_pass":{"checks":{"linux":{"interpreter":"zsh",)"
    R"("shell":"print -r -- pass"}},"evidence":[{"source":"mca","fact":"a_fact"}]}}})";

// Runs a real reporter and a real engine over one fake clock, one state folder and one console,
// with the platform faked on loopback.
class ComplianceEngineAdapterRunTest : public ::testing::Test
{
protected:
    // The reporter is built first because the engine is handed a raw pointer to it.
    ComplianceEngineAdapterRunTest()
    {
        // The person at the console has the uid of the test process, so a re-check asked for with
        // getuid() comes from the right person and one with getuid() + 1 does not.
        console.person = ConsolePerson{::getuid(), u"ann"_s};
        AgentReporter::Setup reporting;
        reporting.stateFolder = state();
        reporting.clock = &clock;
        reporting.console = &console;
        reporting.apiBaseURL = [this] { return std::optional<QString>(platform.baseURL()); };
        reporting.facts = []() -> QCoro::Task<CheckInFacts> { co_return CheckInFacts{}; };
        reporter = std::make_unique<AgentReporter>(std::move(reporting));

        QDir().mkpath(dir.file(u"Olvane.app/Contents/Resources"_s));
        QFile file(dir.file(u"Olvane.app/Contents/Resources/catalogue.json"_s));
        // EXPECT rather than ASSERT, because ASSERT returns from the function and a constructor
        // cannot do that. Comparing the byte count also catches a short write.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(kCatalogue) == kCatalogue.size());
        file.close();
        ComplianceObserverSettings checking;
        checking.stateFolder = state();
        checking.appBundle = dir.file(u"Olvane.app"_s);
        // Computed from the same bytes that were written, so editing the catalogue needs no new
        // digest here.
        checking.pinnedSHA256 = sha256Hex(kCatalogue);
        checking.clock = &clock;
        checking.consoleUserID = [this]() -> std::optional<uid_t> {
            return console.consoleUserID();
        };
        checking.triggerOwner = ::getuid();
        // Run to the end on the spot, so virtual time stays in step.
        checking.runScript = [](QString script, QString folder,
                                double timeout) -> QCoro::Task<ScriptRun> {
            co_return ScriptRunner::runSynchronously(script, folder, timeout, {});
        };
        engine = std::make_unique<ComplianceEngineAdapter>(reporter.get(), std::move(checking));
        ComplianceEngine* compliance = engine.get();
        // This link carries the switch from a check-in reply to the engine; without it the reply's
        // compliance_active would not reach the engine in these tests. The callback holds a raw
        // pointer, so it must not be called once the engine is gone.
        reporter->onComplianceChange = [compliance](bool on) {
            compliance->applyComplianceSwitch(on);
        };
    }

    ~ComplianceEngineAdapterRunTest() override
    {
        // The engine goes before the reporter it points to. Events are settled only after both are
        // gone, while the clock, platform and folder that leftover work may touch still exist.
        engine.reset();
        reporter.reset();
        olvane::test::settleEvents(std::chrono::milliseconds(100));
    }

    QString state() const { return dir.file(u"var/lib/olvane"_s); }

    /// Lets the pending check-in fire and waits until its reply has been handled.
    bool runCheckIn()
    {
        // Empty when no check-in is pending; returning false then fails the caller's ASSERT at
        // once.
        const auto at = reporter->nextCheckInAt();
        if (!at) {
            return false;
        }
        // Counted before the clock moves, so a request caused by the advance cannot be missed.
        const auto before = platform.requestCount();
        // Moves by the remaining time: with a check-in due at 300 and the clock at 100, it
        // advances 200.
        clock.advance(*at - clock.continuousNow());
        // Both waits are needed, in this order. Before the request goes out nothing may be in
        // flight yet, so the second wait alone could succeed too early; the first alone would
        // return before the reply was handled.
        return runEventsUntil([&] { return platform.requestCount() > before; }) &&
               runEventsUntil([&] { return !reporter->checkInInFlight(); });
    }

    QList<olvane::test::RecordedRequest> observations() const
    {
        return platform.requests(u"POST"_s, u"/compliance/observations"_s);
    }

    // Members are destroyed in reverse order, so the engine and reporter, declared last, never
    // outlive the objects they were given pointers to.
    olvane::test::TempDir dir;
    FakeClock clock;
    FakePlatform platform;
    test::FakeConsoleUser console;
    std::unique_ptr<AgentReporter> reporter;
    std::unique_ptr<ComplianceEngineAdapter> engine;
};

TEST_F(ComplianceEngineAdapterRunTest, ACheckInThatSwitchesComplianceOnSendsTheObservations)
{
    const QString checkIn = u"/registered-devices/dev-1/check-in"_s;
    // Each runCheckIn below uses up one reply: the first leaves compliance off, the second turns
    // it on.
    platform.onSequence(u"POST"_s, checkIn,
                        {FakeReply::json(200, {{"compliance_active", false}}),
                         FakeReply::json(200, {{"compliance_active", true}})});
    platform.on(u"POST"_s, u"/compliance/observations"_s,
                FakeReply::json(200, {{"accepted", 1}, {"catalogue_version", "3.2"}}));
    engine->start();
    // No credential has been adopted yet, so the request must be turned down.
    EXPECT_FALSE(engine->checkInAndRunChecks(clock.wallNow()));
    // The id has to match the one in the check-in path above, and the token is looked for later in
    // the upload's header.
    ASSERT_TRUE(reporter->adoptCredential(u"dev-1"_s, u"olvdev_tokenAAAA"_s));

    // Switched off: the check-in runs nothing.
    ASSERT_TRUE(runCheckIn());
    // Something that must not happen cannot be waited for, so events run for a while to give a
    // wrongly started run time to show itself.
    olvane::test::settleEvents(std::chrono::milliseconds(200));
    EXPECT_TRUE(observations().isEmpty());
    // The person and the check are both valid here, so the switch is the only ground left for
    // refusing.
    EXPECT_EQ(engine->recheck(u"a_pass"_s, ::getuid(), clock.wallNow()),
              std::optional<QString>(u"Compliance checks aren't switched on for this computer."_s));

    // Switched on by the next check-in: a run at once, its batch sent with the device token.
    ASSERT_TRUE(runCheckIn());
    // The run goes on after the check-in has ended, so its upload needs a wait of its own. ASSERT
    // also keeps front() off an empty list.
    ASSERT_TRUE(runEventsUntil([&] { return !observations().isEmpty(); }));
    const auto sent = observations().front();
    EXPECT_EQ(sent.header("X-Device-Token"), std::optional<QByteArray>("olvdev_tokenAAAA"));
    const nlohmann::json body = sent.json();
    EXPECT_EQ(body.value("catalogue_version", ""), "3.2");
    ASSERT_EQ(body.at("results").size(), 1u);
    EXPECT_EQ(body.at("results")[0].value("rule_id", ""), "a_pass");
    EXPECT_EQ(QString::fromStdString(body.at("results")[0].value("output", "")).trimmed(),
              u"pass"_s);
    // The platform having the request is not the end of it: the batch must also leave the queue
    // once the reply is handled.
    ASSERT_TRUE(runEventsUntil([&] { return engine->observer().queue().batches.empty(); }));

    // Only the person at the console may ask for a re-check, and only of a catalogue check.
    EXPECT_EQ(engine->recheck(u"a_pass"_s, ::getuid() + 1, clock.wallNow()),
              std::optional<QString>(
                  u"Only the person signed in at this computer can ask for a re-check."_s));
    EXPECT_EQ(engine->recheck(u"b_unknown"_s, ::getuid(), clock.wallNow()),
              std::optional<QString>(u"That isn't a check Olvane runs on this computer."_s));
}

} // namespace
} // namespace olvane::agent
