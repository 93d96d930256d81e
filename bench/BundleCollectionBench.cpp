// Collecting one large log into a bundle, whole process, side by side with a sed script that does
// seven of the redaction rules (baseline-redact.sed beside this file): wall time and peak resident
// memory of each, on the same generated 16 MB log, then the time per byte on adversarial texts.
// Run without arguments; the program starts itself and sed as children ("write-log PATH" writes
// the log alone and "collect PATH TEMP" collects one file, for profiling).
#include "app/bundles/BundleCollector.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kLogBytes = 16 * 1024 * 1024;
constexpr qint64 kAdversarialBytes = 2 * 1024 * 1024;

/// A log as applications write it: time stamps, levels, processes, paths, addresses, mail,
/// tokens, digests, key-value settings and plain messages, in a fixed pseudo-random mix.
QByteArray realisticLog()
{
    std::mt19937 random(20250301);
    const auto pick = [&random](const std::vector<const char*>& options) {
        return QByteArray(options[random() % options.size()]);
    };
    const auto number = [&random](int below) { return QByteArray::number(int(random() % below)); };
    const auto hex = [&random](int count) {
        QByteArray text;
        for (int i = 0; i < count; ++i) {
            text += "0123456789abcdef"[random() % 16];
        }
        return text;
    };
    QByteArray log;
    log.reserve(kLogBytes + 1024);
    for (qint64 line = 0; log.size() < kLogBytes; ++line) {
        log += "2025-03-01 09:" + number(60).rightJustified(2, '0') + ':' +
               number(60).rightJustified(2, '0') + '.' + number(1000).rightJustified(3, '0') + ' ';
        log += pick({"Df", "I ", "E ", "Db", "F "}) + ' ';
        log += pick({"Example App", "ExampleHelper", "sync-agent", "renderer"}) + '[' +
               number(30000) + "] ";
        switch (random() % 12) {
        case 0:
            log += "opened /Users/jdoe/Documents/Project " + number(99) + "/scene.psd in " +
                   number(900) + " ms";
            break;
        case 1:
            log += "connecting to 10." + number(255) + '.' + number(255) + '.' + number(255) + ':' +
                   number(65535) + " via en0 (" + hex(2) + ':' + hex(2) + ':' + hex(2) + ':' +
                   hex(2) + ':' + hex(2) + ':' + hex(2) + ')';
            break;
        case 2:
            log += "sent report to jane.doe" + number(99) + "@example.com, cc it@example.org";
            break;
        case 3:
            log += "request Authorization: Bearer " + hex(24) + '.' + hex(16) + " status 200";
            break;
        case 4:
            log += "cache key " + hex(64) + " stored";
            break;
        case 5:
            log += "settings password=\"" + hex(12) + "\" retries=3 timeout=30";
            break;
        case 6:
            log += "GET https://api.example.com/v2/items/" + number(100000) +
                   "?page=" + number(50) + " took " + number(2000) + "ms";
            break;
        case 7:
            log += "user jdoe on jdoe-macbook.local changed preference 'Autosave' to " +
                   pick({"true", "false"});
            break;
        case 8:
            log += "GPU: Apple M2 Pro, VRAM " + number(32) + " GB, driver " + number(9) + '.' +
                   number(99) + ", Metal supported";
            break;
        case 9:
            log += "plugin \"Camera Raw\" version 16." + number(9) +
                   " loaded from "
                   "/Library/Application Support/Adobe/Plug-Ins/CC";
            break;
        case 10:
            log += "IPv6 peer fe80::" + hex(4) + ':' + hex(4) + ':' + hex(4) + ':' + hex(4) +
                   " answered in " + number(90) + " ms";
            break;
        default:
            log += "render pass " + number(64) + " finished: " + number(4000) + " tiles, " +
                   number(100) + "% cache hits, no errors";
            break;
        }
        log += '\n';
    }
    return log;
}

/// Texts made to be hard for the patterns: long runs that many rules could start in, quotes
/// that never close, and lines that never end.
std::vector<std::pair<const char*, QByteArray>> adversarialTexts()
{
    const auto fill = [](const QByteArray& unit) {
        return unit.repeated(int(kAdversarialBytes / unit.size()));
    };
    return {
        {"one line of token characters", fill("aB3_-")},
        {"at signs without domains", fill("a@")},
        {"dotted digits", fill("1.2.")},
        {"digit and dash runs", fill("a-1-2-3-")},
        {"hex and colons", fill("ab:")},
        {"jwt starts", fill("eyJ")},
        {"bearer words", fill("Bearer ")},
        {"unclosed quote after a key word", "password: \"" + fill("not closed\n")},
        {"key words on every line", fill("token=\n")},
        {"capitalised possessives", fill("Anna Maria's ")},
        {"home folders", fill("/home/")},
        {"dot local", fill("a.local.")},
        {"blank lines", fill("\n")},
        {"non-ASCII", fill("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 ")},
        {"invalid UTF-8", fill("\xff\xfe\x80")},
    };
}

