// Tests of the NetworkManager Wi-Fi reader against a stand-in served on a private bus, and of the
// kernel's wireless statistics.
#include "os/linux/NetworkManagerWiFi.h"

#include "base/async/RunBlocking.h"
#include "tests/support/PrivateDBus.h"
#include "tests/support/TempDir.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

/// What the stand-in reports.
struct StandIn
{
    // When false, GetDevices leaves out the path of wlan0. The object itself stays registered, so
    // only the listing hides it.
    bool withWiFi = true;
    bool wirelessEnabled = true;
    bool hardwareEnabled = true;
    // When false, the device still exists but its ActiveAccessPoint is "/", so a reader finds no
    // network to ask about.
    bool joined = true;
    // Raw bytes, as a network name need not be text: c3 a9 is the UTF-8 form of é. One case puts
    // in bytes that are not UTF-8.
    QByteArray ssid = "Caf\xc3\xa9 Net";
    uint frequency = 2437;
    // Percent. The tests expect 70 to read as -58 when the kernel gives no level.
    uchar strength = 70;
    /// kbit/s; 0 while NetworkManager does not know the rate.
    uint bitrate = 0;
    /// How often the device list was asked for.
    mutable int listings = 0;
};

const QString kManagerPath = u"/org/freedesktop/NetworkManager"_s;
const QString kWiredPath = u"/org/freedesktop/NetworkManager/Devices/1"_s;
const QString kWiFiPath = u"/org/freedesktop/NetworkManager/Devices/2"_s;
const QString kPointPath = u"/org/freedesktop/NetworkManager/AccessPoint/7"_s;

} // namespace

// Qt exports the properties and slots of an adaptor under the interface named in Q_CLASSINFO, on
// whatever path its parent object is registered. The names of the members are therefore the names
// on the bus and must keep NetworkManager's spelling.
class ManagerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(bool WirelessEnabled READ wirelessEnabled)
    Q_PROPERTY(bool WirelessHardwareEnabled READ hardwareEnabled)

public:
    ManagerAdaptor(QObject* parent, const StandIn& s)
        : QDBusAbstractAdaptor(parent)
        , m_s(s)
    {}
    bool wirelessEnabled() const { return m_s.wirelessEnabled; }
    bool hardwareEnabled() const { return m_s.hardwareEnabled; }

public Q_SLOTS:
    // The wired device comes first and is always listed, so a reader that simply takes the first
    // path gets eth0 and fails the tests.
    QList<QDBusObjectPath> GetDevices()
    {
        // Counts through a const reference, which works because the field is mutable. The
        // connection-sharing test compares this count before and after its readings.
        ++m_s.listings;
        QList<QDBusObjectPath> paths{QDBusObjectPath(kWiredPath)};
        if (m_s.withWiFi) {
            paths.append(QDBusObjectPath(kWiFiPath));
        }
        return paths;
    }

private:
    // A reference, not a copy: the test reads the call count from its own StandIn, which must
    // therefore outlive this adaptor.
    const StandIn& m_s;
};

class DeviceAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Device")
    Q_PROPERTY(uint DeviceType READ deviceType)
    Q_PROPERTY(QString Interface READ interfaceName)

public:
    // Here type 1 goes with the wired device and 2 with the Wi-Fi one; the type is what tells them
    // apart on this interface.
    DeviceAdaptor(QObject* parent, uint type, QString name)
        : QDBusAbstractAdaptor(parent)
        , m_type(type)
        , m_name(std::move(name))
    {}
    uint deviceType() const { return m_type; }
    QString interfaceName() const { return m_name; }

private:
    uint m_type;
    QString m_name;
};

class WirelessAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Device.Wireless")
    Q_PROPERTY(QDBusObjectPath ActiveAccessPoint READ activeAccessPoint)
    Q_PROPERTY(uint Bitrate READ bitrate)

public:
    WirelessAdaptor(QObject* parent, const StandIn& s)
        : QDBusAbstractAdaptor(parent)
        , m_s(s)
    {}
    // An object path on D-Bus cannot be empty, so "/" stands for "no access point".
    QDBusObjectPath activeAccessPoint() const
    {
        return QDBusObjectPath(m_s.joined ? kPointPath : u"/"_s);
    }
    uint bitrate() const { return m_s.bitrate; }

private:
    const StandIn& m_s;
};

class AccessPointAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.AccessPoint")
    Q_PROPERTY(QByteArray Ssid READ ssid)
    Q_PROPERTY(uint Frequency READ frequency)
    Q_PROPERTY(uchar Strength READ strength)

public:
    AccessPointAdaptor(QObject* parent, const StandIn& s)
        : QDBusAbstractAdaptor(parent)
        , m_s(s)
    {}
    QByteArray ssid() const { return m_s.ssid; }
    uint frequency() const { return m_s.frequency; }
    uchar strength() const { return m_s.strength; }

private:
    const StandIn& m_s;
};

