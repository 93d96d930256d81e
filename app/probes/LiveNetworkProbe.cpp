// LiveNetworkProbe: the network probe over this machine's facilities.
#include "app/probes/LiveNetworkProbe.h"

#include "app/probes/CaptiveCheck.h"
#include "app/probes/DiagnosticEndpoints.h"
#include "base/async/OneShot.h"
#include "base/async/RunBlocking.h"
#include "base/dates/Dates.h"
#include "base/json/JsonReader.h"
#include "base/text/Regex.h"
#include "os/InterfaceNames.h"
#include "os/NetworkState.h"
#include "os/ProxySettings.h"
#include "os/WiFiState.h"
#include "os/process/ProcessRunner.h"

#include <QRandomGenerator>
#include <QSet>

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

// Answers network questions by running blocking system calls, web fetches and command-line tools,
// then reducing their raw output with static parsers that touch no member. Blocking reads go
// through `raceBlocking`, which hands the caller a fallback on cancellation or at a time limit
// while the work ends by itself. Tools run through `ProcessRunner` with their own time limit, and
// a failed run becomes an empty answer or a plain default. Work lambdas capture copies or shared
// pointers instead of `this`, because they may still be running after the call that started them
// has returned.
constexpr Duration kLookupLimit = 2s;
// Start-up and output time the network-quality tool gets beyond its own run.
constexpr std::int64_t kThroughputExtraSeconds = 6;
// Bounds the desktop settings query, so a tool that hangs delays the proxy answer by about two
// seconds at most.
constexpr std::int64_t kProxySettingsLimitMs = 2000;

// Truncates toward zero: 2.9 s gives 2, and anything under a second gives 0. Callers that need at
// least one second must raise the result themselves.
std::int64_t wholeSeconds(Duration d)
{
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// Also truncates, so 1999 microseconds count as 1 ms.
std::int64_t wholeMs(Duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The timer side of the race in `raceBlocking`. Parameters are taken by value because the
// coroutine suspends and must own what it uses afterwards.
template <typename T>
QCoro::Task<> resumeAfter(OneShot<T> shot, T fallback, Clock* clock, Duration limit,
                          CancellationToken stop)
{
    // The result tells a full wait from one ended by `stop`. Only a full wait may deliver the
    // fallback; otherwise a cancelled timer would be answering too.
    const bool elapsed = co_await clock->sleep(limit, stop, ClockKind::continuous);
    if (elapsed) {
        shot.resume(std::move(fallback));
    }
}

/// Runs blocking `work` on the blocking pool; the caller gets `fallback` at once when it is
/// cancelled, or when `limit` passes first. Work already under way then finishes on its own and
/// its value is dropped.
template <typename T>
QCoro::Task<T> raceBlocking(std::function<T()> work, T fallback, std::optional<Duration> limit,
                            Clock* clock, CancellationToken cancel)
{
    // A caller that is already cancelled costs no pool thread: the work is never started.
    if (cancel.isCancelled()) {
        co_return fallback;
    }
    // Cancellation, the work and the timer all hold copies of this one shot, and the first to
    // resume it decides the value. The copies also keep it usable by work that finishes after this
    // coroutine has returned.
    OneShot<T> shot;
    CancellationHandler onCancel(cancel, [shot, fallback] { shot.resume(fallback); });
    detail::startBlocking([shot, work = std::move(work)] { shot.resume(work()); });
    CancellationSource timer;
    std::optional<QCoro::Task<>> timerTask;
    if (limit) {
        // Started before the shot is awaited, so the limit runs alongside the work. Time the work
        // spends waiting for a pool thread therefore counts against it.
        timerTask.emplace(resumeAfter<T>(shot, fallback, clock, *limit, timer.token()));
    }
    T value = co_await shot;
    // The answer is settled, so the cancellation handler is dropped before the timer is wound up.
    onCancel.reset();
    // Must come before the timer task is awaited. Without it, work that answers in 50 ms under a 2
    // s limit would still hold the caller for the full 2 s.
    timer.cancel();
    if (timerTask) {
        // Ends at once once cancelled; awaited so that no sleep outlives the call.
        co_await std::move(*timerTask);
    }
    co_return value;
}

// The whole text must be a decimal number that fits 64 bits; empty or overflowing text gives
// nothing instead of 0.
std::optional<std::int64_t> wholeNumberText(const QString& text)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}

// QString's conversion uses the C locale, so the dot is the decimal point whatever the user's
// language. Text such as "1.2.3", which the round-trip pattern would let through, gives nothing.
std::optional<double> decimal(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// Folds a pattern error and a plain miss into the same empty answer, since the parsers treat both
// as output they cannot read.
std::optional<RegexMatch> firstOutputMatch(const Regex& pattern, const QString& text)
{
    const Result<std::optional<RegexMatch>> found = pattern.find(text);
    if (!found) {
        return std::nullopt;
    }
    return *found;
}

/// A JSON number as a real; booleans are not numbers here.
std::optional<double> jsonNumber(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) {
        return std::nullopt;
    }
    return found->get<double>();
}

// Rounds halves away from zero, so 12.5 becomes 13. NaN and infinities are refused first, because
// clamping would not remove a NaN and `llround` has no defined result for one.
std::optional<std::int64_t> roundedWhole(std::optional<double> value)
{
    if (!value || !std::isfinite(*value)) {
        return std::nullopt;
    }
    // Clamped: values beyond 64 bits are not produced by the tool.
    const double clamped = std::clamp(*value, -9.2e18, 9.2e18);
    // The clamp bounds lie just inside the 64-bit range, whose top is about 9.22e18, so this
    // conversion cannot overflow.
    return std::int64_t(std::llround(clamped));
}

// Makes a label that is practically never repeated, so a resolver cannot answer it from its cache.
// A 64-bit number takes at most 13 digits in base 36, which makes 20 characters with the prefix,
// well under the 63 that DNS allows in a label.
QString lookupLabel()
{
    return u"olvane-"_s + QString::number(QRandomGenerator::system()->generate64(), 36);
}

// Subtracts before truncating, so only the difference loses its fraction. Both times must come
// from the same clock.
std::int64_t elapsedMs(Duration from, Duration to)
{
    return wholeMs(to - from);
}

} // namespace

