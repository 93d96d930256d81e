// The network checks: what each asks the probe and how its answer becomes a status.
#include "app/diagnostics/checks/NetworkChecks.h"

#include "app/diagnostics/checks/CheckID.h"

#include <cmath>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Probe = NetworkChecks::Probe;

// Turns what the network probe answers into check outcomes, in three layers. A factory captures
// the probe and the endpoint values it needs in a lambda, the lambda starts a body coroutine, and
// the body hands the probe's answer to a plain outcome function that picks the status and
// evidence. Most bodies first test the result of an earlier check and return its unmet outcome
// before calling the probe, so the dependencies a factory declares must include the check its body
// reads. Checks share data only through the stored results: the clock check lives on the "error"
// and "clock_skew_s" evidence of the internet check, so those keys must match on both sides.
DiagnosticCheck makeNetworkCheck(const QString& id, double timeoutSeconds, QList<QString> dependsOn,
                                 QString summary, DiagnosticCheck::Body body)
{
    return DiagnosticCheck::readOnly(id, ModuleID::network, seconds(timeoutSeconds),
                                     std::move(dependsOn), std::move(summary), std::move(body));
}

/// A measurement that can be rounded to a whole number: finite and inside the 64-bit range.
/// Rounding anything else is undefined, and an unreadable figure is no figure.
std::optional<double> readable(std::optional<double> value)
{
    // The finite test is needed besides the limit because a comparison with NaN is false and would
    // let it through. The limit 9.2e18 lies just under the largest 64-bit integer, about 9.223e18,
    // so rounding cannot step over it.
    if (!value || !std::isfinite(*value) || std::abs(*value) >= 9.2e18) {
        return std::nullopt;
    }
    return value;
}

/// Halves away from zero; only for readable values.
std::int64_t rounded(double value)
{
    // Rounding comes before the cast because the cast alone drops the fraction: 29.6 would become
    // 29 instead of 30.
    return static_cast<std::int64_t>(std::round(value));
}

/// The unmet requirement on one earlier check, if any. Kept out of the coroutines, where g++ 12
/// mishandles braced lists.
std::optional<CheckOutcome> needs(const CheckContext& context, const QString& checkId)
{
    // An empty result means the requirement is met. Otherwise it holds a finished outcome, which
    // callers return unchanged in place of their own.
    return context.require({checkId});
}

// ---- Outcomes: pure functions of what the probe answered --------------------------------------

CheckOutcome interfaceOutcome(const IPConfiguration& config, const std::optional<WiFiStatus>& wifi)
{
    Evidence evidence;
    // Written in both cases, so the evidence tells a computer without Wi-Fi hardware from one
    // whose Wi-Fi is merely off; the latter also gets "wifi_power" = false.
    evidence.insert(u"wifi_hardware"_s, wifi.has_value());
    if (config.interfaceType) {
        evidence.insert(u"type"_s, toString(*config.interfaceType));
    }
    if (config.interfaceName) {
        evidence.insert(u"interface"_s, *config.interfaceName);
    }
    if (wifi) {
        evidence.insert(u"wifi_power"_s, wifi->powerOn);
    }
    // One sign of a connection is enough. A computer that has joined a Wi-Fi network but has no
    // address yet passes here, and the missing address is left for ipOutcome to fail.
    const bool connected =
        config.interfaceName || !config.ipv4Addresses.isEmpty() || (wifi && wifi->associated);
    return CheckOutcome(connected ? CheckStatus::pass : CheckStatus::fail, evidence);
}

// The order of the tests sets the result: no hardware is skipped, a radio that is off or not
// associated fails, and only an associated one is judged by its signal. The evidence is gathered
// before the failure test, so a failed outcome carries the readings too.
CheckOutcome wifiOutcome(const std::optional<WiFiStatus>& wifi)
{
    if (!wifi) {
        return CheckOutcome::skipped(u"no Wi-Fi hardware"_s);
    }
    Evidence evidence;
    evidence.insert(u"power_on"_s, wifi->powerOn);
    evidence.insert(u"associated"_s, wifi->associated);
    if (wifi->ssid) {
        evidence.insert(u"ssid"_s, *wifi->ssid);
    }
    if (wifi->rssi) {
        evidence.insert(u"rssi_dbm"_s, *wifi->rssi);
    }
    if (wifi->noise) {
        evidence.insert(u"noise_dbm"_s, *wifi->noise);
    }
    if (!wifi->powerOn || !wifi->associated) {
        return CheckOutcome(CheckStatus::fail, evidence);
    }
    // A missing signal reading cannot warn: an associated adapter that reports no RSSI passes,
    // with "rssi_dbm" left out of the evidence.
    if (wifi->rssi && *wifi->rssi < NetworkChecks::weakRSSI) {
        return CheckOutcome(CheckStatus::warn, evidence, u"weak signal"_s);
    }
    return CheckOutcome(CheckStatus::pass, evidence);
}

