// Problem checks: the planned run, shared extra runs per module group, extras and adding.
#include "app/assistant/ProblemChecks.h"

#include "app/diagnostics/report/FindingsSerializer.h"
#include "base/async/AwaitAll.h"
#include "base/text/TextUnits.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeDiagnosticsEngine.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using enum ModuleID;
using test::drive;
using test::FakeClock;
using test::FakeDiagnosticsEngine;
using test::settle;

using MaybeResult = std::optional<DiagnosticsResult>;

// Drives ProblemChecks against a fake engine that records each run, so the tests can count runs as
// well as read answers. A planned run covers the modules chosen up front; a request outside that
// plan starts an extra run over the module's whole group, shared by all who ask for it. extras()
// merges the finished extra runs, and adding() later fits their new findings behind the planned
// ones within a length limit. The async tests run on a fake clock, which makes the order in which
// runs finish exact.
Finding finding(const QString& code, ModuleID module,
                FindingSeverity severity = FindingSeverity::warning, QStringList steps = {})
{
    Finding f;
    f.code = code;
    f.module = module;
    f.severity = severity;
    f.title = code.toLower();
    f.steps = std::move(steps);
    return f;
}

// An absent result and a result without findings both give an empty list, so tests that must tell
// them apart assert on the optional first.
QStringList codes(const MaybeResult& result)
{
    QStringList list;
    if (result) {
        for (const Finding& f : result->findings) {
            list.append(f.code);
        }
    }
    return list;
}

// Gives four modules one finding each, with a distinct code, so the codes in an answer show which
// modules it covers. Runs take 2 seconds unless a test changes that.
struct ProblemChecksTest : ::testing::Test
{
    FakeClock clock;
    FakeDiagnosticsEngine engine{&clock};

    ProblemChecksTest()
    {
        engine.findings[network] = {finding(u"NET_DOWN"_s, network)};
        engine.findings[audio] = {finding(u"AUDIO_MUTED"_s, audio)};
        engine.findings[bluetooth] = {finding(u"BT_OFF"_s, bluetooth)};
        engine.findings[storage] = {finding(u"DISK_LOW"_s, storage)};
        engine.takes = 2s;
    }

    // Makes every request before awaiting any of them, so that they overlap; awaiting each in turn
    // would not test sharing. The checks are held by reference and must outlive the returned task.
    QCoro::Task<std::vector<MaybeResult>> together(ProblemChecks& checks, QList<ModuleID> modules)
    {
        std::vector<QCoro::Task<MaybeResult>> tasks;
        for (ModuleID module : modules) {
            tasks.push_back(checks.result(module));
        }
        return awaitAll(std::move(tasks));
    }
};

TEST_F(ProblemChecksTest, NeverRoutableModulesStartNoRun)
{
    ProblemChecks checks(&engine, u"my wifi is down"_s, {network});
    EXPECT_FALSE(drive(clock, checks.result(notification)));
    // The single call is the planned run for network; the notification request added none.
    EXPECT_EQ(engine.calls.size(), 1);
}

TEST_F(ProblemChecksTest, PlannedModulesAnswerFromThePlannedRunAndGroupsShareExtraRuns)
{
    int progressReports = 0;
    ProblemChecks checks(&engine, u"no sound and no wifi"_s, {network, audio},
                         [&progressReports](const CheckProgress&) { ++progressReports; });

    const MaybeResult planned = drive(clock, checks.result(audio));
    ASSERT_TRUE(planned);
    EXPECT_EQ(codes(planned), QStringList{u"AUDIO_MUTED"_s});
    // The answer is narrowed to the requested module: NET_DOWN from the same run is left out.
    EXPECT_EQ(planned->modules, QList<ModuleID>{audio});

    // Bluetooth was not planned: one extra run over the whole group, registered under both.
    const MaybeResult extra = drive(clock, checks.result(bluetooth));
    EXPECT_EQ(codes(extra), (QStringList{u"AUDIO_MUTED"_s, u"BT_OFF"_s}));
    const MaybeResult again = drive(clock, checks.result(audio));
    // Audio now belongs to two runs. BT_OFF is missing here, which shows that the planned run
    // still answers for it and the extra run did not replace it.
    EXPECT_EQ(codes(again), QStringList{u"AUDIO_MUTED"_s});

    ASSERT_EQ(engine.calls.size(), 2);
    EXPECT_EQ(engine.calls[0].modules, (QList<ModuleID>{network, audio}));
    EXPECT_TRUE(engine.calls[0].hadProgress);
    EXPECT_EQ(engine.calls[1].modules, (QList<ModuleID>{audio, bluetooth}));
    EXPECT_FALSE(engine.calls[1].hadProgress);
    EXPECT_EQ(engine.calls[1].issue, u"no sound and no wifi"_s);
    // One report for each of the two planned modules. The extra run was started without a progress
    // callback, so it adds none.
    EXPECT_EQ(progressReports, 2);

    const MaybeResult whole = drive(clock, checks.plannedResult());
    // The planned result stays as it was: BT_OFF from the extra run is not mixed in.
    EXPECT_EQ(codes(whole), (QStringList{u"NET_DOWN"_s, u"AUDIO_MUTED"_s}));
}

