// The diagnostics engine end to end over fake modules, and its result.
#include "app/diagnostics/engine/DiagnosticsEngine.h"

#include "app/diagnostics/engine/InvestigationRunner.h"
#include "app/diagnostics/report/FindingsSerializer.h"
#include "base/dates/Dates.h"
#include "tests/support/FakeCapabilities.h"
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::drive;
using test::FakeClock;
using test::settle;

// Shared body of the harness checks. The outcome and context are taken by value because a
// coroutine's frame outlives the call that started it; clock and calls are plain pointers, so the
// harness that owns them has to outlive the run.
QCoro::Task<CheckOutcome> outcomeAfter(FakeClock* clock, Duration takes, CheckOutcome outcome,
                                       int* calls, CheckContext context)
{
    // Counts the call before any wait, so a check that is cancelled halfway still shows up as
    // started.
    ++*calls;
    // With a zero duration the clock is not touched and the check ends without suspending.
    // Otherwise the result of the sleep is ignored: a cancelled check still returns its outcome,
    // and it is left to the callers to report the cancellation.
    if (takes > Duration::zero()) {
        co_await clock->sleep(takes, context.cancellation);
    }
    co_return outcome;
}

/// Two routable modules with one check and one rule each, and the never-routable notification
/// module.
struct Harness
{
    // Declared first and therefore destroyed last, since the runner, the engine and the check
    // bodies all keep a pointer to it.
    FakeClock clock;
    int networkCalls = 0;
    int storageCalls = 0;
    // The network check gets the address of this field and reads it when its body starts, so a
    // test can still change the duration after the harness is built.
    Duration networkTakes = 0s;
    std::shared_ptr<InvestigationRunner> runner;
    std::unique_ptr<DiagnosticsEngine> engine;

    Harness()
    {
        // Of the two flags the second decides routability: it is true here and false for the
        // notification module below. The evidence holds an e-mail address so that a finding built
        // from it shows whether redaction took place.
        auto network = std::make_shared<StandardModule>(
            ModuleID::network, u"Internet and Wi-Fi"_s, true, true,
            QList<DiagnosticCheck>{check(
                u"net.dns"_s, ModuleID::network, &networkCalls,
                CheckOutcome(CheckStatus::fail, {{u"server"_s, u"mail me at ann@example.com"_s}}),
                &networkTakes)},
            QList<DiagnosticRule>{rule(u"net.dns"_s, u"NET_DNS_FAIL"_s, u"net.dns"_s)});
        auto storage = std::make_shared<StandardModule>(
            ModuleID::storage, u"Storage"_s, true, true,
            QList<DiagnosticCheck>{check(u"storage.free_space"_s, ModuleID::storage, &storageCalls,
                                         CheckOutcome(CheckStatus::warn, {{u"free_gb"_s, 12}}),
                                         nullptr)},
            QList<DiagnosticRule>{rule(u"storage.disk"_s, u"DISK_LOW"_s, u"storage.free_space"_s)});
        auto notification = std::make_shared<StandardModule>(
            ModuleID::notification, u"Sleep, wake and lock events"_s, true, false,
            QList<DiagnosticCheck>{}, QList<DiagnosticRule>{});
        const ModuleRegistry registry({network, storage, notification});

        auto catalogue = std::make_shared<FindingCatalogue>();
        // The reverse of the order in which the modules are registered, so findings that come back
        // in this order must have been sorted by the catalogue.
        catalogue->order = {u"DISK_LOW"_s, u"NET_DNS_FAIL"_s};
        catalogue->findings = {
            {u"NET_DNS_FAIL"_s, FindingCatalogue::Entry{ModuleID::network,
                                                        FindingSeverity::warning,
                                                        u"Name lookups fail"_s,
                                                        {},
                                                        {},
                                                        true,
                                                        {}}},
            {u"DISK_LOW"_s, FindingCatalogue::Entry{ModuleID::storage,
                                                    FindingSeverity::warning,
                                                    u"Disk nearly full"_s,
                                                    {},
                                                    {},
                                                    false,
                                                    {}}},
        };
        auto system = std::make_shared<test::FakeSystemCapabilities>();
        // The context builder ignores the system information and passes on only the network names,
        // with a fixed salt. E-mail addresses are still replaced, though nothing in this context
        // mentions them.
        runner = std::make_shared<InvestigationRunner>(
            registry, system, catalogue,
            [](const std::optional<SystemInfo>&, const QStringList& ssids) {
                RedactionContext context;
                context.ssids = ssids;
                context.ssidSalt = u"salt"_s;
                return context;
            },
            &clock);
        engine = std::make_unique<DiagnosticsEngine>(runner, registry, &clock);
    }

