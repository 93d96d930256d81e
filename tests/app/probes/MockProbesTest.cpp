// Tests of the demonstration doubles: their canned defaults, the offline preset, the network
// probe's pause and gateway choice, and the capability doubles' filters and streams.
#include "app/observation/ObserverError.h"
#include "app/probes/MockCapabilities.h"
#include "app/probes/MockDeviceFacts.h"
#include "app/probes/MockNetworkProbe.h"
#include "app/probes/MockSystemProbe.h"
#include "base/async/AwaitAll.h"
#include "tests/support/FakeClock.h"

#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

// Collects values until next() yields an empty optional, so it finishes only for a stream that
// ends. The stream is taken by value and lives in the coroutine's frame, so it stays valid across
// each suspension even when the caller passed a temporary.
template <typename T>
QCoro::Task<QList<T>> drain(AsyncStream<T> stream)
{
    QList<T> values;
    while (true) {
        auto value = co_await stream.next();
        if (!value) {
            break;
        }
        values.append(*value);
    }
    co_return values;
}

// ---- Network probe ---------------------------------------------------------------------------

TEST(MockNetworkProbeTest, defaultsDescribeAHealthyWifiNetwork)
{
    test::FakeClock clock;
    MockNetworkProbe probe(&clock);
    const IPConfiguration ip = test::drive(clock, probe.ipConfiguration({}));
    EXPECT_EQ(ip, (IPConfiguration{u"en0"_s,
                                   NetworkInterface::InterfaceType::wifi,
                                   {u"192.168.1.20"_s},
                                   u"192.168.1.1"_s,
                                   std::nullopt,
                                   {u"192.168.1.1"_s}}));
    EXPECT_EQ(test::drive(clock, probe.wifiStatus({})),
              (WiFiStatus{u"en0"_s, true, true, u"MockWifi"_s, -55, -90}));
    EXPECT_EQ(test::drive(clock, probe.ping(u"192.168.1.1"_s, 1s, {})), true);
    EXPECT_EQ(test::drive(clock, probe.resolve(u"www.apple.com"_s, {})).size(), 1);
    EXPECT_EQ(test::drive(clock, probe.resolve(u"www.google.com"_s, {})).size(), 1);
    // A name without a canned answer resolves to an empty list, the same result the offline preset
    // gives for a known name.
    EXPECT_TRUE(test::drive(clock, probe.resolve(u"example.org"_s, {})).isEmpty());
    // The expected result contains the clock's present time. Equality holds because the fake clock
    // has not moved since the answer was made: the default answers have no delay.
    EXPECT_EQ(test::drive(clock, probe.httpsProbe(QUrl(u"https://x.test/"_s), 1s, {})),
              (HTTPProbeResult{true, 200, clock.wallNow(), 40, std::nullopt}));
    EXPECT_EQ(test::drive(clock, probe.captivePortal(1s, {})), CaptivePortalState::clear);
    EXPECT_FALSE(test::drive(clock, probe.proxyStatus({})).anyEnabled());
    EXPECT_TRUE(test::drive(clock, probe.activeVPNInterfaces({})).isEmpty());
    EXPECT_EQ(test::drive(clock, probe.webTiming(QUrl(u"https://x.test/"_s), 1s, {})),
              (WebTiming{true, 30, 20, 25, 30, 110, std::nullopt}));
    EXPECT_FALSE(test::drive(clock, probe.isMeteredConnection({})));
    EXPECT_EQ(test::drive(clock, probe.throughput(10, {})),
              (ThroughputResult{150.0, 30.0, 15, 900}));
}

