// The network rules: which finding codes the network checks' results call for.
#include "app/diagnostics/rules/NetworkRules.h"

#include "app/diagnostics/checks/CheckID.h"
#include "app/diagnostics/checks/NetworkChecks.h"

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
namespace id = CheckID;

using Drafts = QList<FindingDraft>;
using Events = QList<InvestigationEvent>;

/// False for a check without a result, so "not is" holds for it.
bool is(const CheckResults& results, const QString& checkId, CheckStatus status)
{
    // The status can be read only after the optional is known to be filled, so the emptiness test
    // has to stay on the left of the comparison.
    const auto actual = results.status(checkId);
    return actual && *actual == status;
}

/// Nothing when the key is missing or holds another kind.
std::optional<bool> boolEvidence(const CheckResults& results, const QString& checkId,
                                 const QString& key)
{
    // Callers compare the answer with == true, == false or != true and do not test the optional
    // itself, because a filled optional holding false would count as set.
    const auto value = results.evidence(checkId, key);
    return value ? value->boolValue() : std::nullopt;
}

// Takes the results first, like is() and boolEvidence(), and passes them on last, where
// DiagnosticRule::evidence takes them.
Evidence copy(const CheckResults& results, const QString& checkId, const QStringList& keys)
{
    return DiagnosticRule::evidence(checkId, keys, results);
}

// The emits list and the codes inside the evaluate function are written in two places. A code
// added to an evaluate function has to be added to its makeRule call below as well.
DiagnosticRule makeRule(QString ruleId, QStringList emits, DiagnosticRule::Evaluate evaluate)
{
    return DiagnosticRule{std::move(ruleId), std::move(emits), std::move(evaluate)};
}

// Goes from the most specific cause to the most general and returns at the first match, so a
// failed interface check yields exactly one of the three codes.
Drafts evaluateLink(const CheckResults& r, const Events&)
{
    if (!is(r, id::netInterface, CheckStatus::fail)) {
        return {};
    }
    const auto powerOn = boolEvidence(r, id::netWiFi, u"power_on"_s);
    const auto associated = boolEvidence(r, id::netWiFi, u"associated"_s);
    // An empty optional equals neither false nor true. With power_on missing, this test and the
    // next both fail, and the result is NET_NO_INTERFACE.
    if (powerOn == false) {
        return {FindingDraft(u"NET_WIFI_OFF"_s, {}, {id::netInterface, id::netWiFi})};
    }
    // Both facts must be known here: power_on true with associated missing is not enough and falls
    // through to NET_NO_INTERFACE.
    if (powerOn == true && associated == false) {
        return {FindingDraft(u"NET_WIFI_NOT_ASSOCIATED"_s, {}, {id::netInterface, id::netWiFi})};
    }
    // Also reached when Wi-Fi is on and associated although the interface check failed. The Wi-Fi
    // evidence settled nothing in this case, so only the interface check is cited.
    return {FindingDraft(u"NET_NO_INTERFACE"_s, copy(r, id::netInterface, {u"wifi_hardware"_s}),
                         {id::netInterface})};
}

// The check's own warn status decides. The signal and noise values are carried along as evidence
// and are not compared with a limit here.
Drafts evaluateWeakSignal(const CheckResults& r, const Events&)
{
    if (!is(r, id::netWiFi, CheckStatus::warn)) {
        return {};
    }
    return {FindingDraft(u"NET_WIFI_WEAK_SIGNAL"_s,
                         copy(r, id::netWiFi, {u"rssi_dbm"_s, u"noise_dbm"_s, u"ssid"_s}),
                         {id::netWiFi})};
}

Drafts evaluateAddress(const CheckResults& r, const Events&)
{
    if (!is(r, id::netIP, CheckStatus::fail)) {
        return {};
    }
    // Missing or non-boolean evidence makes this false, so a failed address check without it is
    // reported as NET_NO_IP.
    const bool selfAssigned = boolEvidence(r, id::netIP, u"self_assigned"_s) == true;
    return {FindingDraft(selfAssigned ? u"NET_SELF_ASSIGNED_IP"_s : u"NET_NO_IP"_s,
                         copy(r, id::netIP, {u"address"_s}), {id::netIP})};
}

// One pass from either the DNS or the internet check silences the rule, but a missing result does
// not: gateway fail, DNS fail and no internet result still give the finding.
Drafts evaluateGateway(const CheckResults& r, const Events&)
{
    // A router that ignores ping is no problem while names and the internet still work.
    if (!is(r, id::netGateway, CheckStatus::fail) || is(r, id::netDNS, CheckStatus::pass) ||
        is(r, id::netInternet, CheckStatus::pass)) {
        return {};
    }
    return {FindingDraft(u"NET_GATEWAY_UNREACHABLE"_s,
                         copy(r, id::netGateway, {u"gateway"_s, u"has_router"_s}),
                         {id::netGateway, id::netDNS})};
}

