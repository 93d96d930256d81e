// The audio, Bluetooth, network and process observers over programmable capabilities.
#include "app/observation/AudioObserver.h"
#include "app/observation/BluetoothObserver.h"
#include "app/observation/NetworkObserver.h"
#include "app/observation/ProcessObserver.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeCapabilities.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StreamWait.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

using test::FakeAudioCapabilities;
using test::FakeBluetoothCapabilities;
using test::FakeNetworkCapabilities;
using test::FakeProcessCapabilities;

/// An investigation's event stream and its emitter; `events()` ends the stream and reads it.
class Events
{
public:
    // The stream and its continuation are made as a pair: the stream stays here to be read at the
    // end, and the emitter gets the continuation for the observer to write through.
    Events()
    {
        auto [stream, continuation] = EventStream::make();
        m_stream.emplace(std::move(stream));
        emitter = std::make_shared<EventEmitter>(continuation);
    }

    /// Lets forwarded elements arrive, then ends the stream and reads everything in it.
    QList<InvestigationEvent> events()
    {
        // Observers forward elements from tasks on the event loop. Finishing the stream before
        // those tasks have run would lose what was already yielded, so the wait has to come first.
        test::settleEvents();
        emitter->continuation().finish();
        QList<InvestigationEvent> all;
        for (;;) {
            const auto next = test::nextWithin(*m_stream, 1s);
            // There are two ways out: the outer optional is empty when nothing came within a
            // second, the inner one when the stream has ended. Either way the events read so far
            // are returned. Since the stream is finished by then, a test that needs a second
            // reading makes a new Events.
            if (!next || !*next) {
                break;
            }
            all.append(**next);
        }
        return all;
    }

    // Public so that tests can hand it to start() and snapshot(). It is shared because an
    // observer's tasks may hold it while they run.
    std::shared_ptr<EventEmitter> emitter;

private:
    std::optional<EventStream> m_stream;
};

// Waits for a task whose result type can be built from an Error. A task that doesn't finish in
// time becomes such an error, so the caller's check on the result reports it instead of reading an
// empty optional.
template <typename T>
T run(QCoro::Task<T> task)
{
    auto result = test::finish(std::move(task));
    return result ? std::move(*result) : T(Error{u"test"_s, u"did not finish"_s});
}

// Runs the observer's start() to its end before returning, so a test can look at the streams it
// opened.
void start(InvestigationObserver& observer, const std::shared_ptr<EventEmitter>& emitter)
{
    // The observer and the emitter are passed as parameters and not captured. Parameters are
    // copied into the coroutine's frame, while captures live in the lambda object, which is gone
    // after this statement even if the coroutine is still suspended.
    test::finish(
        [](InvestigationObserver* o, std::shared_ptr<EventEmitter> e) -> QCoro::Task<bool> {
            co_await o->start(std::move(e));
            co_return true;
        }(&observer, emitter));
}

// The counterpart of start(), with the observer passed as a parameter for the same reason. Tests
// still let the event loop settle afterwards, so that the forwarding tasks can wind down.
void stop(InvestigationObserver& observer)
{
    test::finish([](InvestigationObserver* o) -> QCoro::Task<bool> {
        co_await o->stop();
        co_return true;
    }(&observer));
}

// ---- Audio ----------------------------------------------------------------------------------

