// The device monitor on virtual time: identity, the metrics pass, the speed test, enrolment
// polling and the report cycle, against the loopback platform, the real socket server as the
// agent, stand-in tools and programmable state readers.
#include "app/monitor/SystemMonitor.h"

#include "app/agentlink/AgentManager.h"
#include "os/state/LiveStateReaders.h"
#include "tests/app/signin/EnrollmentTesting.h"
#include "tests/support/FakeStateReaders.h"
#include "tests/support/FakeTokenSource.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestAgent.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

using test::EnrollmentHarness;
using test::FakeReply;
using test::finish;
using test::runEventsUntil;
using test::settleEvents;
using Status = SystemMonitor::ReportStatus;

// The id dev-1 in this path is the one approve() stores and the registration replies return. A
// check-in made under another id would neither get the scripted replies nor be counted by the
// tests.
const QString kCheckIn = u"/registered-devices/dev-1/check-in"_s;

/// Every part a monitor talks to; the monitor is made by `make`.
struct Monitored
{
    // Declared first so that it is destroyed last: the monitor's setup points into it for the
    // clock, and the enrolment service is made from it.
    EnrollmentHarness h;
    std::shared_ptr<test::FakeStateReaders> readers = std::make_shared<test::FakeStateReaders>();
    std::shared_ptr<test::FakeTokenSource> tokens = std::make_shared<test::FakeTokenSource>();
    EnrollmentNotice notice;
    std::unique_ptr<SystemMonitor> monitor;

    // The monitor goes before the state thread is settled, so it can start no more reads while the
    // last ones run out. Both steps happen while the readers, the notice and the clock still
    // exist, because members are destroyed after this body.
    ~Monitored()
    {
        monitor.reset();
        test::settleStateThread();
    }

    // Returns the settings by value so that a test can swap readers, clock or tools before it
    // builds a monitor of its own. The result points at this object's clock and notice, so a
    // monitor made from it must be destroyed before the Monitored is.
    SystemMonitor::Setup setup(bool withService = true)
    {
        SystemMonitor::Setup s;
        s.readers = readers;
        s.clock = &h.clock;
        // Without a service the monitor has no enrolment to report under: loading then leaves
        // reporting off with "Configuration not found".
        s.olvaneAuth = withService ? h.service() : nullptr;
        s.hostName = [] { return u"studio-7"_s; };
        s.username = u"ann"_s;
        // Fixed so that the request body and the "(8 cores)" log line do not depend on the machine
        // that runs the tests.
        s.cpuCores = 8;
        s.notice = &notice;
        // With no automatic start, a test decides when identity is loaded and when the timers
        // begin, and can store an enrolment state before either.
        s.autoStart = false;
        // Nothing is written at this path by default, so a networkQuality installed on the test
        // machine is not picked up. The speed test cases put their own script elsewhere in the
        // directory.
        s.tools.networkQuality = h.dir.file(u"absent-networkQuality"_s);
        return s;
    }
    SystemMonitor& make(bool withService = true)
    {
        monitor = std::make_unique<SystemMonitor>(setup(withService));
        return *monitor;
    }
    /// Holds a credential and a device id, as an approved computer does.
    void approve()
    {
        h.store(u"olvane_device_token"_s, "olvdev_token1");
        h.store(u"device_id"_s, "dev-1");
        h.store(u"enrollment_status"_s, "approved");
    }
    /// Runs `task` to its end on the real event loop (it does not wait on the clock).
    static void run(QCoro::Task<> task) { EXPECT_TRUE(finish(std::move(task), 10s).has_value()); }
    /// Lets posted work run; requests still out are awaited by the tests' own conditions.
    static void settle() { settleEvents(300ms); }
    // Some tests call this and drop the result, so that the next call holds just the lines logged
    // by the step they check.
    QStringList lines() { return h.takeLines(); }
};

// Writes an executable shell script, replacing one already at the path. The file is closed before
// anyone runs it, since Linux refuses to execute a file that is still open for writing. A failed
// ASSERT_TRUE returns from this helper alone, and the calling test carries on.
void writeTool(const QString& path, const QByteArray& body)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0755);
}

TEST(SystemMonitorTest, IdentityLoadsOnceAndDecidesWhetherReportsRun)
{
    // Identity must load in the same way with and without the service; the two rounds differ in
    // whether reporting is enabled and in the status and message that follow from it.
    for (const bool withService : {true, false}) {
        SCOPED_TRACE(withService ? "with the enrolment service" : "without it");
        Monitored m;
        m.readers->set([](auto& v) {
            v.serialNumber = u"PF2ABCDE"_s;
            v.modelIdentifier = u"20XW0055GE"_s;
            v.osVersion = u"Debian GNU/Linux 12"_s;
            // 1.25 days is one day and 0.25 x 24 = 6 hours, hence "1 day, 6h" below.
            v.uptimeDays = 1.25;
            v.wanIPAddress = u"203.0.113.7"_s;
            v.firewall = true;
        });
        SystemMonitor& monitor = m.make(withService);
        EXPECT_EQ(monitor.reportStatus(), Status::inactive);
        // Until loadDeviceInfo() has run, the serial number reads as this placeholder and not as
        // an empty string.
        EXPECT_EQ(monitor.serialNumber(), u"Unknown"_s);
        m.run(monitor.loadDeviceInfo());
        m.settle();
        EXPECT_EQ(monitor.serialNumber(), u"PF2ABCDE"_s);
        EXPECT_EQ(monitor.modelIdentifier(), u"20XW0055GE"_s);
        EXPECT_EQ(monitor.osVersion(), u"Debian GNU/Linux 12"_s);
        EXPECT_EQ(monitor.uptimeFormatted(), u"1 day, 6h"_s);
        EXPECT_EQ(monitor.wanIPAddress(), std::optional<QString>(u"203.0.113.7"_s));
        EXPECT_EQ(monitor.firewallEnabled(), std::optional(true));
        EXPECT_EQ(monitor.isReportingEnabled(), withService);
        EXPECT_EQ(monitor.reportStatus(), withService ? Status::sending : Status::inactive);
        EXPECT_EQ(monitor.reportErrorMessage(), withService ? u"Waiting for initial connection..."_s
                                                            : u"Configuration not found"_s);
        // Counted after the settle, so a second lookup posted by the load itself would show here
        // as well.
        EXPECT_EQ(m.readers->wanLookups, 1);
    }
}