LiveNetworkProbe::LiveNetworkProbe()
    : LiveNetworkProbe(thisMachine(DiagnosticEndpoints{}, ToolTable::thisMachine()))
{}

// The values are positional and must follow the order of the fields in `Parts`. The empty braces
// leave the fetch options at their defaults.
LiveNetworkProbe::Parts LiveNetworkProbe::thisMachine(const DiagnosticEndpoints& endpoints,
                                                      ToolTable tools)
{
    // A reference into `endpoints`, used only before returning; the host and port are copied out
    // of it. A URL that names no port gives 80.
    const QUrl& captive = endpoints.captiveDetectionURL;
    return Parts{NetworkState::thisMachine(),
                 WiFiState::thisMachine(),
                 std::make_shared<QtNetworkCost>(),
                 std::move(tools),
                 captive.host(),
                 quint16(captive.port(80)),
                 {},
                 QProcessEnvironment::systemEnvironment(),
                 &LiveNetworkProbe::lookUp,
                 &Clock::system()};
}

// Fills in a missing lookup or clock, so the methods use both unchecked. `network` and `wifi` get
// no default and must be set before a method that reads them is called; a null `cost` is allowed
// and counts as not metered.
LiveNetworkProbe::LiveNetworkProbe(Parts parts)
    : m_parts(std::move(parts))
{
    if (!m_parts.lookup) {
        m_parts.lookup = &LiveNetworkProbe::lookUp;
    }
    if (m_parts.clock == nullptr) {
        m_parts.clock = &Clock::system();
    }
}