TEST(AudioObserverTest, VolumeChangesAcrossTheThresholds)
{
    // Muting means reaching zero from at least one percent, and it alone raises the severity to
    // warning. A significant drop is one of more than 30 points, and it stays at info unless it
    // also mutes.
    struct Case
    {
        const char* name;
        float previous;
        float current;
        EventSeverity severity;
        QString summary;
        bool muting;
        bool significantDrop;
    };
    // The values sit on the edges. In float, 0.8f - 0.5f equals 0.3f exactly, so a strict
    // comparison leaves that drop out, whereas comparing with the double 0.3 would let it in.
    // Percentages are cut off, so 0.999 shows as 99% and 0.005 as 0%.
    const Case cases[] = {
        {"to silence", 0.5f, 0.0f, EventSeverity::warning, u"Volume changed from 50% to 0%"_s, true,
         true},
        {"a drop of 35 points", 0.8f, 0.45f, EventSeverity::info,
         u"Volume changed from 80% to 45%"_s, false, true},
        {"a drop of exactly 30 points", 0.8f, 0.5f, EventSeverity::info,
         u"Volume changed from 80% to 50%"_s, false, false},
        {"from below one percent", 0.005f, 0.0f, EventSeverity::info,
         u"Volume changed from 0% to 0%"_s, false, false},
        {"truncated, not rounded", 0.5f, 0.999f, EventSeverity::info,
         u"Volume changed from 50% to 99%"_s, false, false},
        {"up from silence", 0.0f, 0.6f, EventSeverity::info, u"Volume changed from 0% to 60%"_s,
         false, false},
    };
    auto capabilities = std::make_shared<FakeAudioCapabilities>();
    auto observer = std::make_shared<AudioObserver>(capabilities);
    Events events;
    start(*observer, events.emitter);
    // Stops the test before the stream is indexed if start() opened none. The fake keeps the
    // streams it hands out, and the test plays the system by yielding into them.
    ASSERT_EQ(capabilities->volumeStreams.size(), 1u);
    for (const auto& c : cases) {
        capabilities->volumeStreams[0].yield(VolumeChange{c.previous, c.current, u"master"_s, {}});
    }
    // Read while the observer is still running; the wait inside events() gives it time to forward
    // the changes.
    const auto all = events.events();
    stop(*observer);
    test::settleEvents();
    // One event for each change, in the order they were yielded, which lets the loop below pair
    // them by index.
    ASSERT_EQ(all.size(), qsizetype(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto& event = all[qsizetype(i)];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(event.observer, u"AudioObserver"_s);
        EXPECT_EQ(event.category, u"volume_change"_s);
        EXPECT_EQ(event.severity, c.severity);
        EXPECT_EQ(event.summary, c.summary);
        // The expected values are widened from float in the same way as the observer's. The
        // literal 0.8 wouldn't do, as 0.8f widened to double is slightly larger.
        EXPECT_EQ(event.metadata, (Metadata{{u"previous_volume"_s, double(c.previous)},
                                            {u"current_volume"_s, double(c.current)},
                                            {u"is_muting"_s, c.muting},
                                            {u"is_significant_drop"_s, c.significantDrop}}));
    }
}

TEST(AudioObserverTest, DefaultDeviceChangesAndTheirEnd)
{
    auto capabilities = std::make_shared<FakeAudioCapabilities>();
    auto observer = std::make_shared<AudioObserver>(capabilities);
    Events events;
    start(*observer, events.emitter);
    ASSERT_EQ(capabilities->deviceStreams.size(), 1u);
    int volumeEnds = 0;
    int deviceEnds = 0;
    // Counts how often the consumer lets go of each stream, so that both a leak and a second
    // termination would show.
    capabilities->volumeStreams[0].onTermination([&] { ++volumeEnds; });
    capabilities->deviceStreams[0].onTermination([&] { ++deviceEnds; });

    capabilities->deviceStreams[0].yield(
        AudioDeviceChange{AudioDevice{u"73"_s, u"Desk Speakers"_s, true, u"built-in"_s},
                          AudioDeviceChange::ChangeType::defaultChanged,
                          {}});
    // The change has to be forwarded before stop() gives up the stream, or it might not reach the
    // emitter.
    test::settleEvents();
    stop(*observer);
    test::settleEvents();
    // Both streams were given up, once each; what comes later reaches nobody.
    EXPECT_EQ(volumeEnds, 1);
    EXPECT_EQ(deviceEnds, 1);
    // yield() returns false once nobody is listening any more. The drop to silence used here would
    // otherwise have added a warning event to the list below.
    EXPECT_FALSE(capabilities->volumeStreams[0].yield(VolumeChange{0.5f, 0.0f, u"master"_s, {}}));
    // A second stop() is allowed and doesn't terminate the streams again.
    stop(*observer);
    EXPECT_EQ(volumeEnds, 1);

    const auto all = events.events();
    // Just the device change from before the stop; the late volume change left no trace.
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].category, u"audio_device_change"_s);
    EXPECT_EQ(all[0].severity, EventSeverity::info);
    EXPECT_EQ(all[0].summary, u"Audio device changed to Desk Speakers (built-in)"_s);
    EXPECT_EQ(all[0].metadata, (Metadata{{u"device_id"_s, u"73"_s},
                                         {u"device_name"_s, u"Desk Speakers"_s},
                                         {u"transport_type"_s, u"built-in"_s},
                                         {u"change_type"_s, u"defaultChanged"_s}}));
}