// Processor use and throughput are differences between two readings, so the first pass can give
// neither. The clock is virtual, so the time between passes is exactly 2 s and the rates can be
// compared without tolerance for delays.
TEST(SystemMonitorTest, CpuAndThroughputComeFromTwoPasses)
{
    Monitored m;
    SystemMonitor& monitor = m.make();
    // The first reading sits just below the 32-bit wrap; the second lies past it.
    const std::uint32_t nearWrap = 0xFFFFFF00u;
    m.readers->set([&](auto& v) {
        // Each entry is one core, with user, system and idle ticks in the first three places. The
        // user count of core 0 is 256 ticks short of 2^32, so the 512 ticks added later leave it
        // at 256.
        v.cpuTicks = QList<CPUTicks>{{nearWrap, 100, 1000, 0}, {10, 10, 10, 0}};
        v.primaryInterface = u"eth0"_s;
        v.byteCounters = InterfaceByteCounters{1000, 500};
        v.memory = UsedAndTotal{4.0 * 1073741824, 16.0 * 1073741824};
        // 260 GiB free, of which 60 are kept for root: 240 in use, 200 left to write.
        v.startupVolume =
            VolumeCapacity{500LL * 1073741824, 200LL * 1073741824, 260LL * 1073741824};
    });
    m.run(monitor.updateMetrics());
    // With no earlier ticks to subtract, processor use is absent and not 0, while the speeds start
    // at 0. Memory and disk need one reading and are there at once.
    EXPECT_EQ(monitor.cpuUsage(), std::nullopt);
    EXPECT_EQ(monitor.downloadSpeedBytesPerSec(), 0);
    EXPECT_EQ(monitor.memoryTotal(), u"16 GB"_s);
    EXPECT_EQ(monitor.memoryUsed(), u"4 GB"_s);
    EXPECT_EQ(monitor.memoryAvailable(), u"12 GB"_s);
    // Used space is 500 - 260 = 240 GB, taken from the free blocks. Subtracting the 200 GB that
    // can be written would give 300 and count the space kept for root as used.
    EXPECT_EQ(monitor.diskUsed(), u"240 GB"_s);
    EXPECT_EQ(monitor.diskAvailable(), u"200 GB"_s);
    EXPECT_DOUBLE_EQ(monitor.diskUsedBytes(), 240.0 * 1073741824);
    // The byte counters are read for the primary interface alone, so its name has to be known
    // before they are asked for.
    EXPECT_EQ(m.readers->countersAskedFor(), QStringList{u"eth0"_s});

    m.h.clock.advance(2s);
    // Values not set here, such as the primary interface and the memory, stay as the first call
    // left them.
    m.readers->set([&](auto& v) {
        // 0x100 + 0x100 user ticks across the wrap, 100 system, 300 idle on core 0; core 1 idle.
        v.cpuTicks = QList<CPUTicks>{{nearWrap + 0x200u, 200, 1300, 0}, {10, 10, 110, 0}};
        // Over 2 s this gives (5000 - 1000) / 2 = 2000 bytes per second down and (1500 - 500) / 2
        // = 500 up.
        v.byteCounters = InterfaceByteCounters{5000, 1500};
    });
    m.run(monitor.updateMetrics());
    ASSERT_TRUE(monitor.cpuUsage().has_value());
    // Ticks are added up over the cores before dividing: 612 busy of 1012 in total, about 60.5 %.
    // The 512 is the difference taken modulo 2^32; a plain signed subtraction across the wrap
    // would come out hugely negative.
    EXPECT_NEAR(*monitor.cpuUsage(), 100.0 * (512 + 100) / (512 + 100 + 300 + 100), 1e-9);
    EXPECT_DOUBLE_EQ(monitor.downloadSpeedBytesPerSec(), 2000);
    EXPECT_DOUBLE_EQ(monitor.uploadSpeedBytesPerSec(), 500);

    // Counters that went back (the interface came up again) keep the rates and start anew;
    // a reading that fails clears both.
    m.h.clock.advance(2s);
    // 10 is below the previous 5000 and 1500, so no rate can be computed. The pass keeps 2000 and
    // 500 on show and takes 10 as the base for the next difference.
    m.readers->set([&](auto& v) { v.byteCounters = InterfaceByteCounters{10, 10}; });
    m.run(monitor.updateMetrics());
    EXPECT_DOUBLE_EQ(monitor.downloadSpeedBytesPerSec(), 2000);
    m.h.clock.advance(2s);
    // 4000 bytes in 2 s give 2000 again, the same figure as the one kept before. It is the upload,
    // falling from 500 to 0, that shows new rates were computed from the base of 10.
    m.readers->set([&](auto& v) { v.byteCounters = InterfaceByteCounters{4010, 10}; });
    m.run(monitor.updateMetrics());
    EXPECT_DOUBLE_EQ(monitor.downloadSpeedBytesPerSec(), 2000);
    EXPECT_DOUBLE_EQ(monitor.uploadSpeedBytesPerSec(), 0);
    // A missing reading differs from a counter that went back: the speeds drop to 0 and processor
    // use becomes absent, so no stale figure stays on show.
    m.readers->set([&](auto& v) {
        v.byteCounters.reset();
        v.cpuTicks.reset();
    });
    m.run(monitor.updateMetrics());
    EXPECT_EQ(monitor.downloadSpeedBytesPerSec(), 0);
    EXPECT_EQ(monitor.cpuUsage(), std::nullopt);
}

