// Keyword routing plus the keyword gate's verdict for chat messages of 1,000 characters.
#include "app/assistant/KeywordRouter.h"
#include "app/assistant/PreSendGate.h"

#include <QString>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

QString messageOf(const QString& sentence, qsizetype length)
{
    QString text;
    while (text.size() < length) {
        text += sentence;
    }
    text.truncate(length);
    return text;
}

ModuleIDSet everyModule()
{
    const auto& all = allModuleIDs();
    return ModuleIDSet(all.cbegin(), all.cend());
}

/// The keyword gate's verdict routes the message itself when it is a problem or a question, so
/// one verdict is the routing plus the gate decision.
void runGate(benchmark::State& state, const QString& message, MessageNeed expected)
{
    const ModuleIDSet allowed = everyModule();
    // Compiling happens once, on first use, outside the measured loop.
    if (PreSendGate::keywords(message, allowed).need != expected) {
        state.SkipWithError("unexpected verdict");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(PreSendGate::keywords(message, allowed));
    }
}

// A problem report naming several topics: the problem test, then nine topic searches and the
// performance words.
void BM_GateProblem(benchmark::State& state)
{
    runGate(state,
            messageOf(u"Since this morning my wifi keeps dropping and the printer on floor two "
                      u"shows a paper jam; my Mac is slow too. "_s,
                      1000),
            MessageNeed::problem);
}

// A question about this Mac: the problem test fails over the whole text, then the this-device
// test and nine topic searches.
void BM_GateQuestion(benchmark::State& state)
{
    runGate(state,
            messageOf(u"Hello there, I would like to know which chip and how much memory my "
                      u"laptop has, and what macOS version it runs, for the new design tool. "_s,
                      1000),
            MessageNeed::question);
}

// Text that matches nothing: two searches over the whole text, no routing.
void BM_GateNothing(benchmark::State& state)
{
    runGate(state,
            messageOf(u"Could somebody from the team please tell me whom to ask about the "
                      u"quarterly figures for the budget review? "_s,
                      1000),
            MessageNeed::none);
}

// The chat's own routing call on top of a problem verdict.
void BM_RouteThenGateProblem(benchmark::State& state)
{
    const QString message = messageOf(u"Since this morning my wifi keeps dropping and the "
                                      u"printer on floor two shows a paper jam; my Mac is slow "
                                      u"too. "_s,
                                      1000);
    const ModuleIDSet allowed = everyModule();
    benchmark::DoNotOptimize(KeywordRouter::route(message));
    for (auto _ : state) {
        benchmark::DoNotOptimize(KeywordRouter::route(message));
        benchmark::DoNotOptimize(PreSendGate::keywords(message, allowed));
    }
}

BENCHMARK(BM_GateProblem)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_GateQuestion)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_GateNothing)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RouteThenGateProblem)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

} // namespace
} // namespace olvane

BENCHMARK_MAIN();