QCoro::Task<IPConfiguration> LiveNetworkProbe::ipConfiguration(CancellationToken cancel)
{
    // The work holds its own reference, so the reader stays alive even if the probe is destroyed
    // while a dropped read is still running.
    std::shared_ptr<const NetworkState> network = m_parts.network;
    // Work and fallback live in locals: g++ 12 mishandles temporaries inside co_await.
    std::function<IPConfiguration()> work = [network] {
        return configurationFrom(network->addresses(), network->defaultRoutes(),
                                 network->dnsServers());
    };
    // No limit is passed, so only cancellation cuts this short, and the caller then gets an empty
    // configuration.
    IPConfiguration config = co_await raceBlocking<IPConfiguration>(
        std::move(work), IPConfiguration(), std::nullopt, m_parts.clock, std::move(cancel));
    co_return config;
}

QCoro::Task<std::optional<WiFiStatus>> LiveNetworkProbe::wifiStatus(CancellationToken cancel)
{
    std::shared_ptr<const WiFiState> wifi = m_parts.wifi;
    // No default interface and a cancelled call both come back as nothing, so the caller cannot
    // tell them apart.
    std::function<std::optional<WiFiStatus>()> work = [wifi]() -> std::optional<WiFiStatus> {
        const std::optional<WiFiReading> reading = wifi->defaultInterface();
        if (!reading) {
            return std::nullopt;
        }
        return wifiStatusFrom(*reading);
    };
    std::optional<WiFiStatus> status = co_await raceBlocking<std::optional<WiFiStatus>>(
        std::move(work), std::nullopt, std::nullopt, m_parts.clock, std::move(cancel));
    co_return status;
}

// Three answers: true or false when ping ran, nothing when the host is not a literal address or
// the tool gave no outcome. Names are refused so that the result never depends on name resolution.
QCoro::Task<std::optional<bool>> LiveNetworkProbe::ping(QString host, Duration timeout,
                                                        CancellationToken cancel)
{
    if (!isLiteralAddress(host)) {
        co_return std::nullopt;
    }
    const std::int64_t ms = wholeSeconds(timeout) * 1000;
    // Ping is told to give up 200 ms before the process limit, so it normally exits by itself with
    // a status. A timeout of 1.5 s counts as 1000 ms and waits 800; one below a second counts as 0
    // and waits the minimum of 200.
    const std::int64_t replyWait = ms <= 400 ? 200 : ms - 200;
    const auto outcome = co_await ProcessRunner::run(m_parts.tools.pingOnce(host, replyWait),
                                                     timeout, std::move(cancel));
    if (!outcome) {
        co_return std::nullopt;
    }
    // Running out of time means no reply came, which is an answer (false) and not a failure to
    // measure.
    if (outcome->timedOut) {
        co_return false;
    }
    co_return ToolTable::pingReplied(outcome->status);
}

QCoro::Task<QStringList> LiveNetworkProbe::resolve(QString host, CancellationToken cancel)
{
    // Copied so that the work does not reach into the probe, which may be gone by the time a slow
    // lookup ends.
    auto lookup = m_parts.lookup;
    std::function<QStringList()> work = [lookup, host] { return lookup(host); };
    QStringList addresses = co_await raceBlocking<QStringList>(
        std::move(work), QStringList(), std::nullopt, m_parts.clock, std::move(cancel));
    co_return addresses;
}

// Sends a HEAD request and reports how the server answered. Latency covers the whole call,
// including any wait for a pool thread, and is set only when there was a response.
QCoro::Task<HTTPProbeResult> LiveNetworkProbe::httpsProbe(QUrl url, Duration timeout,
                                                          CancellationToken cancel)
{
    const WebFetch::Options options = m_parts.fetch;
    Clock* clock = m_parts.clock;
    const Duration start = clock->continuousNow();
    // Copied before `cancel` is moved into the race. The fetch gets one token and the race the
    // other, so the caller is released without waiting for the fetch to notice.
    const CancellationToken fetchToken = cancel;
    FetchOutcome fallback;
    fallback.errorKind = u"other"_s;
    std::function<FetchOutcome()> work = [url, timeout, fetchToken, options] {
        return WebFetch::run(url, WebFetch::Method::head, timeout, fetchToken, options);
    };
    const FetchOutcome outcome = co_await raceBlocking<FetchOutcome>(
        std::move(work), fallback, std::nullopt, clock, std::move(cancel));
    HTTPProbeResult result;
    if (!outcome.responded) {
        result.errorKind = outcome.errorKind.value_or(u"other"_s);
        co_return result;
    }
    result.statusCode = outcome.status;
    // An answer below 500 counts as reachable, so 404 does and 503 does not. The status code is
    // reported in either case.
    result.reachable = outcome.status && *outcome.status < 500;
    if (outcome.dateHeader) {
        result.serverDate = parseHttpDate(QString::fromLatin1(*outcome.dateHeader));
    }
    result.latencyMs = elapsedMs(start, clock->continuousNow());
    co_return result;
}