TEST(MockNetworkProbeTest, pingSeriesChoosesTheGatewayFiguresAndRecordsEveryHost)
{
    test::FakeClock clock;
    MockNetworkProbe probe(&clock);
    const auto router = test::drive(clock, probe.pingStats(u"192.168.1.1"_s, 5, 5s, {}));
    ASSERT_TRUE(router);
    EXPECT_EQ(router->avgMs, 4.0);
    EXPECT_EQ(router->maxMs, 7.0);
    const auto internet = test::drive(clock, probe.pingStats(u"1.1.1.1"_s, 5, 5s, {}));
    ASSERT_TRUE(internet);
    EXPECT_EQ(internet->avgMs, 18.0);

    // The local router wins over the primary one.
    probe.change([](MockNetworkProbe::Answers& a) { a.ip.localRouter = u"10.0.0.1"_s; });
    // With a local router set, the primary router's address no longer counts as the gateway, so
    // the same host that gave 4.0 above now gives 18.0.
    EXPECT_EQ(test::drive(clock, probe.pingStats(u"192.168.1.1"_s, 5, 5s, {}))->avgMs, 18.0);
    EXPECT_EQ(test::drive(clock, probe.pingStats(u"10.0.0.1"_s, 5, 5s, {}))->avgMs, 4.0);
    // The figures are dropped on purpose of the record: a repeated host with another count must
    // still add its own entry to the list checked next.
    test::drive(clock, probe.pingStats(u"10.0.0.1"_s, 1, 1s, {}));
    EXPECT_EQ(probe.pingedHosts(), (QStringList{u"192.168.1.1"_s, u"1.1.1.1"_s, u"192.168.1.1"_s,
                                                u"10.0.0.1"_s, u"10.0.0.1"_s}));
}

TEST(MockNetworkProbeTest, concurrentPingSeriesFromOtherThreadsEachLeaveOneEntry)
{
    MockNetworkProbe probe;
    constexpr int kThreads = 8;
    constexpr int kCalls = 50;
    QList<QThread*> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.append(QThread::create([&probe] {
            for (int i = 0; i < kCalls; ++i) {
                // No delay: each call completes without suspending.
                auto task = probe.pingStats(u"192.168.1.1"_s, 1, 1s, {});
                // The threads run no event loop, so a call that suspended could never be resumed
                // here. Being ready at once shows that the entry was already recorded when the
                // call returned.
                EXPECT_TRUE(task.isReady());
            }
        }));
        threads.back()->start();
    }
    for (QThread* thread : threads) {
        // Each thread must have ended before it is deleted, since destroying a running QThread
        // aborts the program. The lambdas also refer to `probe`, which lives on this stack.
        thread->wait();
        delete thread;
    }
    // 8 threads with 50 calls each leave 400 entries. An append lost between two threads would
    // make the list shorter.
    EXPECT_EQ(probe.pingedHosts().size(), kThreads * kCalls);
}

TEST(MockNetworkProbeTest, offlinePresetReplacesOnlyTheConnectionAnswers)
{
    test::FakeClock clock;
    const auto offline = MockNetworkProbe::offline(&clock);
    EXPECT_EQ(test::drive(clock, offline->ipConfiguration({})), IPConfiguration());
    EXPECT_EQ(test::drive(clock, offline->wifiStatus({})),
              (WiFiStatus{u"en0"_s, true, false, std::nullopt, std::nullopt, std::nullopt}));
    // The answer is empty rather than false, so "could not be measured" stays distinct from "the
    // host did not reply".
    EXPECT_EQ(test::drive(clock, offline->ping(u"192.168.1.1"_s, 1s, {})), std::nullopt);
    EXPECT_TRUE(test::drive(clock, offline->resolve(u"www.apple.com"_s, {})).isEmpty());
    EXPECT_EQ(test::drive(clock, offline->httpsProbe(QUrl(u"https://x.test/"_s), 1s, {})),
              (HTTPProbeResult{false, std::nullopt, std::nullopt, std::nullopt,
                               u"notConnectedToInternet"_s}));
    EXPECT_EQ(test::drive(clock, offline->captivePortal(1s, {})), CaptivePortalState::unknown);
    // No gateway is known, so every host gets the internet figures, which stay those of a
    // working network, as do the web timing and the speed.
    EXPECT_EQ(test::drive(clock, offline->pingStats(u"192.168.1.1"_s, 5, 5s, {}))->avgMs, 18.0);
    EXPECT_TRUE(
        test::drive(clock, offline->webTiming(QUrl(u"https://x.test/"_s), 1s, {})).reachable);
    EXPECT_TRUE(test::drive(clock, offline->throughput(10, {})));

    // Each read is a new probe.
    EXPECT_NE(MockNetworkProbe::offline(&clock), offline);
}

