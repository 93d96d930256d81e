// The crash-report parser on a report of the largest size read.
#include "app/probes/CrashReportParser.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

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

void parseOneLargeReport(benchmark::State& state)
{
    const QString text = QString::fromUtf8(largeReport(false));
    for (auto _ : state) {
        auto summary = CrashReportParser::parse(text);
        benchmark::DoNotOptimize(summary);
    }
}
BENCHMARK(parseOneLargeReport)->Unit(benchmark::kMillisecond);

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