CheckOutcome ipOutcome(const IPConfiguration& config)
{
    // Has to come first: the self-assigned result at the end takes the first address, which an
    // empty list does not have.
    if (config.ipv4Addresses.isEmpty()) {
        return CheckOutcome(CheckStatus::fail,
                            {{u"has_address"_s, false}, {u"self_assigned"_s, false}});
    }
    for (const auto& address : config.ipv4Addresses) {
        if (!address.startsWith(u"169.254."_s)) {
            return CheckOutcome(
                CheckStatus::pass,
                {{u"has_address"_s, true}, {u"self_assigned"_s, false}, {u"address"_s, address}});
        }
    }
    return CheckOutcome(CheckStatus::fail, {{u"has_address"_s, true},
                                            {u"self_assigned"_s, true},
                                            {u"address"_s, config.ipv4Addresses.first()}});
}

Evidence gatewayEvidence(const QString& router)
{
    return {{u"has_router"_s, true}, {u"gateway"_s, router}};
}

// Three answers, three statuses: a reply passes, silence fails, and no value means the ping itself
// told nothing, which is unknown rather than a fault of the router. The router's address is in the
// evidence each time.
CheckOutcome gatewayOutcome(const QString& router, std::optional<bool> answered)
{
    if (!answered) {
        return CheckOutcome(CheckStatus::unknown, gatewayEvidence(router));
    }
    return CheckOutcome(*answered ? CheckStatus::pass : CheckStatus::fail, gatewayEvidence(router));
}

// Fails like a silent router does; "has_router" = false is what tells the two apart.
CheckOutcome noRouterOutcome()
{
    return CheckOutcome(CheckStatus::fail, {{u"has_router"_s, false}});
}

// Describes the configured DNS servers, not the lookup, so dnsBody can use it for success and
// failure alike. With no servers the count is 0 and "server" is left out.
Evidence resolverEvidence(const IPConfiguration& config)
{
    Evidence evidence;
    evidence.insert(u"servers"_s, std::int64_t(config.dnsServers.size()));
    if (!config.dnsServers.isEmpty()) {
        evidence.insert(u"server"_s, config.dnsServers.first());
    }
    return evidence;
}

// The evidence is taken by value because "resolved" is added to it. The name is the one that
// answered, which need not be the first one tried.
CheckOutcome resolvedOutcome(Evidence evidence, const QString& name)
{
    evidence.insert(u"resolved"_s, name);
    return CheckOutcome(CheckStatus::pass, std::move(evidence));
}

// Reachability alone decides the status; a slow answer or a wrong clock does not change it here.
// The error kind and the skew are recorded whatever the status, because clockOutcome later reads
// them from this evidence.
CheckOutcome internetOutcome(const HTTPProbeResult& result, const QDateTime& now)
{
    Evidence evidence;
    if (result.statusCode) {
        evidence.insert(u"http_status"_s, *result.statusCode);
    }
    if (result.latencyMs) {
        evidence.insert(u"latency_ms"_s, *result.latencyMs);
    }
    if (result.errorKind) {
        evidence.insert(u"error"_s, *result.errorKind);
    }
    // An invalid date would measure as no skew at all and vouch for a clock nobody compared.
    if (result.serverDate && result.serverDate->isValid() && now.isValid()) {
        // Positive when this computer's clock is ahead of the server's. For a server time of
        // 12:00:00 and a local time of 12:05:01.5 this is 301500 ms, recorded as 301 s, which
        // clockOutcome then finds over its limit.
        const std::int64_t aheadMs = result.serverDate->msecsTo(now);
        // Integer division truncates toward zero, as the skew is defined.
        evidence.insert(u"clock_skew_s"_s, std::int64_t(aheadMs / 1000));
    }
    return CheckOutcome(result.reachable ? CheckStatus::pass : CheckStatus::fail, evidence);
}