struct Measure
{
    double seconds = 0;
    /// User and system time of the child, all its threads.
    double cpuSeconds = 0;
    long maxRssKiB = 0;
    int status = -1;
};

Measure runChild(const std::vector<std::string>& arguments, const QString& output)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    // What is still buffered would otherwise be written again by the child.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const QByteArray out = QFile::encodeName(output);
        if (!freopen(out.constData(), "w", stdout)) {
            _exit(126);
        }
        setenv("LC_ALL", "C", 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Measure measure;
    struct rusage usage = {};
    int status = 0;
    wait4(pid, &status, 0, &usage);
    measure.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measure.maxRssKiB = usage.ru_maxrss;
    measure.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    measure.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A child of ours says its own peak; prefer it.
    QFile report(output);
    if (report.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : report.readAll().split('\n')) {
            if (line.startsWith("peak-kib ")) {
                measure.maxRssKiB = line.mid(9).toLong();
            }
        }
    }
    return measure;
}

/// This process's own peak resident memory (VmHWM): unlike the rusage of a child, it cannot
/// include pages of the parent that the child shared before it started its program.
long ownPeakKiB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

QCoro::Task<std::optional<olvane::Result<olvane::CollectedBundle>>>
collectOnce(olvane::BundleCollector collector, olvane::AppRecipe recipe)
{
    auto result = co_await collector.collect(std::move(recipe), {}, true, std::nullopt);
    co_return result;
}

/// The child: collects one file into a bundle in `temp` and removes it again.
int collectMode(const QString& file, const QString& temp)
{
    using namespace olvane;
    RedactionContext context;
    context.usernames = {u"jdoe"_s};
    context.hostnames = {u"jdoe-macbook"_s, u"jdoe-macbook.local"_s};
    context.fullNames = {u"Jane Doe"_s};
    BundleCollector collector;
    collector.redactor = Redactor(context);
    collector.temporaryDirectory = temp;
    collector.now = [] { return QDateTime::currentDateTimeUtc(); };
    collector.resolveLocalFiles = [file](const AppRecipe&, const QString&, const QDateTime&) {
        ResolvedRecipeFile resolved;
        resolved.sourceId = u"app_logs"_s;
        resolved.url = file;
        return QList<ResolvedRecipeFile>{resolved};
    };
    AppRecipe recipe;
    recipe.id = u"example.app"_s;
    recipe.title = u"Example App"_s;
    recipe.windowHours = 72;
    recipe.maxBundleBytes = 1LL << 40;
    AppRecipe::Platform mac;
    mac.files = {{u"app_logs"_s, AppRecipe::Root::userLogs, u"x"_s, u"*"_s, 1, 1LL << 40}};
    recipe.mac = mac;
    const auto result = QCoro::waitFor(collectOnce(collector, recipe));
    if (!result || !result->ok()) {
        std::fprintf(stderr, "collection failed\n");
        return 1;
    }
    const CollectedBundle& bundle = result->value();
    std::int64_t redactions = 0;
    for (const std::int64_t count : bundle.manifest.redactions) {
        redactions += count;
    }
    std::printf("%lld bytes stored, %lld zipped, %lld redactions\n",
                static_cast<long long>(bundle.manifest.files.value(0).bytes),
                static_cast<long long>(bundle.zipBytes), static_cast<long long>(redactions));
    bundle.removeWorkDir();
    std::printf("peak-kib %ld\n", ownPeakKiB());
    return 0;
}