QCoro::Task<CaptivePortalState> LiveNetworkProbe::captivePortal(Duration timeout,
                                                                CancellationToken cancel)
{
    // Only whole seconds of the limit count.
    const Duration limit = std::chrono::seconds(wholeSeconds(timeout));
    // The check measures this deadline on the steady clock, while the race below times the same
    // limit on the probe's clock. Whichever ends first releases the caller.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const QString host = m_parts.captiveHost;
    const quint16 port = m_parts.captivePort;
    // The check ends on its own at the deadline; this token also ends it early for the caller.
    CancellationSource stop(cancel);
    // Taken from a source linked to the caller's token, so the check can be ended by the caller or
    // by the `stop.cancel()` below.
    const CancellationToken checkToken = stop.token();
    std::function<CaptivePortalState()> work = [host, port, deadline, checkToken] {
        return CaptiveCheck::run(host, port, deadline, checkToken);
    };
    const std::optional<Duration> raceLimit = limit;
    const CaptivePortalState state = co_await raceBlocking<CaptivePortalState>(
        std::move(work), CaptivePortalState::unknown, raceLimit, m_parts.clock, std::move(cancel));
    // When the race was lost to the limit, the check may still be running on a pool thread; this
    // tells it to stop. After a normal finish it has nothing left to end.
    stop.cancel();
    co_return state;
}

// Starts from the environment variables and merges in the desktop settings. If the settings tool
// is absent, slow or fails, the answer rests on the environment alone.
QCoro::Task<ProxyStatus> LiveNetworkProbe::proxyStatus(CancellationToken cancel)
{
    ProxySwitches switches = proxySwitchesFromEnvironment(m_parts.environment);
    const auto desktop = co_await ProcessRunner::run(
        m_parts.tools.desktopProxySettings(), std::chrono::milliseconds(kProxySettingsLimitMs),
        std::move(cancel));
    if (desktop && !desktop->timedOut && desktop->status == 0) {
        switches |= proxySwitchesFromGSettings(desktop->stdout);
    }
    // Positional: the order must match the fields of `ProxyStatus`.
    co_return ProxyStatus{switches.http, switches.https, switches.socks, switches.autoConfig,
                          switches.autoDiscovery};
}

QCoro::Task<QStringList> LiveNetworkProbe::activeVPNInterfaces(CancellationToken cancel)
{
    std::shared_ptr<const NetworkState> network = m_parts.network;
    // Filtering happens inside the work as well, so a cancelled call yields an empty list and
    // never a partial one.
    std::function<QStringList()> work = [network] { return tunnelsFrom(network->addresses()); };
    QStringList names = co_await raceBlocking<QStringList>(
        std::move(work), QStringList(), std::nullopt, m_parts.clock, std::move(cancel));
    co_return names;
}

QCoro::Task<std::optional<PingStats>> LiveNetworkProbe::pingStats(QString host, std::int64_t count,
                                                                  Duration timeout,
                                                                  CancellationToken cancel)
{
    if (!isLiteralAddress(host)) {
        co_return std::nullopt;
    }
    // Ping's own deadline is one second shorter than the process limit, so it can print its
    // summary before it would be killed: 10 s gives 9. The floor of 1 keeps short timeouts from
    // passing 0 or less.
    const std::int64_t deadline = std::max<std::int64_t>(1, wholeSeconds(timeout) - 1);
    const auto outcome = co_await ProcessRunner::run(
        m_parts.tools.pingSeries(host, count, deadline), timeout, std::move(cancel));
    // A run stopped at the limit is dropped whole, even if it had printed some replies.
    if (!outcome || outcome->timedOut) {
        co_return std::nullopt;
    }
    // Output without a reply still counts, whatever the exit status.
    co_return pingStatsFrom(outcome->stdout);
}