TEST(AudioObserverTest, StreamThatEndsEndsItsTaskAndDroppingTheObserverGivesUp)
{
    auto capabilities = std::make_shared<FakeAudioCapabilities>();
    Events events;
    {
        // This scope holds the last reference to the observer, so leaving it destroys the observer
        // while its device stream is still open.
        auto observer = std::make_shared<AudioObserver>(capabilities);
        start(*observer, events.emitter);
        // Ends the volume stream from the system's side. The task that reads it finishes by
        // itself, while the one for device changes is still waiting.
        capabilities->volumeStreams[0].finish();
        test::settleEvents();
    }
    test::settleEvents();
    // The observer went without stop(): its device stream was given up all the same.
    EXPECT_FALSE(capabilities->deviceStreams[0].yield(
        AudioDeviceChange{AudioDevice{u"1"_s, u"X"_s, true, u"usb"_s},
                          AudioDeviceChange::ChangeType::defaultChanged,
                          {}}));
    // Neither the end of a stream nor the loss of the observer is reported as an event.
    EXPECT_TRUE(events.events().isEmpty());
}

TEST(AudioObserverTest, SnapshotOfVolumeDeviceAndMute)
{
    auto capabilities = std::make_shared<FakeAudioCapabilities>();
    // 0.25 is exact in both float and double, so the metadata below can be compared with a plain
    // literal.
    capabilities->volume = 0.25f;
    capabilities->outputDevice = AudioDevice{u"73"_s, u"Desk Speakers"_s, true, u"built-in"_s};
    capabilities->muted = false;
    AudioObserver observer(capabilities);
    Events events;
    // No start() comes first: a snapshot reads the current state by itself.
    const auto result = run(observer.snapshot(events.emitter, {}));
    ASSERT_TRUE(result) << result.error().message.toStdString();
    const auto all = events.events();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].category, u"audio_snapshot"_s);
    EXPECT_EQ(all[0].severity, EventSeverity::info);
    EXPECT_EQ(all[0].summary, u"Audio: volume=25%, device=Desk Speakers, muted=false"_s);
    EXPECT_EQ(all[0].metadata, (Metadata{{u"volume"_s, 0.25},
                                         {u"output_device"_s, u"Desk Speakers"_s},
                                         {u"output_device_type"_s, u"built-in"_s},
                                         {u"muted"_s, false}}));
    // Taking a snapshot doesn't subscribe to live changes.
    EXPECT_TRUE(capabilities->volumeStreams.empty());
}

TEST(AudioObserverTest, SnapshotFailsWithTheFirstFailureInOrderAndEmitsNothing)
{
    auto capabilities = std::make_shared<FakeAudioCapabilities>();
    // The device and the mute state are given so that these two queries succeed. The volume keeps
    // the fake's initial state, which makes its query fail.
    capabilities->outputDevice = AudioDevice{u"1"_s, u"Out"_s, true, u"usb"_s};
    capabilities->muted = true;
    // Only the volume fails.
    AudioObserver observer(capabilities);
    Events events;
    auto result = run(observer.snapshot(events.emitter, {}));
    ASSERT_FALSE(result);
    // The task's result carries a general Error, which is turned back into an ObserverError to
    // reach the message.
    EXPECT_EQ(ObserverError::from(result.error())->message, u"Cannot read volume"_s);

    // With no default output every query fails; the volume's error is the one reported.
    auto none = std::make_shared<FakeAudioCapabilities>();
    AudioObserver bare(none);
    result = run(bare.snapshot(events.emitter, {}));
    ASSERT_FALSE(result);
    EXPECT_EQ(ObserverError::from(result.error())->message, u"Cannot read volume"_s);
    // Both observers wrote to this one stream, so its being empty shows that neither failed
    // snapshot sent a partial event.
    EXPECT_TRUE(events.events().isEmpty());
}

// ---- Bluetooth ------------------------------------------------------------------------------

BluetoothDevice device(QString name, QString deviceClass)
{
    // The address and the two flags are the same for all test devices; the tests vary the name and
    // the class, and the class is what decides whether a device counts as audio.
    return BluetoothDevice{
        u"00:11:22:33:44:55"_s, std::move(name), std::move(deviceClass), true, true, std::nullopt};
}

