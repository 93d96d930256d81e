// The diagnostics engine's own overhead: full runs over fake devices, without and with latency.
#include "app/diagnostics/catalogue/FindingCatalogue.h"
#include "app/diagnostics/engine/DiagnosticsEngine.h"
#include "app/diagnostics/engine/InvestigationRunner.h"
#include "base/defaults/Defaults.h"
#include "tests/support/FakeCapabilities.h"
#include "tests/support/FakeDeviceFacts.h"
#include "tests/support/FakeNetworkProbe.h"
#include "tests/support/FakeSystemProbe.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>

#include <benchmark/benchmark.h>

#include <chrono>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Operation = test::FakeNetworkProbe::Operation;

// The coroutine starts at once and runs until the task first has to wait. `out` and `loop` are
// plain pointers into the caller's frame, so the caller must stay there until `quit()` has been
// called.
template <typename T>
QCoro::Task<> finishInto(QCoro::Task<T> task, std::optional<T>* out, QEventLoop* loop)
{
    // The value is stored before the loop is told to quit, so a caller woken from `exec()` finds
    // it in place.
    out->emplace(co_await task);
    loop->quit();
}

/// Runs a task to its end on a local event loop (QCoro::waitFor needs default-constructible
/// values).
template <typename T>
T runToEnd(QCoro::Task<T> task)
{
    std::optional<T> out;
    QEventLoop loop;
    // The returned task is dropped on purpose: a QCoro coroutine carries on without its task
    // object, and completion is signalled through `out` and `loop`.
    finishInto(std::move(task), &out, &loop);
    // A task that never waits has already finished here, and its `quit()` came before the loop was
    // running, where it has no effect. Entering `exec()` then would block for good, so the loop
    // runs only while the value is still absent.
    if (!out) {
        loop.exec();
    }
    return std::move(*out);
}

// Reads the catalogue from the source tree, so the result does not depend on the working
// directory. A file that cannot be opened or decoded gives a default-constructed catalogue and the
// run goes on.
std::shared_ptr<const FindingCatalogue> shippedCatalogue()
{
    QFile file(QStringLiteral(OLVANE_SOURCE_DIR "/resources/finding-catalogue.json"));
    if (file.open(QIODevice::ReadOnly)) {
        if (auto catalogue = FindingCatalogue::decode(file.readAll())) {
            return std::make_shared<FindingCatalogue>(*catalogue);
        }
    }
    return std::make_shared<FindingCatalogue>();
}

/// Every module available over healthy fakes; the network probe waits `latency` per operation.
struct Rig
{
    std::shared_ptr<test::FakeNetworkProbe> networkProbe;
    std::shared_ptr<InvestigationRunner> runner;
    // Shares `runner` with the rig, so a benchmark can go through the engine or call the runner
    // directly and meet the same modules and fakes.
    std::unique_ptr<DiagnosticsEngine> engine;

    explicit Rig(bool withLatency)
    {
        // The probe is given a real clock only when it has latencies to wait out; without them it
        // gets null.
        networkProbe =
            std::make_shared<test::FakeNetworkProbe>(withLatency ? &Clock::system() : nullptr);
        networkProbe->answerHealthy({u"www.apple.com"_s, u"www.google.com"_s},
                                    QDateTime::currentDateTimeUtc());
        if (withLatency) {
            // Long enough that the whole-millisecond check durations barely blur the critical path.
            const std::pair<Operation, Duration> latencies[] = {
                {Operation::ipConfiguration, 50ms},
                {Operation::wifiStatus, 25ms},
                {Operation::ping, 100ms},
                {Operation::resolve, 75ms},
                {Operation::httpsProbe, 150ms},
                {Operation::captivePortal, 125ms},
                {Operation::proxyStatus, 25ms},
                {Operation::activeVPNInterfaces, 25ms},
                {Operation::pingStats, 200ms},
                {Operation::webTiming, 175ms},
                {Operation::isMeteredConnection, 10ms},
                {Operation::throughput, 250ms},
            };
            for (const auto& [operation, latency] : latencies) {
                networkProbe->setLatency(operation, latency);
            }
        }
        auto systemProbe = std::make_shared<test::FakeSystemProbe>();
        systemProbe->volume = VolumeStatus{500'000'000'000, 200'000'000'000};
        systemProbe->updates = PendingUpdates{0, QDateTime::currentDateTimeUtc()};
        systemProbe->uptimeSeconds = 86'400;
        systemProbe->topProcess = TopProcess{u"Files"_s, 4.0};
        auto facts = std::make_shared<test::FakeDeviceFacts>();
        facts->displayList = QList<DisplayInfo>{};
        facts->hardwareInfo = HardwareInfo{u"Laptop"_s, u"Laptop1,1"_s, u"CPU"_s, 16, u"12.8"_s};

        DiagnosticCapabilities capabilities;
        capabilities.audio = std::make_shared<test::FakeAudioCapabilities>();
        capabilities.bluetooth = std::make_shared<test::FakeBluetoothCapabilities>();
        capabilities.process = std::make_shared<test::FakeProcessCapabilities>();
        capabilities.network = std::make_shared<test::FakeNetworkCapabilities>();
        capabilities.networkProbe = networkProbe;
        capabilities.systemProbe = systemProbe;
        capabilities.log = std::make_shared<test::FakeLogCapabilities>();
        capabilities.print = std::make_shared<test::FakePrintCapabilities>();
        capabilities.facts = facts;

        const auto registry = ModuleRegistry::standard(capabilities);
        auto defaults = Defaults::inMemory();
        // The closure holds `defaults` by value because the runner keeps it beyond this
        // constructor. The serial number is passed on only when system info is present.
        runner = std::make_shared<InvestigationRunner>(
            registry, std::make_shared<test::FakeSystemCapabilities>(), shippedCatalogue(),
            [defaults](const std::optional<SystemInfo>& info, const QStringList& ssids) {
                return RedactionContext::current(
                    info ? std::optional(info->serialNumber) : std::nullopt, ssids, *defaults);
            });
        engine = std::make_unique<DiagnosticsEngine>(runner, registry);
    }