// Times a lookup of a random name under the host first, then a full GET. The two parts are
// independent: a lookup without an answer leaves `lookupMs` unset and the fetch still runs. The
// lookup has its own limit, so the call can last up to `kLookupLimit` longer than `timeout`.
QCoro::Task<WebTiming> LiveNetworkProbe::webTiming(QUrl url, Duration timeout,
                                                   CancellationToken cancel)
{
    Clock* clock = m_parts.clock;
    WebTiming timing;
    // The encoded form is plain ASCII, as a DNS query needs, so an international host name is
    // looked up in its punycode spelling.
    const QString host = url.host(QUrl::FullyEncoded);
    if (!host.isEmpty()) {
        const QString name = lookupLabel() + u'.' + host;
        auto lookup = m_parts.lookup;
        const Duration lookupStart = clock->continuousNow();
        // The optional separates an empty list from no answer. The random name usually does not
        // exist, so an empty list is the expected reply and its time is still valid; only the
        // limit or cancellation gives nothing.
        std::function<std::optional<QStringList>()> work =
            [lookup, name]() -> std::optional<QStringList> { return lookup(name); };
        const std::optional<Duration> lookupLimit = kLookupLimit;
        // `cancel` is copied here and not moved, because the fetch below still needs it.
        const std::optional<QStringList> answered =
            co_await raceBlocking<std::optional<QStringList>>(std::move(work), std::nullopt,
                                                              lookupLimit, clock, cancel);
        if (answered) {
            timing.lookupMs = elapsedMs(lookupStart, clock->continuousNow());
        }
    }

    const WebFetch::Options options = m_parts.fetch;
    const CancellationToken fetchToken = cancel;
    FetchOutcome fallback;
    fallback.errorKind = u"other"_s;
    // Taken after the lookup, so `totalMs` covers the fetch alone.
    const Duration start = clock->continuousNow();
    std::function<FetchOutcome()> work = [url, timeout, fetchToken, options] {
        return WebFetch::run(url, WebFetch::Method::get, timeout, fetchToken, options);
    };
    const FetchOutcome outcome = co_await raceBlocking<FetchOutcome>(
        std::move(work), fallback, std::nullopt, clock, std::move(cancel));
    if (!outcome.responded) {
        timing.errorKind = outcome.errorKind.value_or(u"other"_s);
        co_return timing;
    }
    // Uses the same upper bound as `httpsProbe`, and also requires a status of at least 1.
    timing.reachable = outcome.status && *outcome.status >= 1 && *outcome.status <= 499;
    timing.connectMs = outcome.connectMs;
    timing.tlsMs = outcome.tlsMs;
    timing.serverMs = outcome.serverMs;
    timing.totalMs = elapsedMs(start, clock->continuousNow());
    co_return timing;
}

QCoro::Task<bool> LiveNetworkProbe::isMeteredConnection(CancellationToken cancel)
{
    if (cancel.isCancelled() || !m_parts.cost) {
        co_return false;
    }
    // Runs directly on the calling thread with no hop to the pool, as `cost` must be asked there.
    co_return m_parts.cost->isMetered();
}

QCoro::Task<std::optional<ThroughputResult>> LiveNetworkProbe::throughput(std::int64_t maxSeconds,
                                                                          CancellationToken cancel)
{
    // The process limit is the tool's own run time plus the extra: a 10 s run is stopped after 16
    // s. Unlike ping, a non-zero exit discards the output.
    const auto outcome = co_await ProcessRunner::run(
        m_parts.tools.networkQualityRun(maxSeconds),
        std::chrono::seconds(maxSeconds + kThroughputExtraSeconds), std::move(cancel));
    if (!outcome || outcome->timedOut || outcome->status != 0) {
        co_return std::nullopt;
    }
    co_return throughputFrom(outcome->stdout);
}

