// LiveBluetoothCapabilities against a stand-in BlueZ on a private bus.
#include "app/observation/LiveBluetoothCapabilities.h"

#include "app/observation/ObserverError.h"
#include "tests/support/DBusStandIn.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/StreamWait.h"

#include <QElapsedTimer>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {

// Runs the live Bluetooth queries and streams against a private D-Bus on which the test itself
// plays BlueZ, so no adapter is needed. The fixture publishes objects with set(), and the
// capabilities read them over the bus like real devices. Changes meant for an open stream pass
// true as the last argument of set() and must come after opened(), once the stream has subscribed.
// Queries and events fill the same record differently: a listed device has its class read and may
// use its address as a name, while an event does neither.
void PrintTo(const BluetoothDevice& device, std::ostream* out)
{
    *out << "{" << device.address.toStdString() << ", " << device.name.toStdString() << ", "
         << device.deviceClass.toStdString() << ", connected " << device.isConnected << ", paired "
         << device.isPaired << "}";
}

namespace {

using test::DBusStandIn;
using test::nextWithin;

// Limits each wait, so a stream that neither delivers nor ends shows up as a failure and not as a
// stuck run.
constexpr auto kBluetoothEventLimit = 5s;
const QString kDevice = u"org.bluez.Device1"_s;
const QString kHeadset = u"/org/bluez/hci0/dev_00_11_22_33_44_55"_s;
const QString kKeyboard = u"/org/bluez/hci0/dev_66_77_88_99_AA_BB"_s;
const QString kNoName = u"/org/bluez/hci0/dev_CC_DD_EE_FF_00_11"_s;
// No Address property is published for this object, and the records expected for it carry an empty
// address even though the path contains one. Addresses are therefore taken from the property and
// never worked out from the path.
const QString kNothing = u"/org/bluez/hci0/dev_CC_DD_EE_FF_00_22"_s;
const QString kStranger = u"/org/bluez/hci0/dev_CC_DD_EE_FF_00_33"_s;

// These three helpers tag a value with its D-Bus type letter, because a JSON number alone does not
// say whether it should travel as an unsigned integer or as something else.
QJsonObject s(const QString& value)
{
    return {{u"s"_s, value}};
}
// Takes a double because that is how QJsonValue holds numbers; every 32-bit unsigned value fits in
// one exactly.
QJsonObject u(double value)
{
    return {{u"u"_s, value}};
}
QJsonObject b(bool value)
{
    return {{u"b"_s, value}};
}

TEST(BluetoothDeviceClassTest, MapsTheMajorClass)
{
    struct Case
    {
        const char* name;
        std::optional<std::uint32_t> classOfDevice;
        QString expected;
    };
    // Only the major class, bits 8 to 12, may decide. For 0x240404, shifting right by 8 gives
    // 0x2404, whose low five bits are 4: audio/video. For 0x002540 the shift gives 0x25, whose low
    // five bits are 5: peripheral. The bits above and below have to be masked off. A network
    // access point has a valid major class, 3, but no name here, so it ends up as "unknown" like a
    // device without any class.
    const Case cases[] = {
        {"computer (laptop)", 0x0c010c, u"computer"_s},
        {"phone (smartphone)", 0x5a020c, u"phone"_s},
        {"audio/video (headset)", 0x240404, u"headset"_s},
        {"peripheral (keyboard)", 0x002540, u"peripheral"_s},
        {"network access point", 0x000300, u"unknown"_s},
        {"miscellaneous", 0x000000, u"unknown"_s},
        {"uncategorized", 0x001f00, u"unknown"_s},
        {"no class at all (Bluetooth LE)", std::nullopt, u"unknown"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bluetoothDeviceClass(c.classOfDevice), c.expected);
    }
}

class LiveBluetoothTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isReady()) << bus.setupLog().toStdString();
        // Owning this name is what makes BlueZ appear present; the test without BlueZ leaves out
        // just this step.
        ASSERT_TRUE(bus.own(u"org.bluez"_s)) << bus.setupLog().toStdString();
        // The adapter is no device and is never listed.
        ASSERT_TRUE(bus.set(u"/org/bluez/hci0"_s, u"org.bluez.Adapter1"_s,
                            {{u"Address"_s, s(u"AA:AA:AA:AA:AA:AA"_s)}, {u"Powered"_s, b(true)}}));
        // The list test reads devices by position. They are published here in the same order in
        // which their paths sort, so a device added later should keep to both or the indexes there
        // will shift.
        ASSERT_TRUE(bus.set(kHeadset, kDevice,
                            {{u"Address"_s, s(u"00:11:22:33:44:55"_s)},
                             {u"Name"_s, s(u"Desk Headset"_s)},
                             {u"Class"_s, u(0x240404)},
                             {u"Paired"_s, b(true)},
                             {u"Connected"_s, b(true)}}));
        ASSERT_TRUE(bus.set(kKeyboard, kDevice,
                            {{u"Address"_s, s(u"66:77:88:99:AA:BB"_s)},
                             {u"Name"_s, s(u"Keyboard"_s)},
                             {u"Class"_s, u(0x002540)},
                             {u"Paired"_s, b(true)},
                             {u"Connected"_s, b(false)}}));
        // Has neither a name nor a class, so the list must fall back to the address and to
        // "unknown".
        ASSERT_TRUE(bus.set(kNoName, kDevice,
                            {{u"Address"_s, s(u"CC:DD:EE:FF:00:11"_s)},
                             {u"Paired"_s, b(true)},
                             {u"Connected"_s, b(false)}}));
        // Has neither address nor name, which leaves the fixed "Unknown". Its class is valid but
        // maps to no known kind.
        ASSERT_TRUE(bus.set(
            kNothing, kDevice,
            {{u"Class"_s, u(0x000300)}, {u"Paired"_s, b(true)}, {u"Connected"_s, b(false)}}));
        // Connected but never paired: not listed.
        ASSERT_TRUE(bus.set(kStranger, kDevice,
                            {{u"Address"_s, s(u"CC:DD:EE:FF:00:33"_s)},
                             {u"Name"_s, s(u"Stranger"_s)},
                             {u"Paired"_s, b(false)},
                             {u"Connected"_s, b(true)}}));
    }

    // A stream dropped at the end of a test is torn down on a later turn of the event loop.
    void TearDown() override { test::pumpFor(50ms); }

    /// Waits until the streams made so far have subscribed.
    static void opened() { test::settleEvents(kBluetoothEventLimit); }

    // Sends only the Connected property. The events still carry the name and address from SetUp,
    // so the other properties stay as they were.
    bool setConnected(const QString& path, bool connected)
    {
        return bus.set(path, kDevice, {{u"Connected"_s, b(connected)}}, true);
    }

    // The bus comes first because the capabilities are built from its connection, and they are
    // destroyed before it.
    DBusStandIn bus;
    LiveBluetoothCapabilities bluetooth{bus.connection()};
};

