// Check-script runner: the cost of one run of /bin/true against a bare spawn and wait.
#include "shared/scripts/ScriptRunner.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

bool bareSpawnAndWait()
{
    static char program[] = "/bin/true";
    static char* arguments[] = {program, nullptr};
    static char* environment[] = {nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program, nullptr, nullptr, arguments, environment) != 0) {
        return false;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status == 0;
}

void BM_BareSpawnAndWait(benchmark::State& state)
{
    for (auto _ : state) {
        if (!bareSpawnAndWait()) {
            state.SkipWithError("spawn failed");
            break;
        }
    }
}
BENCHMARK(BM_BareSpawnAndWait)->UseRealTime();

void BM_ScriptRunnerRun(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"checks"_s);
    olvane::ScriptRunner::Settings settings;
    settings.interpreter = u"/bin/true"_s;
    for (auto _ : state) {
        const auto run = olvane::ScriptRunner::runSynchronously(u"exit 0"_s, folder, 60, settings);
        if (run.exitCode != 0) {
            state.SkipWithError("the run failed");
            break;
        }
        benchmark::DoNotOptimize(run);
    }
}
BENCHMARK(BM_ScriptRunnerRun)->UseRealTime();

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The two side by side, one of each per iteration, so that a busy machine weighs on both alike;
// the counters are the medians in microseconds and their ratio.
void BM_RunnerOverBareSpawn(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"checks"_s);
    olvane::ScriptRunner::Settings settings;
    settings.interpreter = u"/bin/true"_s;
    std::vector<double> bare;
    std::vector<double> runner;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool spawned = bareSpawnAndWait();
        const auto middle = Clock::now();
        const auto run = olvane::ScriptRunner::runSynchronously(u"exit 0"_s, folder, 60, settings);
        const auto end = Clock::now();
        if (!spawned || run.exitCode != 0) {
            state.SkipWithError("a run failed");
            break;
        }
        bare.push_back(std::chrono::duration<double, std::micro>(middle - start).count());
        runner.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
    }
    const double bareMedian = median(bare);
    const double runnerMedian = median(runner);
    state.counters["bare_us"] = bareMedian;
    state.counters["runner_us"] = runnerMedian;
    state.counters["ratio"] = bareMedian > 0 ? runnerMedian / bareMedian : 0;
}
BENCHMARK(BM_RunnerOverBareSpawn)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