// The primary interface decides the kind when it is known; a joined Wi-Fi decides it when no route
// is known. The network name is shown whenever Wi-Fi is joined, but signal and rate appear only
// while Wi-Fi is the connection in use.
TEST(SystemMonitorTest, ConnectionKindFromTheWiFiAndThePrimaryInterface)
{
    // The primary interface and the Wi-Fi reading are the inputs; the remaining optional values
    // are what the monitor must show, where nullopt means that no value is shown.
    struct Case
    {
        const char* name;
        std::optional<QString> primary;
        std::optional<WiFiReading> wifi;
        QString kind;
        std::optional<QString> ssid;
        std::optional<int> rssi;
        std::optional<double> rate;
    };
    WiFiReading joined;
    joined.interfaceName = u"wlan0"_s;
    joined.powerOn = true;
    joined.ssid = u"Office"_s;
    joined.rssi = -58;
    joined.transmitRateMbps = 866.7;
    WiFiReading zeroRate = joined;
    zeroRate.transmitRateMbps = 0;
    // The radio is still on and the interface, signal and rate are still set, so the missing
    // network name is what marks Wi-Fi as not joined.
    WiFiReading notJoined = joined;
    notJoined.ssid.reset();
    const Case cases[] = {
        {"on Wi-Fi", u"wlan0"_s, joined, u"Wi-Fi"_s, u"Office"_s, -58, 866.7},
        {"cable preferred while Wi-Fi is joined", u"eth0"_s, joined, u"Ethernet"_s, u"Office"_s,
         std::nullopt, std::nullopt},
        {"Wi-Fi joined, no route known", std::nullopt, joined, u"Wi-Fi"_s, u"Office"_s, -58, 866.7},
        {"a rate of 0 is no rate", u"wlan0"_s, zeroRate, u"Wi-Fi"_s, u"Office"_s, -58,
         std::nullopt},
        {"cable only", u"eth0"_s, notJoined, u"Ethernet"_s, std::nullopt, std::nullopt,
         std::nullopt},
        {"nothing", std::nullopt, std::nullopt, u"Not Connected"_s, std::nullopt, std::nullopt,
         std::nullopt},
        {"an empty primary", u""_s, std::nullopt, u"Not Connected"_s, std::nullopt, std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh monitor for each case keeps values from the previous case from hiding a field
        // that the pass failed to clear.
        Monitored m;
        SystemMonitor& monitor = m.make();
        m.readers->set([&](auto& v) {
            v.primaryInterface = c.primary;
            v.wifi = c.wifi;
        });
        m.run(monitor.updateMetrics());
        EXPECT_EQ(monitor.connectionType(), c.kind);
        EXPECT_EQ(monitor.wifiSSID(), c.ssid);
        EXPECT_EQ(monitor.wifiRSSI(), c.rssi);
        EXPECT_EQ(monitor.wifiTransmitRateMbps(), c.rate);
    }
}

TEST(SystemMonitorTest, APassReadsKernelFilesOnTheMainThreadAndOnlyWiFiOffIt)
{
    // A hop to the pool and back wakes two more threads on every 2-second tick, for reads that
    // never block; only the Wi-Fi reading waits on NetworkManager.
    WiFiReading joined;
    joined.interfaceName = u"wlan0"_s;
    joined.ssid = u"Office"_s;
    struct Case
    {
        const char* name;
        bool wifiInterface;
        // The names of the readers expected to run away from the main thread; an empty list means
        // that the pass made no hop at all.
        QStringList offMainThread;
        std::optional<QString> ssid;
    };
    const Case cases[] = {
        {"no Wi-Fi interface: nothing but the main thread", false, {}, std::nullopt},
        {"a Wi-Fi interface: its reading alone", true, {u"readWiFi"_s}, u"Office"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Monitored m;
        SystemMonitor& monitor = m.make();
        m.readers->set([&](auto& v) {
            v.wifiInterface = c.wifiInterface;
            // The Wi-Fi reading is available in both cases. Without a Wi-Fi interface the expected
            // network name is still absent, which shows that the pass never asked for the reading.
            v.wifi = joined;
            v.primaryInterface = u"wlan0"_s;
            v.byteCounters = InterfaceByteCounters{1000, 500};
            v.memory = UsedAndTotal{4.0 * 1073741824, 16.0 * 1073741824};
            v.uptimeDays = 2.5;
        });
        m.run(monitor.updateMetrics());
        EXPECT_EQ(m.readers->readOffMainThread(), c.offMainThread);
        // These facts come from reads the pass makes on the main thread, so finding them set shows
        // that avoiding the hop did not mean skipping the reads.
        EXPECT_EQ(monitor.memoryTotal(), u"16 GB"_s);
        EXPECT_EQ(monitor.uptimeDays(), 2.5);
        EXPECT_EQ(m.readers->countersAskedFor(), QStringList{u"wlan0"_s});
        EXPECT_EQ(monitor.wifiSSID(), c.ssid);
    }
}

/// Awaited by the fake's tool-backed readers: holds them until the test lets them go.
struct Gate
{
    // Starts closed, so a pass that reaches a tool-backed reader stays there until the test sets
    // this to true.
    bool open = false;
    // Static with a pointer parameter, so the coroutine's own frame holds what it needs and it
    // does not rely on the captures of the lambda that called it. The Gate itself must outlive the
    // wait. Sleeping in steps of 5 ms gives the event loop back between looks at the flag.
    static QCoro::Task<> wait(Gate* gate)
    {
        while (!gate->open) {
            co_await QCoro::sleepFor(5ms);
        }
    }
};

TEST(SystemMonitorTest, PassesNeverOverlapWhileAToolHangs)
{
    Monitored m;
    SystemMonitor& monitor = m.make();
    Gate gate;
    m.readers->toolGate = [&gate] { return Gate::wait(&gate); };
    // Started without being waited for: the pass cannot end before the gate opens, so a finish()
    // here would run into its time limit.
    auto first = test::start(monitor.updateMetrics());
    // Waiting for the first tool read makes sure that the pass is held at the gate before the
    // baseline of plain reads is taken.
    ASSERT_TRUE(runEventsUntil([&] { return m.readers->toolReads >= 1; }));
    const int plainAfterFirst = m.readers->plainReads;
    // Three more ticks while the first pass waits for its tool: each is skipped.
    for (int tick = 0; tick < 3; ++tick) {
        // A skipped pass completes at once. If it queued behind the first one instead, it would
        // wait for the closed gate and run past the 2 s.
        EXPECT_TRUE(finish(monitor.updateMetrics(), 2s).has_value());
    }
    EXPECT_EQ(m.readers->plainReads, plainAfterFirst);
    // The first pass has to end before the monitor accepts another; the pass after it then reads
    // again, which shows that the guard is released.
    gate.open = true;
    EXPECT_TRUE(finish(first).has_value());
    EXPECT_TRUE(finish(monitor.updateMetrics()).has_value());
    EXPECT_GT(m.readers->plainReads, plainAfterFirst);
}

// Measures two things together: that the pass really waits for the hung tool, and that the main
// event loop keeps turning meanwhile. The first check keeps the second from passing merely because
// the tool was never run.
TEST(SystemMonitorTest, AHungFirewallToolLeavesTheWindowResponsive)
{
    Monitored m;
    const QString hung = m.h.dir.file(u"hung-ufw"_s);
    // With exec, sleep takes the place of the shell, so ending the tool's process ends the sleep
    // too and leaves no child behind.
    writeTool(hung, "exec sleep 30");
    LiveStateReaders::Sources sources;
    sources.root = m.h.dir.path();
    // Real time is needed here, since the 1.5 s limit must run out by itself and nothing in this
    // test advances the virtual clock.
    sources.clock = &Clock::system();
    sources.tools.ufw = hung;
    // The other firewall tools are pointed at a missing file, so that one installed on the test
    // machine cannot supply the answer in place of the hung one.
    sources.tools.firewallCmd = m.h.dir.file(u"absent"_s);
    sources.tools.nft = m.h.dir.file(u"absent"_s);
    sources.toolLimit = 1500ms;
    SystemMonitor::Setup setup = m.setup();
    setup.readers = std::make_shared<LiveStateReaders>(sources);
    setup.clock = &Clock::system();
    SystemMonitor monitor(setup);

    QElapsedTimer since;
    since.start();
    qint64 last = 0;
    qint64 longestGap = 0;
    QTimer tick;
    // The timer fires on the main thread every 10 ms, so the time between two ticks beyond that is
    // how long the loop was held up. The first gap counts from since.start().
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, since.elapsed() - last);
        last = since.elapsed();
    });
    tick.start(10);
    EXPECT_TRUE(finish(monitor.updateMetrics(), 10s).has_value());
    tick.stop();
    // The limit is 1500 ms; the 100 ms of slack allow for timers that fire slightly early.
    EXPECT_GE(since.elapsed(), 1400) << "the pass did not wait for the tool";
    EXPECT_LT(longestGap, 200) << "the main thread stood still for " << longestGap << " ms";
    EXPECT_EQ(monitor.firewallEnabled(), std::nullopt)
        << "a tool that never answered is no reading";
}

/// Context switches so far of this process's threads whose name starts like `name` (the kernel
/// keeps the first 15 bytes): how often they woke.
qint64 wakeUpsOfThreads(const QByteArray& name)
{
    // The counts run from each thread's start, so the sum means something only as the difference
    // between two calls while the same threads live.
    qint64 sum = 0;
    const QDir tasks(u"/proc/self/task"_s);
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + u"/comm"_s));
        const QByteArray shown = comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : "";
        QFile status(tasks.filePath(task + u"/status"_s));
        // The comparison runs backwards because the kernel's name is the shortened one:
        // "net.olvane.state-tools" shows as "net.olvane.stat". Other threads with the same 15
        // bytes are counted too. An empty name must be ruled out, since every string starts with
        // it; a thread that ended after the listing is skipped this way.
        if (shown.isEmpty() || !name.startsWith(shown) || !status.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& line : status.readAll().split('\n')) {
            // Both kinds are added: a thread that blocks again counts as voluntary, one that is
            // preempted as nonvoluntary. The second name does not start with the first, so no line
            // is counted twice.
            if (line.startsWith("voluntary_ctxt_switches:") ||
                line.startsWith("nonvoluntary_ctxt_switches:")) {
                sum += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            }
        }
    }
    return sum;
}

