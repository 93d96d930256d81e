// The network rules: probe answers driven through the checks and rules to finding codes, the rules'
// interplay, and the drafts' evidence and check ids for results the checks rarely produce.
#include "app/diagnostics/rules/NetworkRules.h"

#include "app/diagnostics/checks/CheckID.h"
#include "app/diagnostics/checks/CheckRunner.h"
#include "app/diagnostics/checks/NetworkChecks.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeNetworkProbe.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using test::drive;
using test::FakeClock;
using test::FakeNetworkProbe;
namespace id = CheckID;

// Tests the network rules by two routes that meet in evaluate(), which runs the complete rule set,
// so an expected string also shows which rules stayed silent. The scenario tests start from a
// healthy fake probe, change a few answers, run the checks on a fake clock and compare only the
// finding codes. The draft tests skip the checks and feed hand-built results, then compare codes,
// evidence and check ids as text. The last tests fix the rule order, which sets the order of
// drafts and decides which draft of a repeated code is kept.
std::string networkText(const Evidence& evidence)
{
    QStringList lines;
    // Keys print in sorted order, whatever order a case lists them in: rssi_dbm followed by
    // noise_dbm in the input comes out with noise_dbm first. Expected strings must be written that
    // way.
    for (auto it = evidence.cbegin(); it != evidence.cend(); ++it) {
        const auto& v = it.value();
        // The kind is printed because the text alone can hide it: a lookup time of 900 and the
        // string "900" would otherwise look the same, yet the rules treat them differently.
        // Whatever is not an int, double or bool is labelled a string.
        const QString kind = v.isInt()      ? u"int"_s
                             : v.isDouble() ? u"double"_s
                             : v.isBool()   ? u"bool"_s
                                            : u"string"_s;
        lines.append(it.key() + u"="_s + kind + u":"_s + v.displayString());
    }
    return lines.join(u", "_s).toStdString();
}

/// "CODE {evidence} [check ids]" per draft, one per line.
std::string networkText(const QList<FindingDraft>& drafts)
{
    std::string out;
    for (const auto& d : drafts) {
        out += d.code.toStdString() + " {" + networkText(d.evidence) + "} [" +
               d.checkIds.join(u","_s).toStdString() + "]\n";
    }
    return out;
}

std::string draftCodes(const QList<FindingDraft>& drafts)
{
    // Codes keep their draft order, so an expected string such as "NET_CLOCK_SKEW NET_OK" checks
    // the sequence as well as the set. No drafts gives an empty string.
    QStringList out;
    for (const auto& d : drafts) {
        out.append(d.code);
    }
    return out.join(u" "_s).toStdString();
}

QList<FindingDraft> evaluate(const CheckResults& results)
{
    // No events are passed, so the outcome rests on the check results alone.
    return DiagnosticRule::evaluateAll(NetworkRules::all(), results, {});
}

// ---- From probe answers to codes ------------------------------------------------------------

using Setup = void (*)(FakeNetworkProbe&, const QDateTime& now);

CheckResults runChecks(Setup setup)
{
    // One fake clock serves the probe, the checks and the runner, so they agree on the time. It is
    // declared first because the probe keeps a pointer to it and must not outlive it.
    FakeClock clock;
    auto probe = std::make_shared<FakeNetworkProbe>(&clock);
    // Default endpoints are used on purpose: slowInternet() builds its own default object and
    // relies on getting the same ping host.
    const DiagnosticEndpoints endpoints;
    probe->answerHealthy(endpoints.dnsNames, clock.wallNow());
    // The setup must run after the healthy answers are in place, or they would overwrite its
    // changes. This lets each scenario state only what differs from a working network. It also
    // receives the clock's wall time, so a server date can be set relative to it.
    setup(*probe, clock.wallNow());
    return drive(clock, CheckRunner::run(NetworkChecks::all(probe, endpoints, &clock),
                                         {CheckRisk::readOnly}, {}, {}, &clock));
}

void noInterface(FakeNetworkProbe& p)
{
    // A default configuration names no interface at all. The cases that use it then differ only in
    // their Wi-Fi answer, which decides the finding code.
    p.ipConfigurationAnswer = IPConfiguration{};
}

// One scenario: a change to the healthy probe and the codes it should lead to, separated by spaces
// in draft order. Setup is a plain function pointer, so the lambdas in the tables cannot capture
// anything.
struct ScenarioCase
{
    const char* name;
    Setup setup;
    const char* codes;
};

