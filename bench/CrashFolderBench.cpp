// The crash folder: latestCrash over 200 reports, five of them 4 MiB and inside the window, and
// the share of that time spent parsing.
#include "app/probes/CrashReportParser.h"
#include "app/probes/LiveSystemProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <chrono>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

constexpr int kReports = 200;
constexpr int kLargeInWindow = 5;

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

/// The captured JSON report: its header line and its body.
std::pair<std::string, nlohmann::json> capturedReport()
{
    QFile file(QStringLiteral(OLVANE_SOURCE_DIR
                              "/tests/fixtures/crash/macos15-ips-arm64-sigabrt-dotnet.txt"));
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("the captured report is missing");
    }
    const QByteArray bytes = file.readAll();
    const QByteArray marker = "# ----- sample text begins on the next line -----\n";
    const QByteArray text = bytes.mid(bytes.indexOf(marker) + marker.size());
    const qsizetype newline = text.indexOf('\n');
    return {text.left(newline).toStdString(), nlohmann::json::parse(text.mid(newline + 1))};
}

/// A JSON report of exactly the size cap: the captured one with its threads repeated. `broken`
/// cuts the final brace, so the whole document is parsed before it is refused.
QByteArray largeReport(bool broken)
{
    auto [header, body] = capturedReport();
    nlohmann::json& threads = body["threads"];
    const nlohmann::json idle = threads.back();
    std::string text;
    do {
        for (int i = 0; i < 50; ++i) {
            threads.push_back(idle);
        }
        text = header + "\n" + body.dump(2);
    } while (text.size() < std::size_t(CrashReportParser::maxFileBytes) - 200'000);
    while (text.size() > std::size_t(CrashReportParser::maxFileBytes)) {
        threads.erase(threads.size() - 1);
        text = header + "\n" + body.dump(2);
    }
    QByteArray report = QByteArray::fromStdString(text);
    if (broken) {
        report.chop(1);
    }
    report.append(QByteArray(CrashReportParser::maxFileBytes - report.size(), ' '));
    return report;
}

void writeAged(const QString& path, const QByteArray& bytes, std::chrono::seconds age)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("cannot write a report");
    }
    file.close();
    const auto at = std::chrono::system_clock::now() - age;
    const auto sinceEpoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
    const timespec times[2] = {
        {sinceEpoch.count() / 1'000'000'000, sinceEpoch.count() % 1'000'000'000},
        {sinceEpoch.count() / 1'000'000'000, sinceEpoch.count() % 1'000'000'000}};
    utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

/// 195 small reports from the last weeks and five of 4 MiB from the last hour.
struct Folder
{
    explicit Folder(bool broken)
    {
        const auto [header, body] = capturedReport();
        const QByteArray small = QByteArray::fromStdString(header + "\n" + body.dump(2));
        const QByteArray large = largeReport(broken);
        for (int i = 0; i < kReports; ++i) {
            const bool inWindow = i < kLargeInWindow;
            const QString name = u"App%1-2025-03-01-0900%2.ips"_s.arg(i).arg(
                QString::number(i % 60).rightJustified(2, u'0'));
            writeAged(dir.filePath(name), inWindow ? large : small,
                      inWindow ? std::chrono::seconds(60 * (i + 1))
                               : std::chrono::seconds(86'400 * 2 + 3600 * i));
        }
    }

    LiveSystemProbe probe() const
    {
        LiveSystemProbe::Settings settings = LiveSystemProbe::Settings::standard();
        settings.crashReportsFolder = dir.path();
        return LiveSystemProbe(settings);
    }

    QTemporaryDir dir;
};

void latestCrashNewestParses(benchmark::State& state)
{
    const Folder folder(/*broken=*/false);
    LiveSystemProbe probe = folder.probe();
    for (auto _ : state) {
        auto summary = runToEnd(probe.latestCrash(24h, {}));
        if (!summary) {
            state.SkipWithError("no summary");
        }
        benchmark::DoNotOptimize(summary);
    }
}
BENCHMARK(latestCrashNewestParses)->Unit(benchmark::kMillisecond);

void latestCrashAllFiveRefused(benchmark::State& state)
{
    const Folder folder(/*broken=*/true);
    LiveSystemProbe probe = folder.probe();
    for (auto _ : state) {
        auto summary = runToEnd(probe.latestCrash(24h, {}));
        if (summary) {
            state.SkipWithError("a broken report parsed");
        }
        benchmark::DoNotOptimize(summary);
    }
}
BENCHMARK(latestCrashAllFiveRefused)->Unit(benchmark::kMillisecond);

void parseOneLargeReport(benchmark::State& state)
{
    const QString text = QString::fromUtf8(largeReport(false));
    for (auto _ : state) {
        auto summary = CrashReportParser::parse(text);
        benchmark::DoNotOptimize(summary);
    }
}
BENCHMARK(parseOneLargeReport)->Unit(benchmark::kMillisecond);

void countRecentCrashes(benchmark::State& state)
{
    const Folder folder(/*broken=*/false);
    LiveSystemProbe probe = folder.probe();
    for (auto _ : state) {
        auto counts = runToEnd(probe.recentCrashes(std::chrono::hours(24 * 30), {}));
        benchmark::DoNotOptimize(counts);
    }
}
BENCHMARK(countRecentCrashes)->Unit(benchmark::kMillisecond);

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
