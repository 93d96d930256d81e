// The sound and Bluetooth observers over the live capabilities and real components.
#include "app/observation/AudioObserver.h"
#include "app/observation/BluetoothObserver.h"
#include "app/observation/LiveAudioCapabilities.h"
#include "app/observation/LiveBluetoothCapabilities.h"
#include "tests/support/DBusStandIn.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ObservedEvents.h"
#include "tests/support/PulseServer.h"
#include "tests/support/StreamWait.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

using test::started;
using test::stopped;
using Investigation = test::ObservedEvents;

TEST(LiveAudioObserverTest, PactlChangesBecomeEventsUntilTheServerDies)
{
    test::PulseServer server;
    ASSERT_TRUE(server.isReady()) << server.setupLog().toStdString();
    ASSERT_TRUE(server.pactl({u"set-default-sink"_s, u"test"_s}));
    // PulseAudio counts full volume as 65536, so 52429 gives 0.800003 and reads as 80%. One step
    // lower, 52428, gives 0.79998, which would read as 79% because the percentage is cut down, not
    // rounded.
    ASSERT_TRUE(server.pactl({u"set-sink-volume"_s, u"test"_s, u"52429"_s})); // just above 0.8
    ASSERT_TRUE(server.addSink(u"usbsink"_s, u"USB Headset"_s, u"device.bus=usb"_s));
    auto capabilities = std::make_shared<LiveAudioCapabilities>(server.address());
    auto observer = std::make_shared<AudioObserver>(capabilities);
    Investigation investigation;

    // The snapshot emits its one event before the observer is started, so it has to be read here
    // or the volume check further down would receive it instead.
    const auto snapshot = test::finish(observer->snapshot(investigation.emitter, {})).value();
    ASSERT_TRUE(snapshot) << snapshot.error().message.toStdString();
    auto event = investigation.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->summary, u"Audio: volume=80%, device=Null Output, muted=false"_s);

    ASSERT_TRUE(test::finish(started(observer, investigation.emitter)).value());
    // A drop of 35 points, then a new default output.
    ASSERT_TRUE(server.pactl({u"set-sink-volume"_s, u"test"_s, u"29491"_s})); // 0.45
    // Starting emits nothing of its own, so the next event is the volume change. 29491 of 65536 is
    // 0.449997, which is why the summary says 44% and not 45%.
    event = investigation.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->category, u"volume_change"_s);
    EXPECT_EQ(event->severity, EventSeverity::info);
    EXPECT_EQ(event->summary, u"Volume changed from 80% to 44%"_s);
    EXPECT_EQ(event->metadata[u"is_significant_drop"_s], MetadataValue(true));

    // The default output changes only after the volume event has been read, which keeps the two
    // changes apart and their order certain.
    ASSERT_TRUE(server.pactl({u"set-default-sink"_s, u"usbsink"_s}));
    event = investigation.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->summary, u"Audio device changed to USB Headset (usb)"_s);

    // The server goes away: both forwarding tasks end with their streams, nothing hangs.
    server.kill();
    // The condition is never true, so this runs the event loop for the full 300 ms and gives the
    // broken connection time to be noticed before the observer is stopped.
    test::runEventsUntil([] { return false; }, 300ms);
    ASSERT_TRUE(test::finish(stopped(observer)).value());
    // Finishing the stream lets the last read return empty instead of waiting. That empty read
    // also shows that the death of the server produced no event.
    investigation.emitter->continuation().finish();
    EXPECT_FALSE(investigation.next());
}

TEST(LiveBluetoothObserverTest, ConnectionsOfTheStandInBecomeEvents)
{
    test::DBusStandIn bus;
    ASSERT_TRUE(bus.isReady()) << bus.setupLog().toStdString();
    ASSERT_TRUE(bus.own(u"org.bluez"_s));
    const QString headset = u"/org/bluez/hci0/dev_00_11_22_33_44_55"_s;
    // Each value is wrapped in its D-Bus type code: s for a string, u for an unsigned 32-bit
    // number, b for a boolean. The device starts paired but not connected, so the snapshot has
    // nothing to list.
    ASSERT_TRUE(bus.set(headset, u"org.bluez.Device1"_s,
                        {{u"Address"_s, QJsonObject{{u"s"_s, u"00:11:22:33:44:55"_s}}},
                         {u"Name"_s, QJsonObject{{u"s"_s, u"Desk Headset"_s}}},
                         {u"Class"_s, QJsonObject{{u"u"_s, 0x240404}}},
                         {u"Paired"_s, QJsonObject{{u"b"_s, true}}},
                         {u"Connected"_s, QJsonObject{{u"b"_s, false}}}}));
    auto observer = std::make_shared<BluetoothObserver>(
        std::make_shared<LiveBluetoothCapabilities>(bus.connection()));
    Investigation investigation;

    ASSERT_TRUE(test::finish(observer->snapshot(investigation.emitter, {})).value());
    auto event = investigation.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->summary, u"No Bluetooth devices currently connected"_s);

    ASSERT_TRUE(test::finish(started(observer, investigation.emitter)).value());
    // This change carries Connected alone, so the name in the summary has to come from the
    // properties set earlier.
    ASSERT_TRUE(bus.set(headset, u"org.bluez.Device1"_s,
                        {{u"Connected"_s, QJsonObject{{u"b"_s, true}}}}, true));
    event = investigation.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->category, u"bluetooth_connected"_s);
    // Events carry no class, so even a headset is reported at the info level.
    EXPECT_EQ(event->severity, EventSeverity::info);
    EXPECT_EQ(event->summary, u"Bluetooth device connected: Desk Headset"_s);

    ASSERT_TRUE(test::finish(stopped(observer)).value());
    // The loop runs before the disconnection so that the stop can take full effect, and again
    // after it so that a stray event would have time to arrive. The stream is finished last, and
    // the read must then come back empty.
    test::runEventsUntil([] { return false; }, 100ms);
    ASSERT_TRUE(bus.set(headset, u"org.bluez.Device1"_s,
                        {{u"Connected"_s, QJsonObject{{u"b"_s, false}}}}, true));
    test::runEventsUntil([] { return false; }, 200ms);
    investigation.emitter->continuation().finish();
    EXPECT_FALSE(investigation.next());
}

} // namespace
} // namespace olvane