void runScenarios(const ScenarioCase* begin, const ScenarioCase* end)
{
    for (const auto* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        // Each case gets a new clock and probe through runChecks(), so no change carries over to
        // the next. When the codes differ, the message prints the full drafts, whose evidence
        // usually shows which rule fired and why.
        const auto drafts = evaluate(runChecks(c->setup));
        EXPECT_EQ(draftCodes(drafts), c->codes) << networkText(drafts);
    }
}

TEST(NetworkRulesScenario, LinkAndAddress)
{
    // Once the link or the address fails, neither the all clear nor the speed summary appears. A
    // weak signal is different: at -80 the network still works, so its code is added in front of
    // NET_OK and does not replace it.
    const ScenarioCase cases[] = {
        {"healthy", [](FakeNetworkProbe&, const QDateTime&) {}, "NET_OK NET_SPEED_SUMMARY"},
        {"nothing readable",
         [](FakeNetworkProbe& p, const QDateTime&) {
             noInterface(p);
             // An unreadable Wi-Fi state is nullopt, not "off", so the finding stays with the
             // general missing interface.
             p.wifiStatusAnswer = std::nullopt;
         },
         "NET_NO_INTERFACE"},
        {"Wi-Fi off",
         [](FakeNetworkProbe& p, const QDateTime&) {
             noInterface(p);
             // Only the first flag, the radio's power, differs from the next case. It alone moves
             // the result from NET_WIFI_OFF to NET_WIFI_NOT_ASSOCIATED.
             p.wifiStatusAnswer = WiFiStatus{u"en0"_s, false, false, {}, {}, {}};
         },
         "NET_WIFI_OFF"},
        {"Wi-Fi on, not joined",
         [](FakeNetworkProbe& p, const QDateTime&) {
             noInterface(p);
             p.wifiStatusAnswer = WiFiStatus{u"en0"_s, true, false, {}, {}, {}};
         },
         "NET_WIFI_NOT_ASSOCIATED"},
        {"weak signal on a working network",
         [](FakeNetworkProbe& p, const QDateTime&) { p.wifiStatusAnswer->rssi = -80; },
         "NET_WIFI_WEAK_SIGNAL NET_OK NET_SPEED_SUMMARY"},
        {"self-assigned address",
         [](FakeNetworkProbe& p, const QDateTime&) {
             p.ipConfigurationAnswer.ipv4Addresses = {u"169.254.3.4"_s};
         },
         "NET_SELF_ASSIGNED_IP"},
        {"an interface without an address",
         [](FakeNetworkProbe& p, const QDateTime&) { p.ipConfigurationAnswer.ipv4Addresses = {}; },
         "NET_NO_IP"},
    };
    runScenarios(std::begin(cases), std::end(cases));
}

