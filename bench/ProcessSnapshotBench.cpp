// Process snapshots of this machine: one pass over /proc (what each poll of the launch and exit
// stream costs), and a whole snapshot with the desktop's application entries (what one process
// listing costs). Counters give the processes seen and the time per process.
#include "app/observation/LiveProcessCapabilities.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

namespace olvane {
namespace {

void perProcess(benchmark::State& state, std::int64_t processes)
{
    state.counters["processes"] = double(processes);
    state.counters["per_process"] =
        benchmark::Counter(double(processes), benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}

void BM_ProcessTablePass(benchmark::State& state)
{
    const ProcessSources sources = ProcessSources::thisSession();
    std::int64_t processes = 0;
    for (auto _ : state) {
        const auto table = readProcessTable(sources.table);
        processes = table.size();
        benchmark::DoNotOptimize(table);
    }
    perProcess(state, processes);
}
BENCHMARK(BM_ProcessTablePass)->Unit(benchmark::kMillisecond);

void BM_ProcessSnapshot(benchmark::State& state)
{
    const ProcessSources sources = ProcessSources::thisSession();
    std::int64_t processes = 0;
    for (auto _ : state) {
        const auto snapshots = processSnapshots(readProcessTable(sources.table),
                                                readDesktopEntries(sources.desktop), ::getuid());
        processes = snapshots.size();
        benchmark::DoNotOptimize(snapshots);
    }
    perProcess(state, processes);
}
BENCHMARK(BM_ProcessSnapshot)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace olvane

BENCHMARK_MAIN();
