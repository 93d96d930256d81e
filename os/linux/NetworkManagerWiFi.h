// NetworkManagerWiFi: the Wi-Fi interface as NetworkManager reports it over D-Bus.
#pragma once

#include "os/WiFiState.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <utility>

namespace olvane {

/// Asks NetworkManager (never starting it) for its first Wi-Fi device and the access point it has
/// joined; signal and noise levels in dBm come from the kernel's wireless statistics, or, without
/// them, the signal from NetworkManager's strength percentage. NetworkManager is asked only
/// while the kernel has a Wi-Fi interface, over one connection kept for the reader's life.
class NetworkManagerWiFi final : public WiFiState
{
public:
    /// The system bus, /proc/net/wireless and /sys/class/net.
    NetworkManagerWiFi();
    /// `busAddress` empty for the system bus; `interfaces` is the kernel's folder of network
    /// interfaces.
    NetworkManagerWiFi(QString busAddress, QString wirelessStatistics, QString interfaces);
    ~NetworkManagerWiFi() override;
    NetworkManagerWiFi(const NetworkManagerWiFi&) = delete;
    NetworkManagerWiFi& operator=(const NetworkManagerWiFi&) = delete;

    std::optional<WiFiReading> defaultInterface() const override;
    bool hasInterface() const override;

private:
    QString m_busAddress;
    QString m_wirelessStatistics;
    QString m_interfaces;
    mutable std::mutex m_busLock;
    /// The private connection's name once made; empty before.
    mutable QString m_connectionName;
    /// The Wi-Fi device's path and interface name as last found.
    mutable std::optional<std::pair<QString, QString>> m_device;
};

/// Signal and noise in dBm of `interfaceName` in a /proc/net/wireless text; a level the driver
/// does not report is absent.
struct WirelessLevels
{
    std::optional<int> signal;
    std::optional<int> noise;

    friend bool operator==(const WirelessLevels&, const WirelessLevels&) = default;
};
WirelessLevels wirelessLevels(const QByteArray& text, const QString& interfaceName);

/// dBm from NetworkManager's strength percentage (its mapping of -100..-40 dBm to 0..100).
int signalFromStrength(int percent);

} // namespace olvane