TEST_F(ProblemChecksTest, ConcurrentRequestsForOneGroupShareOneRun)
{
    ProblemChecks checks(&engine, u"headset"_s, {network});
    // Both group members are asked for, one of them twice, while no answer is ready yet.
    const std::vector<MaybeResult> answers =
        drive(clock, together(checks, {bluetooth, audio, bluetooth}));
    ASSERT_EQ(answers.size(), 3u);
    for (const MaybeResult& answer : answers) {
        // Audio was not planned here, so each caller gets the result of the whole group, not just
        // its own module.
        EXPECT_EQ(codes(answer), (QStringList{u"AUDIO_MUTED"_s, u"BT_OFF"_s}));
    }
    ASSERT_EQ(engine.calls.size(), 2);
    EXPECT_EQ(engine.calls[1].modules, (QList<ModuleID>{audio, bluetooth}));
}

TEST_F(ProblemChecksTest, AFailedPlannedRunIsNotRetried)
{
    // One failing module fails the whole run, so storage, planned alongside network, has no answer
    // either.
    engine.failing = {network};
    ProblemChecks checks(&engine, u"wifi"_s, {network, storage});
    EXPECT_FALSE(drive(clock, checks.plannedResult()));
    EXPECT_FALSE(drive(clock, checks.result(network)));
    EXPECT_FALSE(drive(clock, checks.result(storage)));
    // Three requests, one run: the failure is remembered and storage does not start an extra run
    // of its own.
    EXPECT_EQ(engine.calls.size(), 1);

    // A group partner of nothing planned still gets its own run.
    engine.failing.clear();
    EXPECT_TRUE(drive(clock, checks.result(audio)));
    EXPECT_EQ(engine.calls.size(), 2);
}

TEST_F(ProblemChecksTest, ExtrasMergeFinishedRunsFirstCodeWins)
{
    ProblemChecks checks(&engine, u"issue"_s, {network});
    // The planned run never counts as an extra, so there is nothing to merge yet.
    EXPECT_FALSE(checks.extras());

    // Both modules report the code SHARED, so the merge has to choose one of the two.
    engine.findings[storage] = {finding(u"SHARED"_s, storage), finding(u"DISK_LOW"_s, storage)};
    engine.findings[display] = {finding(u"SHARED"_s, display)};
    engine.takesFor[display] = 5s;
    RedactionReport one;
    one.record(RedactionKind::email, 1);
    engine.redactionsPerRun = one;

    // Display is asked for first but takes 5 seconds, while storage takes 1. Start order and
    // finish order therefore differ, and the merge must follow the finish order.
    auto slow = checks.result(display);
    settle();
    engine.takes = 1s;
    const MaybeResult storageAnswer = drive(clock, checks.result(storage));
    ASSERT_TRUE(storageAnswer);
    // The display run is still going: only the storage run counts so far.
    EXPECT_EQ(codes(checks.extras()), (QStringList{u"SHARED"_s, u"DISK_LOW"_s}));

    const MaybeResult displayAnswer = drive(clock, std::move(slow));
    ASSERT_TRUE(displayAnswer);
    const MaybeResult merged = checks.extras();
    ASSERT_TRUE(merged);
    EXPECT_EQ(codes(merged), (QStringList{u"SHARED"_s, u"DISK_LOW"_s}));
    // Storage finished first, so its SHARED finding is kept and the one from display is dropped.
    EXPECT_EQ(merged->findings[0].module, storage);
    // Display stays listed although its only finding was a duplicate, because it was still
    // checked.
    EXPECT_EQ(merged->modules, (QList<ModuleID>{display, storage}));
    // Redactions add up over the extra runs: one email in each of the two gives 2.
    EXPECT_EQ(merged->redactions.counts.value(toString(RedactionKind::email)), 2);
    // The merged time is that of the run that finished last.
    EXPECT_EQ(merged->finishedAt, displayAnswer->finishedAt);
}

TEST_F(ProblemChecksTest, CancelEndsEveryRunWithNothing)
{
    ProblemChecks checks(&engine, u"issue"_s, {network});
    auto extra = checks.result(storage);
    settle();
    checks.cancel();
    // Cancelled tasks still complete, with an empty result, so a caller waiting on one is not left
    // hanging.
    EXPECT_FALSE(drive(clock, checks.plannedResult()));
    EXPECT_FALSE(drive(clock, std::move(extra)));
    EXPECT_FALSE(checks.extras());
}

