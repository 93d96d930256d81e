// The redactor alone on one thread, in a process of its own beside the sed baseline on the same
// core (CPU time, mean and worst, its ratio to sed's, and the peak memory per input byte); then
// Google benchmarks over a synthetic system log with personal data sprinkled in, at 1 MB and
// 4 MB, and over texts made to defeat a backtracking engine. "--no-sed" leaves the first part out.
#include "app/bundles/StreamRedactor.h"
#include "app/diagnostics/redaction/Redactor.h"
#include "bench/SedBaseline.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <random>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

RedactionContext benchContext()
{
    RedactionContext context;
    context.serials = {u"C02ABC123XYZ"_s};
    context.hostnames = {u"janes-mbp"_s, u"janes-mbp.local"_s, u"Jane's MacBook Pro"_s,
                         u"Jane's-MacBook-Pro"_s};
    context.usernames = {u"jane"_s};
    context.fullNames = {u"Jane Appleseed"_s};
    context.ssids = {u"HomeNet-5G"_s, u"CorpWiFi"_s};
    context.ssidSalt = u"0F5C2A9E-6B1D-4E7A-9C3B-2D8F1A6E4B70"_s;
    return context;
}

// Lines of an ordinary system log, most of them with nothing to hide.
const QStringList kPlainLines = {
    u"kernel[0]: (AppleBCMWLANCore) AWDL: state changed, channel 149, flags 0x3"_s,
    u"WindowServer[212]: CGXDisplayDidWakeNotification [172938475612]: posting "
    u"kCGSDisplayDidWake"_s,
    u"mDNSResponder[187]: mDNS_Execute: took 12 ms, 3 questions, 0 records to send"_s,
    u"bluetoothd[301]: Device connected, handle 0x0041, RSSI -58 dBm, role central"_s,
    u"cfprefsd[88]: rejecting read of { com.apple.finder, kCFPreferencesAnyUser } from "
    u"process 1432 because it is sandboxed"_s,
    u"symptomsd[276]: NBSM: TCP metrics, rtt 42 ms, retransmits 0, bytes in 48213 out 1092"_s,
    u"powerd[95]: Sleep assertion released: PreventUserIdleSystemSleep by coreaudiod, "
    u"held 00:12:07"_s,
    u"softwareupdated[644]: Scan finished: 0 updates available (catalog 2024-06-10)"_s,
    u"launchd[1]: Service exited with abnormal code: 1, will restart in 10 s"_s,
    u"trustd[233]: OCSP response cached for 3600 s, status good, issuer intermediate CA"_s,
};

// Lines that carry something to hide, one of each kind the redactor knows.
const QStringList kPersonalLines = {
    u"Mail[1201]: Fetched 14 messages for jane.appleseed@example.com in 812 ms"_s,
    u"Finder[601]: Moved /Users/jane/Documents/Taxes 2023.pdf to the Trash"_s,
    u"backupd[902]: Copied /home/jane/.config/settings.json (4 KB)"_s,
    u"airportd[188]: Associated with CorpWiFi, BSSID 3c:22:fb:12:34:56, channel 36"_s,
    u"airportd[188]: Roamed from HomeNet-5G to CorpWiFi, RSSI -61 dBm"_s,
    u"configd[90]: en0: DHCP lease 192.168.1.23 from 192.168.1.1, DNS 8.8.8.8"_s,
    u"configd[90]: en0: IPv6 2001:db8:85a3::8a2e:370:7334 and fe80::1c2a:3b4c:5d6e:7f80%en0"_s,
    u"nsurlsessiond[455]: GET https://api.example.com/v1/me Authorization: Bearer "
    u"abcDEF1234567890ghiJKL"_s,
    u"Olvane[777]: token=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dBjftJeZ4CVPmB92K27uhbUJU1p1r"_s,
    u"sharingd[320]: Jane's iPhone is nearby; janes-mbp.local advertising AirDrop"_s,
    u"system_profiler: Serial Number (system): C02ABC123XYZ, Model MacBookPro18,3"_s,
    u"installer[1500]: package digest "
    u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 verified"_s,
    u"loginwindow[150]: Jane Appleseed logged in as jane on Jane's MacBook Pro"_s,
    u"cloudd[410]: password = \"hunter2\" rejected for container ip-10-0-12-34.ec2.internal"_s,
};

/// About `bytes` of log text (ASCII, so bytes and characters agree), one line in eight with
/// personal data. Seeded, so every run redacts the same text.
QString syntheticLog(qsizetype bytes)
{
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> personal(0, 7);
    std::uniform_int_distribution<qsizetype> plainPick(0, kPlainLines.size() - 1);
    std::uniform_int_distribution<qsizetype> personalPick(0, kPersonalLines.size() - 1);
    QString log;
    log.reserve(bytes + 256);
    int second = 0;
    while (log.size() < bytes) {
        log += u"2024-06-11 09:%1:%2.%3+0200 0x%4 Default "_s
                   .arg((second / 60) % 60, 2, 10, QChar(u'0'))
                   .arg(second % 60, 2, 10, QChar(u'0'))
                   .arg(second * 7919 % 1000000, 6, 10, QChar(u'0'))
                   .arg(second * 31 % 0xFFFF, 4, 16, QChar(u'0'));
        ++second;
        log += personal(rng) == 0 ? kPersonalLines.at(personalPick(rng))
                                  : kPlainLines.at(plainPick(rng));
        log += u'\n';
    }
    return log;
}

