// The network probe interface the network checks read the Mac through, and its result records.
#pragma once

#include "app/observation/NetworkInterface.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>

namespace olvane {

/// The primary IPv4 route; parts that cannot be read are absent or empty.
struct IPConfiguration
{
    std::optional<QString> interfaceName;
    /// Absent whenever `interfaceName` is.
    std::optional<NetworkInterface::InterfaceType> interfaceType;
    QStringList ipv4Addresses;
    std::optional<QString> router;
    /// The local network's router, even when a tunnel carries the default route.
    std::optional<QString> localRouter;
    QStringList dnsServers;

    friend bool operator==(const IPConfiguration&, const IPConfiguration&) = default;
};

struct WiFiStatus
{
    QString interfaceName;
    bool powerOn = false;
    bool associated = false;
    std::optional<QString> ssid;
    /// dBm; present only while associated.
    std::optional<std::int64_t> rssi;
    std::optional<std::int64_t> noise;

    friend bool operator==(const WiFiStatus&, const WiFiStatus&) = default;
};

struct HTTPProbeResult
{
    /// An HTTP status below 500 came back.
    bool reachable = false;
    std::optional<std::int64_t> statusCode;
    /// From the reply's Date header.
    std::optional<QDateTime> serverDate;
    std::optional<std::int64_t> latencyMs;
    /// Only on failure: "timedOut", "cannotFindHost", "cannotConnectToHost",
    /// "notConnectedToInternet", "networkConnectionLost", "certDate", "tlsFailed", "ats", "other".
    std::optional<QString> errorKind;

    friend bool operator==(const HTTPProbeResult&, const HTTPProbeResult&) = default;
};

/// Raw values "clear", "detected", "unknown".
enum class CaptivePortalState { clear, detected, unknown };
QString toString(CaptivePortalState state);
/// Exact raw values only.
std::optional<CaptivePortalState> captivePortalStateFromString(const QString& raw);
/// The hash of the raw value.
size_t qHash(CaptivePortalState state, size_t seed = 0) noexcept;

struct ProxyStatus
{
    bool httpEnabled = false;
    bool httpsEnabled = false;
    bool socksEnabled = false;
    bool autoConfigEnabled = false;
    bool autoDiscoveryEnabled = false;

    /// At least one of the five switches is on.
    bool anyEnabled() const;

    friend bool operator==(const ProxyStatus&, const ProxyStatus&) = default;
};

struct PingStats
{
    std::int64_t sent = 0;
    /// Never more than `sent`.
    std::int64_t received = 0;
    std::optional<double> avgMs;
    std::optional<double> maxMs;

    /// Whole percent lost, halves away from zero; 0 when nothing was sent.
    std::int64_t lossPercent() const;

    friend bool operator==(const PingStats&, const PingStats&) = default;
};

/// One fetch of a web page split into phases; a phase not measured on this fetch is absent.
struct WebTiming
{
    /// An HTTP status from 1 to 499.
    bool reachable = false;
    /// Absent when the lookup took too long or the URL has no host.
    std::optional<std::int64_t> lookupMs;
    std::optional<std::int64_t> connectMs;
    std::optional<std::int64_t> tlsMs;
    std::optional<std::int64_t> serverMs;
    std::optional<std::int64_t> totalMs;
    std::optional<QString> errorKind;

    friend bool operator==(const WebTiming&, const WebTiming&) = default;
};

struct ThroughputResult
{
    /// Megabits (10^6 bits) per second.
    double downloadMbps = 0;
    double uploadMbps = 0;
    std::optional<std::int64_t> baseRTTMs;
    std::optional<std::int64_t> responsivenessRPM;

    friend bool operator==(const ThroughputResult&, const ThroughputResult&) = default;
};

/// Reads the Mac's network state. No operation fails: what cannot be read comes back absent,
/// empty, false or as a failure word. Implementations accept any number of concurrent calls and
/// never change the Mac.
class NetworkProbeCapabilities
{
public:
    virtual ~NetworkProbeCapabilities() = default;

    virtual QCoro::Task<IPConfiguration> ipConfiguration(CancellationToken cancel) = 0;
    /// Nothing when the Mac has no Wi-Fi interface.
    virtual QCoro::Task<std::optional<WiFiStatus>> wifiStatus(CancellationToken cancel) = 0;
    /// One echo request to a numeric address: true answered, false not answered or timed out,
    /// nothing when the host is not numeric or ping could not run.
    virtual QCoro::Task<std::optional<bool>> ping(QString host, Duration timeout,
                                                  CancellationToken cancel) = 0;
    /// The distinct addresses, sorted; empty when the lookup failed.
    virtual QCoro::Task<QStringList> resolve(QString host, CancellationToken cancel) = 0;
    /// One HEAD request without cache.
    virtual QCoro::Task<HTTPProbeResult> httpsProbe(QUrl url, Duration timeout,
                                                    CancellationToken cancel) = 0;
    virtual QCoro::Task<CaptivePortalState> captivePortal(Duration timeout,
                                                          CancellationToken cancel) = 0;
    /// All switches off when the settings cannot be read.
    virtual QCoro::Task<ProxyStatus> proxyStatus(CancellationToken cancel) = 0;
    /// Sorted, distinct names of the tunnels that are up.
    virtual QCoro::Task<QStringList> activeVPNInterfaces(CancellationToken cancel) = 0;
    /// Nothing when the host is not numeric, ping could not run or its summary is missing.
    virtual QCoro::Task<std::optional<PingStats>>
    pingStats(QString host, std::int64_t count, Duration timeout, CancellationToken cancel) = 0;
    virtual QCoro::Task<WebTiming> webTiming(QUrl url, Duration timeout,
                                             CancellationToken cancel) = 0;
    /// The current path is expensive or constrained.
    virtual QCoro::Task<bool> isMeteredConnection(CancellationToken cancel) = 0;
    /// Nothing when the measurement could not be made.
    virtual QCoro::Task<std::optional<ThroughputResult>> throughput(std::int64_t maxSeconds,
                                                                    CancellationToken cancel) = 0;

protected:
    NetworkProbeCapabilities() = default;
    NetworkProbeCapabilities(const NetworkProbeCapabilities&) = default;
    NetworkProbeCapabilities& operator=(const NetworkProbeCapabilities&) = default;
};

} // namespace olvane