// The address check must have passed, so a missing result there silences the rule. The gateway
// only must not have failed, so a missing gateway result lets the finding through.
Drafts evaluateDNS(const CheckResults& r, const Events&)
{
    // Behind a failed router, lookups fail as a consequence; the router is the finding then.
    if (!is(r, id::netIP, CheckStatus::pass) || !is(r, id::netDNS, CheckStatus::fail) ||
        is(r, id::netGateway, CheckStatus::fail)) {
        return {};
    }
    return {FindingDraft(u"NET_DNS_FAIL"_s, copy(r, id::netDNS, {u"servers"_s, u"server"_s}),
                         {id::netIP, id::netGateway, id::netDNS})};
}

// The fail status that raises this finding is also what silences evaluateInternet() and
// evaluateAllClear(), so a portal is not reported next to either of their codes.
Drafts evaluateCaptivePortal(const CheckResults& r, const Events&)
{
    if (!is(r, id::netCaptive, CheckStatus::fail)) {
        return {};
    }
    return {FindingDraft(u"NET_CAPTIVE_PORTAL"_s, {}, {id::netCaptive})};
}

// DNS has to pass here, while evaluateDNS() needs it to fail, so NET_DNS_FAIL and
// NET_INTERNET_UNREACHABLE cannot come from the same results.
Drafts evaluateInternet(const CheckResults& r, const Events&)
{
    // A portal or a wrong clock explains the failure better and comes as its own code.
    if (!is(r, id::netDNS, CheckStatus::pass) || !is(r, id::netInternet, CheckStatus::fail) ||
        is(r, id::netCaptive, CheckStatus::fail) || is(r, id::netClock, CheckStatus::warn)) {
        return {};
    }
    return {FindingDraft(u"NET_INTERNET_UNREACHABLE"_s,
                         copy(r, id::netInternet, {u"error"_s, u"http_status"_s}),
                         {id::netDNS, id::netInternet})};
}

// A configured proxy is worth a finding only while the internet check fails. Unlike
// evaluateInternet(), this needs no DNS pass and is not silenced by a portal, so it can appear
// beside NET_DNS_FAIL or NET_CAPTIVE_PORTAL.
Drafts evaluateProxy(const CheckResults& r, const Events&)
{
    if (!is(r, id::netProxy, CheckStatus::warn) || !is(r, id::netInternet, CheckStatus::fail) ||
        is(r, id::netClock, CheckStatus::warn)) {
        return {};
    }
    return {FindingDraft(
        u"NET_PROXY_SET"_s,
        copy(r, id::netProxy, {u"http"_s, u"https"_s, u"socks"_s, u"pac"_s, u"wpad"_s}),
        {id::netProxy, id::netInternet})};
}

Drafts evaluateVPN(const CheckResults& r, const Events&)
{
    // Comparing with != true treats missing evidence like an inactive VPN.
    if (boolEvidence(r, id::netVPN, u"active"_s) != true) {
        return {};
    }
    const Evidence tunnels = copy(r, id::netVPN, {u"tunnels"_s});
    // One failure is enough. Missing results are no failures, so an active VPN without DNS and
    // internet results is reported as NET_VPN_ACTIVE.
    if (is(r, id::netDNS, CheckStatus::fail) || is(r, id::netInternet, CheckStatus::fail)) {
        return {FindingDraft(u"NET_VPN_MAY_BLOCK"_s, tunnels,
                             {id::netVPN, id::netDNS, id::netInternet})};
    }
    return {FindingDraft(u"NET_VPN_ACTIVE"_s, tunnels, {id::netVPN})};
}

// The same warn status silences evaluateInternet() and evaluateProxy(), which leaves the clock as
// the explanation for a failed internet check.
Drafts evaluateClock(const CheckResults& r, const Events&)
{
    if (!is(r, id::netClock, CheckStatus::warn)) {
        return {};
    }
    return {FindingDraft(u"NET_CLOCK_SKEW"_s,
                         copy(r, id::netClock, {u"skew_s"_s, u"cert_date_invalid"_s}),
                         {id::netClock})};
}

// A router latency warning is claimed here first: evaluateSlowUpstream() and evaluateSlowLookup()
// both return nothing while it stands.
Drafts evaluateSlowLocal(const CheckResults& r, const Events&)
{
    if (!is(r, id::netLatencyRouter, CheckStatus::warn)) {
        return {};
    }
    return {FindingDraft(
        u"NET_SLOW_LOCAL"_s,
        copy(r, id::netLatencyRouter, {u"router_ms"_s, u"router_max_ms"_s, u"router_loss_pct"_s}),
        {id::netLatencyRouter})};
}