    QList<ModuleID> everything() const
    {
        return QList<ModuleID>(engine->routableModules().cbegin(),
                               engine->routableModules().cend());
    }
};

// The rig and the module list are built before the loop, so only the runs themselves are timed.
void zeroLatencyFullRun(benchmark::State& state)
{
    Rig rig(false);
    const auto modules = rig.everything();
    for (auto _ : state) {
        auto result = runToEnd(rig.engine->run(modules, u"everything is slow"_s));
        benchmark::DoNotOptimize(result);
    }
    // The library divides the iteration count by the measured seconds: 100 runs in 0.5 s show as
    // 200.
    state.counters["runs_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(zeroLatencyFullRun)->Unit(benchmark::kMillisecond);

/// The waves' critical path: for each wave (checks whose dependencies sit in earlier waves), the
/// longest check, summed.
double criticalPathMs(const InvestigationReport& report, const ModuleRegistry& registry)
{
    // Dependencies come from the registry, while the durations come from the report; the two are
    // joined by check id.
    QHash<QString, QStringList> dependsOn;
    for (const auto& module : registry.all()) {
        for (const auto& check : module->checks()) {
            dependsOn.insert(check.id, check.dependsOn);
        }
    }
    QHash<QString, int> wave;
    // A `std::function` lets the lambda call itself, and `wave` remembers each answer so that
    // shared dependencies are worked out once. The dependencies must form no cycle, or the
    // recursion would not end.
    std::function<int(const QString&)> waveOf = [&](const QString& id) {
        if (auto it = wave.constFind(id); it != wave.cend()) {
            return *it;
        }
        int w = 0;
        for (const auto& dependency : dependsOn.value(id)) {
            // Dependencies that no module declares are ignored. With A free, B needing A, and C
            // needing A and B, the waves are 0, 1 and 2.
            if (dependsOn.contains(dependency)) {
                w = std::max(w, waveOf(dependency) + 1);
            }
        }
        wave.insert(id, w);
        return w;
    };
    QHash<int, std::int64_t> longest;
    for (const auto& check : report.checks) {
        const int w = waveOf(check.checkId);
        // A wave not seen yet counts as 0. Checks of 50 and 100 ms in wave 0 and one of 150 ms in
        // wave 1 give 100 + 150 = 250 ms.
        longest[w] = std::max(longest.value(w), check.durationMs);
    }
    double total = 0;
    for (auto ms : longest) {
        total += double(ms);
    }
    return total;
}

// Calls the runner directly because the full report, with its check durations, is needed to work
// out the critical path of that same run.
void latencyRunAgainstCriticalPath(benchmark::State& state)
{
    Rig rig(true);
    Investigation investigation;
    investigation.issue = u"everything is slow"_s;
    for (auto id : rig.everything()) {
        investigation.requestedCapabilities.insert(toString(id));
    }
    double ratioSum = 0;
    double criticalSum = 0;
    for (auto _ : state) {
        // Each run gets a new id, while the issue and the requested capabilities stay the same.
        investigation.id = QUuid::createUuid();
        const auto start = std::chrono::steady_clock::now();
        auto report = runToEnd(rig.runner->snapshot(investigation));
        // Elapsed time is taken before the critical path is computed, so that work stays out of
        // the ratio.
        const double elapsedMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (!report) {
            state.SkipWithError("the run failed");
            return;
        }
        const double critical = criticalPathMs(*report, rig.runner->registry());
        // Ratios are averaged per run: 650 ms elapsed over a critical path of 600 ms adds about
        // 1.08, and the part above 1 is time beyond the longest checks.
        ratioSum += elapsedMs / critical;
        criticalSum += critical;
    }
    state.counters["critical_path_ms"] = criticalSum / double(state.iterations());
    state.counters["run_over_critical_path"] = ratioSum / double(state.iterations());
}
// The count is fixed because the library otherwise chooses it by processor time, which a run that
// mostly waits hardly uses, and it would repeat these slow runs many more times.
BENCHMARK(latencyRunAgainstCriticalPath)->Unit(benchmark::kMillisecond)->Iterations(8);

} // namespace
} // namespace olvane

int main(int argc, char** argv)
{
    // The application object must exist before any benchmark runs, since `runToEnd` depends on a
    // Qt event loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