// Kept facts must cost nothing: looking at the result alone could not tell a cached answer from a
// tool that ran again, so the test counts how often the tools' thread was scheduled.
TEST(SystemMonitorTest, PassesWhoseToolFactsAreKeptWakeNoToolThread)
{
    Monitored m;
    const QString ufw = m.h.dir.file(u"ufw"_s);
    writeTool(ufw, "echo 'Status: active'");
    LiveStateReaders::Sources sources;
    sources.root = m.h.dir.path();
    // On the virtual clock the minute for which facts are kept passes only when the test advances
    // it, however slowly the test itself runs.
    sources.clock = &m.h.clock;
    sources.tools.ufw = ufw;
    sources.tools.firewallCmd = m.h.dir.file(u"absent"_s);
    sources.tools.nft = m.h.dir.file(u"absent"_s);
    SystemMonitor::Setup setup = m.setup();
    setup.readers = std::make_shared<LiveStateReaders>(sources);
    SystemMonitor monitor(setup);
    m.run(monitor.updateMetrics());
    ASSERT_EQ(monitor.firewallEnabled(), std::optional(true));
    // Lets the tools' thread finish its work from the first pass and go to sleep; a late switch
    // would otherwise be counted against the ticks below.
    m.settle();

    // Ticks within the minute the facts are kept: the tools' thread has nothing to do.
    const qint64 before = wakeUpsOfThreads("net.olvane.state-tools");
    for (int tick = 0; tick < 5; ++tick) {
        // Five ticks of 2 s make 10 s, well inside the minute.
        m.h.clock.advance(2s);
        m.run(monitor.updateMetrics());
    }
    EXPECT_EQ(wakeUpsOfThreads("net.olvane.state-tools"), before);
    EXPECT_EQ(monitor.firewallEnabled(), std::optional(true));

    // Once the minute is over the tool runs again and its new answer shows.
    writeTool(ufw, "echo 'Status: inactive'");
    // The clock is now 70 s past the first reading, so the kept answer has expired. The script was
    // replaced beforehand so that this run finds the new text.
    m.h.clock.advance(60s);
    m.run(monitor.updateMetrics());
    EXPECT_EQ(monitor.firewallEnabled(), std::optional(false));
}