// Builds the configuration around the first default route. Without one, whether the routes were
// unreadable or the list empty, the first local IPv4 interface takes its place and `router` stays
// unset.
IPConfiguration
LiveNetworkProbe::configurationFrom(const QList<InterfaceAddress>& addresses,
                                    const std::optional<QList<DefaultRoute>>& routes,
                                    const QStringList& dnsServers)
{
    QList<InterfaceAddress> local;
    for (const InterfaceAddress& entry : addresses) {
        if (entry.family == AF_INET && isLocalNetworkInterface(entry.name)) {
            local.append(entry);
        }
    }
    IPConfiguration config;
    // Points into `routes`, which outlives this call's use of it.
    const DefaultRoute* primary = routes && !routes->isEmpty() ? &routes->constFirst() : nullptr;
    if (primary != nullptr) {
        config.interfaceName = primary->interfaceName;
        config.router = primary->gateway;
    } else if (!local.isEmpty()) {
        config.interfaceName = local.constFirst().name;
    }
    for (const InterfaceAddress& entry : local) {
        if (!config.interfaceName || entry.name == *config.interfaceName) {
            config.ipv4Addresses.append(entry.address);
        }
    }
    if (config.ipv4Addresses.isEmpty()) {
        // The primary route runs elsewhere (a tunnel): the local network's addresses instead.
        for (const InterfaceAddress& entry : local) {
            config.ipv4Addresses.append(entry.address);
        }
    }
    // Describes the primary interface even when the addresses above came from another one. With a
    // default route through a tunnel, the type is vpn while the addresses are those of the local
    // network.
    if (config.interfaceName) {
        config.interfaceType = interfaceType(*config.interfaceName);
    }
    if (routes) {
        QList<DefaultRoute> localRoutes;
        for (const DefaultRoute& route : *routes) {
            if (route.gateway && isLocalNetworkInterface(route.interfaceName)) {
                localRoutes.append(route);
            }
        }
        // Sorting by interface name makes the choice independent of the order in which routes were
        // read: "eth0" comes before "wlan0". Being stable, it keeps the given order for several
        // routes on one interface.
        std::stable_sort(localRoutes.begin(), localRoutes.end(),
                         [](const DefaultRoute& a, const DefaultRoute& b) {
                             return a.interfaceName < b.interfaceName;
                         });
        if (!localRoutes.isEmpty()) {
            config.localRouter = localRoutes.constFirst().gateway;
        }
    }
    config.dnsServers = dnsServers;
    return config;
}

NetworkInterface::InterfaceType LiveNetworkProbe::interfaceType(const QString& name)
{
    // Lists each class without a default label, so compilers can warn when a new class is added
    // and not mapped here.
    switch (interfaceClass(name)) {
    case InterfaceClass::wifi:
        return NetworkInterface::InterfaceType::wifi;
    case InterfaceClass::wired:
        return NetworkInterface::InterfaceType::ethernet;
    case InterfaceClass::tunnel:
        return NetworkInterface::InterfaceType::vpn;
    case InterfaceClass::cellular:
    case InterfaceClass::loopback:
    case InterfaceClass::other:
        break;
    }
    return NetworkInterface::InterfaceType::other;
}

WiFiStatus LiveNetworkProbe::wifiStatusFrom(const WiFiReading& reading)
{
    WiFiStatus status;
    status.interfaceName = reading.interfaceName.isEmpty() ? u"wlan0"_s : reading.interfaceName;
    status.powerOn = reading.powerOn;
    // A signal of 0 is taken as no reading, so a radio that is on and has a channel but reports 0
    // is not associated. Signal and noise are then left unset, so no stale figures are shown.
    status.associated = reading.powerOn && reading.channelMHz.has_value() && reading.rssi != 0;
    status.ssid = reading.ssid;
    if (status.associated) {
        status.rssi = reading.rssi;
        status.noise = reading.noise;
    }
    return status;
}