/// The child that only starts up: the same libraries and a redactor that has run once.
int idleMode()
{
    olvane::RedactionReport report;
    const QString text = olvane::Redactor().redact(u"jane@example.com"_s, report);
    std::printf("%s\n", qPrintable(text));
    std::printf("peak-kib %ld\n", ownPeakKiB());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::string(argv[1]) == "collect" && argc == 4) {
        QCoreApplication app(argc, argv);
        return collectMode(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc == 3 && std::string(argv[1]) == "write-log") {
        // The realistic log alone, for profiling one collection.
        QFile file(QString::fromLocal8Bit(argv[2]));
        return file.open(QIODevice::WriteOnly) && file.write(realisticLog()) > 0 ? 0 : 1;
    }
    if (argc >= 2 && std::string(argv[1]) == "idle") {
        QCoreApplication app(argc, argv);
        return idleMode();
    }
    QCoreApplication app(argc, argv);
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string sedScript = OLVANE_SOURCE_DIR "/bench/baseline-redact.sed";
    QTemporaryDir dir;
    const QString temp = dir.filePath(u"temp"_s);
    QDir().mkpath(temp);
    const QString devNull = dir.filePath(u"child-output.txt"_s);

    const QString logPath = dir.filePath(u"realistic.log"_s);
    {
        QFile file(logPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(realisticLog()) < kLogBytes) {
            std::fprintf(stderr, "cannot write the log\n");
            return 1;
        }
    }
    const qint64 logBytes = QFile(logPath).size();
    const std::vector<std::string> sed = {"/usr/bin/sed", "-E", "-f", sedScript,
                                          logPath.toStdString()};
    const std::vector<std::string> collect = {self, "collect", logPath.toStdString(),
                                              temp.toStdString()};

    const Measure idle = runChild({self, "idle"}, devNull);
    std::vector<Measure> sedRuns;
    std::vector<Measure> collectRuns;
    for (int round = 0; round < 3; ++round) {
        sedRuns.push_back(runChild(sed, u"/dev/null"_s));
        collectRuns.push_back(runChild(collect, devNull));
    }
    const auto median = [](std::vector<Measure> runs) {
        std::sort(runs.begin(), runs.end(),
                  [](const Measure& a, const Measure& b) { return a.seconds < b.seconds; });
        return runs[runs.size() / 2];
    };
    const Measure sedMedian = median(sedRuns);
    const Measure collectMedian = median(collectRuns);
    std::printf("realistic log: %lld bytes (median of 3 alternating runs, whole processes)\n",
                static_cast<long long>(logBytes));
    std::printf("  %-36s %8.3f s  %8.1f MB/s  CPU %6.3f s  peak RSS %7.1f MiB  exit %d\n",
                "LC_ALL=C sed -E -f baseline-redact.sed", sedMedian.seconds,
                logBytes / sedMedian.seconds / 1e6, sedMedian.cpuSeconds,
                sedMedian.maxRssKiB / 1024.0, sedMedian.status);
    std::printf("  %-36s %8.3f s  %8.1f MB/s  CPU %6.3f s  peak RSS %7.1f MiB  exit %d\n",
                "bundle collection (redact + zip)", collectMedian.seconds,
                logBytes / collectMedian.seconds / 1e6, collectMedian.cpuSeconds,
                collectMedian.maxRssKiB / 1024.0, collectMedian.status);
    std::printf(
        "  collection / sed: wall time %.2f, CPU time %.2f; load average %.1f on %u cores\n",
        collectMedian.seconds / sedMedian.seconds, collectMedian.cpuSeconds / sedMedian.cpuSeconds,
        loadAverage(), std::thread::hardware_concurrency());
    std::printf("  start-up alone: peak RSS %.1f MiB; collection above start-up: %.1f MiB = "
                "%.2f bytes per input byte (whole process: %.2f)\n",
                idle.maxRssKiB / 1024.0, (collectMedian.maxRssKiB - idle.maxRssKiB) / 1024.0,
                (collectMedian.maxRssKiB - idle.maxRssKiB) * 1024.0 / logBytes,
                collectMedian.maxRssKiB * 1024.0 / logBytes);

    std::printf("adversarial texts (%lld bytes each, one collection each):\n",
                static_cast<long long>(kAdversarialBytes));
    double worst = 0;
    for (const auto& [name, text] : adversarialTexts()) {
        const QString path = dir.filePath(u"adversarial.log"_s);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) < 0) {
            return 1;
        }
        file.close();
        const Measure run =
            runChild({self, "collect", path.toStdString(), temp.toStdString()}, devNull);
        const double perByte = (run.seconds - idle.seconds) * 1e6 / text.size();
        worst = std::max(worst, perByte);
        std::printf("  %-34s %7.3f s  %6.3f us/byte (start-up taken off)  peak RSS %6.1f MiB  "
                    "exit %d\n",
                    name, run.seconds, perByte, run.maxRssKiB / 1024.0, run.status);
    }
    std::printf("  slowest: %.3f us/byte; start-up alone: %.3f s\n", worst, idle.seconds);
    return 0;
}
