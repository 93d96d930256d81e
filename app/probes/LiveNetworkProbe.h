// LiveNetworkProbe: the network probe that reads this computer.
#pragma once

#include "app/probes/DiagnosticEndpoints.h"
#include "app/probes/NetworkProbe.h"
#include "app/probes/WebFetch.h"
#include "os/NetworkCost.h"
#include "os/NetworkState.h"
#include "os/ToolTable.h"
#include "os/WiFiState.h"

#include <QProcessEnvironment>

#include <functional>
#include <memory>

namespace olvane {

/// Reads this computer's network state: addresses, routes and resolvers through `NetworkState`,
/// Wi-Fi through `WiFiState`, ping and the network-quality tool through the tool table. Keeps no
/// state between calls; any number of calls may run at once. Blocking reads run on the blocking
/// pool; a cancelled caller gets the neutral answer at once while a read already under way
/// finishes on its own and is dropped.
class LiveNetworkProbe final : public NetworkProbeCapabilities
{
public:
    struct Parts
    {
        std::shared_ptr<const NetworkState> network;
        std::shared_ptr<const WiFiState> wifi;
        /// Asked on the caller's (main) thread.
        std::shared_ptr<const NetworkCost> cost;
        ToolTable tools;
        /// The captive-portal detection host and port (plain HTTP).
        QString captiveHost;
        quint16 captivePort = 80;
        WebFetch::Options fetch;
        /// Where the proxy variables are read.
        QProcessEnvironment environment;
        /// A blocking name lookup: the distinct numeric addresses, sorted; empty on failure.
        std::function<QStringList(const QString&)> lookup;
        Clock* clock = &Clock::system();
    };

    /// This machine's facilities.
    LiveNetworkProbe();
    explicit LiveNetworkProbe(Parts parts);

    /// This machine's facilities, with the captive-portal detection host and port taken from
    /// `endpoints` and the tools from `tools`.
    static Parts thisMachine(const DiagnosticEndpoints& endpoints, ToolTable tools);

    QCoro::Task<IPConfiguration> ipConfiguration(CancellationToken cancel) override;
    QCoro::Task<std::optional<WiFiStatus>> wifiStatus(CancellationToken cancel) override;
    QCoro::Task<std::optional<bool>> ping(QString host, Duration timeout,
                                          CancellationToken cancel) override;
    QCoro::Task<QStringList> resolve(QString host, CancellationToken cancel) override;
    QCoro::Task<HTTPProbeResult> httpsProbe(QUrl url, Duration timeout,
                                            CancellationToken cancel) override;
    QCoro::Task<CaptivePortalState> captivePortal(Duration timeout,
                                                  CancellationToken cancel) override;
    QCoro::Task<ProxyStatus> proxyStatus(CancellationToken cancel) override;
    QCoro::Task<QStringList> activeVPNInterfaces(CancellationToken cancel) override;
    QCoro::Task<std::optional<PingStats>> pingStats(QString host, std::int64_t count,
                                                    Duration timeout,
                                                    CancellationToken cancel) override;
    QCoro::Task<WebTiming> webTiming(QUrl url, Duration timeout, CancellationToken cancel) override;
    QCoro::Task<bool> isMeteredConnection(CancellationToken cancel) override;
    QCoro::Task<std::optional<ThroughputResult>> throughput(std::int64_t maxSeconds,
                                                            CancellationToken cancel) override;

    /// The primary route's configuration from one reading of the addresses, routes and resolvers.
    static IPConfiguration configurationFrom(const QList<InterfaceAddress>& addresses,
                                             const std::optional<QList<DefaultRoute>>& routes,
                                             const QStringList& dnsServers);
    /// The interface type an interface name stands for.
    static NetworkInterface::InterfaceType interfaceType(const QString& name);
    /// The Wi-Fi status of one reading: joined only with the radio on, a channel and a signal.
    static WiFiStatus wifiStatusFrom(const WiFiReading& reading);
    /// The names of tunnels with an IPv4 or a non-link-local IPv6 address, sorted, each once.
    static QStringList tunnelsFrom(const QList<InterfaceAddress>& addresses);
    /// Text made only of hexadecimal digits, colons and dots: the only hosts ever pinged.
    static bool isLiteralAddress(const QString& host);
    /// Ping's summary: packets sent and received (never more than sent), average and maximum
    /// round trip; nothing without a packet count line.
    static std::optional<PingStats> pingStatsFrom(const QString& output);
    /// The network-quality tool's JSON object; nothing unless both throughput figures are numbers.
    static std::optional<ThroughputResult> throughputFrom(const QString& output);
    /// getaddrinfo for stream sockets, any family.
    static QStringList lookUp(const QString& host);

private:
    Parts m_parts;
};

} // namespace olvane