TEST(NetworkRulesScenario, RouterNamesAndInternet)
{
    const ScenarioCase cases[] = {
        {"router silent, names fail: the router is the finding",
         [](FakeNetworkProbe& p, const QDateTime&) {
             // A silent router is not enough for a finding, since some routers ignore ping: the
             // next case keeps this answer but lets names resolve, and it ends in NET_OK. Here the
             // names fail as well, so the router is reported and NET_DNS_FAIL is held back.
             p.pingAnswer = false;
             p.pingStatsAnswer = PingStats{5, 0, std::nullopt, std::nullopt};
             p.resolveAnswers.clear();
         },
         "NET_GATEWAY_UNREACHABLE NET_SPEED_SUMMARY"},
        {"router silent but the internet works: nothing about it",
         [](FakeNetworkProbe& p, const QDateTime&) { p.pingAnswer = false; },
         "NET_OK NET_SPEED_SUMMARY"},
        {"names fail behind a router that answers",
         [](FakeNetworkProbe& p, const QDateTime&) { p.resolveAnswers.clear(); },
         "NET_DNS_FAIL NET_SPEED_SUMMARY"},
        {"names fail behind a router ping cannot judge",
         [](FakeNetworkProbe& p, const QDateTime&) {
             // nullopt means that ping gave no verdict, unlike false, which means no reply. The
             // router is therefore not blamed and the failed names are reported instead.
             p.pingAnswer = std::nullopt;
             p.resolveAnswers.clear();
         },
         "NET_DNS_FAIL NET_SPEED_SUMMARY"},
        {"internet unreachable",
         [](FakeNetworkProbe& p, const QDateTime&) {
             p.httpsProbeAnswer = HTTPProbeResult{false, {}, {}, {}, u"timedOut"_s};
         },
         "NET_INTERNET_UNREACHABLE NET_SPEED_SUMMARY"},
        {"a captive portal replaces internet unreachable",
         [](FakeNetworkProbe& p, const QDateTime&) {
             // The failed probe would give NET_INTERNET_UNREACHABLE by itself; the detected portal
             // explains the failure and takes its place.
             p.httpsProbeAnswer = HTTPProbeResult{false, {}, {}, {}, u"tlsFailed"_s};
             p.captivePortalAnswer = CaptivePortalState::detected;
         },
         "NET_CAPTIVE_PORTAL NET_SPEED_SUMMARY"},
        {"a certificate date error replaces internet unreachable and the proxy",
         [](FakeNetworkProbe& p, const QDateTime&) {
             // A certificate date error counts as a clock problem even without a server date to
             // compare. It holds back NET_INTERNET_UNREACHABLE and also NET_PROXY_SET, although a
             // proxy is on.
             p.httpsProbeAnswer = HTTPProbeResult{false, {}, {}, {}, u"certDate"_s};
             p.proxyStatusAnswer.httpsEnabled = true;
         },
         "NET_CLOCK_SKEW NET_SPEED_SUMMARY"},
        {"a proxy on a failing internet",
         [](FakeNetworkProbe& p, const QDateTime&) {
             // A reply with status 502 and no error text still counts as a failed internet check.
             // The proxy is reported only beside such a failure: the next case has one on a
             // working network and does not mention it.
             p.httpsProbeAnswer = HTTPProbeResult{false, 502, {}, 30, std::nullopt};
             p.proxyStatusAnswer.autoConfigEnabled = true;
         },
         "NET_INTERNET_UNREACHABLE NET_PROXY_SET NET_SPEED_SUMMARY"},
        {"a proxy on a working internet",
         [](FakeNetworkProbe& p, const QDateTime&) { p.proxyStatusAnswer.httpEnabled = true; },
         "NET_OK NET_SPEED_SUMMARY"},
        {"a skewed clock on a working internet",
         [](FakeNetworkProbe& p, const QDateTime& now) {
             // The server's date is 400 seconds behind the local clock, enough for a warning. The
             // internet check itself still passes, so the warning appears together with NET_OK.
             p.httpsProbeAnswer.serverDate = now.addSecs(-400);
         },
         "NET_CLOCK_SKEW NET_OK NET_SPEED_SUMMARY"},
        {"a tunnel on a failing internet",
         [](FakeNetworkProbe& p, const QDateTime&) {
             // The same tunnel gives NET_VPN_MAY_BLOCK while the internet fails and
             // NET_VPN_ACTIVE, in the next case, while it works.
             p.activeVPNInterfacesAnswer = {u"utun3"_s};
             p.httpsProbeAnswer = HTTPProbeResult{false, {}, {}, {}, u"cannotConnectToHost"_s};
         },
         "NET_INTERNET_UNREACHABLE NET_VPN_MAY_BLOCK NET_SPEED_SUMMARY"},
        {"a tunnel on a working network",
         [](FakeNetworkProbe& p, const QDateTime&) { p.activeVPNInterfacesAnswer = {u"utun3"_s}; },
         "NET_VPN_ACTIVE NET_OK NET_SPEED_SUMMARY"},
    };
    runScenarios(std::begin(cases), std::end(cases));
}

void slowRouter(FakeNetworkProbe& p)
{
    // The entry is stored by host, so it slows the router alone and leaves pings to other hosts
    // healthy. The address has to match the router of the healthy probe, or the entry would have
    // no effect.
    p.pingStatsByHost.insert(u"192.168.1.1"_s, PingStats{5, 5, 45.0, 80.0});
}

void slowInternet(FakeNetworkProbe& p)
{
    // The key comes from the endpoints rather than a literal, so it stays equal to the host that
    // runChecks() has the checks ping.
    p.pingStatsByHost.insert(DiagnosticEndpoints().internetPingHost, PingStats{5, 5, 140.0, 220.0});
}