TEST_F(LiveBluetoothTest, ListsPairedDevicesAndTheConnectedOnes)
{
    const BluetoothDevice headset{
        u"00:11:22:33:44:55"_s, u"Desk Headset"_s, u"headset"_s, true, true, std::nullopt};
    const auto paired = test::finish(bluetooth.getPairedDevices({})).value();
    ASSERT_TRUE(paired);
    // Five devices and an adapter are on the bus. The adapter and the unpaired stranger drop out,
    // which leaves four.
    ASSERT_EQ(paired->size(), 4);
    EXPECT_EQ(paired->at(0), headset);
    EXPECT_TRUE(paired->at(0).isAudioDevice());
    EXPECT_EQ(paired->at(1), (BluetoothDevice{u"66:77:88:99:AA:BB"_s, u"Keyboard"_s,
                                              u"peripheral"_s, false, true, std::nullopt}));
    // A device with no name goes by its address; with neither, "Unknown".
    EXPECT_EQ(paired->at(2), (BluetoothDevice{u"CC:DD:EE:FF:00:11"_s, u"CC:DD:EE:FF:00:11"_s,
                                              u"unknown"_s, false, true, std::nullopt}));
    EXPECT_EQ(paired->at(3),
              (BluetoothDevice{QString(), u"Unknown"_s, u"unknown"_s, false, true, std::nullopt}));

    // Being connected is not enough: the stranger is connected as well but was never paired, so
    // the headset stands alone.
    const auto connected = test::finish(bluetooth.getConnectedDevices({})).value();
    ASSERT_TRUE(connected);
    ASSERT_EQ(connected->size(), 1);
    EXPECT_EQ(connected->at(0), headset);
}