namespace {

/// Serves NetworkManager's objects on the private bus from this thread's event loop.
class NetworkManagerStandIn
{
public:
    NetworkManagerStandIn(const QString& address, const StandIn& s)
        : m_bus(QDBusConnection::connectToBus(address, u"nm-stand-in"_s))
    {
        new ManagerAdaptor(&m_manager, s);
        new DeviceAdaptor(&m_wired, 1, u"eth0"_s);
        new DeviceAdaptor(&m_wifi, 2, u"wlan0"_s);
        // A second adaptor on the same object: the path of wlan0 answers both the general device
        // interface and the wireless one, while eth0 has only the first.
        new WirelessAdaptor(&m_wifi, s);
        new AccessPointAdaptor(&m_point, s);
        m_bus.registerObject(kManagerPath, &m_manager, QDBusConnection::ExportAdaptors);
        m_bus.registerObject(kWiredPath, &m_wired, QDBusConnection::ExportAdaptors);
        m_bus.registerObject(kWiFiPath, &m_wifi, QDBusConnection::ExportAdaptors);
        m_bus.registerObject(kPointPath, &m_point, QDBusConnection::ExportAdaptors);
        // Comes last, so that whoever finds the name on the bus also finds the objects behind it.
        // The result is false when the name could not be had, which isServing() passes on to the
        // tests.
        m_registered = m_bus.registerService(u"org.freedesktop.NetworkManager"_s);
    }
    ~NetworkManagerStandIn() { QDBusConnection::disconnectFromBus(u"nm-stand-in"_s); }

    bool isServing() const { return m_registered; }

private:
    // Declared first and so destroyed last, after the objects that were registered on it.
    QDBusConnection m_bus;
    QObject m_manager;
    QObject m_wired;
    QObject m_wifi;
    QObject m_point;
    bool m_registered = false;
};

// Laid out like /proc/net/wireless: two heading lines, then one line for each interface. For wlan0
// the link is 58, the level -52 and the noise -95; the numbers carry a trailing dot that a parser
// has to cope with.
constexpr char kStatistics[] =
    "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
    " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
    "wlan0: 0000   58.  -52.  -95.        0      0      0      0      0        0\n";

/// A kernel folder of network interfaces: eth0, and wlan0 with its radio when `wifi`.
QString interfacesFolder(const test::TempDir& dir, bool wifi)
{
    // Two folder names, because one test builds both forms inside the same temporary folder and
    // the radio of one must not show up in the other.
    const QString folder = dir.file(wifi ? u"net-wifi"_s : u"net-wired"_s);
    // eth0 is there in both forms, so the folder without Wi-Fi is still readable and not empty.
    // That differs from a folder that cannot be read, which makes the reader ask NetworkManager.
    QDir().mkpath(folder + u"/eth0/statistics"_s);
    if (wifi) {
        QDir().mkpath(folder + u"/wlan0/phy80211"_s);
    }
    return folder;
}

std::optional<WiFiReading> readWith(const NetworkManagerWiFi& reader)
{
    // The stand-in answers on this thread, so the blocking reader runs on another.
    return QCoro::waitFor(runBlocking([&reader] { return reader.defaultInterface(); }));
}

std::optional<WiFiReading> readThroughBus(const QString& address, const QString& statistics,
                                          const QString& interfaces)
{
    // A new reader for each call, so no connection or device remembered from one case can answer
    // for the next.
    const NetworkManagerWiFi reader(address, statistics, interfaces);
    return readWith(reader);
}

/// The serial of the next connection the bus daemon will accept: it numbers unique names in
/// order, so the difference between two of these counts the connections made in between.
int nextConnectionSerial(const QString& address)
{
    // A fresh name each time: with a reused one, connectToBus could hand back an older connection
    // and its old serial.
    const QString name = u"probe-"_s + QUuid::createUuid().toString();
    int serial = -1;
    {
        // The inner block ends the life of this handle before disconnectFromBus, so that no copy
        // keeps the connection open.
        const QDBusConnection probe = QDBusConnection::connectToBus(address, name);
        // ":1.17"
        serial = probe.baseService().section(u'.', 1).toInt();
    }
    QDBusConnection::disconnectFromBus(name);
    return serial;
}

TEST(NetworkManagerWiFiTest, ReadsTheWiFiDeviceAndTheJoinedNetwork)
{
    test::PrivateDBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    test::TempDir dir;
    const QString interfaces = interfacesFolder(dir, true);
    const QString statistics = dir.file(u"wireless"_s);
    QFile file(statistics);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kStatistics);
    file.close();