TEST(MockNetworkProbeTest, everyOperationPausesForTheDelay)
{
    test::FakeClock clock;
    MockNetworkProbe probe(&clock);
    probe.change([](MockNetworkProbe::Answers& a) { a.delay = 2s; });
    const Duration start = clock.continuousNow();
    EXPECT_TRUE(test::drive(clock, probe.wifiStatus({})));
    // The fake clock moves only when it is driven, so the pause can be checked as exactly 2 s
    // without any tolerance.
    EXPECT_EQ(clock.continuousNow() - start, 2s);

    // The answer is read after the pause.
    auto task = probe.captivePortal(1s, {});
    // Lets the call run up to its pause. The answer is then changed while the call waits, and the
    // new one must come back, which would fail if the value were copied before the pause.
    test::settle();
    EXPECT_FALSE(task.isReady());
    probe.change([](MockNetworkProbe::Answers& a) { a.captive = CaptivePortalState::detected; });
    EXPECT_EQ(test::drive(clock, std::move(task)), CaptivePortalState::detected);
    // Two full pauses of 2 s have passed by now. The cancelled call below must leave this sum at 4
    // s, which shows that its pause was cut short and not driven to its end.
    EXPECT_EQ(clock.continuousNow() - start, 4s);

    // A cancelled caller stops waiting at once and still gets the answer.
    CancellationSource source;
    auto cancelled = probe.resolve(u"www.apple.com"_s, source.token());
    test::settle();
    EXPECT_FALSE(cancelled.isReady());
    source.cancel();
    EXPECT_EQ(test::drive(clock, std::move(cancelled)).size(), 1);
    EXPECT_EQ(clock.continuousNow() - start, 4s);
}

// ---- System probe and device facts -----------------------------------------------------------

TEST(MockSystemProbeTest, defaultsAndWindowIndependence)
{
    test::FakeClock clock;
    MockSystemProbe probe;
    EXPECT_EQ(test::drive(clock, probe.bootVolume({})),
              (VolumeStatus{500'000'000'000, 200'000'000'000}));
    EXPECT_EQ(test::drive(clock, probe.pendingUpdates({})), (PendingUpdates{0, std::nullopt}));
    // Three days: 3 × 86,400 seconds.
    EXPECT_EQ(test::drive(clock, probe.uptime({})), 259'200.0);
    EXPECT_EQ(test::drive(clock, probe.topCPUProcess({})), (TopProcess{u"WindowServer"_s, 12.0}));
    EXPECT_FALSE(test::drive(clock, probe.latestCrash(1h, {})));

    probe.change([](MockSystemProbe::Answers& a) { a.crashes = {{u"Mail"_s, 2}}; });
    // The stored crashes come back whatever window is asked for, so 1 second and 8,760 hours give
    // the same map. A test that relies on the window has to put the matching answers in itself.
    EXPECT_EQ(test::drive(clock, probe.recentCrashes(1s, {})),
              test::drive(clock, probe.recentCrashes(std::chrono::hours(24 * 365), {})));
    EXPECT_EQ(test::drive(clock, probe.recentCrashes(1s, {}))->value(u"Mail"_s), 2);
}

TEST(MockDeviceFactsTest, defaultsDescribeALaptopPanel)
{
    test::FakeClock clock;
    MockDeviceFacts facts;
    EXPECT_EQ(test::drive(clock, facts.displays({})),
              (QList<DisplayInfo>{DisplayInfo{u"Built-in Retina Display"_s, true, true, 3024, 1964,
                                              120, false, false}}));
    EXPECT_EQ(test::drive(clock, facts.hardware({})),
              (HardwareInfo{u"MacBook Pro (14-inch, Nov 2023)"_s, u"Mac15,6"_s, u"Apple M3 Pro"_s,
                            18, u"26.1 (25B78)"_s}));
    // Resetting the list means the displays are unknown, which is another answer than an empty
    // list of displays.
    facts.change([](MockDeviceFacts::Answers& a) { a.displayList.reset(); });
    EXPECT_FALSE(test::drive(clock, facts.displays({})));
}

// ---- Capability doubles ----------------------------------------------------------------------

TEST(MockCapabilitiesTest, outputDevicesAndTheMissingOutput)
{
    test::FakeClock clock;
    MockAudioCapabilities audio;
    const auto all = test::drive(clock, audio.getAllOutputDevices({}));
    ASSERT_TRUE(all.ok());
    // A fatal check, because front() on an empty list is undefined.
    ASSERT_EQ(all->size(), 1);
    EXPECT_EQ(all->front().id, u"mock-out"_s);

    const AudioDevice usb{u"7"_s, u"USB Speakers"_s, false, u"usb"_s};
    const AudioDevice hdmi{u"9"_s, u"Monitor"_s, false, u"hdmi"_s};
    audio.allOutputDevices_ = {usb, hdmi};
    EXPECT_EQ(*test::drive(clock, audio.getAllOutputDevices({})), (QList<AudioDevice>{usb, hdmi}));

    // The switch affects only the query for the current output device. The input device, the mute
    // state and the list of two devices set above go on answering as before.
    audio.noOutputDevice = true;
    const auto output = test::drive(clock, audio.getOutputDevice({}));
    ASSERT_FALSE(output.ok());
    // The result carries a general error, and from() yields a value only if it holds an
    // ObserverError, so this is checked before the comparison reads it.
    const auto error = ObserverError::from(output.error());
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, ObserverError::apiUnavailable(u"no output device"_s));
    EXPECT_TRUE(test::drive(clock, audio.getInputDevice({})).ok());
    EXPECT_EQ(*test::drive(clock, audio.getMuteState({})), false);
    EXPECT_EQ(test::drive(clock, audio.getAllOutputDevices({}))->size(), 2);
}

