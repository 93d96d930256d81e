// Collecting one large log into a bundle, whole process, side by side with a sed script that does
// seven of the redaction rules (baseline-redact.sed beside this file), both pinned to one core:
// CPU time (mean and worst) and its ratio to sed's, wall time and peak resident memory, on the
// same generated 1 to 64 MB logs; the start-up alone; the threads of a collection on all cores;
// then the time per byte on adversarial texts. Run without arguments; the program starts itself
// and sed as children ("write-log PATH" writes the 16 MB log alone and "collect PATH TEMP"
// collects one file, for profiling; "startup" measures the start-up part alone). The start-up is
// shown beside a bare QCoreApplication program built the same way, and with the time a tiny
// collection takes inside a process that has started: the collection's own fixed cost.
#include "app/bundles/BundleCollector.h"
#include "bench/SedBaseline.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

using namespace olvane::bench;

constexpr qint64 kLogBytes = 16 * 1024 * 1024;
constexpr qint64 kAdversarialBytes = 2 * 1024 * 1024;
constexpr int kStartupRounds = 15;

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

QCoro::Task<std::optional<olvane::Result<olvane::CollectedBundle>>>
collectOnce(olvane::BundleCollector collector, olvane::AppRecipe recipe)
{
    auto result = co_await collector.collect(std::move(recipe), {}, true, std::nullopt);
    co_return result;
}

/// Samples this process's thread count while a collection runs: the most seen.
class ThreadWatch
{
public:
    explicit ThreadWatch(bool on)
    {
        if (on) {
            m_thread = std::thread([this] {
                while (!m_stop.load()) {
                    m_most = std::max(m_most.load(), procStatus("Threads") - 1);
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
            });
        }
    }
    long stop()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_most;
    }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_most{0};
};

/// This process's CPU time, all its threads, in seconds.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

/// The child: collects one file into a bundle in `temp` and removes it again, and says how long
/// that took inside the process (the redactor's making included), past its start-up.
int collectMode(const QString& file, const QString& temp, bool watchThreads)
{
    using namespace olvane;
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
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
    ThreadWatch watch(watchThreads);
    const auto result = QCoro::waitFor(collectOnce(collector, recipe));
    const long threads = watch.stop();
    if (!result || !result->ok()) {
        std::fprintf(stderr, "collection failed\n");
        return 1;
    }
    const double collectCpu = processCpuSeconds() - cpuStart;
    const double collectWall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const CollectedBundle& bundle = result->value();
    std::int64_t redactions = 0;
    for (const std::int64_t count : bundle.manifest.redactions) {
        redactions += count;
    }
    // The stored file's digest, so that two builds can be shown to redact alike.
    std::printf("%lld bytes stored (sha256 %s), %lld zipped, %lld redactions\n",
                static_cast<long long>(bundle.manifest.files.value(0).bytes),
                qPrintable(bundle.manifest.files.value(0).sha256),
                static_cast<long long>(bundle.zipBytes), static_cast<long long>(redactions));
    bundle.removeWorkDir();
    std::printf("peak-kib %ld\n", procStatus("VmHWM"));
    std::printf("threads %ld\n", threads);
    std::printf("collect-cpu %.6f\ncollect-wall %.6f\n", collectCpu, collectWall);
    return 0;
}

