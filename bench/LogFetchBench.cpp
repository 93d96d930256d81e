// The log fetch over a journal of one million entries: the entries of level error and above in a
// window of 400 ms at the end (200 of them), read through the capability, against journalctl
// reading the same window at the same level, its JSON parsed here.
#include "app/observation/LiveLogCapabilities.h"
#include "os/linux/JournalLogStore.h"
#include "tests/support/JournalFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <iostream>
#include <optional>

namespace olvane {
namespace {

constexpr std::int64_t kEntries = 1'000'000;
constexpr std::int64_t kStepUsec = 1000;                   // one entry a millisecond
constexpr std::int64_t kFirstUsec = 1'740'821'400'000'000; // 2025-03-01T09:30:00Z
constexpr std::int64_t kLastUsec = kFirstUsec + (kEntries - 1) * kStepUsec;
// Half of the entries are error or above (priorities 0 to 3 of 0 to 7), so the last 400 ms hold
// exactly the newest 200 of them.
constexpr std::int64_t kWindowUsec = 399'000;

test::JournalRecord generated(std::int64_t index)
{
    const auto process = "proc" + QByteArray::number(index % 40);
    return test::journalMessage(kFirstUsec + index * kStepUsec, process, int(1000 + index % 40),
                                int(index % 8),
                                "request " + QByteArray::number(index) +
                                    " handled by worker with a message of ordinary length");
}

/// The journal, built once per run in a temporary folder, or the folder named by
/// OLVANE_BENCH_JOURNAL when a run should reuse one (it is filled when empty and kept).
const QString& journalFolder()
{
    static QTemporaryDir dir;
    static const QString path = qEnvironmentVariableIsSet("OLVANE_BENCH_JOURNAL")
                                    ? qEnvironmentVariable("OLVANE_BENCH_JOURNAL")
                                    : dir.path();
    static const bool built = [] {
        if (!QDir(path).entryList({QStringLiteral("*.journal")}).isEmpty()) {
            return true;
        }
        QElapsedTimer timer;
        timer.start();
        const bool ok = test::writeJournalParallel(path, kEntries, 8, generated);
        std::cerr << "journal of " << kEntries << " entries built in " << timer.elapsed()
                  << " ms\n";
        return ok;
    }();
    if (!built) {
        std::cerr << "could not build the journal\n";
        std::exit(1);
    }
    return path;
}

QDateTime dateOf(std::int64_t usec)
{
    return QDateTime::fromMSecsSinceEpoch(usec / 1000, Qt::UTC);
}

template <typename T>
QCoro::Task<> finishInto(QCoro::Task<T> task, std::optional<T>* out, QEventLoop* loop)
{
    out->emplace(co_await task);
    loop->quit();
}

template <typename T>
T runToEnd(QCoro::Task<T> task)
{
    std::optional<T> out;
    QEventLoop loop;
    finishInto(std::move(task), &out, &loop);
    if (!out) {
        loop.exec();
    }
    return std::move(*out);
}

void fetchErrorsOfA400msWindow(benchmark::State& state)
{
    LiveLogCapabilities logs(std::make_shared<JournalLogStore>(journalFolder()), &Clock::system());
    LogFilter filter;
    filter.minimumLevel = LogLevel::error;
    const LogTimeRange window{dateOf(kLastUsec - kWindowUsec), dateOf(kLastUsec)};
    qsizetype count = 0;
    for (auto _ : state) {
        auto result = runToEnd(logs.fetchLogs(filter, window, {}));
        count = result ? result->size() : -1;
        benchmark::DoNotOptimize(count);
    }
    state.counters["entries"] = double(count);
}
BENCHMARK(fetchErrorsOfA400msWindow)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

/// Runs journalctl on the bench's journal with `arguments`, parses every line of its JSON and
/// counts the entries of the window at error level and above.
qsizetype journalctlEntries(const QStringList& arguments)
{
    QProcess journalctl;
    journalctl.start(QStringLiteral("journalctl"),
                     QStringList{QStringLiteral("-D"), journalFolder(), QStringLiteral("-o"),
                                 QStringLiteral("json"), QStringLiteral("--no-pager")} +
                         arguments);
    journalctl.waitForFinished(-1);
    qsizetype kept = 0;
    const auto from = kLastUsec - kWindowUsec;
    while (journalctl.canReadLine()) {
        const auto line = journalctl.readLine();
        const auto entry = nlohmann::json::parse(line.constData(), nullptr, false);
        if (entry.is_discarded()) {
            continue;
        }
        const auto time = std::stoll(entry.value("__REALTIME_TIMESTAMP", std::string("0")));
        const auto priority = std::stoi(entry.value("PRIORITY", std::string("6")));
        if (time >= from && time <= kLastUsec && priority <= 3) {
            ++kept;
        }
    }
    return kept;
}

/// "@seconds.micro", as journalctl's --since and --until take a point in time.
QString pointInTime(std::int64_t usec)
{
    return QStringLiteral("@%1.%2")
        .arg(usec / 1'000'000)
        .arg(usec % 1'000'000, 6, 10, QLatin1Char('0'));
}

/// The peer: journalctl picks the same window and level itself; its JSON is parsed here.
void journalctlSameWindowParsed(benchmark::State& state)
{
    const QStringList window{QStringLiteral("--since"),    pointInTime(kLastUsec - kWindowUsec),
                             QStringLiteral("--until"),    pointInTime(kLastUsec),
                             QStringLiteral("--priority"), QStringLiteral("0..3")};
    qsizetype count = 0;
    for (auto _ : state) {
        count = journalctlEntries(window);
        benchmark::DoNotOptimize(count);
    }
    state.counters["entries"] = double(count);
}
BENCHMARK(journalctlSameWindowParsed)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void journalctlAllFiltered(benchmark::State& state)
{
    qsizetype count = 0;
    for (auto _ : state) {
        count = journalctlEntries({});
        benchmark::DoNotOptimize(count);
    }
    state.counters["entries"] = double(count);
}
BENCHMARK(journalctlAllFiltered)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace olvane

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