// There is no default case, so a compiler that checks enum switches can point out a state added
// later. The unknown state leaves the switch and ends in the return below it, without a "captive"
// entry that would claim an answer.
CheckOutcome captiveOutcome(CaptivePortalState state)
{
    switch (state) {
    case CaptivePortalState::clear:
        return CheckOutcome(CheckStatus::pass, {{u"captive"_s, false}});
    case CaptivePortalState::detected:
        return CheckOutcome(CheckStatus::fail, {{u"captive"_s, true}});
    case CaptivePortalState::unknown:
        break;
    }
    return CheckOutcome(CheckStatus::unknown);
}

// A configured proxy warns rather than fails, since it can be intended. All five settings are
// recorded, also when they are off, so the evidence shows which kind is in use.
CheckOutcome proxyOutcome(const ProxyStatus& proxy)
{
    const Evidence evidence{{u"http"_s, proxy.httpEnabled},
                            {u"https"_s, proxy.httpsEnabled},
                            {u"socks"_s, proxy.socksEnabled},
                            {u"pac"_s, proxy.autoConfigEnabled},
                            {u"wpad"_s, proxy.autoDiscoveryEnabled}};
    return CheckOutcome(proxy.anyEnabled() ? CheckStatus::warn : CheckStatus::pass, evidence);
}

// Records how many tunnels there are, not their interface names. An empty list gives "active" =
// false and "tunnels" = 0.
CheckOutcome vpnOutcome(const QStringList& tunnels)
{
    // Always a pass: whether a tunnel matters is for the rules to say.
    return CheckOutcome(CheckStatus::pass, {{u"active"_s, !tunnels.isEmpty()},
                                            {u"tunnels"_s, std::int64_t(tunnels.size())}});
}

CheckOutcome clockOutcome(const CheckContext& context)
{
    // A certificate date error is itself the sign of a wrong clock, so it is read before the
    // requirement that the failed fetch does not meet.
    const auto error = context.results.evidence(CheckID::netInternet, u"error"_s);
    if (error && error->stringValue() == u"certDate"_s) {
        return CheckOutcome(CheckStatus::warn, {{u"cert_date_invalid"_s, true}});
    }
    // Reached only when no certificate date error was recorded. Any other reason why the internet
    // check does not meet the requirement is passed on as this check's outcome.
    if (auto unmet = needs(context, CheckID::netInternet)) {
        return *unmet;
    }
    const auto skewValue = context.results.evidence(CheckID::netInternet, u"clock_skew_s"_s);
    const std::optional<std::int64_t> skew = skewValue ? skewValue->intValue() : std::nullopt;
    // The fetch can succeed without a usable server date, in which case internetOutcome recorded
    // no skew. With nothing to compare, the result is unknown rather than a pass.
    if (!skew) {
        return CheckOutcome(CheckStatus::unknown);
    }
    // Each side compared on its own, so the most negative skew has no magnitude to overflow.
    const double limit = NetworkChecks::maxSkewSeconds;
    // Both comparisons are strict: a skew of 300 or -300 seconds passes, 301 or -301 warns.
    const bool skewed = double(*skew) > limit || double(*skew) < -limit;
    return CheckOutcome(skewed ? CheckStatus::warn : CheckStatus::pass, {{u"skew_s"_s, *skew}});
}

CheckOutcome webTimingOutcome(const WebTiming& timing)
{
    // A lookup without a time counts as the full 2000 ms. That is above the 500 ms limit, so a
    // site that was reached all the same warns, and "lookup_ms" is present in every outcome.
    const std::int64_t lookupMs = timing.lookupMs.value_or(NetworkChecks::lookupLimitMs);
    Evidence evidence;
    evidence.insert(u"lookup_ms"_s, lookupMs);
    if (timing.connectMs) {
        evidence.insert(u"connect_ms"_s, *timing.connectMs);
    }
    if (timing.tlsMs) {
        evidence.insert(u"tls_ms"_s, *timing.tlsMs);
    }
    if (timing.serverMs) {
        evidence.insert(u"server_ms"_s, *timing.serverMs);
    }
    if (timing.totalMs) {
        evidence.insert(u"web_ms"_s, *timing.totalMs);
    }
    if (timing.errorKind) {
        evidence.insert(u"error"_s, *timing.errorKind);
    }
    // A site that was not reached has no timing to judge, so the result is unknown instead of
    // slow. The stages that were measured and the error kind stay in the evidence.
    if (!timing.reachable) {
        return CheckOutcome(CheckStatus::unknown, evidence);
    }
    // Only the lookup and the total are judged; connection, TLS and server times are recorded for
    // information. A lookup of 500 ms with a total of 2000 ms passes, while 501 ms in the lookup
    // warns. A missing total cannot warn.
    const bool slow = lookupMs > NetworkChecks::slowLookupMs ||
                      (timing.totalMs && *timing.totalMs > NetworkChecks::slowFetchMs);
    return CheckOutcome(slow ? CheckStatus::warn : CheckStatus::pass, evidence);
}