// Either warning suffices. With router and internet latency passing and throughput at warn, the
// finding is still made, and it carries the latency evidence too.
Drafts evaluateSlowUpstream(const CheckResults& r, const Events&)
{
    // A slow local network slows everything behind it; it is the finding then.
    if (is(r, id::netLatencyRouter, CheckStatus::warn) ||
        !(is(r, id::netLatencyInternet, CheckStatus::warn) ||
          is(r, id::netThroughput, CheckStatus::warn))) {
        return {};
    }
    Evidence evidence = copy(r, id::netLatencyInternet, {u"internet_ms"_s, u"internet_loss_pct"_s});
    // The two checks' key names do not overlap, so merging cannot replace a latency value with a
    // throughput one.
    evidence.insert(copy(r, id::netThroughput, {u"down_mbps"_s, u"up_mbps"_s}));
    return {FindingDraft(u"NET_SLOW_UPSTREAM"_s, evidence,
                         {id::netLatencyRouter, id::netLatencyInternet, id::netThroughput})};
}

Drafts evaluateSlowLookup(const CheckResults& r, const Events&)
{
    // This rule works from the measured time instead of the check's status. Without a usable
    // integer, lookupMs stays empty and the rule ends before the value is dereferenced. The limit
    // itself still counts as fast, since only a larger value passes.
    const auto value = r.evidence(id::netWebTiming, u"lookup_ms"_s);
    const std::optional<std::int64_t> lookupMs = value ? value->intValue() : std::nullopt;
    // Slow round trips slow lookups too; the latency is the finding then.
    if (!lookupMs || *lookupMs <= NetworkChecks::slowLookupMs ||
        is(r, id::netLatencyRouter, CheckStatus::warn) ||
        is(r, id::netLatencyInternet, CheckStatus::warn)) {
        return {};
    }
    return {FindingDraft(u"NET_DNS_SLOW"_s,
                         copy(r, id::netWebTiming, {u"lookup_ms"_s, u"web_ms"_s}),
                         {id::netWebTiming, id::netLatencyInternet})};
}

// Uses two strengths of test: the basic checks must have passed, while the timing checks merely
// must not warn. The gateway is not consulted, so a router that ignores ping does not prevent
// NET_OK.
Drafts evaluateAllClear(const CheckResults& r, const Events&)
{
    // A basic check without a result counts as not passed, so an incomplete run cannot be reported
    // as all clear.
    for (const auto& basic : {id::netInterface, id::netIP, id::netDNS, id::netInternet}) {
        if (!is(r, basic, CheckStatus::pass)) {
            return {};
        }
    }
    if (is(r, id::netCaptive, CheckStatus::fail)) {
        return {};
    }
    // A timing check that was not run has no warn status and does not hold the finding back.
    for (const auto& timing :
         {id::netLatencyRouter, id::netLatencyInternet, id::netWebTiming, id::netThroughput}) {
        if (is(r, timing, CheckStatus::warn)) {
            return {};
        }
    }
    return {FindingDraft(u"NET_OK"_s, copy(r, id::netInternet, {u"latency_ms"_s}),
                         {id::netInterface, id::netIP, id::netDNS, id::netInternet})};
}

// Tests no status at all, so the summary can accompany NET_OK as well as the slow findings; it
// depends only on measurements being there.
Drafts evaluateSpeedSummary(const CheckResults& r, const Events&)
{
    Evidence evidence = copy(r, id::netLatencyRouter, {u"router_ms"_s, u"router_loss_pct"_s});
    evidence.insert(copy(r, id::netLatencyInternet, {u"internet_ms"_s, u"internet_loss_pct"_s}));
    evidence.insert(copy(r, id::netWebTiming, {u"lookup_ms"_s, u"web_ms"_s}));
    evidence.insert(copy(r, id::netThroughput, {u"down_mbps"_s, u"up_mbps"_s}));
    // With nothing copied from the four checks there is nothing to summarise, and a draft would
    // carry no numbers.
    if (evidence.isEmpty()) {
        return {};
    }
    return {FindingDraft(
        u"NET_SPEED_SUMMARY"_s, evidence,
        {id::netLatencyRouter, id::netLatencyInternet, id::netWebTiming, id::netThroughput})};
}

} // namespace