    struct Case
    {
        const char* name;
        StandIn standIn;
        QString statistics;
        std::optional<WiFiReading> expected;
    };
    // Never created, so reading it yields no kernel levels and the signal has to come from the
    // access point's strength.
    const QString none = dir.file(u"missing"_s);
    // Without a network the signal is 0, while name, frequency, noise and rate are absent. A rate
    // of 0 also counts as absent, and 866700 kbit/s becomes 866.7 Mbit/s.
    const Case cases[] = {
        {"joined, levels from the kernel",
         {},
         statistics,
         WiFiReading{u"wlan0"_s, true, u"Café Net"_s, 2437, -52, -95, std::nullopt}},
        {"joined, no kernel levels: signal from the strength",
         {},
         none,
         WiFiReading{u"wlan0"_s, true, u"Café Net"_s, 2437, -58, std::nullopt, std::nullopt}},
        {"radio on, not joined",
         {.joined = false},
         none,
         WiFiReading{u"wlan0"_s, true, std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt}},
        {"radio switched off in hardware",
         {.hardwareEnabled = false, .joined = false},
         none,
         WiFiReading{u"wlan0"_s, false, std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt}},
        {"a network name that is not UTF-8 is not told",
         {.ssid = "\xff\xfe"},
         none,
         WiFiReading{u"wlan0"_s, true, std::nullopt, 2437, -58, std::nullopt, std::nullopt}},
        {"the transmit rate in Mbit/s",
         {.bitrate = 866700},
         none,
         WiFiReading{u"wlan0"_s, true, u"Café Net"_s, 2437, -58, std::nullopt, 866.7}},
        {"no Wi-Fi device", {.withWiFi = false}, statistics, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built inside the loop, so its destructor frees the bus name before the next case asks
        // for it.
        const NetworkManagerStandIn standIn(bus.address(), c.standIn);
        ASSERT_TRUE(standIn.isServing());
        EXPECT_EQ(readThroughBus(bus.address(), c.statistics, interfaces), c.expected);
    }
}

TEST(NetworkManagerWiFiTest, WithoutNetworkManagerThereIsNoWiFi)
{
    test::PrivateDBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    test::TempDir dir;
    // The folder does contain a radio, so the reader cannot settle the matter from there. It has
    // to ask the bus, where nobody owns NetworkManager's name.
    EXPECT_EQ(readThroughBus(bus.address(), QString(), interfacesFolder(dir, true)), std::nullopt);
}

TEST(NetworkManagerWiFiTest, ReadingsShareOneConnectionAndDeviceLookUpAndNeedAWiFiInterface)
{
    // The monitor reads every 2 seconds: a connection or a walk through every device each time
    // is that many more round trips, and a computer without Wi-Fi has nothing to ask about.
    test::PrivateDBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    test::TempDir dir;
    const StandIn joined;
    const NetworkManagerStandIn standIn(bus.address(), joined);
    ASSERT_TRUE(standIn.isServing());
    struct Case
    {
        const char* name;
        bool wifi;
        int connections;
        int listings;
    };
    const Case cases[] = {
        {"a Wi-Fi interface: three readings, one connection, one device look-up", true, 1, 1},
        {"no Wi-Fi interface: no connection", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One reader serves all three readings of a case; the counts below hold for one reader,
        // not for several.
        const NetworkManagerWiFi reader(bus.address(), dir.file(u"missing"_s),
                                        interfacesFolder(dir, c.wifi));
        EXPECT_EQ(reader.hasInterface(), c.wifi);
        const int before = nextConnectionSerial(bus.address());
        const int listingsBefore = joined.listings;
        for (int reading = 0; reading < 3; ++reading) {
            const std::optional<WiFiReading> got = readWith(reader);
            EXPECT_EQ(got.has_value(), c.wifi);
            if (got) {
                EXPECT_EQ(got->ssid, std::optional(u"Café Net"_s));
            }
        }
        // The probes take serials too, hence the extra 1. If the first probe gets 5 and the reader
        // 6, the second gets 7, and 7 - 5 - 1 = 1; with no connection in between it gets 6, which
        // gives 0.
        EXPECT_EQ(nextConnectionSerial(bus.address()) - before - 1, c.connections);
        EXPECT_EQ(joined.listings - listingsBefore, c.listings);
    }
    // A folder that cannot be read tells nothing: NetworkManager is asked.
    EXPECT_TRUE(NetworkManagerWiFi(bus.address(), QString(), dir.file(u"absent"_s)).hasInterface());
}

TEST(NetworkManagerWiFiTest, KernelLevelsOfOneInterface)
{
    const QByteArray text =
        QByteArray(kStatistics) +
        "wlp3s0: 0000   0.  0.  -256.        0      0      0      0      0        0\n";
    EXPECT_EQ(wirelessLevels(text, u"wlan0"_s), (WirelessLevels{-52, -95}));
    // A level of 0 and a noise of -256 are expected to count as "not known", not as measurements.
    EXPECT_EQ(wirelessLevels(text, u"wlp3s0"_s), WirelessLevels{});
    // "wlan" is only the beginning of "wlan0": the whole interface name has to match.
    EXPECT_EQ(wirelessLevels(text, u"wlan"_s), WirelessLevels{});
    // The three points lie on one line, -100 + 0.6 × strength. The default strength of 70 gives
    // -100 + 42 = -58, the value expected in the bus test.
    EXPECT_EQ(signalFromStrength(100), -40);
    EXPECT_EQ(signalFromStrength(0), -100);
    EXPECT_EQ(signalFromStrength(50), -70);
}

} // namespace
} // namespace olvane

#include "NetworkManagerWiFiTest.moc"