/// The child that only starts up: the same libraries and a redactor that has run once.
int idleMode()
{
    olvane::RedactionReport report;
    const QString text = olvane::Redactor().redact(u"jane@example.com"_s, report);
    std::printf("%s\n", qPrintable(text));
    std::printf("peak-kib %ld\n", procStatus("VmHWM"));
    return 0;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 &&
        (std::string(argv[1]) == "collect" || std::string(argv[1]) == "collect-threads")) {
        QCoreApplication app(argc, argv);
        return collectMode(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                           std::string(argv[1]) == "collect-threads");
    }
    if (argc == 3 && std::string(argv[1]) == "write-log") {
        // The realistic log alone, for profiling one collection.
        return writeFile(QString::fromLocal8Bit(argv[2]), realisticLog(kLogBytes)) ? 0 : 1;
    }
    const bool startupOnly = argc == 2 && std::string(argv[1]) == "startup";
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
    const QString childOutput = dir.filePath(u"child-output.txt"_s);
    const QString logPath = dir.filePath(u"realistic.log"_s);
    const int core = benchCore();
    std::printf("bundle collection against LC_ALL=C sed -E -f baseline-redact.sed, both pinned to "
                "core %d, alternating runs; %s\n",
                core, machineLoad().c_str());

    // The start-up alone, the bare peer and a tiny collection, alternating so that the load
    // falls on each alike.
    const QString tinyPath = dir.filePath(u"tiny.log"_s);
    if (!writeFile(tinyPath, realisticLog(4096))) {
        std::fprintf(stderr, "cannot write the log\n");
        return 1;
    }
    std::vector<Measure> idleRuns;
    std::vector<Measure> bareRuns;
    std::vector<Measure> tinyRuns;
    for (int round = 0; round < kStartupRounds; ++round) {
        idleRuns.push_back(runChild({self, "idle"}, childOutput, core));
        bareRuns.push_back(runChild({OLVANE_BARE_CORE_PROGRAM}, u"/dev/null"_s, core));
        tinyRuns.push_back(runChild({self, "collect", tinyPath.toStdString(), temp.toStdString()},
                                    childOutput, core));
        if (tinyRuns.back().status != 0) {
            std::fprintf(stderr, "collection failed\n");
            return 1;
        }
    }
    const Spread idleCpu = spreadOf(idleRuns, cpuOf);
    const Spread idleWall = spreadOf(idleRuns, wallOf);
    const Spread bareCpu = spreadOf(bareRuns, cpuOf);
    const Spread bareWall = spreadOf(bareRuns, wallOf);
    const auto inside = [](const char* name) {
        return [name](const Measure& m) { return m.reported(name); };
    };
    const Spread tinyCpu = spreadOf(tinyRuns, inside("collect-cpu"));
    const Spread tinyWall = spreadOf(tinyRuns, inside("collect-wall"));
    std::printf("  start-up alone (%d runs): CPU %.1f ms (median %.1f, worst %.1f), wall %.1f ms "
                "(median %.1f, worst %.1f), peak RSS %.1f MiB\n",
                kStartupRounds, idleCpu.mean * 1e3, idleCpu.median * 1e3, idleCpu.worst * 1e3,
                idleWall.mean * 1e3, idleWall.median * 1e3, idleWall.worst * 1e3,
                idleRuns.front().maxRssKiB / 1024.0);
    std::printf("  bare QCoreApplication: CPU %.1f ms (median %.1f, worst %.1f), wall %.1f ms "
                "(median %.1f, worst %.1f); start-up above it: CPU %+.1f ms median (%.2fx)\n",
                bareCpu.mean * 1e3, bareCpu.median * 1e3, bareCpu.worst * 1e3, bareWall.mean * 1e3,
                bareWall.median * 1e3, bareWall.worst * 1e3,
                (idleCpu.median - bareCpu.median) * 1e3, idleCpu.median / bareCpu.median);
    std::printf("  a 4 KiB collection inside a started process: CPU %.2f ms (median %.2f, worst "
                "%.2f), wall %.2f ms (median %.2f, worst %.2f); whole process CPU %.1f ms "
                "(worst %.1f)\n",
                tinyCpu.mean * 1e3, tinyCpu.median * 1e3, tinyCpu.worst * 1e3, tinyWall.mean * 1e3,
                tinyWall.median * 1e3, tinyWall.worst * 1e3, spreadOf(tinyRuns, cpuOf).mean * 1e3,
                spreadOf(tinyRuns, cpuOf).worst * 1e3);
    if (startupOnly) {
        std::printf("  %s\n", machineLoad().c_str());
        return 0;
    }

    std::printf("  %6s  %-22s  %-22s  %-17s  %-12s  %s\n", "log", "sed CPU s (worst)",
                "collection CPU s (wst)", "CPU ratio (worst)", "wall ratio",
                "collection above "
                "start-up: CPU ns/B, peak B/B");
    for (const qint64 megabytes : {1, 4, 16, 64}) {
        const qint64 bytes = megabytes * 1024 * 1024;
        if (!writeFile(logPath, realisticLog(bytes))) {
            std::fprintf(stderr, "cannot write the log\n");
            return 1;
        }
        const std::vector<std::string> sed = {"/usr/bin/sed", "-E", "-f", sedScript,
                                              logPath.toStdString()};
        const std::vector<std::string> collect = {self, "collect", logPath.toStdString(),
                                                  temp.toStdString()};
        std::vector<Measure> sedRuns;
        std::vector<Measure> collectRuns;
        double worstRatio = 0;
        const int rounds = megabytes >= 64 ? 3 : 5;
        for (int round = 0; round < rounds; ++round) {
            sedRuns.push_back(runChild(sed, u"/dev/null"_s, core));
            collectRuns.push_back(runChild(collect, childOutput, core));
            worstRatio =
                std::max(worstRatio, collectRuns.back().cpuSeconds / sedRuns.back().cpuSeconds);
        }
        const Spread sedCpu = spreadOf(sedRuns, cpuOf);
        const Spread collectCpu = spreadOf(collectRuns, cpuOf);
        const double wallRatio =
            spreadOf(collectRuns, wallOf).mean / spreadOf(sedRuns, wallOf).mean;
        const double peakAbove =
            (spreadOf(collectRuns, [](const Measure& m) { return double(m.maxRssKiB); }).worst -
             double(idleRuns.front().maxRssKiB)) *
            1024.0 / double(bytes);
        std::printf("  %3lld MB  %7.3f (%7.3f)      %7.3f (%7.3f)      %5.2f (%5.2f)      %5.2f  "
                    "      %6.1f ns/B, %5.2f B/B\n",
                    static_cast<long long>(megabytes), sedCpu.mean, sedCpu.worst, collectCpu.mean,
                    collectCpu.worst, collectCpu.mean / sedCpu.mean, worstRatio, wallRatio,
                    (collectCpu.mean - idleCpu.median) * 1e9 / double(bytes), peakAbove);
        if (collectRuns.back().status != 0) {
            std::fprintf(stderr, "collection failed\n");
            return 1;
        }
        if (megabytes == 16) {
            // Unpinned, with the thread count watched: the pool must stay within the cores.
            std::vector<Measure> free;
            for (int round = 0; round < 3; ++round) {
                free.push_back(
                    runChild({self, "collect-threads", logPath.toStdString(), temp.toStdString()},
                             childOutput));
            }
            std::printf("         on all cores: wall %.3f s (worst %.3f), CPU %.3f s, most "
                        "threads at once %.0f\n",
                        spreadOf(free, wallOf).mean, spreadOf(free, wallOf).worst,
                        spreadOf(free, cpuOf).mean, spreadOf(free, [](const Measure& m) {
                                                        return m.reported("threads");
                                                    }).worst);
        }
    }

    std::printf("adversarial texts (%lld bytes each, one pinned collection each):\n",
                static_cast<long long>(kAdversarialBytes));
    double worst = 0;
    for (const auto& [name, text] : adversarialTexts()) {
        const QString path = dir.filePath(u"adversarial.log"_s);
        if (!writeFile(path, text)) {
            return 1;
        }
        const Measure run =
            runChild({self, "collect", path.toStdString(), temp.toStdString()}, childOutput, core);
        const double perByte = (run.cpuSeconds - idleCpu.median) * 1e6 / double(text.size());
        worst = std::max(worst, perByte);
        std::printf("  %-34s %7.3f s CPU  %6.3f us/byte (start-up taken off)  peak RSS %6.1f MiB  "
                    "exit %d\n",
                    name, run.cpuSeconds, perByte, run.maxRssKiB / 1024.0, run.status);
    }
    std::printf("  slowest: %.3f us/byte; %s\n", worst, machineLoad().c_str());
    return 0;
}