    // Builds a check whose body captures this for the clock, so the harness must stay at its
    // address while checks can run. A null takes means no delay. The 10 s timeout leaves room for
    // the longest delay used here, 5 s.
    DiagnosticCheck check(const QString& id, ModuleID module, int* calls, CheckOutcome outcome,
                          Duration* takes)
    {
        return DiagnosticCheck{.id = id,
                               .module = module,
                               .risk = CheckRisk::readOnly,
                               .timeout = 10s,
                               .dependsOn = {},
                               .summary = id,
                               .body = [this, calls, outcome, takes](CheckContext ctx) {
                                   return outcomeAfter(&clock, takes ? *takes : 0s, outcome, calls,
                                                       std::move(ctx));
                               }};
    }

    // Builds a rule that turns a failed or warning check into one finding with the same evidence.
    // The result of find is dereferenced only after the status has matched, so a check with
    // another status gives an empty list.
    static DiagnosticRule rule(const QString& id, const QString& code, const QString& checkId)
    {
        return DiagnosticRule{
            id, {code}, [code, checkId](const CheckResults& results, const auto&) {
                QList<FindingDraft> drafts;
                const auto status = results.status(checkId);
                if (status == CheckStatus::fail || status == CheckStatus::warn) {
                    drafts.append(FindingDraft(code, results.find(checkId)->evidence, {checkId}));
                }
                return drafts;
            }};
    }
};

// Keeps the order of the findings, so comparing the result with a list checks the sorting as well
// as the content.
QStringList codes(const QList<Finding>& findings)
{
    QStringList out;
    for (const auto& f : findings) {
        out.append(f.code);
    }
    return out;
}

TEST(DiagnosticsEngine, RoutableModulesAndTitlesAreFixedAtConstruction)
{
    Harness h;
    EXPECT_EQ(h.engine->routableModules(), (ModuleIDSet{ModuleID::network, ModuleID::storage}));
    EXPECT_EQ(h.engine->moduleTitles().at(ModuleID::notification),
              u"Sleep, wake and lock events"_s);
    // Titles cover each registered module, the unroutable one included, which is why there are
    // three titles but two routable modules.
    EXPECT_EQ(h.engine->moduleTitles().size(), 3u);
}

TEST(DiagnosticsEngine, NothingRoutableGivesTheEmptyResultWithoutAnInvestigation)
{
    Harness h;
    // Three ways to have nothing to run: no module at all, a registered module that is not
    // routable, and a module the registry does not hold.
    for (const QList<ModuleID>& modules :
         {QList<ModuleID>{}, QList<ModuleID>{ModuleID::notification},
          QList<ModuleID>{ModuleID::hardware}}) {
        bool progressed = false;
        const auto result =
            drive(h.clock, h.engine->run(modules, u"help"_s,
                                         [&](const CheckProgress&) { progressed = true; }));
        ASSERT_TRUE(result.ok());
        EXPECT_TRUE(result->findings.isEmpty());
        EXPECT_TRUE(result->modules.isEmpty());
        EXPECT_EQ(result->finishedAt, h.clock.wallNow());
        EXPECT_FALSE(progressed);
    }
    EXPECT_EQ(h.networkCalls + h.storageCalls, 0);

    // The overload that takes a routing decision has to filter in the same way: neither of these
    // two modules can be run, so the list of modules comes back empty.
    const auto decision = RoutingDecision::make({ModuleID::hardware, ModuleID::notification},
                                                u"screen"_s, RoutingDecision::Source::keywords);
    const auto viaDecision = drive(h.clock, h.engine->run(decision, u"help"_s));
    ASSERT_TRUE(viaDecision.ok());
    EXPECT_TRUE(viaDecision->modules.isEmpty());
}