void redactLog(benchmark::State& state, const QString& log, bool shortcuts = true)
{
    const Redactor redactor(benchContext());
    qsizetype outputSize = 0;
    for (auto _ : state) {
        RedactionReport report;
        const QString out = shortcuts ? redactor.redact(log, report)
                                      : detail::redactWithoutShortcuts(redactor, log, report);
        outputSize = out.size();
        benchmark::DoNotOptimize(outputSize);
    }
    state.SetBytesProcessed(state.iterations() * log.toUtf8().size());
    state.counters["output_kB"] = double(outputSize) / 1024.0;
}

void BM_RedactSystemLog(benchmark::State& state)
{
    redactLog(state, syntheticLog(state.range(0)));
}
BENCHMARK(BM_RedactSystemLog)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

// The baseline: every pattern over the whole text, as the fast path would be without its line
// scan.
void BM_RedactSystemLogWithoutShortcuts(benchmark::State& state)
{
    redactLog(state, syntheticLog(state.range(0)), false);
}
BENCHMARK(BM_RedactSystemLogWithoutShortcuts)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond);

// Long base64-like runs that end in an "@" without a domain: a plain engine retries the e-mail
// pattern from every start in each run, which is quadratic in the run length.
void BM_RedactLongRunsBeforeAt(benchmark::State& state)
{
    const QString line = QString(u"x"_s).repeated(64 * 1024) + u"@nodomain\n"_s;
    QString log;
    while (log.size() < state.range(0)) {
        log += line;
    }
    redactLog(state, log);
}
BENCHMARK(BM_RedactLongRunsBeforeAt)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

// Inputs made to defeat a backtracking engine: runs where every position starts a match attempt
// that reads to the end of the run. Each must be redacted in time linear in its size.
QString repeatedTo(qsizetype bytes, const QString& unit, const QString& tail = {})
{
    return unit.repeated(std::max<qsizetype>(1, (bytes - tail.size()) / unit.size())) + tail;
}

QString hexRun(qsizetype bytes)
{
    return repeatedTo(bytes, u"0123456789abcdef"_s, u"g"_s);
}

QString base64Run(qsizetype bytes)
{
    return repeatedTo(bytes, u"QWxhZGRpbjpvcGVu+/_-"_s, u"=="_s);
}

