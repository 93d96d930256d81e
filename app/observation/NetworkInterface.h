// Network interface records: one interface, its kind, and one change of the network.
#pragma once

#include "base/core/Result.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace olvane {

/// One network interface as the observers and probes describe it; a plain value.
struct NetworkInterface
{
    /// Stored and written by raw name.
    enum class InterfaceType { wifi, ethernet, vpn, loopback, cellular, other };

    QString name;
    QString displayName;
    InterfaceType type = InterfaceType::other;
    bool isActive = false;
    std::optional<QString> ipAddress;
    std::optional<QString> ssid;

    friend bool operator==(const NetworkInterface&, const NetworkInterface&) = default;
};

QString toString(NetworkInterface::InterfaceType type);
/// Exact raw names only ("wifi", not "Wi-Fi").
std::optional<NetworkInterface::InterfaceType> interfaceTypeFromString(const QString& raw);
size_t qHash(NetworkInterface::InterfaceType type, size_t seed = 0) noexcept;

/// Keys "name", "displayName", "type", "isActive", and "ipAddress"/"ssid" only when present.
nlohmann::json toJson(const NetworkInterface& interface);
/// Fails on a missing required member, a wrong type, or an unknown interface type.
Result<NetworkInterface> networkInterfaceFromJson(const nlohmann::json& json);

/// One change of the network; neither encodable nor comparable.
struct NetworkEvent
{
    enum class Kind {
        interfaceUp,
        interfaceDown,
        ssidChanged,
        ipChanged,
        vpnConnected,
        vpnDisconnected,
        dnsChanged
    };

    Kind kind = Kind::interfaceUp;
    NetworkInterface interface;
    std::optional<QString> previousValue;
    std::optional<QString> currentValue;
    QDateTime timestamp;
};

/// The raw names equal the case names.
QString toString(NetworkEvent::Kind kind);
std::optional<NetworkEvent::Kind> networkEventKindFromString(const QString& raw);
size_t qHash(NetworkEvent::Kind kind, size_t seed = 0) noexcept;

} // namespace olvane