TEST(DiagnosticsEngine, RunsEachRequestedModuleOnceAndReturnsOrderedRedactedFindings)
{
    Harness h;
    QList<CheckProgress> progress;
    // The network module is requested twice, yet its check counter must end at 1 and the module
    // must be listed once.
    const auto result =
        drive(h.clock, h.engine->run({ModuleID::network, ModuleID::network, ModuleID::storage},
                                     u"my wifi is slow, I'm ann@example.com"_s,
                                     [&](const CheckProgress& p) { progress.append(p); }));
    ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
    EXPECT_EQ(h.networkCalls, 1);
    EXPECT_EQ(h.storageCalls, 1);
    EXPECT_EQ(result->modules, (QList<ModuleID>{ModuleID::network, ModuleID::storage}));
    EXPECT_EQ(codes(result->findings), (QStringList{u"DISK_LOW"_s, u"NET_DNS_FAIL"_s}))
        << "catalogue priority order";
    EXPECT_EQ(codes(result->problems()), codes(result->findings));
    // Index 1 is the network finding because the catalogue puts DISK_LOW first. Only the address
    // is replaced; the words around it stay.
    EXPECT_EQ(evidenceString(result->findings[1].evidence, u"server"_s), u"mail me at <email>"_s);
    EXPECT_GE(result->redactions.total(), 1);
    ASSERT_EQ(progress.size(), 2);
    EXPECT_EQ(progress.last().completed, 2);
    EXPECT_EQ(result->finishedAt, h.clock.wallNow());

    // The cap of 1500 must shorten nothing essential here: the document still decodes and holds
    // both findings.
    const auto document = result->compactJSON(1500, h.runner->catalogue());
    EXPECT_LE(document.size(), 1500);
    const auto envelope = FindingsSerializer::decode(document);
    ASSERT_TRUE(envelope.ok());
    EXPECT_EQ(envelope->generatedAt, iso8601(result->finishedAt));
    EXPECT_EQ(envelope->findings.size(), 2);

    const auto back = diagnosticsResultFromJson(toJson(*result));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, *result);
    // Compared separately because equality of two results leaves the redaction counts out, so the
    // line above would pass even if the counts were lost on the way.
    EXPECT_EQ(back->redactions, result->redactions);
}

TEST(DiagnosticsEngine, CancellationWhileTheRunnerWorksFailsTheRun)
{
    Harness h;
    h.networkTakes = 5s;
    CancellationSource cancel;
    std::optional<Result<DiagnosticsResult>> outcome;
    // The lambda captures nothing and takes what it needs as parameters, which are copied into the
    // coroutine frame and stay valid across the await.
    auto start = [](DiagnosticsEngine* engine, CancellationToken token,
                    std::optional<Result<DiagnosticsResult>>* out) -> QCoro::Task<> {
        // A named local keeps the list alive in the frame for as long as the run is awaited.
        const QList<ModuleID> modules{ModuleID::network};
        auto result = co_await engine->run(modules, u"slow"_s, {}, token);
        out->emplace(std::move(result));
    };
    // The returned task is dropped on purpose of the call alone: a QCoro coroutine starts at once
    // and goes on without its task object, and the outcome arrives through the pointer.
    start(h.engine.get(), cancel.token(), &outcome);
    // One second into a check of five, so the run must still be open when it is cancelled.
    h.clock.advance(1s);
    EXPECT_FALSE(outcome.has_value());
    cancel.cancel();
    settle();
    // Moves time past the point where the check would have ended by itself, 11 s against 5 s. The
    // run must report the cancellation all the same.
    h.clock.advance(10s);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error().code, InvestigationRunner::kCancelled.toString());
}

TEST(DiagnosticsResult, ProblemsAddingAndEquality)
{
    const auto at = QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);
    // Uses the code as the title too, so that only code and severity differ between the findings.
    auto f = [](const QString& code, FindingSeverity s) {
        return Finding{code, ModuleID::network, s, code, {}, {}, false, {}, {}};
    };
    const DiagnosticsResult result{{f(u"I"_s, FindingSeverity::info),
                                    f(u"W"_s, FindingSeverity::warning),
                                    f(u"C"_s, FindingSeverity::critical)},
                                   {ModuleID::network},
                                   {},
                                   at};
    EXPECT_EQ(codes(result.problems()), (QStringList{u"W"_s, u"C"_s}));
    // Adds a second finding with the code W. It goes to the end, with no merging of equal codes
    // and no new sorting by severity.
    const auto added = result.adding(f(u"W"_s, FindingSeverity::warning));
    EXPECT_EQ(codes(added.findings), (QStringList{u"I"_s, u"W"_s, u"C"_s, u"W"_s}));
    EXPECT_EQ(result.findings.size(), 3) << "the original is unchanged";

    auto otherCounts = result;
    otherCounts.redactions.counts.insert(u"email"_s, 3);
    EXPECT_EQ(otherCounts, result) << "redaction counts are not compared";
    auto later = result;
    later.finishedAt = at.addSecs(1);
    EXPECT_NE(later, result);

    // Removes one key from an otherwise valid object; decoding must fail rather than fill in empty
    // counts.
    auto json = toJson(result);
    json.erase("redactions");
    EXPECT_FALSE(diagnosticsResultFromJson(json).ok()) << "all four keys are required";
}

} // namespace
} // namespace olvane