TEST_F(LiveBluetoothTest, CancelledCallerGetsTheCancelledError)
{
    CancellationSource source;
    source.cancel();
    // Without Bluetooth the queries give an empty list, so cancellation has to arrive as an error
    // to be told apart from "nothing paired".
    const auto paired = test::finish(bluetooth.getPairedDevices(source.token())).value();
    ASSERT_FALSE(paired);
    EXPECT_EQ(paired.error().code, kCancelledErrorCode.toString());
}

TEST_F(LiveBluetoothTest, ConnectionChangesBecomeEventsInOrder)
{
    auto stream = bluetooth.streamDeviceEvents();
    opened();

    // Connected before the stream began: its disconnection was never watched.
    ASSERT_TRUE(setConnected(kHeadset, false));
    // From here on each connection change counts: this device was disconnected when the stream
    // began, so its connection is seen, and the later disconnection is then one of a watched
    // device.
    ASSERT_TRUE(setConnected(kKeyboard, true));
    ASSERT_TRUE(setConnected(kNothing, true));
    ASSERT_TRUE(setConnected(kKeyboard, false));
    // Other interfaces and other properties are no connection change.
    ASSERT_TRUE(bus.set(kKeyboard, kDevice, {{u"RSSI"_s, QJsonObject{{u"i"_s, -40}}}}, true));
    ASSERT_TRUE(
        bus.set(u"/org/bluez/hci0"_s, u"org.bluez.Adapter1"_s, {{u"Connected"_s, b(true)}}, true));
    // The headset is reported now that it connects while the stream is open. This change also
    // guards the two before it: had the signal strength or the adapter produced an event, it would
    // be read ahead of this one and break the comparison.
    ASSERT_TRUE(setConnected(kHeadset, true));

    struct Expected
    {
        BluetoothEvent::Kind kind;
        BluetoothDevice device;
    };
    // Five connection changes were made but four events are expected, since the first
    // disconnection is skipped. The loop reads them one by one, so the order is checked along with
    // the content.
    const Expected expected[] = {
        {BluetoothEvent::Kind::deviceConnected,
         {u"66:77:88:99:AA:BB"_s, u"Keyboard"_s, u"unknown"_s, true, true, std::nullopt}},
        // Events never fall back to the address for a name.
        {BluetoothEvent::Kind::deviceConnected,
         {QString(), u"Unknown"_s, u"unknown"_s, true, true, std::nullopt}},
        {BluetoothEvent::Kind::deviceDisconnected,
         {u"66:77:88:99:AA:BB"_s, u"Keyboard"_s, u"unknown"_s, false, true, std::nullopt}},
        // The class is not read for events, so a headset is no audio device here.
        {BluetoothEvent::Kind::deviceConnected,
         {u"00:11:22:33:44:55"_s, u"Desk Headset"_s, u"unknown"_s, true, true, std::nullopt}},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.device.name.toStdString());
        const auto event = nextWithin(stream, kBluetoothEventLimit);
        ASSERT_TRUE(event && *event);
        EXPECT_EQ((*event)->kind, e.kind);
        EXPECT_EQ((*event)->device, e.device);
        EXPECT_FALSE((*event)->device.isAudioDevice());
        EXPECT_FALSE((*event)->detail);
        EXPECT_TRUE((*event)->timestamp.isValid());
    }
}