void redactAdversarial(benchmark::State& state, QString (*make)(qsizetype))
{
    const QString text = make(state.range(0));
    const Redactor redactor(benchContext());
    bool withheld = false;
    for (auto _ : state) {
        RedactionReport report;
        const QString out = redactor.redact(text, report);
        withheld = out == Redactor::kUnredactableText;
        benchmark::DoNotOptimize(out.size());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
    // Seconds per iteration over a millionth of the size: microseconds per byte.
    state.counters["us_per_byte"] = benchmark::Counter(
        double(text.size()) * 1e-6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["withheld"] = withheld ? 1 : 0;
}

#define OLVANE_ADVERSARIAL(name, make)                                                             \
    BENCHMARK_CAPTURE(redactAdversarial, name, make)                                               \
        ->RangeMultiplier(4)                                                                       \
        ->Range(64 << 10, 4 << 20)                                                                 \
        ->Unit(benchmark::kMillisecond)

OLVANE_ADVERSARIAL(dashed_lower, [](qsizetype n) { return repeatedTo(n, u"a-"_s); });
OLVANE_ADVERSARIAL(dashed_upper_possessive,
                   [](qsizetype n) { return repeatedTo(n, u"A-"_s, u"A's iPhone"_s); });
OLVANE_ADVERSARIAL(hex_run, hexRun);
OLVANE_ADVERSARIAL(base64_run, base64Run);
OLVANE_ADVERSARIAL(token_starts, [](qsizetype n) { return repeatedTo(n, u"eyJ"_s); });
OLVANE_ADVERSARIAL(spaced_capitals_possessive,
                   [](qsizetype n) { return repeatedTo(n, u"A "_s, u"A's iPhone"_s); });
OLVANE_ADVERSARIAL(dashed_capitals_no_device,
                   [](qsizetype n) { return repeatedTo(n, u"A-"_s, u"A's car, Tom's iPhone"_s); });
OLVANE_ADVERSARIAL(colon_hex_run, [](qsizetype n) { return u"::"_s + repeatedTo(n, u"1:"_s); });
OLVANE_ADVERSARIAL(blanks_after_key, [](qsizetype n) {
    return u"token"_s + repeatedTo(n, u" "_s, u"= x bearer "_s) + repeatedTo(n, u" "_s, u"x"_s);
});
OLVANE_ADVERSARIAL(dashed_before_local,
                   [](qsizetype n) { return repeatedTo(n, u"a-"_s, u"a.locals host.local"_s); });

// A short text, as evidence values and event summaries are.
void BM_RedactShortText(benchmark::State& state)
{
    redactLog(state, u"Roamed from HomeNet-5G to CorpWiFi at 192.168.1.23, user jane"_s);
}
BENCHMARK(BM_RedactShortText);

// ---- side by side with sed -------------------------------------------------------------------

double threadCpuSeconds()
{
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

/// The child: the log's bytes in memory, redacted on this thread alone into bytes in memory.
int streamMode(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 1;
    }
    const QByteArray input = file.readAll();
    const Redactor redactor(benchContext());
    RedactionReport warm;
    redactor.redact(u"warm up jane@example.com"_s, warm);
    const long before = bench::procStatus("VmRSS");
    QByteArray output;
    // Room for the redacted text up front, its pages touched before the clock starts: growing it
    // by each group would measure copying, and its first touches this harness's page faults
    // (sed writes to /dev/null), neither of them the redactor's work.
    output.reserve(input.size() + input.size() / 4);
    std::memset(output.data(), 0, std::size_t(output.capacity()));
    RedactionReport report;
    const double start = threadCpuSeconds();
    StreamRedactor stream(
        redactor, report,
        [&output](QByteArrayView group) {
            output += group;
            return true;
        },
        1);
    for (qsizetype at = 0; at < input.size(); at += 64 * 1024) {
        stream.append(
            QByteArrayView(input).sliced(at, std::min<qsizetype>(64 * 1024, input.size() - at)));
    }
    stream.finish();
    const double cpu = threadCpuSeconds() - start;
    std::printf("redaction-cpu %.6f\n", cpu);
    std::printf("peak-above-kib %ld\n", bench::procStatus("VmHWM") - before);
    std::printf("output-bytes %lld\n", static_cast<long long>(output.size()));
    std::printf("redactions %lld\n", static_cast<long long>(report.total()));
    return 0;
}

int versusSed(const std::string& self)
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath(u"realistic.log"_s);
    const QString childOutput = dir.filePath(u"child-output.txt"_s);
    const int core = bench::benchCore();
    std::printf("the redactor alone on one thread against LC_ALL=C sed -E -f baseline-redact.sed, "
                "both pinned to core %d; %s\n",
                core, bench::machineLoad().c_str());
    std::printf("  %6s  %-20s  %-20s  %-17s  %s\n", "log", "sed CPU s (worst)",
                "redaction CPU (wst)", "ratio (worst)", "peak above the input, B/B");
    for (const qint64 megabytes : {1, 16}) {
        const qint64 bytes = megabytes * 1024 * 1024;
        QFile file(logPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bench::realisticLog(bytes)) < bytes) {
            return 1;
        }
        file.close();
        const std::vector<std::string> sed = {"/usr/bin/sed", "-E", "-f",
                                              OLVANE_SOURCE_DIR "/bench/baseline-redact.sed",
                                              logPath.toStdString()};
        std::vector<bench::Measure> sedRuns;
        std::vector<bench::Measure> runs;
        double worstRatio = 0;
        for (int round = 0; round < 5; ++round) {
            sedRuns.push_back(bench::runChild(sed, u"/dev/null"_s, core));
            runs.push_back(
                bench::runChild({self, "stream", logPath.toStdString()}, childOutput, core));
            worstRatio = std::max(worstRatio, runs.back().reported("redaction-cpu") /
                                                  sedRuns.back().cpuSeconds);
        }
        const bench::Spread sedCpu = bench::spreadOf(sedRuns, bench::cpuOf);
        const bench::Spread cpu = bench::spreadOf(
            runs, [](const bench::Measure& m) { return m.reported("redaction-cpu"); });
        const bench::Spread peak = bench::spreadOf(
            runs, [](const bench::Measure& m) { return m.reported("peak-above-kib"); });
        std::printf("  %3lld MB  %7.3f (%7.3f)    %7.3f (%7.3f)    %5.2f (%5.2f)      %5.2f "
                    "(redacted text kept in memory)\n",
                    static_cast<long long>(megabytes), sedCpu.mean, sedCpu.worst, cpu.mean,
                    cpu.worst, cpu.mean / sedCpu.mean, worstRatio,
                    peak.worst * 1024.0 / double(bytes));
    }
    std::printf("  %s\n", bench::machineLoad().c_str());
    return 0;
}

} // namespace
} // namespace olvane

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "stream") {
        return olvane::streamMode(QString::fromLocal8Bit(argv[2]));
    }
    bool sed = true;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--no-sed") {
            sed = false;
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (sed) {
        QCoreApplication app(argc, argv);
        if (olvane::versusSed(QCoreApplication::applicationFilePath().toStdString()) != 0) {
            return 1;
        }
    }
    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