// The list holds copies of the static rules. Its order does not settle which finding silences
// another, because the evaluate functions read check results and never each other's drafts. A new
// rule needs an entry here besides its accessor.
QList<DiagnosticRule> NetworkRules::all()
{
    return {link(),          weakSignal(),   address(),    gateway(),  dns(),
            captivePortal(), internet(),     proxy(),      vpn(),      clock(),
            slowLocal(),     slowUpstream(), slowLookup(), allClear(), speedSummary()};
}

// The local static is initialised on the first call, which the language guards against concurrent
// callers, and the reference stays valid until static destruction. The accessors below work the
// same way.
const DiagnosticRule& NetworkRules::link()
{
    static const DiagnosticRule rule = makeRule(
        u"net.link"_s, {u"NET_WIFI_OFF"_s, u"NET_WIFI_NOT_ASSOCIATED"_s, u"NET_NO_INTERFACE"_s},
        evaluateLink);
    return rule;
}

const DiagnosticRule& NetworkRules::weakSignal()
{
    static const DiagnosticRule rule =
        makeRule(u"net.weak_signal"_s, {u"NET_WIFI_WEAK_SIGNAL"_s}, evaluateWeakSignal);
    return rule;
}

// The two codes are alternatives: one evaluation returns at most one of them.
const DiagnosticRule& NetworkRules::address()
{
    static const DiagnosticRule rule =
        makeRule(u"net.address"_s, {u"NET_SELF_ASSIGNED_IP"_s, u"NET_NO_IP"_s}, evaluateAddress);
    return rule;
}

const DiagnosticRule& NetworkRules::gateway()
{
    static const DiagnosticRule rule =
        makeRule(u"net.gateway"_s, {u"NET_GATEWAY_UNREACHABLE"_s}, evaluateGateway);
    return rule;
}

const DiagnosticRule& NetworkRules::dns()
{
    static const DiagnosticRule rule = makeRule(u"net.dns"_s, {u"NET_DNS_FAIL"_s}, evaluateDNS);
    return rule;
}

const DiagnosticRule& NetworkRules::captivePortal()
{
    static const DiagnosticRule rule =
        makeRule(u"net.captive"_s, {u"NET_CAPTIVE_PORTAL"_s}, evaluateCaptivePortal);
    return rule;
}

const DiagnosticRule& NetworkRules::internet()
{
    static const DiagnosticRule rule =
        makeRule(u"net.internet"_s, {u"NET_INTERNET_UNREACHABLE"_s}, evaluateInternet);
    return rule;
}

const DiagnosticRule& NetworkRules::proxy()
{
    static const DiagnosticRule rule =
        makeRule(u"net.proxy"_s, {u"NET_PROXY_SET"_s}, evaluateProxy);
    return rule;
}

// Both codes are listed because the DNS and internet results decide which one an active VPN gets.
const DiagnosticRule& NetworkRules::vpn()
{
    static const DiagnosticRule rule =
        makeRule(u"net.vpn"_s, {u"NET_VPN_MAY_BLOCK"_s, u"NET_VPN_ACTIVE"_s}, evaluateVPN);
    return rule;
}

const DiagnosticRule& NetworkRules::clock()
{
    static const DiagnosticRule rule =
        makeRule(u"net.clock"_s, {u"NET_CLOCK_SKEW"_s}, evaluateClock);
    return rule;
}

const DiagnosticRule& NetworkRules::slowLocal()
{
    static const DiagnosticRule rule =
        makeRule(u"net.slow_local"_s, {u"NET_SLOW_LOCAL"_s}, evaluateSlowLocal);
    return rule;
}

const DiagnosticRule& NetworkRules::slowUpstream()
{
    static const DiagnosticRule rule =
        makeRule(u"net.slow_upstream"_s, {u"NET_SLOW_UPSTREAM"_s}, evaluateSlowUpstream);
    return rule;
}

// The rule id speaks of the lookup and the code of DNS; the two strings are independent, so
// changing one does not change the other.
const DiagnosticRule& NetworkRules::slowLookup()
{
    static const DiagnosticRule rule =
        makeRule(u"net.slow_lookup"_s, {u"NET_DNS_SLOW"_s}, evaluateSlowLookup);
    return rule;
}

const DiagnosticRule& NetworkRules::allClear()
{
    static const DiagnosticRule rule = makeRule(u"net.ok"_s, {u"NET_OK"_s}, evaluateAllClear);
    return rule;
}

// The only rule here whose evaluate function looks at no check status, so its emits entry does not
// signal a problem.
const DiagnosticRule& NetworkRules::speedSummary()
{
    static const DiagnosticRule rule =
        makeRule(u"net.speed"_s, {u"NET_SPEED_SUMMARY"_s}, evaluateSpeedSummary);
    return rule;
}

} // namespace olvane