TEST(BluetoothObserverTest, SnapshotListsEachConnectedDeviceOrSaysNone)
{
    auto capabilities = std::make_shared<FakeBluetoothCapabilities>();
    BluetoothObserver observer(capabilities);
    {
        // Has its own Events because reading them ends the stream; the later snapshots need new
        // ones.
        Events events;
        ASSERT_TRUE(run(observer.snapshot(events.emitter, {})));
        const auto all = events.events();
        ASSERT_EQ(all.size(), 1);
        EXPECT_EQ(all[0].category, u"bluetooth_snapshot"_s);
        EXPECT_EQ(all[0].severity, EventSeverity::info);
        EXPECT_EQ(all[0].summary, u"No Bluetooth devices currently connected"_s);
        // The event for no devices has nothing to describe, so its metadata is empty.
        EXPECT_TRUE(all[0].metadata.isEmpty());
    }
    capabilities->connected =
        QList{device(u"Desk Headset"_s, u"headset"_s), device(u"Keyboard"_s, u"peripheral"_s)};
    Events events;
    ASSERT_TRUE(run(observer.snapshot(events.emitter, {})));
    const auto all = events.events();
    // One event per device and no extra summary event, unlike the process snapshot, which puts a
    // count first.
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].summary, u"Bluetooth connected: Desk Headset [headset]"_s);
    EXPECT_EQ(all[0].metadata, (Metadata{{u"device_name"_s, u"Desk Headset"_s},
                                         {u"device_address"_s, u"00:11:22:33:44:55"_s},
                                         {u"device_class"_s, u"headset"_s},
                                         {u"is_audio_device"_s, true}}));
    EXPECT_EQ(all[1].summary, u"Bluetooth connected: Keyboard [peripheral]"_s);
    EXPECT_EQ(all[1].metadata[u"is_audio_device"_s], MetadataValue(false));

    // The same field takes either a list or an error. An error makes the snapshot fail, whereas
    // the empty state at the top succeeded with its one event.
    capabilities->connected = ObserverError::apiUnavailable(u"gone"_s).toError();
    Events failing;
    EXPECT_FALSE(run(observer.snapshot(failing.emitter, {})));
    EXPECT_TRUE(failing.events().isEmpty());
}