TEST(SystemMonitorTest, SpeedTestOutcomes)
{
    struct Case
    {
        const char* name;
        // The body of the script to write, or nullopt for a computer without the tool.
        std::optional<QByteArray> tool;
        std::optional<SystemMonitor::SpeedTestResult> result;
        std::optional<QString> error;
    };
    // Figures arrive in bits per second and are shown in megabits, so 250000000 becomes 250. The
    // script that exits with 3 also prints a readable but empty object; expecting the status
    // message shows that the exit status is looked at before the output.
    const Case cases[] = {
        {"no such tool here", std::nullopt, std::nullopt,
         u"No speed test is available on this computer."_s},
        {"figures", "echo '{\"dl_throughput\": 250000000, \"ul_throughput\": 50000000}'",
         SystemMonitor::SpeedTestResult{250, 50, std::nullopt}, std::nullopt},
        {"with latency",
         "echo '{\"dl_throughput\": 250000000, \"ul_throughput\": 50000000, \"base_rtt\": 18.5}'",
         SystemMonitor::SpeedTestResult{250, 50, 18.5}, std::nullopt},
        {"no upload figure", "echo '{\"dl_throughput\": 250000000}'", std::nullopt,
         u"Couldn\u2019t read the speed test\u2019s results."_s},
        {"garbage", "printf '\\377\\376 not json'", std::nullopt,
         u"Couldn\u2019t read the speed test\u2019s results."_s},
        {"fails", "echo '{}'; exit 3", std::nullopt, u"The speed test stopped with status 3."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Monitored m;
        // Made without the enrolment service, which the speed test does not need.
        SystemMonitor::Setup setup = m.setup(false);
        if (c.tool) {
            setup.tools.networkQuality = m.h.dir.file(u"networkQuality"_s);
            writeTool(setup.tools.networkQuality, *c.tool);
        } else {
            // The path is set but no file is written there, so the tool is missing and not merely
            // unnamed.
            setup.tools.networkQuality = m.h.dir.file(u"networkQuality"_s);
        }
        SystemMonitor monitor(setup);
        EXPECT_EQ(monitor.speedTestAvailable(), c.tool.has_value());
        monitor.runSpeedTest();
        // A tool that cannot start fails at once; one that starts runs until it ends.
        EXPECT_EQ(monitor.isRunningSpeedTest(), c.tool.has_value());
        ASSERT_TRUE(runEventsUntil([&] { return !monitor.isRunningSpeedTest(); }));
        EXPECT_EQ(monitor.speedTestError(), c.error);
        if (c.result) {
            EXPECT_EQ(monitor.speedTestDownloadMbps(), c.result->downloadMbps);
            EXPECT_EQ(monitor.speedTestUploadMbps(), c.result->uploadMbps);
            EXPECT_EQ(monitor.speedTestLatencyMs(), c.result->latencyMs);
            // The virtual clock does not move during the test, so the recorded time can be
            // compared exactly. A failed run leaves it unset.
            EXPECT_EQ(monitor.speedTestLastRun(), m.h.clock.wallNow());
        } else {
            EXPECT_EQ(monitor.speedTestLastRun(), std::nullopt);
        }
    }
    // The recorded offline answer of the real tool has zero figures and still reads.
    const auto offline = SystemMonitor::parseNetworkQuality(
        test::fixture(u"state/networkquality-c-json-offline-error-1009.txt"_s));
    // Zero is a valid figure: the offline answer counts as a result of 0 and 0, whereas a missing
    // figure, as in the case without an upload, is an error.
    EXPECT_EQ(offline, (SystemMonitor::SpeedTestResult{0, 0, std::nullopt}));
    const auto full = SystemMonitor::parseNetworkQuality(
        test::fixture(u"state/networkquality-c-json-monterey-era-full-arrays.txt"_s));
    ASSERT_TRUE(full.has_value());
    EXPECT_DOUBLE_EQ(full->downloadMbps, 5.814456);
}

// The time limit runs on the virtual clock while the tool is a real process, so the test reaches
// 90 s without waiting for them.
TEST(SystemMonitorTest, AHungSpeedTestEndsAtNinetySecondsWithAnError)
{
    Monitored m;
    SystemMonitor::Setup setup = m.setup(false);
    setup.tools.networkQuality = m.h.dir.file(u"networkQuality"_s);
    writeTool(setup.tools.networkQuality, "exec sleep 300");
    SystemMonitor monitor(setup);
    monitor.runSpeedTest();
    // A second request while it runs changes nothing.
    monitor.runSpeedTest();
    settleEvents(300ms);
    // 89 s is one second short of the limit and must leave the test running; the next second
    // brings it to 90 and ends it.
    m.h.clock.advance(89s);
    settleEvents(300ms);
    EXPECT_TRUE(monitor.isRunningSpeedTest());
    m.h.clock.advance(1s);
    ASSERT_TRUE(runEventsUntil([&] { return !monitor.isRunningSpeedTest(); }, 5s));
    EXPECT_EQ(monitor.speedTestError(),
              std::optional<QString>(u"The speed test didn't finish within 90 seconds."_s));
    // A new test clears the error at once.
    monitor.runSpeedTest();
    // Checked without turning the event loop, so the old message has to be cleared inside
    // runSpeedTest() itself and not when the new run ends.
    EXPECT_EQ(monitor.speedTestError(), std::nullopt);
    // The second run hangs as well, so it needs its own 90 s to end before the test does.
    m.h.clock.advance(90s);
    ASSERT_TRUE(runEventsUntil([&] { return !monitor.isRunningSpeedTest(); }, 5s));
}

// Shows that the seconds left are rounded down. updateCountdown() is called by hand so that the
// figure is current after each move of the clock, whatever the countdown timer has done.
TEST(SystemMonitorTest, CountdownToTheNextReport)
{
    Monitored m;
    SystemMonitor& monitor = m.make();
    m.approve();
    m.h.platform.on(u"POST"_s, kCheckIn, FakeReply::empty(204));
    m.run(monitor.loadDeviceInfo());
    monitor.startMonitoring();
    EXPECT_EQ(monitor.secondsUntilNextReport(), 5);
    EXPECT_FALSE(monitor.isPollingEnrollment());
    // 5 - 0.4 = 4.6 s remain, shown as 4.
    m.h.clock.advance(400ms);
    monitor.updateCountdown();
    EXPECT_EQ(monitor.secondsUntilNextReport(), 4);
    m.h.clock.advance(4000ms);
    monitor.updateCountdown();
    // 0.6 s ahead shows 0.
    EXPECT_EQ(monitor.secondsUntilNextReport(), 0);
    // The first report 5 s after the start, then 299.9 s ahead shows 299.
    m.h.clock.advance(600ms);
    ASSERT_TRUE(m.h.platform.waitForRequests(1));
    // The answer must be taken in before the clock moves on, so that the next 300 s count from the
    // 5 s mark. 0.1 s later 299.9 s remain.
    ASSERT_TRUE(runEventsUntil([&] { return monitor.reportStatus() == Status::active; }));
    m.h.clock.advance(100ms);
    monitor.updateCountdown();
    EXPECT_EQ(monitor.secondsUntilNextReport(), 299);
}

// Calls performReport() directly, without timers or a metrics pass, so the body shows which facts
// a report has by then and how it treats those it lacks.
TEST(SystemMonitorTest, DirectCheckInSendsTheFactsWithTheCredential)
{
    Monitored m;
    SystemMonitor& monitor = m.make();
    m.approve();
    m.readers->set([](auto& v) {
        v.serialNumber = u"PF2ABCDE"_s;
        v.memory = UsedAndTotal{4.0 * 1073741824, 16.0 * 1073741824};
        v.lanIPAddress = u"192.168.1.23"_s;
    });
    m.h.platform.on(u"POST"_s, kCheckIn, FakeReply::empty(204));
    m.run(monitor.loadDeviceInfo());
    // Drops what loading has logged, so the lines checked at the end belong to the report.
    m.lines();
    monitor.performReport();
    ASSERT_TRUE(runEventsUntil([&] { return monitor.reportStatus() == Status::active; }));
    ASSERT_EQ(m.h.platform.requests(u"POST"_s, kCheckIn).size(), 1);
    const auto request = m.h.platform.requests(u"POST"_s, kCheckIn).first();
    EXPECT_EQ(request.header("X-Device-Token"), std::optional<QByteArray>("olvdev_token1"));
    const nlohmann::json body = request.json();
    EXPECT_EQ(body["hostname"], "studio-7");
    EXPECT_EQ(body["macos_username"], "ann");
    EXPECT_EQ(body["cpu_cores"], 8);
    EXPECT_EQ(body["memory_total_gb"], 16.0);
    EXPECT_EQ(body["local_ip"], "192.168.1.23");
    // No processor reading yet: no member, and the console says so.
    EXPECT_FALSE(body.contains("cpu_percent"));
    // No WAN address was set in the readers. An unknown fact is left out of the body and not sent
    // as null or an empty string.
    EXPECT_FALSE(body.contains("public_ip"));
    EXPECT_EQ(monitor.reportStatus(), Status::active);
    EXPECT_EQ(monitor.reportErrorMessage(), std::nullopt);
    // Nothing advances the clock here, so both times are exact: the last report is now and the
    // next one 300 s on. The logged timestamp comes from the same moment.
    EXPECT_EQ(monitor.lastReportTime(), m.h.clock.wallNow());
    EXPECT_EQ(monitor.nextReportTime(), m.h.clock.wallNow().addSecs(300));
    const QStringList lines = m.lines();
    EXPECT_TRUE(lines.contains(u"   CPU: no reading (8 cores)"_s));
    EXPECT_TRUE(lines.contains(u"\u2705 DATA SENT SUCCESSFULLY!"_s));
    EXPECT_TRUE(lines.contains(u"   Timestamp: 2025-03-01T09:30:00Z"_s));
}

// The three failures end in the same status but differ in what follows: without a credential
// nothing is sent, a 403 keeps the credential, and a 401 drops it and registers the computer
// again.
TEST(SystemMonitorTest, DirectCheckInFailures)
{
    struct Case
    {
        const char* name;
        bool credential;
        std::optional<FakeReply> reply;
        QString message;
        bool credentialKept;
    };
    const Case cases[] = {
        {"no credential: nothing is sent", false, std::nullopt,
         u"Device not approved yet \u2014 check enrollment status"_s, false},
        {"refused", true, FakeReply::json(403, {{"detail", "no"}}),
         u"check-in failed (403): {\"detail\":\"no\"}"_s, true},
        {"credential rejected", true, FakeReply::json(401, {{"detail", "revoked"}}),
         u"check-in failed (401): {\"detail\":\"revoked\"}"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Monitored m;
        SystemMonitor& monitor = m.make();
        // A signed-in person is needed for the re-sync after a 401; without one the enrolment
        // check sends nothing.
        monitor.setAuthService(m.tokens);
        if (c.credential) {
            m.approve();
        } else {
            // The device id alone, so the report stops for want of a credential and not for want
            // of an id.
            m.h.store(u"device_id"_s, "dev-1");
        }
        if (c.reply) {
            m.h.platform.on(u"POST"_s, kCheckIn, *c.reply);
        }
        // Pending and not approved, so the re-sync after a 401 brings no new credential and the
        // store stays empty when the test looks.
        m.h.platform.on(u"POST"_s, u"/registered-devices"_s,
                        FakeReply::json(200, {{"id", "dev-1"}, {"status", "pending"}}));
        int notices = 0;
        QObject::connect(&m.notice, &EnrollmentNotice::olvaneEnrollmentDidChange,
                         [&] { ++notices; });
        m.run(monitor.loadDeviceInfo());
        const QDateTime before = m.h.clock.wallNow();
        monitor.performReport();
        ASSERT_TRUE(runEventsUntil([&] { return monitor.reportStatus() == Status::retired; }));
        // The case name doubles as a switch here. Renaming that case in the table without changing
        // this text would make the test expect no registrations for it.
        const bool rejected = QString::fromLatin1(c.name) == u"credential rejected";
        // The re-sync's notice starts polling (the status is pending now), which asks at once.
        const qsizetype registrations = rejected ? 2 : 0;
        ASSERT_TRUE(runEventsUntil([&] {
            return m.h.platform.requests(u"POST"_s, u"/registered-devices"_s).size() ==
                   registrations;
        }));
        m.settle();
        EXPECT_EQ(monitor.reportStatus(), Status::retired);
        EXPECT_EQ(monitor.reportErrorMessage(), c.message);
        EXPECT_EQ(monitor.lastReportTime(), std::nullopt);
        // A failed cycle still sets the next report 300 s ahead, so failure does not stop the
        // reporting; the last report time stays empty because nothing was accepted.
        EXPECT_EQ(monitor.nextReportTime(), m.h.clock.wallNow().addSecs(300));
        EXPECT_GE(*monitor.nextReportTime(), before.addSecs(300));
        EXPECT_EQ(m.h.platform.requests(u"POST"_s, kCheckIn).size(), c.reply ? 1 : 0);
        EXPECT_EQ(m.h.item(u"olvane_device_token"_s).has_value(), c.credentialKept);
        const QStringList lines = m.lines();
        EXPECT_EQ(lines.contains(u"   Re-sync result: pending_approval"_s), rejected);
        EXPECT_EQ(notices > 0, rejected);
        if (!c.credential) {
            EXPECT_TRUE(lines.contains(u"\u274C No device credential yet"_s));
        }
    }
}

// Cycles are neither queued nor cancelled: each one writes its result when its answer arrives. The
// later answer wins even though its cycle began first.
TEST(SystemMonitorTest, OverlappingCyclesLeaveTheLastToFinish)
{
    Monitored m;
    SystemMonitor& monitor = m.make();
    m.approve();
    // The first cycle's answer comes late and succeeds; the second is refused at once.
    m.h.platform.onSequence(
        u"POST"_s, kCheckIn,
        {FakeReply::empty(204).after(600ms), FakeReply::json(403, {{"detail", "no"}})});
    m.run(monitor.loadDeviceInfo());
    monitor.performReport();
    // The first request must have arrived before the second cycle starts, because the replies are
    // handed out in order of arrival and the slow one is meant for the first cycle.
    ASSERT_TRUE(m.h.platform.waitForRequests(1));
    monitor.performReport();
    // Seeing the refusal first proves the order of the answers; the late success then replaces
    // both the status and the error message.
    ASSERT_TRUE(runEventsUntil([&] { return monitor.reportStatus() == Status::retired; }));
    ASSERT_TRUE(runEventsUntil([&] { return monitor.reportStatus() == Status::active; }));
    m.settle();
    EXPECT_EQ(monitor.reportStatus(), Status::active);
    EXPECT_EQ(monitor.reportErrorMessage(), std::nullopt);
}

/// A monitor whose agent is the real socket server answering with a scripted status.
struct WithAgent : Monitored
{
    test::TestAgent agent;
    // What the agent answers at the next read. Empty means a reply that cannot be decoded.
    std::optional<AgentStatus> status;
    std::unique_ptr<AgentManager> manager;

    WithAgent()
    {
        EXPECT_TRUE(agent.ok);
        QFile unit(h.dir.file(u"net.olvane.agent.service"_s));
        EXPECT_TRUE(unit.open(QIODevice::WriteOnly));
        // Reads the status anew at each call, so a test changes the agent's answer by assigning
        // the field, with no need to restart or reconnect anything.
        agent.dispatcher.handlers[AgentOperation::getStatus] = [this](const AgentCall& call) {
            if (status) {
                call.replier.reply({QCborValue(*encodeAgentStatus(*status))});
            } else {
                call.replier.reply({QCborValue(QByteArray("not json"))});
            }
        };
        // Accepts the request but leaves the status alone. A test that wants the check-in to have
        // happened must set a new status itself, which lets it choose when that is.
        agent.dispatcher.handlers[AgentOperation::checkInNow] = [](const AgentCall& call) {
            call.replier.reply({QCborValue(true)});
        };
    }
    // Connects the client and returns once it sees the agent running. The status is stored first,
    // so that a read made while connecting already finds it.
    void startAgent(AgentStatus initial)
    {
        status = std::move(initial);
        AgentManager::Setup s;
        s.socketPath = agent.socketPath();
        s.unitPath = h.dir.file(u"net.olvane.agent.service"_s);
        // The server runs inside the test process, so the other end of the socket belongs to the
        // same user as the client.
        s.peerPolicy = {static_cast<quint32>(::getuid()), static_cast<quint32>(::getuid())};
        // Settings held in memory keep the test from reading or changing those of the person who
        // runs it.
        s.defaults = Defaults::inMemory();
        s.clock = &h.clock;
        s.watchActivation = false;
        manager = std::make_unique<AgentManager>(std::move(s));
        EXPECT_TRUE(runEventsUntil([&] { return manager->mode().isRunning(); }));
        settleEvents();
    }
    // Needs startAgent() first: before that the manager is null and the monitor would be built
    // without an agent.
    SystemMonitor& makeWithAgent()
    {
        SystemMonitor::Setup s = setup();
        s.agent = manager.get();
        monitor = std::make_unique<SystemMonitor>(s);
        return *monitor;
    }
};

// The fixed values merely fill out a status that can be encoded; the tests vary the reporting part
// alone.
AgentStatus agentStatus(AgentReportingStatus reporting)
{
    AgentStatus status;
    status.version = u"3.1"_s;
    status.build = u"310"_s;
    status.pid = 77;
    status.startedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    status.reporting = std::move(reporting);
    return status;
}

TEST(SystemMonitorTest, TheAgentsReportingIsMirroredAndTheAppSendsNothing)
{
    const QDateTime tenOClock(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC);
    struct Case
    {
        const char* name;
        AgentReportingStatus reporting;
        Status status;
        std::optional<QString> message;
        std::optional<QDateTime> last;
    };
    AgentReportingStatus checkedIn;
    checkedIn.hasCredential = true;
    checkedIn.lastCheckIn = tenOClock;
    AgentReportingStatus never;
    never.hasCredential = true;
    // Keeps the earlier check-in next to the error: the error decides the status, while the last
    // report time still shows the check-in that worked.
    AgentReportingStatus failing = checkedIn;
    failing.lastError = u"The platform did not answer"_s;
    AgentReportingStatus unapproved;
    AgentReportingStatus reenrolling;
    reenrolling.needsReenrollment = true;
    const Case cases[] = {
        {"checked in at ten", checkedIn, Status::active, std::nullopt, tenOClock},
        {"never checked in", never, Status::sending, std::nullopt, std::nullopt},
        {"last check-in failed", failing, Status::retired, u"The platform did not answer"_s,
         tenOClock},
        {"no credential", unapproved, Status::inactive, u"Device not approved yet"_s, std::nullopt},
        {"credential rejected, nobody signed in", reenrolling, Status::inactive,
         u"Re-enrolling this computer\u2026"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WithAgent m;
        // The app holds a credential of its own here, so the absence of requests below is due to
        // the running agent and not to a missing credential.
        m.approve();
        m.startAgent(agentStatus(c.reporting));
        SystemMonitor& monitor = m.makeWithAgent();
        m.run(monitor.loadDeviceInfo());
        monitor.performReport();
        EXPECT_TRUE(runEventsUntil([&] {
            return monitor.reportStatus() == c.status &&
                   monitor.reportErrorMessage() == c.message && monitor.lastReportTime() == c.last;
        }));
        // After the expected state has been reached, this gives any late work a chance to change
        // it or to send a request before it is checked again.
        m.settle();
        EXPECT_EQ(monitor.reportStatus(), c.status);
        EXPECT_EQ(monitor.reportErrorMessage(), c.message);
        EXPECT_EQ(monitor.lastReportTime(), c.last);
        if (c.last) {
            // Counted from the agent's check-in and not from the moment the app read the status,
            // so reading late does not push the next report back.
            EXPECT_EQ(monitor.nextReportTime(), c.last->addSecs(300));
        }
        EXPECT_EQ(m.h.platform.requests(u"POST"_s, kCheckIn).size(), 0);
    }
}

TEST(SystemMonitorTest, AnUnreadableAgentStatusChangesNothing)
{
    WithAgent m;
    m.startAgent(agentStatus({}));
    SystemMonitor& monitor = m.makeWithAgent();
    m.run(monitor.loadDeviceInfo());
    // From here on the handler sends bytes that are no status.
    m.status.reset();
    m.run(monitor.syncReportingFromAgent());
    // The values left by loadDeviceInfo() stand. A readable status without a credential would have
    // given inactive and "Device not approved yet", so the check tells an ignored answer from an
    // accepted one.
    EXPECT_EQ(monitor.reportStatus(), Status::sending);
    EXPECT_EQ(monitor.reportErrorMessage(), u"Waiting for initial connection..."_s);
}

TEST(SystemMonitorTest, AReportAskedForWithTheAgentRunningMirrorsSixSecondsLater)
{
    WithAgent m;
    AgentReportingStatus reporting;
    reporting.hasCredential = true;
    m.startAgent(agentStatus(reporting));
    SystemMonitor& monitor = m.makeWithAgent();
    m.run(monitor.loadDeviceInfo());
    monitor.reportNow();
    ASSERT_TRUE(
        runEventsUntil([&] { return m.agent.dispatcher.count(AgentOperation::checkInNow) == 1; }));
    // The agent checked in meanwhile.
    AgentReportingStatus after = reporting;
    // The new check-in is visible to any read from now on, so the time at which the monitor turns
    // active is the time at which it looked.
    after.lastCheckIn = m.h.clock.wallNow();
    m.status = agentStatus(after);
    // 5.9 s go past the agent client's own read at 5 s, which must not change the monitor; the
    // remaining 0.1 s completes the 6 s.
    m.h.clock.advance(5900ms);
    settleEvents();
    EXPECT_EQ(monitor.reportStatus(), Status::sending);
    m.h.clock.advance(100ms);
    ASSERT_TRUE(runEventsUntil([&] { return monitor.reportStatus() == Status::active; }));
    EXPECT_EQ(m.h.platform.requests(u"POST"_s, kCheckIn).size(), 0);
}

TEST(SystemMonitorTest, ACheckInAskedOfTheAgentShowsUnderWayUntilItIsMadeOrGivenUp)
{
    const QDateTime earlier = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    struct Case
    {
        // The four states follow one request through time: before it, right after it, during the
        // repeated reads, and after the last of them.
        const char* name;
        bool credential;
        std::optional<QString> lastError;
        Status before;
        Status asked;
        Status waiting; // while the agent's reads lack a new check-in
        Status givenUp; // when the agent never checks in
    };
    const Case cases[] = {
        {"checked in before", true, std::nullopt, Status::active, Status::sending, Status::sending,
         Status::active},
        // The agent's record of the failure stands until its next attempt.
        {"last check-in failed", true, u"HTTP 502"_s, Status::retired, Status::sending,
         Status::retired, Status::retired},
        {"no credential", false, std::nullopt, Status::inactive, Status::inactive, Status::inactive,
         Status::inactive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WithAgent m;
        m.approve();
        AgentReportingStatus reporting;
        reporting.hasCredential = c.credential;
        reporting.lastCheckIn = earlier;
        reporting.lastError = c.lastError;
        m.startAgent(agentStatus(reporting));
        SystemMonitor& monitor = m.makeWithAgent();
        m.run(monitor.loadDeviceInfo());
        // Mirrors the agent once before the request, so the state that reportNow() changes is the
        // agent's and not the one left by loading.
        m.run(monitor.syncReportingFromAgent());
        ASSERT_EQ(monitor.reportStatus(), c.before);
        monitor.reportNow();
        // Checked before the event loop turns: the status changes within the call. Without a
        // credential no check-in can be expected, so it stays inactive.
        EXPECT_EQ(monitor.reportStatus(), c.asked);
        // The mirror 6 s later and the reads after it still lack the check-in.
        for (const Duration at :
             {Duration(SystemMonitor::kAgentSyncDelay), Duration(2s), Duration(10s)}) {
            // The values are steps and not times: the reads fall 6, 8 and 18 s after the request,
            // which is 0, 2 and 12 s after the mirror.
            m.h.clock.advance(at);
            m.settle();
            EXPECT_EQ(monitor.reportStatus(), c.waiting);
        }
        // 18 + 60 = 78 s after the request, or 72 s after the mirror, is the last of the repeated
        // reads. With still no new check-in the monitor stops waiting and shows what the agent's
        // record says.
        m.h.clock.advance(60s);
        m.settle();
        EXPECT_EQ(monitor.reportStatus(), c.givenUp);
        EXPECT_EQ(monitor.lastReportTime(), earlier);
    }
}

TEST(SystemMonitorTest, AnAwaitedCheckInIsReadAgainUntilTheAgentReportsIt)
{
    // The agent checks in some seconds after it is asked (or handed its credential); the app
    // reads its status again 2, 12 and 72 s after the read that still lacked it.
    struct Case
    {
        const char* name;
        bool asked; // "Check in now"; else a credential that never checked in
        // Both times count from the first read. The second is the first of the marks 2, 12 and 72
        // s at or after the check-in: one made at 5 s is missed at 2 s and seen at 12 s.
        std::chrono::milliseconds checksInAfterFirstRead;
        std::chrono::milliseconds seenAfterFirstRead;
    };
    const Case cases[] = {
        {"new credential, checks in within 2 s", false, 1500ms, 2s},
        {"new credential, checks in after 5 s", false, 5s, 12s},
        {"asked, checks in after 30 s", true, 30s, 72s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WithAgent m;
        m.approve();
        AgentReportingStatus reporting;
        reporting.hasCredential = true;
        if (c.asked) {
            // An earlier check-in must be on record here, so that the monitor has to tell a new
            // one from the old instead of taking any check-in as the answer.
            reporting.lastCheckIn = m.h.clock.wallNow().addSecs(-120);
        }
        m.startAgent(agentStatus(reporting));
        SystemMonitor& monitor = m.makeWithAgent();
        m.run(monitor.loadDeviceInfo());
        const int before = m.agent.dispatcher.count(AgentOperation::getStatus);
        if (c.asked) {
            monitor.reportNow();
            // A report asked for is mirrored 6 s later, while performReport() reads the agent at
            // once; either way the times below start at that first read.
            m.h.clock.advance(SystemMonitor::kAgentSyncDelay);
        } else {
            monitor.performReport();
        }
        // (The agent client reads the status of its own 5 s after a check-in request, too.)
        ASSERT_TRUE(runEventsUntil(
            [&] { return m.agent.dispatcher.count(AgentOperation::getStatus) > before; }));
        m.settle();
        // Asked or never made, the check-in shows as under way until the agent reports it.
        EXPECT_EQ(monitor.reportStatus(), Status::sending);
        const std::optional<QDateTime> old = monitor.lastReportTime();

        AgentReportingStatus after = reporting;
        after.lastCheckIn = m.h.clock.wallNow().addMSecs(c.checksInAfterFirstRead.count());
        std::chrono::milliseconds elapsed = 0ms;
        // Takes a time since the first read, not a step, so calls must go forward. The agent's
        // status is switched before the clock moves, so a read due at that time sees it. With a
        // check-in at 5 s, advanceTo(2s) leaves the old status and advanceTo(12s) installs the new
        // one, then advances by 10 s.
        const auto advanceTo = [&](std::chrono::milliseconds at) {
            if (at >= c.checksInAfterFirstRead && m.status->reporting != after) {
                m.status = agentStatus(after);
            }
            m.h.clock.advance(at - elapsed);
            elapsed = at;
            m.settle();
        };
        for (const std::chrono::milliseconds read : {2000ms, 12000ms, 72000ms}) {
            // Visits just the reads that come too early to see the check-in: none for 2 s, the one
            // at 2 s for 12 s, and those at 2 and 12 s for 72 s.
            if (read < c.seenAfterFirstRead) {
                advanceTo(read);
                EXPECT_EQ(monitor.lastReportTime(), old) << read.count();
            }
        }
        advanceTo(c.seenAfterFirstRead);
        EXPECT_TRUE(runEventsUntil([&] { return monitor.lastReportTime() == after.lastCheckIn; }));
        EXPECT_EQ(monitor.reportStatus(), Status::active);
        // Once seen, no more reads until the periodic one.
        const int reads = m.agent.dispatcher.count(AgentOperation::getStatus);
        // 100 s more goes beyond the marks still left, such as 12 and 72 s in the first case, so a
        // repeated read that was not called off would be counted.
        advanceTo(c.seenAfterFirstRead + 100s);
        EXPECT_EQ(m.agent.dispatcher.count(AgentOperation::getStatus), reads);
    }
}

TEST(SystemMonitorTest, AReportAskedForWhileReportingIsOffLeavesNoTimers)
{
    Monitored m;
    SystemMonitor& monitor = m.make();
    m.h.store(u"enrollment_status"_s, "rejected");
    m.run(monitor.loadDeviceInfo());
    monitor.startMonitoring();
    // Makes sure that the timer exists first; otherwise its absence after the decline would prove
    // nothing.
    ASSERT_TRUE(monitor.hasReportTimer());
    // A declined enrolment turns reporting off (the poll sees it through a sync).
    m.h.store(u"enrollment_status"_s, "pending_approval");
    monitor.setAuthService(m.tokens);
    m.h.platform.on(u"POST"_s, u"/registered-devices"_s,
                    FakeReply::json(200, {{"id", "dev-1"}, {"status", "declined"}}));
    // Goes through a real check, in which the platform's "declined" reaches the monitor and
    // switches reporting off along with its timer.
    m.run(monitor.checkEnrollment());
    EXPECT_FALSE(monitor.isReportingEnabled());
    EXPECT_EQ(monitor.reportStatus(), Status::inactive);
    EXPECT_EQ(monitor.reportErrorMessage(),
              u"Enrolment was declined. Ask an administrator, then re-enrol."_s);
    EXPECT_FALSE(monitor.hasReportTimer());
    m.lines();
    monitor.reportNow();
    m.settle();
    EXPECT_TRUE(m.lines().contains(u"\u26A0\uFE0F Reporting is disabled"_s));
    // reportNow() must stop at the disabled check before it sets up a timer, or a declined
    // computer would begin reporting again.
    EXPECT_FALSE(monitor.hasReportTimer());
    EXPECT_FALSE(monitor.hasCountdownTimer());
    // Metrics do not depend on enrolment, so their timer keeps running after the decline.
    EXPECT_TRUE(monitor.hasMetricsTimer());
}

TEST(SystemMonitorTest, PendingEnrolmentIsPolledEveryThirtySeconds)
{
    Monitored m;
    SystemMonitor& monitor = m.make();
    monitor.setAuthService(m.tokens);
    m.h.store(u"enrollment_status"_s, "pending_approval");
    m.h.platform.on(u"POST"_s, u"/registered-devices"_s,
                    FakeReply::json(200, {{"id", "dev-1"}, {"status", "pending"}}));
    m.run(monitor.loadDeviceInfo());
    monitor.startMonitoring();
    // Each check posts one registration, so counting those posts counts the checks.
    const auto checks = [&] {
        return m.h.platform.requests(u"POST"_s, u"/registered-devices"_s).size();
    };
    ASSERT_TRUE(runEventsUntil([&] { return checks() == 1; }));
    EXPECT_TRUE(monitor.isPollingEnrollment());
    // The check must be over before the clock moves. A poll that comes while one is under way
    // joins it and sends nothing, and the count would stay at 1.
    ASSERT_TRUE(runEventsUntil([&] { return !monitor.isCheckingEnrollment(); }));
    m.h.clock.advance(30s);
    ASSERT_TRUE(runEventsUntil([&] { return checks() == 2; }));
    ASSERT_TRUE(runEventsUntil([&] { return !monitor.isCheckingEnrollment(); }));
    // A notice while polling changes nothing.
    m.notice.post();
    m.settle();
    EXPECT_EQ(checks(), 2);
    EXPECT_EQ(m.lines().count(u"\U0001F504 Checking enrollment status..."_s), 2);

    // Approved with a credential: polling stops and reporting carries on.
    m.h.platform.on(u"POST"_s, u"/registered-devices"_s,
                    FakeReply::json(200, {{"id", "dev-1"}, {"status", "approved"}}));
    m.h.platform.on(u"POST"_s, u"/registered-devices/dev-1/credential"_s,
                    FakeReply::json(200, {{"device_token", "olvdev_new"}}));
    // With no agent running, nothing takes the new credential over, so the app keeps it in its own
    // store, where the test looks for it.
    m.h.agent->running = false;
    m.h.clock.advance(30s);
    ASSERT_TRUE(runEventsUntil([&] { return !monitor.isPollingEnrollment(); }));
    EXPECT_EQ(m.h.item(u"olvane_device_token"_s), std::optional<QByteArray>("olvdev_new"));
    m.settle();
    // Long enough for two more polls at 30 s each. The count stays at 3: one at the start, one at
    // 30 s and one at 60 s.
    m.h.clock.advance(60s);
    m.settle();
    EXPECT_EQ(checks(), 3);
}

TEST(SystemMonitorTest, ChecksJoinTheOneUnderWay)
{
    Monitored m;
    SystemMonitor& monitor = m.make();
    monitor.setAuthService(m.tokens);
    m.h.store(u"enrollment_status"_s, "pending_approval");
    m.h.platform.on(u"POST"_s, u"/registered-devices"_s,
                    FakeReply::json(200, {{"id", "dev-1"}, {"status", "pending"}}).after(300ms));
    // The reply is held back for 300 ms, so the first check is still waiting when the second is
    // asked for. Both callers must finish although one request is sent.
    auto first = test::start(monitor.checkEnrollment());
    auto second = test::start(monitor.checkEnrollment());
    EXPECT_TRUE(finish(first).has_value());
    EXPECT_TRUE(finish(second).has_value());
    EXPECT_EQ(m.h.platform.requests(u"POST"_s, u"/registered-devices"_s).size(), 1);
    // Without a signed-in person the check says so and sends nothing.
    Monitored bare;
    SystemMonitor& alone = bare.make();
    bare.h.store(u"enrollment_status"_s, "pending_approval");
    bare.run(alone.checkEnrollment());
    EXPECT_TRUE(bare.lines().contains(
        u"\u2139\uFE0F Enrollment check skipped \u2014 no signed-in user yet"_s));
    // Counts requests of any kind and path, so it also rules out a check that goes out without a
    // person's token.
    EXPECT_EQ(bare.h.platform.requests().size(), 0);
}

TEST(SystemMonitorTest, AnApprovedComputerStartsReportingWithoutPolling)
{
    Monitored m;
    SystemMonitor& monitor = m.make();
    m.approve();
    m.h.platform.on(u"POST"_s, kCheckIn, FakeReply::empty(204));
    m.run(monitor.loadDeviceInfo());
    monitor.startMonitoring();
    m.settle();
    EXPECT_FALSE(monitor.isPollingEnrollment());
    EXPECT_TRUE(monitor.hasReportTimer());
    EXPECT_TRUE(monitor.hasCountdownTimer());
    EXPECT_TRUE(monitor.hasMetricsTimer());
    const auto reports = [&] { return m.h.platform.requests(u"POST"_s, kCheckIn).size(); };
    // 100 ms short of the first report, which is due 5 s after the start.
    m.h.clock.advance(4900ms);
    m.settle();
    EXPECT_EQ(reports(), 0);
    m.h.clock.advance(100ms);
    ASSERT_TRUE(runEventsUntil([&] { return reports() == 1; }));
    m.settle();
    // 5 + 295 puts the clock 300 s after the start. The second report is due then, so the period
    // counts from startMonitoring() and not from the first report.
    m.h.clock.advance(295s);
    ASSERT_TRUE(runEventsUntil([&] { return reports() == 2; }));
    m.settle();
    EXPECT_EQ(reports(), 2);
}

} // namespace
} // namespace olvane
