// NetworkManagerWiFi: NetworkManager's Wi-Fi device and access point, and the kernel's levels.
#include "os/linux/NetworkManagerWiFi.h"

#include "base/files/Files.h"
#include "base/text/Utf8.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QFile>
#include <QUuid>
#include <QVariantMap>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Limit for a single call. A reading makes several calls one after another, so it can take longer
// than this in total.
constexpr int kWiFiBusTimeoutMs = 1000;
constexpr uint kDeviceTypeWiFi = 2;
// Serves as the bus name, as the manager's interface name and as the prefix of the other
// interfaces, for example with ".Device" added.
const QString kService = u"org.freedesktop.NetworkManager"_s;

/// Calls to NetworkManager over a connection its reader keeps.
class Bus
{
public:
    explicit Bus(QDBusConnection connection)
        : m_connection(std::move(connection))
    {}

    bool isConnected() const { return m_connection.isConnected(); }

    // Blocks until the reply or the timeout. A failure comes back as an error message, which the
    // QDBusReply in the callers turns into an invalid reply.
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
        message.setArguments(arguments);
        // Asking must not start NetworkManager when it is not running.
        message.setAutoStartService(false);
        return m_connection.call(message, QDBus::Block, kWiFiBusTimeoutMs);
    }

    // Fetches all properties of one interface in a single round trip. Nothing is returned when the
    // object is gone, the call times out or the reply has another type.
    std::optional<QVariantMap> properties(const QString& path, const QString& interface) const
    {
        const QDBusReply<QVariantMap> reply =
            call(path, u"org.freedesktop.DBus.Properties"_s, u"GetAll"_s, {interface});
        if (!reply.isValid()) {
            return std::nullopt;
        }
        return reply.value();
    }

private:
    QDBusConnection m_connection;
};

std::optional<int> level(const QByteArray& field)
{
    QByteArray text = field;
    // The kernel prints a dot after a value updated since the last read; toInt would reject it, so
    // "-40." is cut to "-40" first.
    if (text.endsWith('.')) {
        text.chop(1);
    }
    bool ok = false;
    const int value = text.toInt(&ok);
    // 0 and -256 are what the statistics show for a level the driver does not report.
    if (!ok || value == 0 || value <= -256) {
        return std::nullopt;
    }
    return value;
}

/// The kernel's Wi-Fi interfaces in `folder`; nothing when it cannot be read.
std::optional<QStringList> wifiInterfaceNames(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    DIR* entries = ::opendir(path.constData());
    if (entries == nullptr) {
        // Unreadable is kept apart from an empty list: callers take the empty list as proof that
        // there is no Wi-Fi, and nullopt as not knowing.
        return std::nullopt;
    }
    QStringList names;
    while (const dirent* entry = ::readdir(entries)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        // cfg80211 devices link their radio; older drivers show their wireless extensions.
        const QByteArray device = path + '/' + entry->d_name;
        if (::access((device + "/phy80211").constData(), F_OK) == 0 ||
            ::access((device + "/wireless").constData(), F_OK) == 0) {
            names.append(QFile::decodeName(entry->d_name));
        }
    }
    ::closedir(entries);
    return names;
}

/// NetworkManager's first Wi-Fi device, from its whole list.
std::optional<std::pair<QString, QString>> findWiFiDevice(const Bus& bus)
{
    const QDBusReply<QList<QDBusObjectPath>> devices =
        bus.call(u"/org/freedesktop/NetworkManager"_s, kService, u"GetDevices"_s);
    if (!devices.isValid()) {
        return std::nullopt;
    }
    for (const QDBusObjectPath& path : devices.value()) {
        // Costs one call per device until a Wi-Fi one is met, which is why defaultInterface()
        // remembers the result. A device that does not answer is passed over.
        const auto device = bus.properties(path.path(), kService + u".Device"_s);
        if (device && device->value(u"DeviceType"_s).toUInt() == kDeviceTypeWiFi) {
            // The object path comes first, for later calls, then the kernel's interface name.
            return std::pair{path.path(), device->value(u"Interface"_s).toString()};
        }
    }
    return std::nullopt;
}

} // namespace