TEST(BluetoothObserverTest, DeviceEventsByKindAndClass)
{
    using Kind = BluetoothEvent::Kind;
    struct Case
    {
        const char* name;
        Kind kind;
        QString deviceClass;
        // When present it is passed on as an additional metadata entry.
        std::optional<QString> detail;
        QString category;
        // Connecting and disconnecting are warnings for audio classes such as headset and
        // headphones and info for the rest. Unpairing is a warning even for a computer. Pairing,
        // profile and signal changes stay at info even for a speaker.
        EventSeverity severity;
        QString summary;
    };
    // The class is compared exactly: headset raises a connection to a warning, Headset doesn't. An
    // unknown class isn't taken for audio, so a live event without a real class stays at info.
    const Case cases[] = {
        {"audio device connects",
         Kind::deviceConnected,
         u"headset"_s,
         {},
         u"bluetooth_connected"_s,
         EventSeverity::warning,
         u"Bluetooth device connected: Dev"_s},
        {"headphones disconnect",
         Kind::deviceDisconnected,
         u"headphones"_s,
         {},
         u"bluetooth_disconnected"_s,
         EventSeverity::warning,
         u"Bluetooth device disconnected: Dev"_s},
        {"phone disconnects",
         Kind::deviceDisconnected,
         u"phone"_s,
         {},
         u"bluetooth_disconnected"_s,
         EventSeverity::info,
         u"Bluetooth device disconnected: Dev"_s},
        {"live events carry no class",
         Kind::deviceConnected,
         u"unknown"_s,
         {},
         u"bluetooth_connected"_s,
         EventSeverity::info,
         u"Bluetooth device connected: Dev"_s},
        {"case matters for audio",
         Kind::deviceConnected,
         u"Headset"_s,
         {},
         u"bluetooth_connected"_s,
         EventSeverity::info,
         u"Bluetooth device connected: Dev"_s},
        {"paired",
         Kind::devicePaired,
         u"speaker"_s,
         {},
         u"bluetooth_paired"_s,
         EventSeverity::info,
         u"Bluetooth device paired: Dev"_s},
        {"unpaired, whatever the class",
         Kind::deviceUnpaired,
         u"computer"_s,
         {},
         u"bluetooth_unpaired"_s,
         EventSeverity::warning,
         u"Bluetooth device unpaired: Dev"_s},
        {"profile with detail", Kind::profileChanged, u"speaker"_s, u"A2DP"_s,
         u"bluetooth_profile_changed"_s, EventSeverity::info, u"Bluetooth profile changed: Dev"_s},
        {"signal",
         Kind::signalStrengthChanged,
         u"speaker"_s,
         {},
         u"bluetooth_signal_changed"_s,
         EventSeverity::info,
         u"Bluetooth signal changed: Dev"_s},
    };
    auto capabilities = std::make_shared<FakeBluetoothCapabilities>();
    auto observer = std::make_shared<BluetoothObserver>(capabilities);
    Events events;
    start(*observer, events.emitter);
    ASSERT_EQ(capabilities->eventStreams.size(), 1u);
    for (const auto& c : cases) {
        capabilities->eventStreams[0].yield(
            BluetoothEvent{c.kind, device(u"Dev"_s, c.deviceClass), c.detail, {}});
    }
    // Everything yielded has to be forwarded before stop(), and the tasks need a second turn of
    // the event loop after it before the late yield can be refused.
    test::settleEvents();
    stop(*observer);
    test::settleEvents();
    // A headset connecting would be a warning, so if it were still forwarded the count of events
    // below would be one too high.
    EXPECT_FALSE(capabilities->eventStreams[0].yield(
        BluetoothEvent{Kind::deviceConnected, device(u"Late"_s, u"headset"_s), {}, {}}));

    const auto all = events.events();
    ASSERT_EQ(all.size(), qsizetype(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto& event = all[qsizetype(i)];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(event.observer, u"BluetoothObserver"_s);
        EXPECT_EQ(event.category, c.category);
        EXPECT_EQ(event.severity, c.severity);
        EXPECT_EQ(event.summary, c.summary);
        // Four entries for a device alone and a fifth for the detail, which the A2DP case has.
        EXPECT_EQ(event.metadata.size(), c.detail ? 5 : 4);
        if (c.detail) {
            EXPECT_EQ(event.metadata[u"detail"_s], MetadataValue(*c.detail));
        }
    }
}

// ---- Network --------------------------------------------------------------------------------

NetworkInterface interface(QString name, QString displayName, NetworkInterface::InterfaceType type,
                           bool active, std::optional<QString> ssid = {})
{
    // The optional field between the active flag and the network name stays empty, as no expected
    // event depends on it.
    return NetworkInterface{std::move(name), std::move(displayName), type,
                            active,          std::nullopt,           std::move(ssid)};
}

TEST(NetworkObserverTest, SnapshotCountsActiveInterfaces)
{
    using Type = NetworkInterface::InterfaceType;
    struct Case
    {
        const char* name;
        QList<NetworkInterface> interfaces;
        EventSeverity severity;
        QString summary;
        // Counts all interfaces, in use or not, while the next field counts those in use. With
        // Ethernet and wg0 up and loopback down they are 3 and 2.
        std::int64_t count;
        std::int64_t active;
    };
    // Whether anything is active decides the severity, so an empty list gives the same warning as
    // a list with nothing in use. The summary joins the display names, which is why en0 appears as
    // Wi-Fi.
    const Case cases[] = {
        {"Wi-Fi in use, Ethernet not",
         {interface(u"en0"_s, u"Wi-Fi"_s, Type::wifi, true, u"Office"_s),
          interface(u"en5"_s, u"Ethernet"_s, Type::ethernet, false)},
         EventSeverity::info,
         u"Active interfaces: Wi-Fi"_s,
         2,
         1},
        {"two in use",
         {interface(u"eth0"_s, u"Ethernet"_s, Type::ethernet, true),
          interface(u"lo"_s, u"Loopback"_s, Type::loopback, false),
          interface(u"wg0"_s, u"wg0"_s, Type::other, true)},
         EventSeverity::info,
         u"Active interfaces: Ethernet, wg0"_s,
         3,
         2},
        {"nothing in use",
         {interface(u"en5"_s, u"Ethernet"_s, Type::ethernet, false)},
         EventSeverity::warning,
         u"No active network interfaces"_s,
         1,
         0},
        {"no interfaces", {}, EventSeverity::warning, u"No active network interfaces"_s, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New objects for each case, so that one case's interfaces and events can't reach the
        // next.
        auto capabilities = std::make_shared<FakeNetworkCapabilities>();
        capabilities->interfaces = c.interfaces;
        NetworkObserver observer(capabilities);
        Events events;
        ASSERT_TRUE(run(observer.snapshot(events.emitter, {})));
        const auto all = events.events();
        // A single event for the whole snapshot, however many interfaces there are, even for none.
        ASSERT_EQ(all.size(), 1);
        EXPECT_EQ(all[0].observer, u"NetworkObserver"_s);
        EXPECT_EQ(all[0].category, u"network_snapshot"_s);
        EXPECT_EQ(all[0].severity, c.severity);
        EXPECT_EQ(all[0].summary, c.summary);
        EXPECT_EQ(all[0].metadata,
                  (Metadata{{u"interface_count"_s, c.count}, {u"active_count"_s, c.active}}));
    }
}

TEST(NetworkObserverTest, ChangeEventsByKind)
{
    using Kind = NetworkEvent::Kind;
    using Type = NetworkInterface::InterfaceType;
    struct Case
    {
        const char* name;
        NetworkEvent event;
        QString category;
        EventSeverity severity;
        // The words of the category with capitals, then the display name: wifi_ssid_changed on
        // en0, shown as Wi-Fi, gives "Wifi Ssid Changed: Wi-Fi". Abbreviations get no special
        // treatment, hence Ip, Dns and Vpn.
        QString summary;
        // The interface's name, type and active flag are there in all cases. The network name and
        // the previous and current values are added when the event has them, so the address case
        // has a current value but no previous one.
        Metadata metadata;
    };
    // Losing an interface or a tunnel and moving to another network name are warnings; the other
    // kinds are info. The interface's name goes into the metadata, while the summary uses its
    // display name.
    const Case cases[] = {
        {"interface up",
         {Kind::interfaceUp, interface(u"en0"_s, u"en0"_s, Type::ethernet, true), {}, {}, {}},
         u"network_interface_up"_s,
         EventSeverity::info,
         u"Network Interface Up: en0"_s,
         {{u"interface_name"_s, u"en0"_s},
          {u"interface_type"_s, u"ethernet"_s},
          {u"is_active"_s, true}}},
        {"Wi-Fi down keeps its network name",
         {Kind::interfaceDown,
          interface(u"wlan0"_s, u"wlan0"_s, Type::wifi, false, u"Office"_s),
          {},
          {},
          {}},
         u"network_interface_down"_s,
         EventSeverity::warning,
         u"Network Interface Down: wlan0"_s,
         {{u"interface_name"_s, u"wlan0"_s},
          {u"interface_type"_s, u"wifi"_s},
          {u"is_active"_s, false},
          {u"ssid"_s, u"Office"_s}}},
        {"network name changed",
         {Kind::ssidChanged,
          interface(u"en0"_s, u"Wi-Fi"_s, Type::wifi, true, u"Guest"_s),
          u"Office"_s,
          u"Guest"_s,
          {}},
         u"wifi_ssid_changed"_s,
         EventSeverity::warning,
         u"Wifi Ssid Changed: Wi-Fi"_s,
         {{u"interface_name"_s, u"en0"_s},
          {u"interface_type"_s, u"wifi"_s},
          {u"is_active"_s, true},
          {u"ssid"_s, u"Guest"_s},
          {u"previous_value"_s, u"Office"_s},
          {u"current_value"_s, u"Guest"_s}}},
        {"address",
         {Kind::ipChanged,
          interface(u"en0"_s, u"en0"_s, Type::ethernet, true),
          {},
          u"10.0.0.2"_s,
          {}},
         u"network_ip_changed"_s,
         EventSeverity::info,
         u"Network Ip Changed: en0"_s,
         {{u"interface_name"_s, u"en0"_s},
          {u"interface_type"_s, u"ethernet"_s},
          {u"is_active"_s, true},
          {u"current_value"_s, u"10.0.0.2"_s}}},
        {"tunnel up",
         {Kind::vpnConnected, interface(u"wg0"_s, u"wg0"_s, Type::vpn, true), {}, {}, {}},
         u"vpn_connected"_s,
         EventSeverity::info,
         u"Vpn Connected: wg0"_s,
         {{u"interface_name"_s, u"wg0"_s},
          {u"interface_type"_s, u"vpn"_s},
          {u"is_active"_s, true}}},
        {"tunnel down",
         {Kind::vpnDisconnected, interface(u"wg0"_s, u"wg0"_s, Type::vpn, false), {}, {}, {}},
         u"vpn_disconnected"_s,
         EventSeverity::warning,
         u"Vpn Disconnected: wg0"_s,
         {{u"interface_name"_s, u"wg0"_s},
          {u"interface_type"_s, u"vpn"_s},
          {u"is_active"_s, false}}},
        {"resolvers",
         {Kind::dnsChanged, interface(u"en0"_s, u"en0"_s, Type::other, true), {}, {}, {}},
         u"network_dns_changed"_s,
         EventSeverity::info,
         u"Network Dns Changed: en0"_s,
         {{u"interface_name"_s, u"en0"_s},
          {u"interface_type"_s, u"other"_s},
          {u"is_active"_s, true}}},
    };
    auto capabilities = std::make_shared<FakeNetworkCapabilities>();
    auto observer = std::make_shared<NetworkObserver>(capabilities);
    Events events;
    start(*observer, events.emitter);
    ASSERT_EQ(capabilities->eventStreams.size(), 1u);
    int ends = 0;
    // Registered before stop() so that the end of the stream is caught; the count is checked after
    // the event loop has settled.
    capabilities->eventStreams[0].onTermination([&] { ++ends; });
    for (const auto& c : cases) {
        capabilities->eventStreams[0].yield(c.event);
    }
    test::settleEvents();
    stop(*observer);
    test::settleEvents();
    EXPECT_EQ(ends, 1);
    // Sends the first case again: if it were still forwarded, the list below would hold one event
    // more than there are cases.
    EXPECT_FALSE(capabilities->eventStreams[0].yield(cases[0].event));

    const auto all = events.events();
    ASSERT_EQ(all.size(), qsizetype(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto& event = all[qsizetype(i)];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(event.category, c.category);
        EXPECT_EQ(event.severity, c.severity);
        EXPECT_EQ(event.summary, c.summary);
        EXPECT_EQ(event.metadata, c.metadata);
    }
}

// ---- Processes ------------------------------------------------------------------------------

QList<ProcessSnapshot> numberedProcesses(int count)
{
    // Number i is called proc<i> and has pid 1000 + i, so a count of 3 gives proc0 to proc2 with
    // pids 1000 to 1002. A test can therefore tell from an event which process it came from, and
    // in what order.
    QList<ProcessSnapshot> processes;
    for (int i = 0; i < count; ++i) {
        processes.append(ProcessSnapshot{1000 + i, u"proc"_s + QString::number(i), std::nullopt,
                                         std::nullopt, 0, 0});
    }
    return processes;
}

// Takes the lines logged for ProcessObserver, so messages from other parts of the program can't
// disturb comparisons of the whole list.
QStringList processLogLines(const test::LogCapture& log)
{
    return log.messages(u"ProcessObserver"_s);
}

TEST(ProcessObserverTest, SnapshotCountsAndCapsTheProcesses)
{
    struct Case
    {
        const char* name;
        // The cases run up to both sides of the cap: 100 processes are still shown in full, and
        // 101 is the first count that leaves one out.
        int count;
        QString summary;
        bool capped;
        QStringList capLogLines;
    };
    const Case cases[] = {
        {"none", 0, u"0 processes running"_s, false, {}},
        {"42", 42, u"42 processes running"_s, false, {}},
        {"exactly the cap", 100, u"100 processes running"_s, false, {}},
        {"one over the cap",
         101,
         u"101 processes running (showing first 100)"_s,
         true,
         {u"[ProcessObserver] snapshot — 1 additional processes omitted (cap: 100)"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to exist before the observer, whose constructor already writes the first expected
        // line.
        test::LogCapture log;
        auto capabilities = std::make_shared<FakeProcessCapabilities>();
        capabilities->running = numberedProcesses(c.count);
        // An empty watch list means all processes and not none, as the first log line says.
        auto observer = std::make_shared<ProcessObserver>(capabilities, QSet<QString>());
        Events events;
        ASSERT_TRUE(run(observer->snapshot(events.emitter, {})));
        const auto all = events.events();

        // The number of processes that get an event of their own. For 101 processes it is 100,
        // which with the summary in front makes 101 events.
        const qsizetype shown = std::min(c.count, 100);
        ASSERT_EQ(all.size(), 1 + shown);
        EXPECT_EQ(all[0].category, u"process_snapshot"_s);
        EXPECT_EQ(all[0].summary, c.summary);
        // The count is that of the processes found and not of those shown, so a reader can still
        // tell how many there are when capped is true.
        EXPECT_EQ(all[0].metadata,
                  (Metadata{{u"count"_s, std::int64_t(c.count)}, {u"capped"_s, c.capped}}));
        for (qsizetype i = 0; i < shown; ++i) {
            // Index 0 is the summary, so process i is found one place later.
            const auto& event = all[1 + i];
            EXPECT_EQ(event.observer, u"ProcessObserver"_s);
            EXPECT_EQ(event.severity, EventSeverity::info);
            EXPECT_EQ(event.category, u"process_running"_s);
            // In the capability's order, no bundle identifier so no bundle_id key.
            EXPECT_EQ(event.summary, u"proc%1 (pid %2)"_s.arg(i).arg(1000 + i));
            EXPECT_EQ(event.metadata, (Metadata{{u"process_name"_s, u"proc"_s + QString::number(i)},
                                                {u"pid"_s, std::int64_t(1000 + i)}}));
        }
        // The lines are compared as a whole and in order. The one about omitted processes comes
        // between the number found and the closing line, and is absent when nothing was left out.
        QStringList expectedLog{
            u"[ProcessObserver] init (watchList: all processes)"_s,
            u"[ProcessObserver] snapshot — fetching running processes..."_s,
            u"[ProcessObserver] snapshot — %1 processes found (emitting up to 100 individually)"_s
                .arg(c.count)};
        expectedLog += c.capLogLines;
        // The closing line counts the process events without the summary, so it says 100 for 101
        // processes.
        expectedLog.append(
            u"[ProcessObserver] snapshot complete — emitted %1 process events"_s.arg(shown));
        EXPECT_EQ(processLogLines(log), expectedLog);
    }
}

TEST(ProcessObserverTest, SnapshotFailsWithTheCapabilitysErrorAndEmitsNothing)
{
    auto capabilities = std::make_shared<FakeProcessCapabilities>();
    // An error in place of the list makes the query itself fail, which differs from an empty list:
    // that gives a summary of 0 processes.
    capabilities->running = Error{u"apiUnavailable"_s, u"no table"_s};
    auto observer = std::make_shared<ProcessObserver>(capabilities, QSet<QString>());
    Events events;
    const auto result = run(observer->snapshot(events.emitter, {}));
    ASSERT_FALSE(result);
    // The message comes through unchanged, with nothing put in front of it.
    EXPECT_EQ(result.error().message, u"no table"_s);
    // The summary waits for the list, so a failed query leaves no event behind.
    EXPECT_TRUE(events.events().isEmpty());
}

TEST(ProcessObserverTest, LaunchExitAndCrashEventsUntilStopped)
{
    struct Case
    {
        ProcessEvent::Kind kind;
        ProcessSnapshot process;
        QString category;
        QString summary;
        Metadata metadata;
    };
    // One process with a bundle identifier and one without, to show that the bundle_id entry is
    // left out and not sent empty when there is none.
    const ProcessSnapshot safari{501, u"Safari"_s, u"com.apple.Safari"_s, std::nullopt, 0, 0};
    const ProcessSnapshot tool{77, u"tool"_s, std::nullopt, std::nullopt, 0, 0};
    const Case cases[] = {
        {ProcessEvent::Kind::launched, safari, u"process_launched"_s,
         u"Launched: Safari (pid 501)"_s,
         Metadata{{u"process_name"_s, u"Safari"_s},
                  {u"pid"_s, std::int64_t(501)},
                  {u"bundle_id"_s, u"com.apple.Safari"_s}}},
        {ProcessEvent::Kind::exited, tool, u"process_exited"_s, u"Exited: tool (pid 77)"_s,
         Metadata{{u"process_name"_s, u"tool"_s}, {u"pid"_s, std::int64_t(77)}}},
        {ProcessEvent::Kind::crashed, tool, u"process_crashed"_s, u"Crashed: tool (pid 77)"_s,
         Metadata{{u"process_name"_s, u"tool"_s}, {u"pid"_s, std::int64_t(77)}}},
    };
    auto capabilities = std::make_shared<FakeProcessCapabilities>();
    // Both processes are on the list, so the three events are expected to come through whichever
    // side does the filtering.
    const QSet<QString> watchList{u"Safari"_s, u"tool"_s};
    auto observer = std::make_shared<ProcessObserver>(capabilities, watchList);
    Events events;
    start(*observer, events.emitter);
    test::settleEvents();
    ASSERT_EQ(capabilities->eventStreams.size(), 1u);
    // The observer asks for events once and hands its watch list on to the capability unchanged.
    EXPECT_EQ(capabilities->watchLists, QList<QSet<QString>>{watchList});
    for (const auto& c : cases) {
        // The 9 goes with all three kinds, yet the expected metadata has no entry for it, so the
        // observer doesn't pass it on.
        capabilities->eventStreams[0].yield(ProcessEvent{c.kind, c.process, 9, {}});
    }
    test::settleEvents();
    // Comes after the event loop has settled, so that the three events are through before the
    // stream is given up.
    stop(*observer);
    test::settleEvents();
    // Once stopped, the stream is given up and later events go nowhere.
    EXPECT_FALSE(capabilities->eventStreams[0].yield(ProcessEvent{}));

    const auto all = events.events();
    ASSERT_EQ(all.size(), qsizetype(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto& event = all[qsizetype(i)];
        SCOPED_TRACE(c.summary.toStdString());
        EXPECT_EQ(event.observer, u"ProcessObserver"_s);
        // A crash is reported at the same severity as a launch; the category and the summary are
        // what set it apart.
        EXPECT_EQ(event.severity, EventSeverity::info);
        EXPECT_EQ(event.category, c.category);
        EXPECT_EQ(event.summary, c.summary);
        EXPECT_EQ(event.metadata, c.metadata);
    }
}

TEST(ProcessObserverTest, LogsItsWatchListSorted)
{
    test::LogCapture log;
    auto capabilities = std::make_shared<FakeProcessCapabilities>();
    // A QSet has no fixed order, so the names have to be sorted to give the same line on each run.
    // They are given here with Zoom first and expected with Safari first. The observer isn't
    // started, as the line is written on construction.
    ProcessObserver observer(capabilities, {u"Zoom"_s, u"Safari"_s});
    EXPECT_EQ(processLogLines(log),
              QStringList{u"[ProcessObserver] init (watchList: Safari, Zoom)"_s});
}

} // namespace
} // namespace olvane