struct AddingCase
{
    DiagnosticsResult planned;
    DiagnosticsResult extras;
};

// Records one redaction of the given kind, so planned and extra results can be told apart after
// merging. The fixed time keeps the results comparable.
DiagnosticsResult result(QList<Finding> findings, QList<ModuleID> modules, RedactionKind kind)
{
    RedactionReport redactions;
    redactions.record(kind, 1);
    return DiagnosticsResult{std::move(findings), std::move(modules), redactions,
                             QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC)};
}

std::int64_t lengthOf(const DiagnosticsResult& r)
{
    // The limit of a million is far above these documents, so no finding is left out and the count
    // is the full length in Unicode scalars.
    const QString text = FindingsSerializer::compact(
        r.findings, r.modules, r.redactions, FindingCatalogue::main(), r.finishedAt, 1'000'000);
    return unicodeScalarCount(text);
}

TEST(ProblemChecksAdding, AddsNewFindingsThatFitWithMergedModulesAndRedactions)
{
    const DiagnosticsResult planned =
        result({finding(u"NET_DOWN"_s, network, FindingSeverity::warning, {u"Restart"_s})},
               {network}, RedactionKind::email);
    const DiagnosticsResult extras =
        result({finding(u"NET_DOWN"_s, network), finding(u"DISK_LOW"_s, storage),
                finding(u"AUDIO_OFF"_s, audio, FindingSeverity::critical)},
               {audio, storage}, RedactionKind::ipv4);
    const FindingCatalogue catalogue;

    const DiagnosticsResult all = adding(planned, extras, 1500, catalogue);
    // The planned finding stays in front and its repeated code is skipped. The new ones follow by
    // importance, so the critical AUDIO_OFF overtakes DISK_LOW although it was listed later.
    EXPECT_EQ(codes(all), (QStringList{u"NET_DOWN"_s, u"AUDIO_OFF"_s, u"DISK_LOW"_s}));
    EXPECT_EQ(all.modules, (QList<ModuleID>{audio, network, storage}));
    EXPECT_EQ(all.redactions.counts.size(), 2);
    EXPECT_EQ(all.finishedAt, planned.finishedAt);

    // Nothing new: the planned result whole, its own modules and redactions.
    const DiagnosticsResult known =
        result({finding(u"NET_DOWN"_s, network)}, {audio}, RedactionKind::ipv4);
    const DiagnosticsResult same = adding(planned, known, 1500, catalogue);
    // The extras' audio module and IPv4 redaction are not taken over, since no finding came with
    // them.
    EXPECT_EQ(same, planned);
    EXPECT_EQ(same.redactions, planned.redactions);
}

TEST(ProblemChecksAdding, NeverDisplacesOrShortensAPlannedFinding)
{
    const FindingCatalogue catalogue;
    const DiagnosticsResult planned =
        result({finding(u"NET_DOWN"_s, network, FindingSeverity::warning, {u"Restart"_s}),
                finding(u"NET_SLOW"_s, network, FindingSeverity::warning, {u"Move closer"_s})},
               {network}, RedactionKind::email);
    const Finding small = finding(u"B"_s, storage);
    Finding large = finding(u"A"_s, audio, FindingSeverity::critical);
    // The long title makes this finding need more room than the small one, while its critical
    // severity puts it first in line.
    large.title = QString(120, u'a');

    // Room for the planned findings and the small one exactly: the larger, more important one
    // comes first, does not fit, and ends the adding.
    DiagnosticsResult withSmall = planned;
    // Mirrors what adding() should produce, including the merged modules and redactions, because
    // these take up length too. Without them the room would be too short for the small finding.
    withSmall.findings.append(small);
    withSmall.modules = {network, storage};
    withSmall.redactions.record(RedactionKind::ipv4, 1);
    const std::int64_t room = lengthOf(withSmall);
    const DiagnosticsResult extras = result({small, large}, {audio, storage}, RedactionKind::ipv4);
    // The small finding would have fitted, but it is not tried once the larger one fails.
    // Otherwise a less important finding could appear while a more important one is missing.
    EXPECT_EQ(adding(planned, extras, room, catalogue), planned);
    EXPECT_EQ(
        codes(adding(planned, result({small}, {storage}, RedactionKind::ipv4), room, catalogue)),
        (QStringList{u"NET_DOWN"_s, u"NET_SLOW"_s, u"B"_s}));

    // A planned document that already leaves a finding out takes nothing more.
    const std::int64_t tooSmall = lengthOf(planned) - 40;
    // The returned result still holds both planned findings; the limit only decides whether
    // anything may be added.
    EXPECT_EQ(adding(planned, result({small}, {storage}, RedactionKind::ipv4), tooSmall, catalogue),
              planned);
}

} // namespace
} // namespace olvane