TEST(NetworkRulesScenario, Speed)
{
    const ScenarioCase cases[] = {
        {"a slow router suppresses every upstream code",
         [](FakeNetworkProbe& p, const QDateTime&) {
             // Everything is slow at once, yet only the nearest cause is reported. The order is
             // router, then upstream, then lookup; the cases below remove the causes one by one,
             // so each suppressed code gets its turn.
             slowRouter(p);
             slowInternet(p);
             p.throughputAnswer->downloadMbps = 3;
             p.webTimingAnswer.lookupMs = 900;
         },
         "NET_SLOW_LOCAL NET_SPEED_SUMMARY"},
        {"slow internet round trips suppress the slow lookup",
         [](FakeNetworkProbe& p, const QDateTime&) {
             slowInternet(p);
             p.webTimingAnswer.lookupMs = 900;
         },
         "NET_SLOW_UPSTREAM NET_SPEED_SUMMARY"},
        {"slow throughput alone",
         [](FakeNetworkProbe& p, const QDateTime&) { p.throughputAnswer->uploadMbps = 1.5; },
         "NET_SLOW_UPSTREAM NET_SPEED_SUMMARY"},
        {"a slow lookup alone",
         [](FakeNetworkProbe& p, const QDateTime&) { p.webTimingAnswer.lookupMs = 501; },
         "NET_DNS_SLOW NET_SPEED_SUMMARY"},
        {"a lookup of exactly 500 ms",
         [](FakeNetworkProbe& p, const QDateTime&) { p.webTimingAnswer.lookupMs = 500; },
         "NET_OK NET_SPEED_SUMMARY"},
        {"heavy loss to the public resolver",
         [](FakeNetworkProbe& p, const QDateTime&) {
             // Two of five replies are missing, a loss of 40 percent, while the times of 20 and 25
             // are low. Loss alone is thus enough for NET_SLOW_UPSTREAM.
             p.pingStatsByHost.insert(DiagnosticEndpoints().internetPingHost,
                                      PingStats{5, 3, 20.0, 25.0});
         },
         "NET_SLOW_UPSTREAM NET_SPEED_SUMMARY"},
        {"metered: no measurement, still all clear",
         [](FakeNetworkProbe& p, const QDateTime&) { p.isMeteredConnectionAnswer = true; },
         "NET_OK NET_SPEED_SUMMARY"},
        {"no timings at all: no summary",
         [](FakeNetworkProbe& p, const QDateTime&) {
             // All three sources of figures have to be emptied, because a single remaining one
             // would bring back NET_SPEED_SUMMARY. NET_OK stays, as it does not depend on timings.
             p.pingStatsAnswer = std::nullopt;
             p.throughputAnswer = std::nullopt;
             p.webTimingAnswer = WebTiming{false, {}, {}, {}, {}, {}, u"timedOut"_s};
             p.setLatency(FakeNetworkProbe::Operation::webTiming, std::chrono::seconds(9));
         },
         "NET_OK"},
    };
    runScenarios(std::begin(cases), std::end(cases));
}

// ---- Drafts for given results ---------------------------------------------------------------

CheckResult networkResult(const QString& checkId, CheckStatus status, Evidence evidence = {})
{
    // Cases vary only in id, status and evidence; the other fields are fixed because the expected
    // text does not show them.
    return CheckResult{checkId, ModuleID::network, status, std::move(evidence), std::nullopt, 0,
                       false};
}

CheckResult passed(const QString& checkId, Evidence evidence = {})
{
    return networkResult(checkId, CheckStatus::pass, std::move(evidence));
}

