// LiveNetworkCapabilities: this computer's network interfaces and their changes.
#pragma once

#include "app/observation/NetworkCapabilities.h"
#include "base/async/Clock.h"
#include "os/InterfaceNames.h"
#include "os/NetworkChanges.h"
#include "os/NetworkState.h"
#include "os/WiFiState.h"

#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>

namespace olvane {

/// One reading of the network path: the interfaces that carry addresses, in the system's order,
/// the kinds of interface the default routes use, and the joined Wi-Fi network's name.
struct NetworkPathReading
{
    QStringList interfaces;
    QSet<NetworkInterface::InterfaceType> usedTypes;
    std::optional<QString> wifiName;
};

/// The interface kinds this capability reports: tunnels and everything unnamed are "other".
NetworkInterface::InterfaceType interfaceType(InterfaceClass kind);

/// Reads the path from the addresses, the default routes and the Wi-Fi interface; keeps no state
/// between calls. The change stream compares each reading with the one before, by interface kind,
/// after every change the system reports. Used on the main thread.
class LiveNetworkCapabilities final : public NetworkCapabilities
{
public:
    struct Parts
    {
        std::shared_ptr<NetworkState> state;
        std::shared_ptr<WiFiState> wifi;
        std::shared_ptr<NetworkChanges> changes;
        Clock* clock = &Clock::system();
    };

    /// Over this computer's facilities.
    LiveNetworkCapabilities();
    explicit LiveNetworkCapabilities(Parts parts);

    /// Every interface of one reading, in order, or nothing when no reading comes within 5 s.
    QCoro::Task<Result<QList<NetworkInterface>>>
    getActiveInterfaces(CancellationToken cancel) override;
    /// Interfaces whose kind comes into or goes out of use; ends only when its reader stops.
    AsyncStream<NetworkEvent> streamNetworkEvents() override;

    /// One blocking reading.
    static NetworkPathReading readPath(const NetworkState& state, const WiFiState& wifi);

private:
    Parts m_parts;
};

} // namespace olvane
