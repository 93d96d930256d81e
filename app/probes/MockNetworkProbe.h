// MockNetworkProbe: the demonstration network probe, answering from settable canned values.
#pragma once

#include "app/probes/NetworkProbe.h"
#include "base/async/Clock.h"

#include <QHash>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

namespace olvane {

/// Answers every operation from `Answers`, after an optional pause, without touching the
/// computer. Calls may come from several tasks at once: the answers and the list of pinged hosts
/// are kept under one lock.
class MockNetworkProbe final : public NetworkProbeCapabilities
{
public:
    /// The canned values. The defaults describe a Mac on a healthy Wi-Fi network.
    struct Answers
    {
        IPConfiguration ip;
        std::optional<WiFiStatus> wifi;
        /// The answer to every single ping.
        std::optional<bool> gatewayAnswers = true;
        /// Addresses by host name; a host without an entry resolves to nothing.
        QHash<QString, QStringList> resolved;
        HTTPProbeResult https;
        CaptivePortalState captive = CaptivePortalState::clear;
        ProxyStatus proxy;
        QStringList vpn;
        /// The figures of a ping series to the gateway.
        std::optional<PingStats> routerPing;
        /// The figures of a ping series to any other host.
        std::optional<PingStats> internetPing;
        WebTiming web;
        bool metered = false;
        std::optional<ThroughputResult> speed;
        /// How long every operation pauses first; zero or less does not pause.
        Duration delay{0};
    };

    /// The defaults; `https.serverDate` is the clock's now at construction.
    explicit MockNetworkProbe(Clock* clock = &Clock::system());

    /// A new probe that describes a Mac without a network: no addresses, Wi-Fi on but not joined,
    /// pings unknown, no names resolve, HTTPS not connected, the portal unknown. The other
    /// answers keep their defaults.
    static std::shared_ptr<MockNetworkProbe> offline(Clock* clock = &Clock::system());

    Answers answers() const;
    /// Changes the answers under the lock; calls in progress see the change after their pause.
    void change(const std::function<void(Answers&)>& edit);
    /// Every host a ping series was asked for, in call order, duplicates kept.
    QStringList pingedHosts() const;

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
    /// The router figures when `host` is the gateway (`ip.localRouter`, else `ip.router`), the
    /// internet figures otherwise. Records the host.
    QCoro::Task<std::optional<PingStats>> pingStats(QString host, std::int64_t count,
                                                    Duration timeout,
                                                    CancellationToken cancel) override;
    QCoro::Task<WebTiming> webTiming(QUrl url, Duration timeout, CancellationToken cancel) override;
    QCoro::Task<bool> isMeteredConnection(CancellationToken cancel) override;
    QCoro::Task<std::optional<ThroughputResult>> throughput(std::int64_t maxSeconds,
                                                            CancellationToken cancel) override;

private:
    /// Sleeps `delay` on the continuous clock; a cancelled sleep just ends early.
    QCoro::Task<> pause();

    Clock* m_clock;
    mutable std::mutex m_mutex;
    Answers m_answers;
    QStringList m_pingedHosts;
};

} // namespace olvane