// A result left out of a case is missing, not failed, and the effect depends on the rule. A
// missing names result counts as not passed, so the router finding fires. A missing portal or
// clock result does not hold back NET_INTERNET_UNREACHABLE. A missing interface result blocks
// NET_OK, while a missing portal result does not.
TEST(NetworkRules, DraftsCarryTheirEvidenceAndChecks)
{
    // Rules read evidence by kind. Power given as the string "false" is no evidence of Wi-Fi being
    // off, so the result is NET_NO_INTERFACE. A lookup time of 500.9 is cut to 500, which is not
    // above the limit of 500, while 501 is. The string "900" is no time at all for the slow lookup
    // rule, yet the summary still copies it, since copying keeps a value whatever its kind.
    struct Case
    {
        const char* name;
        QList<CheckResult> results;
        // Each draft ends in a newline, and an empty string means no draft at all. The check ids
        // belong to the rule, not to the results at hand: the router finding lists net.dns even
        // when the case has no such result.
        std::string drafts;
    };
    // Findings copy chosen keys, not whole results. In "slow upstream merges", the passing latency
    // check adds internet_ms 20 and internet_loss_pct 0, and the warning throughput check adds 4.5
    // and 9.0; internet_max_ms and responsiveness_rpm are left out. The summary needs just one
    // figure, from a check of whatever status: in the last case a loss of 100 from an unknown
    // result is enough.
    const Case cases[] = {
        {"no results, no drafts", {}, ""},
        {"no interface, no Wi-Fi result: the hardware flag is copied",
         {networkResult(id::netInterface, CheckStatus::fail,
                        {{u"wifi_hardware"_s, false}, {u"type"_s, u"other"_s}})},
         "NET_NO_INTERFACE {wifi_hardware=bool:false} [net.interface]\n"},
        {"Wi-Fi off: empty evidence, both checks",
         {networkResult(id::netInterface, CheckStatus::fail, {{u"wifi_hardware"_s, true}}),
          networkResult(id::netWiFi, CheckStatus::fail,
                        {{u"power_on"_s, false}, {u"associated"_s, false}})},
         "NET_WIFI_OFF {} [net.interface,net.wifi]\n"},
        {"Wi-Fi power of the wrong kind counts as no evidence",
         {networkResult(id::netInterface, CheckStatus::fail),
          networkResult(id::netWiFi, CheckStatus::fail,
                        {{u"power_on"_s, u"false"_s}, {u"associated"_s, false}})},
         "NET_NO_INTERFACE {} [net.interface]\n"},
        {"associated radio but no interface",
         {networkResult(id::netInterface, CheckStatus::fail, {{u"wifi_hardware"_s, true}}),
          networkResult(id::netWiFi, CheckStatus::pass,
                        {{u"power_on"_s, true}, {u"associated"_s, true}})},
         "NET_NO_INTERFACE {wifi_hardware=bool:true} [net.interface]\n"},
        {"weak signal copies three keys",
         {networkResult(id::netWiFi, CheckStatus::warn,
                        {{u"power_on"_s, true},
                         {u"rssi_dbm"_s, -80},
                         {u"noise_dbm"_s, -90},
                         {u"ssid"_s, u"Office"_s}})},
         "NET_WIFI_WEAK_SIGNAL {noise_dbm=int:-90, rssi_dbm=int:-80, ssid=string:Office} "
         "[net.wifi]\n"},
        {"no address without a self-assigned flag",
         {networkResult(id::netIP, CheckStatus::fail)},
         "NET_NO_IP {} [net.ip]\n"},
        {"missing results count as not passed for the router",
         {networkResult(id::netGateway, CheckStatus::fail,
                        {{u"has_router"_s, true}, {u"gateway"_s, u"10.0.0.1"_s}})},
         "NET_GATEWAY_UNREACHABLE {gateway=string:10.0.0.1, has_router=bool:true} "
         "[net.gateway,net.dns]\n"},
        {"both router and names fail: only the router",
         {passed(id::netIP),
          networkResult(id::netGateway, CheckStatus::fail, {{u"has_router"_s, false}}),
          networkResult(id::netDNS, CheckStatus::fail, {{u"servers"_s, 0}})},
         "NET_GATEWAY_UNREACHABLE {has_router=bool:false} [net.gateway,net.dns]\n"},
        {"names fail with the router result missing",
         {passed(id::netIP), networkResult(id::netDNS, CheckStatus::fail,
                                           {{u"servers"_s, 1}, {u"server"_s, u"1.1.1.1"_s}})},
         "NET_DNS_FAIL {server=string:1.1.1.1, servers=int:1} [net.ip,net.gateway,net.dns]\n"},
        {"internet fails with portal and clock results missing",
         {passed(id::netDNS),
          networkResult(id::netInternet, CheckStatus::fail,
                        {{u"error"_s, u"timedOut"_s}, {u"latency_ms"_s, 4000}})},
         "NET_INTERNET_UNREACHABLE {error=string:timedOut} [net.dns,net.internet]\n"},
        {"internet fails with the clock warning: the clock only",
         {passed(id::netDNS), networkResult(id::netInternet, CheckStatus::fail),
          networkResult(id::netProxy, CheckStatus::warn, {{u"http"_s, true}}),
          networkResult(id::netClock, CheckStatus::warn, {{u"cert_date_invalid"_s, true}})},
         "NET_CLOCK_SKEW {cert_date_invalid=bool:true} [net.clock]\n"},
        {"an active tunnel with the internet check skipped",
         {networkResult(id::netVPN, CheckStatus::pass, {{u"active"_s, true}, {u"tunnels"_s, 1}}),
          networkResult(id::netInternet, CheckStatus::skipped)},
         "NET_VPN_ACTIVE {tunnels=int:1} [net.vpn]\n"},
        {"the tunnel rule ignores the check's status",
         {networkResult(id::netVPN, CheckStatus::unknown, {{u"active"_s, true}, {u"tunnels"_s, 2}}),
          networkResult(id::netDNS, CheckStatus::fail)},
         "NET_VPN_MAY_BLOCK {tunnels=int:2} [net.vpn,net.dns,net.internet]\n"},
        {"slow router copies three keys",
         {networkResult(
             id::netLatencyRouter, CheckStatus::warn,
             {{u"router_loss_pct"_s, 40}, {u"router_ms"_s, 12}, {u"router_max_ms"_s, 30}})},
         "NET_SLOW_LOCAL {router_loss_pct=int:40, router_max_ms=int:30, router_ms=int:12} "
         "[net.latency_router]\n"
         "NET_SPEED_SUMMARY {router_loss_pct=int:40, router_ms=int:12} "
         "[net.latency_router,net.latency_internet,net.web_timing,net.throughput]\n"},
        {"slow upstream merges round trips and speeds",
         {networkResult(
              id::netLatencyInternet, CheckStatus::pass,
              {{u"internet_ms"_s, 20}, {u"internet_loss_pct"_s, 0}, {u"internet_max_ms"_s, 25}}),
          networkResult(
              id::netThroughput, CheckStatus::warn,
              {{u"down_mbps"_s, 4.5}, {u"up_mbps"_s, 9.0}, {u"responsiveness_rpm"_s, 200}})},
         "NET_SLOW_UPSTREAM {down_mbps=double:4.50, internet_loss_pct=int:0, internet_ms=int:20, "
         "up_mbps=double:9.00} [net.latency_router,net.latency_internet,net.throughput]\n"
         "NET_SPEED_SUMMARY {down_mbps=double:4.50, internet_loss_pct=int:0, internet_ms=int:20, "
         "up_mbps=double:9.00} "
         "[net.latency_router,net.latency_internet,net.web_timing,net.throughput]\n"},
        {"a lookup time as a double is truncated: 500.9 is not slow",
         {networkResult(id::netWebTiming, CheckStatus::warn, {{u"lookup_ms"_s, 500.9}})},
         "NET_SPEED_SUMMARY {lookup_ms=double:500.90} "
         "[net.latency_router,net.latency_internet,net.web_timing,net.throughput]\n"},
        {"a lookup time of the wrong kind is no lookup time",
         {networkResult(id::netWebTiming, CheckStatus::warn, {{u"lookup_ms"_s, u"900"_s}})},
         "NET_SPEED_SUMMARY {lookup_ms=string:900} "
         "[net.latency_router,net.latency_internet,net.web_timing,net.throughput]\n"},
        {"501 ms with the router warning: no slow lookup",
         {networkResult(id::netWebTiming, CheckStatus::warn, {{u"lookup_ms"_s, 501}}),
          networkResult(id::netLatencyRouter, CheckStatus::warn)},
         "NET_SLOW_LOCAL {} [net.latency_router]\n"
         "NET_SPEED_SUMMARY {lookup_ms=int:501} "
         "[net.latency_router,net.latency_internet,net.web_timing,net.throughput]\n"},
        {"slow lookup copies the lookup and fetch times",
         {networkResult(id::netWebTiming, CheckStatus::warn,
                        {{u"lookup_ms"_s, 501}, {u"web_ms"_s, 700}, {u"tls_ms"_s, 40}})},
         "NET_DNS_SLOW {lookup_ms=int:501, web_ms=int:700} [net.web_timing,net.latency_internet]\n"
         "NET_SPEED_SUMMARY {lookup_ms=int:501, web_ms=int:700} "
         "[net.latency_router,net.latency_internet,net.web_timing,net.throughput]\n"},
        {"all clear with the portal missing and throughput skipped",
         {passed(id::netInterface), passed(id::netIP), passed(id::netDNS),
          passed(id::netInternet, {{u"latency_ms"_s, 45}, {u"http_status"_s, 200}}),
          networkResult(id::netThroughput, CheckStatus::skipped)},
         "NET_OK {latency_ms=int:45} [net.interface,net.ip,net.dns,net.internet]\n"},
        {"no all clear without the interface result",
         {passed(id::netIP), passed(id::netDNS), passed(id::netInternet)},
         ""},
        {"no all clear with a warning basic check",
         {passed(id::netInterface), passed(id::netIP), networkResult(id::netDNS, CheckStatus::warn),
          passed(id::netInternet)},
         ""},
        {"one loss figure from an unknown latency check is a summary",
         {networkResult(id::netLatencyInternet, CheckStatus::unknown,
                        {{u"internet_loss_pct"_s, 100}}),
          networkResult(id::netLatencyRouter, CheckStatus::unknown),
          networkResult(id::netThroughput, CheckStatus::unknown)},
         "NET_SPEED_SUMMARY {internet_loss_pct=int:100} "
         "[net.latency_router,net.latency_internet,net.web_timing,net.throughput]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(networkText(evaluate(CheckResults(c.results))), c.drafts);
    }
}

TEST(NetworkRules, RuleIdsAndOrder)
{
    // This order is behaviour, not just presentation. Drafts come out in rule order, so net.clock
    // standing before net.ok is why a skewed clock precedes the all clear, and net.speed closes
    // the list. If two rules emit the same code, the earlier one wins. A new or moved rule means
    // updating this string and perhaps the scenario strings too.
    QStringList ids;
    for (const auto& rule : NetworkRules::all()) {
        ids.append(rule.id);
    }
    EXPECT_EQ(ids.join(u" "_s).toStdString(),
              "net.link net.weak_signal net.address net.gateway net.dns net.captive net.internet "
              "net.proxy net.vpn net.clock net.slow_local net.slow_upstream net.slow_lookup net.ok "
              "net.speed");
}

TEST(NetworkRules, EvaluationKeepsTheFirstDraftOfACodeAndDropsUndeclaredOnes)
{
    // These four passes are the least that gives the all clear in this test. No timing figures are
    // included, so no speed summary joins the output and each expected text is a single line.
    const QList<CheckResult> clear = {passed(id::netInterface), passed(id::netIP),
                                      passed(id::netDNS),
                                      passed(id::netInternet, {{u"latency_ms"_s, 45}})};
    const CheckResults results(clear);
    // The rule declares NET_OK, so its draft is allowed, and the "from" key shows in the output
    // when it wins over the real one.
    const DiagnosticRule impostor{
        u"test.ok"_s, {u"NET_OK"_s}, [](const CheckResults&, const QList<InvestigationEvent>&) {
            return QList<FindingDraft>{FindingDraft(u"NET_OK"_s, {{u"from"_s, u"impostor"_s}})};
        }};

    auto after = NetworkRules::all();
    after.append(impostor);
    EXPECT_EQ(networkText(DiagnosticRule::evaluateAll(after, results, {})),
              "NET_OK {latency_ms=int:45} [net.interface,net.ip,net.dns,net.internet]\n");

    // With the other rule in front, its draft is kept exactly as it is. Nothing is merged from the
    // later NET_OK, so latency_ms and the four check ids are absent.
    auto before = NetworkRules::all();
    before.prepend(impostor);
    EXPECT_EQ(networkText(DiagnosticRule::evaluateAll(before, results, {})),
              "NET_OK {from=string:impostor} []\n");

    // The same evaluation under a rule that does not declare its code emits nothing.
    const DiagnosticRule undeclared{
        u"test.link"_s, {u"NET_WIFI_OFF"_s}, NetworkRules::allClear().evaluate};
    // The borrowed evaluation does produce NET_OK for these results, as the first comparison
    // shows. The rule wrapped around it declares only NET_WIFI_OFF, so evaluateAll drops the
    // draft.
    EXPECT_EQ(networkText(DiagnosticRule::evaluateAll({undeclared}, results, {})), "");
}

} // namespace
} // namespace olvane
