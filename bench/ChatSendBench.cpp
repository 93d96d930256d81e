// From a submitted chat message to its first progress row, with an assistant that answers at
// once: trimming, the transcript, the pre-send gate and the start of the checks.
#include "app/chat/ChatStore.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeDiagnosticsEngine.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

/// The model is there and classifies by keywords at once; everything else it is not asked for.
class InstantAssistant final : public LocalAssistant
{
public:
    QCoro::Task<AssistantAvailability> availability() override
    {
        // Finishes without suspending, so the assistant adds no waiting of its own to the measured
        // time.
        co_return AssistantAvailability::available();
    }
    QCoro::Task<AssistantResult<RoutingDecision>> route(QString, ModuleIDSet,
                                                        CancellationToken) override
    {
        co_return AssistantError::generationFailed(u"unused"_s);
    }
    QCoro::Task<AssistantResult<AssistantTurn>>
    respond(QString, DiagnosticsRunning*, CheckRunner::ProgressCallback, CancellationToken) override
    {
        co_return AssistantError::generationFailed(u"unused"_s);
    }
};

// Read from the source tree path fixed at build time. A file that cannot be opened or decoded
// gives an empty catalogue instead of stopping the run.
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

// The pointers belong to the caller and are used again after the await, so they must stay alive
// until done is set.
QCoro::Task<> sendThenQuit(ChatStore* store, PlatformAPIClient api, bool* done, QEventLoop* loop)
{
    const bool delivered = co_await store->send(u"my Wi-Fi is slow"_s, api);
    (void)delivered;
    *done = true;
    loop->quit();
}

void BM_SubmitToFirstProgressRow(benchmark::State& state)
{
    test::FakeClock clock;
    test::FakeDiagnosticsEngine engine(&clock);
    engine.findings[ModuleID::network] = {Finding{}};
    QTemporaryDir folder;
    OfflineChatStore offline(folder.path(), &clock);
    ChatStore store(&engine, std::make_shared<InstantAssistant>(), shippedCatalogue(),
                    ChatStore::Setup{&offline, &clock, nullptr, Defaults::inMemory()});
    // No base address: the support call fails at once, without any network, after the checks.
    PlatformAPIClient api(nullptr, PlatformAPIClient::Setup{u""_s, u"1.0"_s, nullptr});

    using Steady = std::chrono::steady_clock;
    Steady::time_point started;
    std::optional<Steady::time_point> firstRow;
    // Connected once for all iterations, so firstRow has to live outside the loop; resetting it
    // there arms this handler again.
    QObject::connect(&store, &ChatStore::statusChanged, [&] {
        const ChatDiagnosticsStatus& status = store.diagnosticsStatus();
        // Takes the time of the first running status that has modules; later signals of the same
        // send leave it as it is.
        if (!firstRow && status.kind == ChatDiagnosticsStatus::Kind::running &&
            !status.modules.isEmpty()) {
            firstRow = Steady::now();
        }
    });
    for (auto _ : state) {
        firstRow.reset();
        bool done = false;
        QEventLoop loop;
        started = Steady::now();
        sendThenQuit(&store, api, &done, &loop);
        // The task starts running inside the call above and may finish there. Its quit() would
        // then have come before exec(), where it has no effect, and the loop would wait forever.
        if (!done) {
            loop.exec();
        }
        // Without a row there is no end time to read below, so the benchmark stops with an error.
        if (!firstRow) {
            state.SkipWithError("no progress row");
            return;
        }
        // Manual time is given in seconds: 0.002 here is reported as 2 ms. The rest of the send,
        // after the first row, is waited for but not counted.
        state.SetIterationTime(std::chrono::duration<double>(*firstRow - started).count());
    }
}
BENCHMARK(BM_SubmitToFirstProgressRow)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace olvane

int main(int argc, char** argv)
{
    // Has to exist before the benchmarks run, since they use event loops.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