QStringList LiveNetworkProbe::tunnelsFrom(const QList<InterfaceAddress>& addresses)
{
    QStringList names;
    for (const InterfaceAddress& entry : addresses) {
        if (interfaceClass(entry.name) != InterfaceClass::tunnel) {
            continue;
        }
        // Link-local IPv6 addresses begin with fe80 and do not show that a tunnel carries traffic.
        // Lowercasing first makes "FE80::1" match too.
        if (entry.family == AF_INET || !entry.address.toLower().startsWith(u"fe80"_s)) {
            if (!names.contains(entry.name)) {
                names.append(entry.name);
            }
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Checks characters, not address syntax. As the set has no dash, an accepted host cannot be
// mistaken for a command-line option; names such as "example.com" and scoped addresses with "%"
// are refused.
bool LiveNetworkProbe::isLiteralAddress(const QString& host)
{
    static const Regex kLiteral(u"[0-9a-fA-F:.]+"_s);
    const Result<bool> matched = kLiteral.matches(host);
    return matched && *matched;
}

std::optional<PingStats> LiveNetworkProbe::pingStatsFrom(const QString& output)
{
    // The optional word covers both wordings of the summary, "4 received" and "4 packets
    // received".
    static const Regex kCounts(u"(\\d+) packets transmitted, (\\d+) (?:packets )?received"_s);
    static const Regex kRoundTrip(u"= ([\\d.]+)/([\\d.]+)/([\\d.]+)"_s);
    const std::optional<RegexMatch> counts = firstOutputMatch(kCounts, output);
    if (!counts) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> sent = wholeNumberText(counts->captured(1));
    const std::optional<std::int64_t> received = wholeNumberText(counts->captured(2));
    if (!sent || !received) {
        return std::nullopt;
    }
    PingStats stats;
    stats.sent = *sent;
    // Duplicate replies can push the count above what was sent; 4 sent and 5 received becomes 4,
    // so loss never turns negative.
    stats.received = std::min(*received, *sent);
    // With every packet lost ping prints no round-trip line, and the counts are returned without
    // times. The groups are minimum, average and maximum: "= 9.1/12.4/20.0" gives an average of
    // 12.4 and a maximum of 20.0.
    if (const std::optional<RegexMatch> roundTrip = firstOutputMatch(kRoundTrip, output)) {
        stats.avgMs = decimal(roundTrip->captured(2));
        stats.maxMs = decimal(roundTrip->captured(3));
    }
    return stats;
}

std::optional<ThroughputResult> LiveNetworkProbe::throughputFrom(const QString& output)
{
    const Result<nlohmann::json> parsed = parseJson(output.toUtf8());
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    const std::optional<double> download = jsonNumber(*parsed, "dl_throughput");
    const std::optional<double> upload = jsonNumber(*parsed, "ul_throughput");
    if (!download || !upload) {
        return std::nullopt;
    }
    ThroughputResult result;
    // The tool's figures are scaled down by a million: 250000000 becomes 250.0.
    result.downloadMbps = *download / 1'000'000.0;
    result.uploadMbps = *upload / 1'000'000.0;
    // These two are optional: a missing or non-numeric value leaves the field unset and the
    // throughput is still returned.
    result.baseRTTMs = roundedWhole(jsonNumber(*parsed, "base_rtt"));
    result.responsivenessRPM = roundedWhole(jsonNumber(*parsed, "responsiveness"));
    return result;
}

// Blocks for as long as the resolver takes, so the probe calls it only from pool work. Every
// failure, including an unknown name, gives an empty list.
QStringList LiveNetworkProbe::lookUp(const QString& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, `getaddrinfo` can return each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0 ||
        found == nullptr) {
        return {};
    }
    QStringList addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        char text[NI_MAXHOST] = {};
        // Asks for the numeric form, so no reverse lookup is made. An entry that cannot be
        // converted is skipped and the rest are kept.
        if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0,
                          NI_NUMERICHOST) == 0) {
            const QString address = QString::fromUtf8(text);
            if (!addresses.contains(address)) {
                addresses.append(address);
            }
        }
    }
    ::freeaddrinfo(found);
    // Sorted as text, so two lookups with the same addresses compare equal whatever order the
    // resolver used.
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

} // namespace olvane