CheckOutcome throughputOutcome(const std::optional<ThroughputResult>& result)
{
    if (!result) {
        return CheckOutcome(CheckStatus::unknown);
    }
    // A speed that is not a number would compare as fast enough and pass.
    const double down = result->downloadMbps;
    const double up = result->uploadMbps;
    // The tenfold values are tested because the rounding below multiplies by ten. NaN and infinity
    // stay what they are in the product, and a finite speed too large for it turns into infinity
    // and is caught as well.
    if (!std::isfinite(down * 10) || !std::isfinite(up * 10)) {
        return CheckOutcome(CheckStatus::unknown);
    }
    Evidence evidence;
    // Keeps one decimal: 94.26 becomes 942.6, then 943, then 94.3.
    evidence.insert(u"down_mbps"_s, std::round(down * 10) / 10);
    evidence.insert(u"up_mbps"_s, std::round(up * 10) / 10);
    // Recorded when measured but not judged: poor responsiveness alone does not warn.
    if (result->responsivenessRPM) {
        evidence.insert(u"responsiveness_rpm"_s, *result->responsivenessRPM);
    }
    // Judged on the measured figures, not the rounded ones: 9.99 warns though it shows as 10.0.
    const bool slow = up < NetworkChecks::slowUploadMbps || down < NetworkChecks::slowDownloadMbps;
    return CheckOutcome(slow ? CheckStatus::warn : CheckStatus::pass, evidence);
}

// ---- Bodies: the requirement, then the probe ----------------------------------------------------

QCoro::Task<CheckOutcome> interfaceBody(Probe probe, CheckContext context)
{
    // The body takes its probe and context by value, as the other bodies here do. Coroutine
    // parameters are moved or copied into the coroutine's frame, so they stay alive across each
    // co_await even when the lambda that started the body is gone; references could dangle.
    const IPConfiguration config = co_await probe->ipConfiguration(context.cancellation);
    const std::optional<WiFiStatus> wifi = co_await probe->wifiStatus(context.cancellation);
    co_return interfaceOutcome(config, wifi);
}

QCoro::Task<CheckOutcome> wifiBody(Probe probe, CheckContext context)
{
    const std::optional<WiFiStatus> wifi = co_await probe->wifiStatus(context.cancellation);
    co_return wifiOutcome(wifi);
}

QCoro::Task<CheckOutcome> ipBody(Probe probe, CheckContext context)
{
    // Tested before the probe is asked: without a connected interface there is no address to look
    // for, and the outcome of the requirement says more than a second failure would.
    if (auto unmet = needs(context, CheckID::netInterface)) {
        co_return *unmet;
    }
    const IPConfiguration config = co_await probe->ipConfiguration(context.cancellation);
    co_return ipOutcome(config);
}

QCoro::Task<CheckOutcome> gatewayBody(Probe probe, CheckContext context)
{
    if (auto unmet = needs(context, CheckID::netIP)) {
        co_return *unmet;
    }
    const IPConfiguration config = co_await probe->ipConfiguration(context.cancellation);
    // Without a router there is nothing to ping, so the check ends here as a failure.
    if (!config.router) {
        co_return noRouterOutcome();
    }
    const QString router = *config.router;
    // The ping may take 1.5 s of the check's 2 s, which leaves half a second for reading the
    // configuration before it. Raising one limit means looking at the other.
    const std::optional<bool> answered =
        co_await probe->ping(router, seconds(1.5), context.cancellation);
    co_return gatewayOutcome(router, answered);
}

