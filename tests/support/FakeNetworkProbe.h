// FakeNetworkProbe: a programmable network probe with per-operation latency and a call log.
#pragma once

#include "app/probes/NetworkProbe.h"
#include "tests/support/FakeClock.h"

#include <QHash>
#include <QList>

#include <array>
#include <cstdint>

namespace olvane::test {

/// Answers what the test set, after the latency set for the operation (on the given clock). By
/// default it answers like a Mac that can read nothing: absent, empty, false or unknown. Every
/// call is logged when it starts, so a call abandoned at a time limit still counts. For the
/// test's thread only.
class FakeNetworkProbe final : public NetworkProbeCapabilities
{
public:
    enum class Operation {
        ipConfiguration,
        wifiStatus,
        ping,
        resolve,
        httpsProbe,
        captivePortal,
        proxyStatus,
        activeVPNInterfaces,
        pingStats,
        webTiming,
        isMeteredConnection,
        throughput
    };
    static constexpr std::size_t kOperationCount = 12;

    /// One call with the arguments it carried; unused arguments stay empty.
    struct Call
    {
        Operation operation = Operation::ipConfiguration;
        QString host;
        QUrl url;
        Duration timeout{};
        std::int64_t count = 0;
        /// The caller's token, so a test can see that cancellation reaches the probe.
        CancellationToken cancel;
        /// The caller cancelled while the call was still waiting out its latency.
        bool cutShort = false;
    };

    /// Without a clock, latencies are ignored.
    explicit FakeNetworkProbe(Clock* clock = nullptr)
        : m_clock(clock)
    {}

    // ---- Answers ---------------------------------------------------------------------------
    IPConfiguration ipConfigurationAnswer;
    std::optional<WiFiStatus> wifiStatusAnswer;
    std::optional<bool> pingAnswer;
    /// By host name; a name not listed does not resolve.
    QHash<QString, QStringList> resolveAnswers;
    HTTPProbeResult httpsProbeAnswer;
    CaptivePortalState captivePortalAnswer = CaptivePortalState::unknown;
    ProxyStatus proxyStatusAnswer;
    QStringList activeVPNInterfacesAnswer;
    /// By host; a host not listed gets `pingStatsAnswer`.
    QHash<QString, std::optional<PingStats>> pingStatsByHost;
    std::optional<PingStats> pingStatsAnswer;
    WebTiming webTimingAnswer;
    bool isMeteredConnectionAnswer = false;
    std::optional<ThroughputResult> throughputAnswer;

    /// A wired and Wi-Fi connected Mac on a fast, clear network: every check passes. Names in
    /// `resolvable` resolve; the HTTPS probe's server date is `serverDate`.
    void answerHealthy(const QStringList& resolvable, const QDateTime& serverDate)
    {
        ipConfigurationAnswer =
            IPConfiguration{QStringLiteral("en0"),
                            NetworkInterface::InterfaceType::wifi,
                            {QStringLiteral("192.168.1.20")},
                            QStringLiteral("192.168.1.1"),
                            QStringLiteral("192.168.1.1"),
                            {QStringLiteral("192.168.1.1"), QStringLiteral("9.9.9.9")}};
        wifiStatusAnswer =
            WiFiStatus{QStringLiteral("en0"), true, true, QStringLiteral("Office"), -55, -92};
        pingAnswer = true;
        resolveAnswers.clear();
        for (const auto& name : resolvable) {
            resolveAnswers.insert(name, {QStringLiteral("17.253.144.10")});
        }
        httpsProbeAnswer = HTTPProbeResult{true, 200, serverDate, 45, std::nullopt};
        captivePortalAnswer = CaptivePortalState::clear;
        proxyStatusAnswer = ProxyStatus{};
        activeVPNInterfacesAnswer.clear();
        pingStatsByHost.clear();
        pingStatsAnswer = PingStats{5, 5, 12.4, 20.6};
        webTimingAnswer = WebTiming{true, 20, 15, 30, 60, 180, std::nullopt};
        isMeteredConnectionAnswer = false;
        throughputAnswer = ThroughputResult{250.0, 40.0, 12, 1800};
    }

    // ---- Latency and calls -----------------------------------------------------------------
    void setLatency(Operation operation, Duration latency)
    {
        m_latency[std::size_t(operation)] = latency;
    }