TEST(MockCapabilitiesTest, streamsDeliverTheListAsItWasWhenMade)
{
    test::FakeClock clock;
    MockAudioCapabilities audio;
    const QDateTime at = clock.wallNow();
    audio.volumeChanges = {{0.5f, 0.2f, u"master"_s, at},
                           {0.2f, 0.0f, u"master"_s, at},
                           {0.0f, 0.7f, u"master"_s, at}};
    // A copy to compare with, since the field itself is emptied before the stream is read. A
    // stream that looked at the field only while being drained would deliver nothing.
    const QList<VolumeChange> made = audio.volumeChanges;
    auto stream = audio.streamVolumeChanges();
    audio.volumeChanges.clear();
    EXPECT_EQ(test::drive(clock, drain(std::move(stream))), made);
    // With no interruptions set the stream must end at once; one that stayed open would leave
    // drain() waiting.
    EXPECT_TRUE(test::drive(clock, drain(audio.streamInterruptions())).isEmpty());
}

TEST(MockCapabilitiesTest, logFetchKeepsTheRangeAndTheLevel)
{
    test::FakeClock clock;
    MockLogCapabilities log;
    const QDateTime start = clock.wallNow();
    const QDateTime end = start.addSecs(60);
    auto entry = [](QDateTime at, LogLevel level, QString message) {
        return LogEntry{at, u"proc"_s, 1, {}, {}, level, message};
    };
    // Entries lie one second outside each end of the range and exactly on both ends, so the
    // results show that both bounds are inclusive.
    log.entries = {
        entry(start.addSecs(-1), LogLevel::fault, u"before"_s),
        entry(start, LogLevel::error, u"at start"_s),
        entry(start.addSecs(10), LogLevel::warning, u"warning"_s),
        entry(start.addSecs(20), LogLevel::debug, u"debug"_s),
        entry(end, LogLevel::fault, u"at end"_s),
        entry(end.addSecs(1), LogLevel::error, u"after"_s),
    };
    auto messages = [](const QList<LogEntry>& entries) {
        QStringList texts;
        for (const LogEntry& e : entries) {
            texts.append(e.message);
        }
        return texts;
    };
    LogFilter errors;
    errors.minimumLevel = LogLevel::error;
    // All entries come from "proc", so a filter that honoured this list would return nothing. Only
    // the level and the range take effect: the error at the start and the fault at the end pass,
    // the warning and the debug entry do not.
    errors.processes = {u"ignored"_s};
    EXPECT_EQ(messages(*test::drive(clock, log.fetchLogs(errors, {start, end}, {}))),
              (QStringList{u"at start"_s, u"at end"_s}));
    EXPECT_EQ(messages(*test::drive(clock, log.fetchLogs(LogFilter(), {start, end}, {}))),
              (QStringList{u"at start"_s, u"warning"_s, u"debug"_s, u"at end"_s}));

    log.streamEntries = log.entries;
    // The stream is given no range, so the entries before and after it appear too, while the
    // minimum level still removes the warning and the debug entry.
    EXPECT_EQ(messages(test::drive(clock, drain(log.streamLogs(errors)))),
              (QStringList{u"before"_s, u"at start"_s, u"at end"_s, u"after"_s}));
}