NetworkManagerWiFi::NetworkManagerWiFi()
    : NetworkManagerWiFi(QString(), qEnvironmentVariable("OLVANE_ROOT") + u"/proc/net/wireless"_s,
                         qEnvironmentVariable("OLVANE_ROOT") + u"/sys/class/net"_s)
{}

NetworkManagerWiFi::NetworkManagerWiFi(QString busAddress, QString wirelessStatistics,
                                       QString interfaces)
    : m_busAddress(std::move(busAddress))
    , m_wirelessStatistics(std::move(wirelessStatistics))
    , m_interfaces(std::move(interfaces))
{}

NetworkManagerWiFi::~NetworkManagerWiFi()
{
    // A name exists only when a private bus address was used; the shared system bus connection is
    // left open.
    if (!m_connectionName.isEmpty()) {
        QDBusConnection::disconnectFromBus(m_connectionName);
    }
}

bool NetworkManagerWiFi::hasInterface() const
{
    const std::optional<QStringList> names = wifiInterfaceNames(m_interfaces);
    // When the folder cannot be read the answer is yes, so that Wi-Fi is not ruled out without
    // evidence.
    return !names || !names->isEmpty();
}

// Narrows down in steps: the kernel's interfaces, the bus connection, the device, its access
// point, then the signal levels. Only the steps up to the device can end without a reading;
// whatever is missing after that leaves its field unset.
std::optional<WiFiReading> NetworkManagerWiFi::defaultInterface() const
{
    // Most desktops have no Wi-Fi: no reason to ask NetworkManager every few seconds there.
    const std::optional<QStringList> kernelNames = wifiInterfaceNames(m_interfaces);
    if (kernelNames && kernelNames->isEmpty()) {
        return std::nullopt;
    }
    QDBusConnection connection = QDBusConnection::systemBus();
    if (!m_busAddress.isEmpty()) {
        const std::lock_guard lock(m_busLock);
        // A private connection that has dropped is removed and its name cleared, so the next block
        // opens a new one under a fresh name.
        if (!m_connectionName.isEmpty() && !QDBusConnection(m_connectionName).isConnected()) {
            QDBusConnection::disconnectFromBus(m_connectionName);
            m_connectionName.clear();
        }
        if (m_connectionName.isEmpty()) {
            m_connectionName = u"olvane-wifi-"_s + QUuid::createUuid().toString();
            (void)QDBusConnection::connectToBus(m_busAddress, m_connectionName);
        }
        connection = QDBusConnection(m_connectionName);
    }
    const Bus bus(std::move(connection));
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    const QString managerPath = u"/org/freedesktop/NetworkManager"_s;

    // The device found last time is asked first; the whole device list only when the kernel's
    // interfaces changed or the device no longer answers (NetworkManager restarted).
    std::optional<std::pair<QString, QString>> device;
    {
        // The lock covers only the copy, not the bus calls, which may block for up to a second
        // each. The same holds where m_device is written back.
        const std::lock_guard lock(m_busLock);
        device = m_device;
    }
    // Without a kernel list there is nothing to compare, so the remembered device is kept and the
    // call below decides.
    if (device && kernelNames && !kernelNames->contains(device->second)) {
        device.reset();
    }
    std::optional<QVariantMap> wireless;
    if (device) {
        // Serves two purposes: it shows whether the remembered device still answers, and it brings
        // the properties used further down.
        wireless = bus.properties(device->first, kService + u".Device.Wireless"_s);
        if (!wireless) {
            device.reset();
        }
    }
    if (!device) {
        device = findWiFiDevice(bus);
        {
            const std::lock_guard lock(m_busLock);
            // Stored even when nothing was found, which clears a device that is gone.
            m_device = device;
        }
        if (!device) {
            return std::nullopt;
        }
        wireless = bus.properties(device->first, kService + u".Device.Wireless"_s);
    }
    WiFiReading reading;
    reading.interfaceName = device->second;

    if (const auto manager = bus.properties(managerPath, kService)) {
        // NetworkManager reports the software switch and the hardware switch separately; the radio
        // counts as on only with both.
        reading.powerOn = manager->value(u"WirelessEnabled"_s).toBool() &&
                          manager->value(u"WirelessHardwareEnabled"_s).toBool();
    }

    std::optional<int> strength;
    const QString accessPoint =
        wireless ? wireless->value(u"ActiveAccessPoint"_s).value<QDBusObjectPath>().path()
                 : QString();
    // D-Bus has no null object path, so NetworkManager uses "/" to say that no access point is
    // active.
    if (!accessPoint.isEmpty() && accessPoint != u"/"_s) {
        // NetworkManager gives the device's bit rate in kbit/s; 0 while it does not know it.
        const uint bitrate = wireless ? wireless->value(u"Bitrate"_s).toUInt() : 0;
        if (bitrate != 0) {
            // A bit rate of 866700 kbit/s becomes 866.7 Mbit/s.
            reading.transmitRateMbps = bitrate / 1000.0;
        }
        if (const auto point = bus.properties(accessPoint, kService + u".AccessPoint"_s)) {
            // A hidden network has no name; one that is not UTF-8 cannot be shown.
            const QByteArray ssid = point->value(u"Ssid"_s).toByteArray();
            if (!ssid.isEmpty()) {
                reading.ssid = strictUtf8(ssid);
            }
            const uint frequency = point->value(u"Frequency"_s).toUInt();
            if (frequency != 0) {
                reading.channelMHz = int(frequency);
            }
            // Asks for presence because toUInt would turn a missing value into 0, which is also a
            // real strength.
            if (point->contains(u"Strength"_s)) {
                strength = int(point->value(u"Strength"_s).toUInt());
            }
        }
    }

    WirelessLevels levels;
    if (const Result<QByteArray> text = readFileCapped(m_wirelessStatistics, 64 * 1024, false)) {
        levels = wirelessLevels(*text, reading.interfaceName);
    }
    // The kernel's level is preferred because the percentage gives only an estimate. That estimate
    // also requires a known frequency; the noise has no such substitute and comes from the kernel
    // alone.
    if (levels.signal) {
        reading.rssi = *levels.signal;
    } else if (reading.channelMHz && strength) {
        reading.rssi = signalFromStrength(*strength);
    }
    reading.noise = levels.noise;
    return reading;
}

// For the sample line below, fields[2] is "-40." and gives the signal -40, and fields[3] is "-256"
// and gives no noise. An unknown interface or a line that is too short leaves both empty.
WirelessLevels wirelessLevels(const QByteArray& text, const QString& interfaceName)
{
    // " wlan0: 0000   70.  -40.  -256   0 ..." after two heading lines.
    for (const QByteArray& line : text.split('\n')) {
        // The heading lines have no colon and drop out here. Names are padded with spaces on the
        // left, hence the trimming.
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || QString::fromUtf8(line.left(colon).trimmed()) != interfaceName) {
            continue;
        }
        const QList<QByteArray> fields = line.mid(colon + 1).simplified().split(' ');
        if (fields.size() < 4) {
            return {};
        }
        return {level(fields[2]), level(fields[3])};
    }
    return {};
}

int signalFromStrength(int percent)
{
    const int clamped = std::clamp(percent, 0, 100);
    // Maps 0 to 100 percent linearly onto -100 to -40 dBm: 50 gives -40 - 0.6 * 50 = -70. Rounding
    // matters for values such as 99, where -40.6 becomes -41 and a plain cast would give -40.
    return int(std::lround(-40.0 - 0.6 * (100 - clamped)));
}

} // namespace olvane
