// MockNetworkProbe: canned network answers for demonstrations.
#include "app/probes/MockNetworkProbe.h"

using namespace Qt::StringLiterals;

namespace olvane {

// A null clock selects the system clock. A clock passed in is used again by delayed queries, so it
// must outlive the probe.
MockNetworkProbe::MockNetworkProbe(Clock* clock)
    : m_clock(clock ? clock : &Clock::system())
{
    // Filled without the lock, as no other thread can know the object during construction.
    Answers& a = m_answers;
    a.ip.interfaceName = u"en0"_s;
    a.ip.interfaceType = NetworkInterface::InterfaceType::wifi;
    a.ip.ipv4Addresses = {u"192.168.1.20"_s};
    a.ip.router = u"192.168.1.1"_s;
    a.ip.dnsServers = {u"192.168.1.1"_s};
    a.wifi = WiFiStatus{u"en0"_s, true, true, u"MockWifi"_s, -55, -90};
    // The two names the name-lookup check resolves by default, each at one of its public
    // addresses.
    a.resolved = {{u"www.apple.com"_s, {u"17.253.144.10"_s}},
                  {u"www.google.com"_s, {u"142.250.180.4"_s}}};
    // The wall time is read once, here, so later queries report this same instant however far the
    // clock has moved on.
    a.https = HTTPProbeResult{true, 200, m_clock->wallNow(), 40, std::nullopt};
    a.routerPing = PingStats{5, 5, 4.0, 7.0};
    a.internetPing = PingStats{5, 5, 18.0, 25.0};
    a.web = WebTiming{true, 30, 20, 25, 30, 110, std::nullopt};
    a.speed = ThroughputResult{150.0, 30.0, 15, 900};
}

std::shared_ptr<MockNetworkProbe> MockNetworkProbe::offline(Clock* clock)
{
    auto probe = std::make_shared<MockNetworkProbe>(clock);
    // Starts from the connected answers and overwrites some of them; a field not assigned here
    // keeps its constructor value.
    probe->change([](Answers& a) {
        a.ip = IPConfiguration();
        a.wifi = WiFiStatus{u"en0"_s, true, false, std::nullopt, std::nullopt, std::nullopt};
        a.gatewayAnswers = std::nullopt;
        // With the map empty, `resolve` gives an empty list for every host.
        a.resolved.clear();
        a.https = HTTPProbeResult{false, std::nullopt, std::nullopt, std::nullopt,
                                  u"notConnectedToInternet"_s};
        a.captive = CaptivePortalState::unknown;
    });
    return probe;
}

MockNetworkProbe::Answers MockNetworkProbe::answers() const
{
    const std::lock_guard lock(m_mutex);
    return m_answers;
}

void MockNetworkProbe::change(const std::function<void(Answers&)>& edit)
{
    const std::lock_guard lock(m_mutex);
    // `edit` works on the reference it is given; calling back into the probe's locking methods
    // from it would deadlock.
    edit(m_answers);
}

QStringList MockNetworkProbe::pingedHosts() const
{
    const std::lock_guard lock(m_mutex);
    return m_pingedHosts;
}

QCoro::Task<> MockNetworkProbe::pause()
{
    // Reading through `answers()` releases the lock before the sleep, so other queries and
    // `change` are not blocked during the delay. A zero or negative delay skips the sleep.
    const Duration delay = answers().delay;
    if (delay > Duration::zero()) {
        // The empty token means the caller's cancellation does not shorten the delay.
        co_await m_clock->sleep(delay, {}, ClockKind::continuous);
    }
}

QCoro::Task<IPConfiguration> MockNetworkProbe::ipConfiguration(CancellationToken)
{
    co_await pause();
    // Read after the pause, here and in the other queries, so a change made during the delay shows
    // in the answer.
    co_return answers().ip;
}

QCoro::Task<std::optional<WiFiStatus>> MockNetworkProbe::wifiStatus(CancellationToken)
{
    co_await pause();
    co_return answers().wifi;
}

QCoro::Task<std::optional<bool>> MockNetworkProbe::ping(QString, Duration, CancellationToken)
{
    co_await pause();
    // The same answer for every host, unlike `pingStats`, which tells the gateway from the rest.
    co_return answers().gatewayAnswers;
}

QCoro::Task<QStringList> MockNetworkProbe::resolve(QString host, CancellationToken)
{
    co_await pause();
    co_return answers().resolved.value(host);
}

QCoro::Task<HTTPProbeResult> MockNetworkProbe::httpsProbe(QUrl, Duration, CancellationToken)
{
    co_await pause();
    co_return answers().https;
}

QCoro::Task<CaptivePortalState> MockNetworkProbe::captivePortal(Duration, CancellationToken)
{
    co_await pause();
    co_return answers().captive;
}

QCoro::Task<ProxyStatus> MockNetworkProbe::proxyStatus(CancellationToken)
{
    co_await pause();
    co_return answers().proxy;
}

QCoro::Task<QStringList> MockNetworkProbe::activeVPNInterfaces(CancellationToken)
{
    co_await pause();
    co_return answers().vpn;
}

QCoro::Task<std::optional<PingStats>> MockNetworkProbe::pingStats(QString host, std::int64_t,
                                                                  Duration, CancellationToken)
{
    co_await pause();
    // Taken only after the pause, so it is not held across a suspension. One lock covers both
    // recording the host and choosing the answer; calling `answers()` below it would deadlock.
    const std::lock_guard lock(m_mutex);
    // Hosts appear in the order their pauses end, and repeated pings are kept as repeated entries.
    m_pingedHosts.append(host);
    const IPConfiguration& ip = m_answers.ip;
    const std::optional<QString> gateway = ip.localRouter ? ip.localRouter : ip.router;
    std::optional<PingStats> stats =
        gateway && *gateway == host ? m_answers.routerPing : m_answers.internetPing;
    co_return stats;
}

QCoro::Task<WebTiming> MockNetworkProbe::webTiming(QUrl, Duration, CancellationToken)
{
    co_await pause();
    co_return answers().web;
}

QCoro::Task<bool> MockNetworkProbe::isMeteredConnection(CancellationToken)
{
    co_await pause();
    co_return answers().metered;
}

QCoro::Task<std::optional<ThroughputResult>> MockNetworkProbe::throughput(std::int64_t,
                                                                          CancellationToken)
{
    co_await pause();
    co_return answers().speed;
}

} // namespace olvane