    std::int64_t calls(Operation operation) const
    {
        std::int64_t n = 0;
        for (const auto& call : m_log) {
            n += call.operation == operation ? 1 : 0;
        }
        return n;
    }
    std::int64_t totalCalls() const { return m_log.size(); }
    QList<Call> callsOf(Operation operation) const
    {
        QList<Call> out;
        for (const auto& call : m_log) {
            if (call.operation == operation) {
                out.append(call);
            }
        }
        return out;
    }
    const QList<Call>& callLog() const { return m_log; }

    // ---- NetworkProbeCapabilities ----------------------------------------------------------
    QCoro::Task<IPConfiguration> ipConfiguration(CancellationToken cancel) override
    {
        co_await begin(Operation::ipConfiguration, cancel);
        co_return copy(ipConfigurationAnswer);
    }

    QCoro::Task<std::optional<WiFiStatus>> wifiStatus(CancellationToken cancel) override
    {
        co_await begin(Operation::wifiStatus, cancel);
        co_return copy(wifiStatusAnswer);
    }

    QCoro::Task<std::optional<bool>> ping(QString host, Duration timeout,
                                          CancellationToken cancel) override
    {
        co_await begin(Operation::ping, cancel, host, QUrl(), timeout);
        co_return copy(pingAnswer);
    }

    QCoro::Task<QStringList> resolve(QString host, CancellationToken cancel) override
    {
        co_await begin(Operation::resolve, cancel, host);
        co_return resolveAnswers.value(host);
    }

    QCoro::Task<HTTPProbeResult> httpsProbe(QUrl url, Duration timeout,
                                            CancellationToken cancel) override
    {
        co_await begin(Operation::httpsProbe, cancel, QString(), url, timeout);
        co_return copy(httpsProbeAnswer);
    }

    QCoro::Task<CaptivePortalState> captivePortal(Duration timeout,
                                                  CancellationToken cancel) override
    {
        co_await begin(Operation::captivePortal, cancel, QString(), QUrl(), timeout);
        co_return copy(captivePortalAnswer);
    }

    QCoro::Task<ProxyStatus> proxyStatus(CancellationToken cancel) override
    {
        co_await begin(Operation::proxyStatus, cancel);
        co_return copy(proxyStatusAnswer);
    }

    QCoro::Task<QStringList> activeVPNInterfaces(CancellationToken cancel) override
    {
        co_await begin(Operation::activeVPNInterfaces, cancel);
        co_return copy(activeVPNInterfacesAnswer);
    }

    QCoro::Task<std::optional<PingStats>>
    pingStats(QString host, std::int64_t count, Duration timeout, CancellationToken cancel) override
    {
        co_await begin(Operation::pingStats, cancel, host, QUrl(), timeout, count);
        const auto it = pingStatsByHost.constFind(host);
        co_return copy(it != pingStatsByHost.cend() ? *it : pingStatsAnswer);
    }

    QCoro::Task<WebTiming> webTiming(QUrl url, Duration timeout, CancellationToken cancel) override
    {
        co_await begin(Operation::webTiming, cancel, QString(), url, timeout);
        co_return copy(webTimingAnswer);
    }

    QCoro::Task<bool> isMeteredConnection(CancellationToken cancel) override
    {
        co_await begin(Operation::isMeteredConnection, cancel);
        co_return copy(isMeteredConnectionAnswer);
    }

    QCoro::Task<std::optional<ThroughputResult>> throughput(std::int64_t maxSeconds,
                                                            CancellationToken cancel) override
    {
        co_await begin(Operation::throughput, cancel, QString(), QUrl(), Duration{}, maxSeconds);
        co_return copy(throughputAnswer);
    }

private:
    /// g++ 12 moves from a data member named in `co_return`, which would empty the answer for
    /// the next call; returning a copy keeps it.
    template <typename T>
    static T copy(const T& value)
    {
        return value;
    }

    /// Logs the call, then waits out the operation's latency.
    QCoro::Task<> begin(Operation operation, CancellationToken cancel, QString host = {},
                        QUrl url = {}, Duration timeout = {}, std::int64_t count = 0)
    {
        Call call;
        call.operation = operation;
        call.cancel = cancel;
        call.host = host;
        call.url = url;
        call.timeout = timeout;
        call.count = count;
        const auto index = m_log.size();
        m_log.append(call);
        const Duration latency = m_latency[std::size_t(operation)];
        if (m_clock && latency > Duration::zero()) {
            const bool slept = co_await m_clock->sleep(latency, cancel);
            m_log[index].cutShort = !slept;
        }
    }

    Clock* m_clock = nullptr;
    std::array<Duration, kOperationCount> m_latency{};
    QList<Call> m_log;
};

} // namespace olvane::test
