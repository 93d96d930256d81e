// What the whole-process redaction benchmarks share: the realistic log, children started and
// measured side by side with the sed baseline (pinned to one core when asked), and the machine's
// load.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace olvane::bench {

/// A log as applications write it: time stamps, levels, processes, paths, addresses, mail,
/// tokens, digests, key-value settings and plain messages, in a fixed pseudo-random mix.
inline QByteArray realisticLog(qint64 bytes)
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
    log.reserve(bytes + 1024);
    while (log.size() < bytes) {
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

struct Measure
{
    double seconds = 0;
    /// User and system time of the child, all its threads.
    double cpuSeconds = 0;
    long maxRssKiB = 0;
    int status = -1;
    /// What the child printed.
    QByteArray output;

    /// A "name value" line the child printed, or `otherwise`.
    double reported(const QByteArray& name, double otherwise = -1) const
    {
        for (const QByteArray& line : output.split('\n')) {
            if (line.startsWith(name + ' ')) {
                return line.mid(name.size() + 1).toDouble();
            }
        }
        return otherwise;
    }
};

/// One core this process may run on (the last allowed one), for children to share.
inline int benchCore()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return -1;
    }
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (CPU_ISSET(cpu, &set)) {
            return cpu;
        }
    }
    return -1;
}

/// Runs a child to its end with its standard output in `output`, on `core` alone when it is not
/// -1, and measures it from outside.
inline Measure runChild(const std::vector<std::string>& arguments, const QString& output,
                        int core = -1)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // What is still buffered would otherwise be written again by the child.
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (core >= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(core, &set);
            sched_setaffinity(0, sizeof set, &set);
        }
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
    QFile printed(output);
    if (output != QStringLiteral("/dev/null") && printed.open(QIODevice::ReadOnly)) {
        measure.output = printed.readAll();
        // A child of ours says its own peak; prefer it to the rusage, which can include pages
        // of the parent shared before the child started its program.
        measure.maxRssKiB = long(measure.reported("peak-kib", double(measure.maxRssKiB)));
    }
    return measure;
}

/// A value from /proc/self/status in KiB ("VmHWM", "VmRSS"), or a count ("Threads").
inline long procStatus(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

/// The 1, 5 and 15 minute load averages and the cores, as /proc/loadavg and the kernel say.
inline std::string machineLoad()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    QByteArray load = "?";
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = file.readAll().split(' ');
        load = fields.mid(0, 3).join(' ');
    }
    return "load " + load.toStdString() + " on " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) +
           " cores";
}

struct Spread
{
    double mean = 0;
    double worst = 0;
    /// The middle run: what a start-up costs without the odd slow one a loaded machine makes.
    double median = 0;
};

template <typename F>
Spread spreadOf(const std::vector<Measure>& runs, F value)
{
    Spread spread;
    std::vector<double> values;
    for (const Measure& run : runs) {
        spread.mean += value(run) / double(runs.size());
        spread.worst = std::max(spread.worst, value(run));
        values.push_back(value(run));
    }
    std::sort(values.begin(), values.end());
    spread.median = values.empty() ? 0 : values[values.size() / 2];
    return spread;
}

inline double cpuOf(const Measure& m)
{
    return m.cpuSeconds;
}

inline double wallOf(const Measure& m)
{
    return m.seconds;
}

} // namespace olvane::bench
