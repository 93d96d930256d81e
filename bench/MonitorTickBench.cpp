// The device monitor's metrics pass, 100 ticks against this computer's readers with firewall
// tools that take 150 ms each: the main thread's own processor time per tick (the pass's work on
// it, not the waits), median and worst, beside the machine's load. Not a Google Benchmark: one
// timed series, printed.
#include "app/monitor/SystemMonitor.h"
#include "os/state/LiveStateReaders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

/// A clock that moves a minute and more between ticks, so the kept firewall and encryption
/// answers age out and every tick runs the slow tools again.
class SteppedClock final : public olvane::Clock
{
public:
    olvane::Duration monotonicNow() const override { return m_now; }
    olvane::Duration continuousNow() const override { return m_now; }
    QDateTime wallNow() const override { return QDateTime::currentDateTimeUtc(); }
    QCoro::Task<bool> sleep(olvane::Duration duration, olvane::CancellationToken token,
                            olvane::ClockKind kind) override
    {
        return olvane::Clock::system().sleep(duration, token, kind);
    }
    void step() { m_now += std::chrono::seconds(61); }

private:
    olvane::Duration m_now{std::chrono::hours(1)};
};

double threadMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1.0e6;
}

/// The first three fields of /proc/loadavg, as the figures are only comparable on a like load.
std::string machineLoad()
{
    QFile file(u"/proc/loadavg"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        return "unknown";
    }
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    return fields.mid(0, 3).join(' ').toStdString();
}

QCoro::Task<bool> pass(olvane::SystemMonitor* monitor)
{
    co_await monitor->updateMetrics();
    co_return true;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace olvane;
    QCoreApplication app(argc, argv);
    QTemporaryDir tools;
    const QString slow = tools.filePath(u"slow-firewall-tool"_s);
    QFile script(slow);
    if (!script.open(QIODevice::WriteOnly)) {
        return 1;
    }
    script.write("#!/bin/sh\nsleep 0.15\necho 'Status: active'\n");
    script.close();
    ::chmod(QFile::encodeName(slow).constData(), 0755);

    SteppedClock clock;
    LiveStateReaders::Sources sources = LiveStateReaders::Sources::live();
    sources.clock = &clock;
    sources.tools.ufw = tools.filePath(u"absent"_s);
    sources.tools.firewallCmd = slow;
    sources.tools.nft = slow;
    SystemMonitor::Setup setup;
    setup.readers = std::make_shared<LiveStateReaders>(sources);
    setup.autoStart = false;
    setup.hostName = [] { return u"bench"_s; };
    SystemMonitor monitor(setup);

    // One pass first, untimed: it starts the threads and reads the settings that every later pass
    // finds ready, as in the running app.
    clock.step();
    QCoro::waitFor(pass(&monitor));

    // Then every tick runs the slow tools (their answers aged out), then the live rhythm, where
    // the kept answers spare the tools for a minute.
    bool withinTarget = true;
    for (const bool stepping : {true, false}) {
        std::vector<double> perTick;
        double wall = 0;
        for (int tick = 0; tick < 100; ++tick) {
            if (stepping) {
                clock.step();
            }
            const auto started = std::chrono::steady_clock::now();
            const double before = threadMilliseconds();
            QCoro::waitFor(pass(&monitor));
            perTick.push_back(threadMilliseconds() - before);
            wall += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                              started)
                        .count();
        }
        std::sort(perTick.begin(), perTick.end());
        std::printf("metrics pass, 100 ticks, %s: main-thread CPU per tick median %.3f ms, "
                    "worst %.3f ms (whole pass %.1f ms on average); load average %s\n",
                    stepping ? "two 150 ms firewall tools run every tick"
                             : "the firewall answer kept (the live rhythm)",
                    perTick[perTick.size() / 2], perTick.back(), wall / 100.0,
                    machineLoad().c_str());
        withinTarget = withinTarget && perTick.back() < 2.0;
    }
    return withinTarget ? 0 : 2;
}