// Tries the names in order and stops at the first that resolves, so one name that is down does not
// count as a DNS fault. The check fails only when none resolves, which includes an empty list. All
// lookups share the 3 s that the factory allows for the whole check.
QCoro::Task<CheckOutcome> dnsBody(Probe probe, QStringList names, CheckContext context)
{
    if (auto unmet = needs(context, CheckID::netIP)) {
        co_return *unmet;
    }
    const IPConfiguration config = co_await probe->ipConfiguration(context.cancellation);
    const Evidence evidence = resolverEvidence(config);
    for (const auto& name : names) {
        const QStringList addresses = co_await probe->resolve(name, context.cancellation);
        if (!addresses.isEmpty()) {
            co_return resolvedOutcome(evidence, name);
        }
    }
    co_return CheckOutcome(CheckStatus::fail, evidence);
}

// The clock is a plain pointer that this body does not own, so it must outlive every run of the
// check.
QCoro::Task<CheckOutcome> internetBody(Probe probe, QUrl url, Clock* wallClock,
                                       CheckContext context)
{
    if (auto unmet = needs(context, CheckID::netDNS)) {
        co_return *unmet;
    }
    const HTTPProbeResult result =
        co_await probe->httpsProbe(url, seconds(4), context.cancellation);
    // The local time is read after the probe has answered. Read before a fetch that takes 3 s, it
    // could make the computer's clock look up to 3 s further behind than it is.
    co_return internetOutcome(result, wallClock->wallNow());
}

// Needs an address only, not a working lookup or internet check. A sign-in page can be the very
// thing that breaks those two, so requiring them would hide it.
QCoro::Task<CheckOutcome> captivePortalBody(Probe probe, CheckContext context)
{
    if (auto unmet = needs(context, CheckID::netIP)) {
        co_return *unmet;
    }
    const CaptivePortalState state =
        co_await probe->captivePortal(seconds(3), context.cancellation);
    co_return captiveOutcome(state);
}

// Has no requirement, so the proxy settings are reported also when the connection is down.
QCoro::Task<CheckOutcome> proxyBody(Probe probe, CheckContext context)
{
    const ProxyStatus proxy = co_await probe->proxyStatus(context.cancellation);
    co_return proxyOutcome(proxy);
}

// Like the proxy check it stands on its own, so a tunnel is reported whatever the other checks
// found.
QCoro::Task<CheckOutcome> vpnBody(Probe probe, CheckContext context)
{
    const QStringList tunnels = co_await probe->activeVPNInterfaces(context.cancellation);
    co_return vpnOutcome(tunnels);
}

// Awaits nothing. It is a coroutine only so that the check gets the task its body has to return.
QCoro::Task<CheckOutcome> clockBody(CheckContext context)
{
    co_return clockOutcome(context);
}

QCoro::Task<CheckOutcome> routerLatencyBody(Probe probe, CheckContext context)
{
    if (auto unmet = needs(context, CheckID::netIP)) {
        co_return *unmet;
    }
    const IPConfiguration config = co_await probe->ipConfiguration(context.cancellation);
    // The local router, so that a tunnel carrying the default route does not hide the LAN.
    const std::optional<QString> target = config.localRouter ? config.localRouter : config.router;
    // Skipped here although gatewayBody fails for a missing router: there is no round trip to
    // measure, and the gateway check already reports the fault.
    if (!target) {
        co_return CheckOutcome::skipped(u"no router"_s);
    }
    // The probe gets 3 s for the pings out of the check's 4 s, so the configuration read before it
    // has about a second.
    const std::optional<PingStats> stats = co_await probe->pingStats(
        *target, NetworkChecks::pingCount, seconds(3), context.cancellation);
    co_return NetworkChecks::pingOutcome(stats, u"router"_s, NetworkChecks::slowRouterMs);
}

// Pings the configured host directly, but only once the internet check has met the requirement.
// Lost replies then say something about the quality of a connection that is known to work.
QCoro::Task<CheckOutcome> internetLatencyBody(Probe probe, QString host, CheckContext context)
{
    if (auto unmet = needs(context, CheckID::netInternet)) {
        co_return *unmet;
    }
    const std::optional<PingStats> stats =
        co_await probe->pingStats(host, NetworkChecks::pingCount, seconds(3), context.cancellation);
    co_return NetworkChecks::pingOutcome(stats, u"internet"_s, NetworkChecks::slowInternetMs);
}

QCoro::Task<CheckOutcome> webTimingBody(Probe probe, QUrl url, CheckContext context)
{
    if (auto unmet = needs(context, CheckID::netInternet)) {
        co_return *unmet;
    }
    // The fetch may take 5 s of the check's 8 s, so a slow site can still come back with its
    // timings instead of the check running out of time.
    const WebTiming timing = co_await probe->webTiming(url, seconds(5), context.cancellation);
    co_return webTimingOutcome(timing);
}

