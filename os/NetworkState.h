// NetworkState: the computer's interface addresses, default routes and DNS servers.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace olvane {

/// One usable interface address.
struct InterfaceAddress
{
    /// The interface name, such as eth0 or wg0.
    QString name;
    /// AF_INET or AF_INET6.
    int family = 0;
    /// Numeric form, as getnameinfo writes it (IPv6 link-local addresses carry their zone).
    QString address;

    friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

/// One IPv4 default route.
struct DefaultRoute
{
    QString interfaceName;
    /// Absent for a route without a router (a point-to-point tunnel).
    std::optional<QString> gateway;
    std::uint32_t metric = 0;

    friend bool operator==(const DefaultRoute&, const DefaultRoute&) = default;
};

/// Reads the network state. Calls block briefly (system calls, small files, a local bus call) and
/// are meant for a worker thread; any number may run at once. Nothing is changed.
class NetworkState
{
public:
    /// This computer's addresses, routes and resolvers.
    static std::shared_ptr<NetworkState> thisMachine();
    virtual ~NetworkState() = default;

    /// The IPv4 and IPv6 addresses of interfaces that are up and running, loopback excluded, in
    /// the system's order; empty when they cannot be read.
    virtual QList<InterfaceAddress> addresses() const = 0;
    /// The IPv4 default routes that are up, the preferred (lowest metric) first, ties in table
    /// order; nothing when the routing table cannot be read.
    virtual std::optional<QList<DefaultRoute>> defaultRoutes() const = 0;
    /// The resolver's DNS servers in its order, each once; empty when none can be read.
    virtual QStringList dnsServers() const = 0;

protected:
    NetworkState() = default;
    NetworkState(const NetworkState&) = default;
    NetworkState& operator=(const NetworkState&) = default;
};

} // namespace olvane