TEST_F(LiveBluetoothTest, TheStreamOpensWithoutWaitingForABusThatHangs)
{
    // Asking the bus on the caller's thread would wait out the call's limit and end the stream.
    bus.pauseBus();
    QElapsedTimer opening;
    opening.start();
    auto stream = bluetooth.streamDeviceEvents();
    // Taken before the bus resumes, so it measures the opening alone. It appears only in the
    // failure message and is not checked, as a time limit would make the test depend on the load
    // of the machine.
    const qint64 openedAfterMs = opening.elapsed();
    bus.resumeBus();
    // Subscribing needs a bus that answers, so this wait can come only after resumeBus().
    opened();

    ASSERT_TRUE(setConnected(kKeyboard, true));
    const auto event = nextWithin(stream, kBluetoothEventLimit);
    ASSERT_TRUE(event && *event) << "the stream ended; opening it took " << openedAfterMs << " ms";
    EXPECT_EQ((*event)->device.address, u"66:77:88:99:AA:BB"_s);
}

TEST_F(LiveBluetoothTest, StreamEndsWhenBluetoothLeavesTheBus)
{
    auto stream = bluetooth.streamDeviceEvents();
    opened();
    // Only the service goes away; the bus keeps running. The stream therefore has to watch the
    // owner of the name, because its connection to the bus does not break.
    bus.stopService();
    const auto end = nextWithin(stream, kBluetoothEventLimit);
    // The outer value separates a stream that hangs from one that ended as it should.
    ASSERT_TRUE(end) << "the stream hung";
    EXPECT_FALSE(*end);
}

TEST_F(LiveBluetoothTest, ReaderThatGivesUpStopsListening)
{
    {
        // The stream is destroyed at the end of this block without having read anything, while its
        // subscription is in place.
        auto stream = bluetooth.streamDeviceEvents();
        opened();
    }
    // The teardown runs on a later turn of the main thread; changes after it reach nobody.
    test::pumpFor(100ms);
    // Nobody is reading at this point, so the change has to pass without effect.
    ASSERT_TRUE(setConnected(kKeyboard, true));
    test::pumpFor(100ms);

    auto fresh = bluetooth.streamDeviceEvents();
    opened();
    // A different device is used on purpose. If the keyboard's earlier change leaked into the new
    // stream, it would be read first and its address would not match.
    ASSERT_TRUE(setConnected(kNoName, true));
    const auto event = nextWithin(fresh, kBluetoothEventLimit);
    ASSERT_TRUE(event && *event);
    EXPECT_EQ((*event)->device.address, u"CC:DD:EE:FF:00:11"_s);
}

TEST(LiveBluetoothNoBlueZTest, QueriesGiveEmptyListsAndTheStreamEnds)
{
    DBusStandIn bus;
    ASSERT_TRUE(bus.isReady()) << bus.setupLog().toStdString();
    // The bus works but nobody owns org.bluez on it. The queries succeed with empty lists, and the
    // stream ends instead of waiting for the service to appear.
    LiveBluetoothCapabilities bluetooth(bus.connection());

    const auto paired = test::finish(bluetooth.getPairedDevices({})).value();
    ASSERT_TRUE(paired);
    EXPECT_TRUE(paired->isEmpty());
    const auto connected = test::finish(bluetooth.getConnectedDevices({})).value();
    ASSERT_TRUE(connected);
    EXPECT_TRUE(connected->isEmpty());

    auto stream = bluetooth.streamDeviceEvents();
    const auto end = nextWithin(stream, kBluetoothEventLimit);
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

TEST(LiveBluetoothNoBusTest, QueriesGiveEmptyListsAndTheStreamEnds)
{
    // Nothing listens at this path. connectToBus() does not throw but returns a connection that is
    // not connected, so the capabilities have to cope with it, and they answer just as they do
    // when only BlueZ is absent.
    LiveBluetoothCapabilities bluetooth(
        QDBusConnection::connectToBus(u"unix:path=/nonexistent/olvane-bus"_s, u"none"_s));
    const auto paired = test::finish(bluetooth.getPairedDevices({})).value();
    ASSERT_TRUE(paired);
    EXPECT_TRUE(paired->isEmpty());
    auto stream = bluetooth.streamDeviceEvents();
    const auto end = nextWithin(stream, kBluetoothEventLimit);
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

} // namespace
} // namespace olvane
