// LinuxNetworkState: addresses from getifaddrs, routes from /proc/net/route, DNS from
// systemd-resolved over D-Bus or else resolv.conf.
#pragma once

#include "os/NetworkState.h"

#include <QByteArray>

namespace olvane {

class LinuxNetworkState final : public NetworkState
{
public:
    /// Where the state is read; the defaults are this machine's, under $OLVANE_ROOT when set.
    struct Sources
    {
        QString routeTable;
        QString resolvConf;
        /// The bus on which systemd-resolved is asked first; empty for the system bus.
        QString busAddress;
    };

    LinuxNetworkState();
    explicit LinuxNetworkState(Sources sources);

    QList<InterfaceAddress> addresses() const override;
    std::optional<QList<DefaultRoute>> defaultRoutes() const override;
    /// systemd-resolved's servers when it runs (it is never started for this), else the
    /// resolver file's.
    QStringList dnsServers() const override;

private:
    std::optional<QStringList> resolvedServers() const;

    Sources m_sources;
};

/// The up IPv4 default routes of a /proc/net/route text, lowest metric first, ties in table order.
QList<DefaultRoute> defaultRoutesFromRouteTable(const QByteArray& text);

/// The nameserver addresses of a resolv.conf text in file order, each once.
QStringList dnsServersFromResolvConf(const QByteArray& text);

} // namespace olvane