TEST(MockCapabilitiesTest, processEventsPassTheWatchList)
{
    test::FakeClock clock;
    MockProcessCapabilities processes;
    const QDateTime at = clock.wallNow();
    auto event = [at](QString name, std::optional<QString> bundle) {
        return ProcessEvent{ProcessEvent::Kind::launched,
                            ProcessSnapshot{1, name, bundle, std::nullopt, 0, 0}, std::nullopt, at};
    };
    processes.events = {event(u"Safari"_s, u"com.apple.Safari"_s),
                        event(u"Finder"_s, u"com.apple.finder"_s), event(u"Helper"_s, u"Safari"_s),
                        event(u"daemon"_s, std::nullopt)};
    // An empty watch list lets all four events through; it does not mean "watch nothing".
    EXPECT_EQ(test::drive(clock, drain(processes.streamProcessEvents({}))).size(), 4);
    const auto watched = test::drive(clock, drain(processes.streamProcessEvents({u"Safari"_s})));
    // A watched text may match either the process name or the bundle identifier. "Safari" is the
    // name of the first event and the bundle of the one named Helper, and Finder and daemon match
    // in neither.
    ASSERT_EQ(watched.size(), 2);
    EXPECT_EQ(watched[0].process.name, u"Safari"_s);
    EXPECT_EQ(watched[1].process.name, u"Helper"_s);
    // A process without a bundle identifier is looked up as the empty text.
    EXPECT_EQ(test::drive(clock, drain(processes.streamProcessEvents({QString()}))).size(), 1);

    const auto running = test::drive(clock, processes.getRunningProcesses({}));
    ASSERT_TRUE(running.ok());
    ASSERT_EQ(running->size(), 3);
    EXPECT_EQ((*running)[1],
              (ProcessSnapshot{100, u"Finder"_s, u"com.apple.finder"_s, std::nullopt, 0, 0}));
}

TEST(MockCapabilitiesTest, queriesFromAnotherThreadReadOnTheMainThreadAndReturn)
{
    MockSystemCapabilities system;
    std::optional<Result<SystemInfo>> answer;
    bool backOnCaller = false;
    QThread* worker = QThread::create([&] {
        // Has to be asked on the worker thread, as it is the context the coroutine must be back on
        // after the query.
        QObject* const context = currentThreadContext();
        // What the coroutine needs is passed as parameters, which are kept in its own frame;
        // captures would live in the lambda object and depend on its lifetime.
        auto run = [](MockSystemCapabilities* caps, std::optional<Result<SystemInfo>>* out,
                      bool* back, QObject* home) -> QCoro::Task<> {
            *out = co_await caps->getSystemInfo({});
            *back = currentThreadContext() == home;
        };
        auto task = run(&system, &answer, &backOnCaller, context);
        // The worker handles its own events while it waits, because the coroutine can be resumed
        // on this thread only if something here processes them.
        while (!task.isReady()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    });
    worker->start();
    // The main thread has to go on handling events as well, since the query is read there. A plain
    // wait() would leave each thread waiting for the other.
    while (!worker->wait(10)) {
        QCoreApplication::processEvents();
    }
    delete worker;
    // Read only after the worker has ended, so the plain variables it wrote need no lock.
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_EQ((*answer)->serialNumber, u"C02TESTSER1A"_s);
    EXPECT_EQ((*answer)->osVersion, u"26.1.0"_s);
    EXPECT_TRUE(backOnCaller);
}

} // namespace
} // namespace olvane