QCoro::Task<CheckOutcome> throughputBody(Probe probe, CheckContext context)
{
    if (auto unmet = needs(context, CheckID::netInternet)) {
        co_return *unmet;
    }
    // Asked before the measurement, because a speed test moves real data that can cost money or
    // use up an allowance on a metered connection.
    const bool metered = co_await probe->isMeteredConnection(context.cancellation);
    if (metered) {
        co_return CheckOutcome::skipped(u"metered connection"_s);
    }
    const std::optional<ThroughputResult> result =
        co_await probe->throughput(NetworkChecks::throughputSeconds, context.cancellation);
    co_return throughputOutcome(result);
}

} // namespace

// Each check stands after the ones it depends on, for example ip before dns and dns before
// internet; a new check should keep to that. The shared pointer is copied into each factory, so
// all the checks ask the same probe.
QList<DiagnosticCheck> NetworkChecks::all(Probe probe, DiagnosticEndpoints endpoints,
                                          Clock* wallClock)
{
    return {interface(probe),
            wifi(probe),
            ip(probe),
            gateway(probe),
            dns(probe, endpoints),
            internet(probe, endpoints, wallClock),
            captivePortal(probe),
            proxy(probe),
            vpn(probe),
            clock(),
            routerLatency(probe),
            internetLatency(probe, endpoints),
            webTiming(probe, endpoints),
            throughput(probe)};
}

DiagnosticCheck NetworkChecks::interface(Probe probe)
{
    return makeNetworkCheck(
        CheckID::netInterface, 2, {}, u"Is any network interface connected?"_s,
        [probe](CheckContext context) { return interfaceBody(probe, std::move(context)); });
}

// Declares no dependency on the interface check, so the Wi-Fi state is also reported on a computer
// that is connected by cable or not at all.
DiagnosticCheck NetworkChecks::wifi(Probe probe)
{
    return makeNetworkCheck(
        CheckID::netWiFi, 2, {}, u"Wi-Fi power, association and signal strength"_s,
        [probe](CheckContext context) { return wifiBody(probe, std::move(context)); });
}

// The dependency has to name the check that ipBody requires: its result must be there before the
// body looks it up. The same pairing holds for the other factories whose bodies call needs.
DiagnosticCheck NetworkChecks::ip(Probe probe)
{
    return makeNetworkCheck(
        CheckID::netIP, 2, {CheckID::netInterface},
        u"Does the computer have a usable IPv4 address?"_s,
        [probe](CheckContext context) { return ipBody(probe, std::move(context)); });
}

DiagnosticCheck NetworkChecks::gateway(Probe probe)
{
    return makeNetworkCheck(
        CheckID::netGateway, 2, {CheckID::netIP}, u"Does the default router answer a ping?"_s,
        [probe](CheckContext context) { return gatewayBody(probe, std::move(context)); });
}

// Only the list of names is copied into the lambda, so the check does not rely on the endpoints
// object, which ends with this call.
DiagnosticCheck NetworkChecks::dns(Probe probe, DiagnosticEndpoints endpoints)
{
    return makeNetworkCheck(CheckID::netDNS, 3, {CheckID::netIP},
                            u"Can the system resolver look up a well-known name?"_s,
                            [probe, names = endpoints.dnsNames](CheckContext context) {
                                return dnsBody(probe, names, std::move(context));
                            });
}

// The lambda holds its own copy of the URL but only a pointer to the clock. The 5 s limit leaves a
// second beyond the 4 s that internetBody gives the fetch.
DiagnosticCheck NetworkChecks::internet(Probe probe, DiagnosticEndpoints endpoints,
                                        Clock* wallClock)
{
    return makeNetworkCheck(CheckID::netInternet, 5, {CheckID::netDNS},
                            u"Can the computer reach a neutral HTTPS endpoint?"_s,
                            [probe, url = endpoints.internetURL, wallClock](CheckContext context) {
                                return internetBody(probe, url, wallClock, std::move(context));
                            });
}

DiagnosticCheck NetworkChecks::captivePortal(Probe probe)
{
    return makeNetworkCheck(
        CheckID::netCaptive, 4, {CheckID::netIP}, u"Is a sign-in page intercepting web traffic?"_s,
        [probe](CheckContext context) { return captivePortalBody(probe, std::move(context)); });
}

DiagnosticCheck NetworkChecks::proxy(Probe probe)
{
    return makeNetworkCheck(
        CheckID::netProxy, 1, {}, u"Is a web proxy configured?"_s,
        [probe](CheckContext context) { return proxyBody(probe, std::move(context)); });
}

DiagnosticCheck NetworkChecks::vpn(Probe probe)
{
    return makeNetworkCheck(
        CheckID::netVPN, 1, {}, u"Is a VPN tunnel up?"_s,
        [probe](CheckContext context) { return vpnBody(probe, std::move(context)); });
}

// The dependency is what makes this check work: everything it judges is evidence that the internet
// check has stored, so that check has to finish first.
DiagnosticCheck NetworkChecks::clock()
{
    return makeNetworkCheck(CheckID::netClock, 1, {CheckID::netInternet},
                            u"Is the computer's clock close to real time?"_s,
                            [](CheckContext context) { return clockBody(std::move(context)); });
}

DiagnosticCheck NetworkChecks::routerLatency(Probe probe)
{
    return makeNetworkCheck(
        CheckID::netLatencyRouter, 4, {CheckID::netIP},
        u"Round trip and loss from this computer to the router"_s,
        [probe](CheckContext context) { return routerLatencyBody(probe, std::move(context)); });
}

DiagnosticCheck NetworkChecks::internetLatency(Probe probe, DiagnosticEndpoints endpoints)
{
    return makeNetworkCheck(CheckID::netLatencyInternet, 4, {CheckID::netInternet},
                            u"Round trip and loss to a public server by address (no name lookup)"_s,
                            [probe, host = endpoints.internetPingHost](CheckContext context) {
                                return internetLatencyBody(probe, host, std::move(context));
                            });
}

DiagnosticCheck NetworkChecks::webTiming(Probe probe, DiagnosticEndpoints endpoints)
{
    return makeNetworkCheck(CheckID::netWebTiming, 8, {CheckID::netInternet},
                            u"Name lookup, connection and server time for a website"_s,
                            [probe, url = endpoints.webTimingURL](CheckContext context) {
                                return webTimingBody(probe, url, std::move(context));
                            });
}

DiagnosticCheck NetworkChecks::throughput(Probe probe)
{
    // The timing checks are dependencies only so that the load of this measurement does not
    // disturb their timings; the body needs net.internet alone.
    return makeNetworkCheck(CheckID::netThroughput, 16,
                            {CheckID::netInternet, CheckID::netLatencyRouter,
                             CheckID::netLatencyInternet, CheckID::netWebTiming},
                            u"Download and upload speed"_s, [probe](CheckContext context) {
                                return throughputBody(probe, std::move(context));
                            });
}

CheckOutcome NetworkChecks::pingOutcome(const std::optional<PingStats>& stats,
                                        const QString& prefix, double slowMs)
{
    if (!stats) {
        return CheckOutcome(CheckStatus::unknown);
    }
    // Taken before the test for replies, so that an outcome of "no replies" still carries the
    // loss.
    const std::int64_t loss = stats->lossPercent();
    Evidence evidence;
    evidence.insert(prefix + u"_loss_pct"_s, loss);
    const auto average = readable(stats->avgMs);
    // Both conditions are needed, since an average without a reply means nothing and one that
    // cannot be rounded cannot be recorded. The result is unknown, not a failure, because a
    // working host may simply ignore pings.
    if (stats->received < 1 || !average) {
        return CheckOutcome(CheckStatus::unknown, evidence, u"no replies"_s);
    }
    evidence.insert(prefix + u"_ms"_s, rounded(*average));
    // The slowest round trip is recorded when it is readable but does not affect the status, so a
    // single spike does not warn.
    if (const auto maximum = readable(stats->maxMs)) {
        evidence.insert(prefix + u"_max_ms"_s, rounded(*maximum));
    }
    // Compares the measured average, not the rounded one: with a limit of 30, an average of 30.4
    // is recorded as 30 and still warns. Of five pings, one lost is 20 percent and passes; two
    // lost are 40 percent and warn.
    const bool slow = *average > slowMs || loss >= lossWarnPercent;
    return CheckOutcome(slow ? CheckStatus::warn : CheckStatus::pass, evidence);
}

} // namespace olvane
