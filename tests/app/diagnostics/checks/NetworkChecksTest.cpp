// The network checks: statuses, evidence and details at the stated boundaries, the probe calls and
// limits they make, and how they fare through the runner when the probe answers nothing or late.
#include "app/diagnostics/checks/NetworkChecks.h"

#include "app/diagnostics/checks/CheckID.h"
#include "app/diagnostics/checks/CheckRunner.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeNetworkProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::drive;
using test::FakeClock;
using test::FakeNetworkProbe;
using Op = FakeNetworkProbe::Operation;

// Stands for a detail that is absent, so an absent detail and an empty one compare as different
// strings.
const QString kNoDetail = u"<none>"_s;

/// One line per key with its kind, so a kind change shows as a difference too.
std::string text(const Evidence& evidence)
{
    QStringList lines;
    for (auto it = evidence.cbegin(); it != evidence.cend(); ++it) {
        const auto& v = it.value();
        // Whatever is no int, double or bool is labelled as a string. The label makes a whole
        // number stored as an int differ from the same number stored as a double, even if both
        // display alike.
        const QString kind = v.isInt()      ? u"int"_s
                             : v.isDouble() ? u"double"_s
                             : v.isBool()   ? u"bool"_s
                                            : u"string"_s;
        lines.append(it.key() + u"="_s + kind + u":"_s + v.displayString());
    }
    return lines.join(u", "_s).toStdString();
}

// Lets a failed comparison print the name of the status instead of raw bytes.
std::string text(CheckStatus status)
{
    return toString(status).toStdString();
}

/// What a test expects of one result.
struct Expected
{
    CheckStatus status;
    Evidence evidence;
    // A case that leaves this out still asserts something: that the result carries no detail.
    QString detail = kNoDetail;
};

// Compares status, evidence and detail, and leaves id, duration and the time-out flag alone. The
// three expectations do not stop each other, so one failure shows every difference.
void expectResult(const CheckResult& actual, const Expected& expected)
{
    EXPECT_EQ(text(actual.status), text(expected.status));
    EXPECT_EQ(text(actual.evidence), text(expected.evidence));
    EXPECT_EQ(actual.detail.value_or(kNoDetail).toStdString(), expected.detail.toStdString());
}

// A finished result as an earlier check would have left it, with no duration and no detail.
CheckResult prior(const QString& id, CheckStatus status, Evidence evidence = {})
{
    return CheckResult{id, ModuleID::network, status, std::move(evidence), std::nullopt, 0, false};
}

// The hosts come from ranges reserved for documentation. The two web addresses differ from each
// other, unlike the defaults, so a test can tell which one a check asked for. The captive portal
// address keeps its default.
DiagnosticEndpoints testEndpoints()
{
    DiagnosticEndpoints endpoints;
    endpoints.dnsNames = {u"first.example"_s, u"second.example"_s};
    endpoints.internetURL = QUrl(u"https://reach.example/ok"_s);
    endpoints.webTimingURL = QUrl(u"https://timing.example/page"_s);
    endpoints.internetPingHost = u"192.0.2.53"_s;
    return endpoints;
}

/// The fake probe, a virtual clock and the runner; each check runs after the results it needs.
struct NetworkFixture
{
    // Must be declared before the probe, which takes its address: members are initialised in the
    // order of their declaration.
    FakeClock clock;
    // The probe shares the fixture's clock, so its simulated latency passes in virtual time
    // together with the check limits.
    std::shared_ptr<FakeNetworkProbe> probe = std::make_shared<FakeNetworkProbe>(&clock);
    DiagnosticEndpoints endpoints = testEndpoints();

    /// Runs one check against earlier results (by default, every check it names as a
    /// dependency passed).
    CheckResult run(const DiagnosticCheck& check, std::optional<QList<CheckResult>> earlier = {})
    {
        QList<CheckResult> before;
        // An empty list is not the same as no argument: it means that no earlier result exists at
        // all, not even for the dependencies.
        if (earlier) {
            before = *earlier;
        } else {
            for (const auto& dependency : check.dependsOn) {
                // These results carry no evidence. A check that reads the evidence of a
                // dependency, as the clock check does, needs its earlier results spelled out.
                before.append(prior(dependency, CheckStatus::pass));
            }
        }
        return drive(clock,
                     CheckRunner::runOne(check, CheckContext(CheckResults(before)), {}, &clock));
    }

    // Allowing just read-only checks is enough to run the whole list, as every check in it has
    // that risk.
    CheckResults runAll()
    {
        return drive(clock, CheckRunner::run(NetworkChecks::all(probe, endpoints, &clock),
                                             {CheckRisk::readOnly}, {}, {}, &clock));
    }

    // The answers are based on the fake clock's own wall time, so they agree with the clock the
    // checks read. Call it first and override single answers afterwards.
    void healthy() { probe->answerHealthy(endpoints.dnsNames, clock.wallNow()); }
};

TEST(NetworkChecks, AllListsTheFourteenChecksWithTheirLimitsAndDependencies)
{
    struct Row
    {
        QString id;
        double timeoutSeconds;
        QList<QString> dependsOn;
    };
    // The order of the list is fixed as well. The longest chain is interface, ip, dns, internet,
    // one of the two checks that time the internet, throughput, so a full run takes six waves.
    // Throughput also waits for the latency and web timing checks, which keeps it from running
    // beside them.
    const Row rows[] = {
        {CheckID::netInterface, 2, {}},
        {CheckID::netWiFi, 2, {}},
        {CheckID::netIP, 2, {CheckID::netInterface}},
        {CheckID::netGateway, 2, {CheckID::netIP}},
        {CheckID::netDNS, 3, {CheckID::netIP}},
        {CheckID::netInternet, 5, {CheckID::netDNS}},
        {CheckID::netCaptive, 4, {CheckID::netIP}},
        {CheckID::netProxy, 1, {}},
        {CheckID::netVPN, 1, {}},
        {CheckID::netClock, 1, {CheckID::netInternet}},
        {CheckID::netLatencyRouter, 4, {CheckID::netIP}},
        {CheckID::netLatencyInternet, 4, {CheckID::netInternet}},
        {CheckID::netWebTiming, 8, {CheckID::netInternet}},
        {CheckID::netThroughput,
         16,
         {CheckID::netInternet, CheckID::netLatencyRouter, CheckID::netLatencyInternet,
          CheckID::netWebTiming}},
    };
    const auto checks = NetworkChecks::all(std::make_shared<FakeNetworkProbe>());
    // The loop below indexes the list by row, so a wrong size has to stop the test here.
    ASSERT_EQ(checks.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& check = checks[qsizetype(i)];
        SCOPED_TRACE(rows[i].id.toStdString());
        EXPECT_EQ(check.id, rows[i].id);
        EXPECT_EQ(check.module, ModuleID::network);
        EXPECT_EQ(check.risk, CheckRisk::readOnly);
        EXPECT_EQ(check.timeout, seconds(rows[i].timeoutSeconds));
        EXPECT_EQ(check.dependsOn, rows[i].dependsOn);
        EXPECT_FALSE(check.summary.isEmpty());
        EXPECT_TRUE(bool(check.body));
    }
    EXPECT_EQ(checks[9].summary, u"Is the computer's clock close to real time?"_s);
}

TEST(NetworkChecks, DefaultEndpointsKeepTheShapeTheChecksRelyOn)
{
    const DiagnosticEndpoints defaults;
    // Two names, because the DNS check goes on to the second when the first does not resolve.
    EXPECT_EQ(defaults.dnsNames.size(), 2);
    EXPECT_EQ(defaults.internetURL.scheme(), u"https"_s);
    EXPECT_EQ(defaults.webTimingURL, defaults.internetURL);
    // A portal can only intercept a plain-HTTP request.
    EXPECT_EQ(defaults.captiveDetectionURL.scheme(), u"http"_s);
    // A numeric address, so that timing it involves no name lookup.
    const auto parts = defaults.internetPingHost.split(u'.');
    // Stops the test when the host is not made of four parts, as a host name would usually be.
    ASSERT_EQ(parts.size(), 4);
    for (const auto& part : parts) {
        bool ok = false;
        // toInt returns 0 for text that is no number, and 0 is within the range, so the ok flag
        // has to be tested too.
        const int octet = part.toInt(&ok);
        EXPECT_TRUE(ok && octet >= 0 && octet <= 255) << part.toStdString();
    }
}

// The noise reading exists just when there is a signal reading. A case that passes no signal
// therefore expects neither of the two keys. The default of -60 dBm is well above the weak limit.
WiFiStatus wifiStatus(bool powerOn, bool associated, std::optional<std::int64_t> rssi = -60,
                      std::optional<QString> ssid = u"Office"_s)
{
    return WiFiStatus{u"en0"_s,   powerOn,
                      associated, std::move(ssid),
                      rssi,       rssi ? std::optional<std::int64_t>(-90) : std::nullopt};
}

// One sign of a connection is enough, and each passing case provides exactly one: a name, an
// address or an associated radio.
TEST(NetworkChecks, InterfacePassesOnANameAnAddressOrAnAssociatedRadio)
{
    struct Case
    {
        const char* name;
        IPConfiguration config;
        std::optional<WiFiStatus> wifi;
        Expected expected;
    };
    const IPConfiguration wired{u"en5"_s, NetworkInterface::InterfaceType::ethernet, {}, {}, {},
                                {}};
    // Has neither a name nor a type, so the evidence lacks both keys. The check adds no
    // placeholders for them.
    IPConfiguration addressOnly;
    addressOnly.ipv4Addresses = {u"10.0.0.7"_s};
    // In the second case the radio is off and not associated, so the address alone must make the
    // check pass. The third and fourth differ just in the association, which turns a fail into a
    // pass; power by itself is not enough.
    const Case cases[] = {
        {"interface name alone, no Wi-Fi hardware",
         wired,
         std::nullopt,
         {CheckStatus::pass,
          {{u"wifi_hardware"_s, false}, {u"type"_s, u"ethernet"_s}, {u"interface"_s, u"en5"_s}}}},
        {"address without a name",
         addressOnly,
         wifiStatus(false, false),
         {CheckStatus::pass, {{u"wifi_hardware"_s, true}, {u"wifi_power"_s, false}}}},
        {"neither, but the radio is associated",
         {},
         wifiStatus(true, true),
         {CheckStatus::pass, {{u"wifi_hardware"_s, true}, {u"wifi_power"_s, true}}}},
        {"neither, radio on but not associated",
         {},
         wifiStatus(true, false),
         {CheckStatus::fail, {{u"wifi_hardware"_s, true}, {u"wifi_power"_s, true}}}},
        {"nothing at all", {}, std::nullopt, {CheckStatus::fail, {{u"wifi_hardware"_s, false}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkFixture f;
        f.probe->ipConfigurationAnswer = c.config;
        f.probe->wifiStatusAnswer = c.wifi;
        expectResult(f.run(NetworkChecks::interface(f.probe)), c.expected);
    }
}

// Missing hardware is decided first and skips. A radio that is off or not associated then fails,
// and the signal is judged after that, where anything below -75 dBm warns.
TEST(NetworkChecks, WiFiJudgesPowerAssociationAndSignal)
{
    struct Case
    {
        const char* name;
        std::optional<WiFiStatus> wifi;
        Expected expected;
    };
    // Everything but the signal, which with() adds for each case.
    const Evidence associated{{u"power_on"_s, true},
                              {u"associated"_s, true},
                              {u"ssid"_s, u"Office"_s},
                              {u"noise_dbm"_s, -90}};
    // Takes the evidence by value, so the shared set stays unchanged for the next case.
    auto with = [](Evidence e, std::int64_t rssi) {
        e.insert(u"rssi_dbm"_s, rssi);
        return e;
    };
    // The radio that is off has -90 dBm, far below the limit, yet the result has no weak signal
    // detail. That shows the failure is settled before the signal is looked at. A missing reading
    // is not taken as a weak one.
    const Case cases[] = {
        {"no Wi-Fi hardware", std::nullopt, {CheckStatus::skipped, {}, u"no Wi-Fi hardware"_s}},
        {"-75 dBm is strong enough",
         wifiStatus(true, true, -75),
         {CheckStatus::pass, with(associated, -75)}},
        {"-76 dBm is weak",
         wifiStatus(true, true, -76),
         {CheckStatus::warn, with(associated, -76), u"weak signal"_s}},
        {"radio off fails without detail even with a weak signal",
         wifiStatus(false, true, -90),
         {CheckStatus::fail,
          {{u"power_on"_s, false},
           {u"associated"_s, true},
           {u"ssid"_s, u"Office"_s},
           {u"rssi_dbm"_s, -90},
           {u"noise_dbm"_s, -90}}}},
        {"not associated, no signal or name",
         wifiStatus(true, false, std::nullopt, std::nullopt),
         {CheckStatus::fail, {{u"power_on"_s, true}, {u"associated"_s, false}}}},
        {"associated without a signal reading passes",
         wifiStatus(true, true, std::nullopt),
         {CheckStatus::pass,
          {{u"power_on"_s, true}, {u"associated"_s, true}, {u"ssid"_s, u"Office"_s}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkFixture f;
        f.probe->wifiStatusAnswer = c.wifi;
        expectResult(f.run(NetworkChecks::wifi(f.probe)), c.expected);
    }
}

TEST(NetworkChecks, IPFailsWithoutAnAddressOrWithOnlySelfAssignedOnes)
{
    struct Case
    {
        const char* name;
        QStringList addresses;
        Expected expected;
    };
    // A self-assigned address is used just when there is no other. In the third case the first
    // address is link-local and the second is not, so the second is reported and the third
    // ignored. The last case has the same digits further in, which must not match.
    const Case cases[] = {
        {"no address",
         {},
         {CheckStatus::fail, {{u"has_address"_s, false}, {u"self_assigned"_s, false}}}},
        {"only link-local addresses: the first is reported",
         {u"169.254.10.1"_s, u"169.254.20.2"_s},
         {CheckStatus::fail,
          {{u"has_address"_s, true},
           {u"self_assigned"_s, true},
           {u"address"_s, u"169.254.10.1"_s}}}},
        {"the first address that is not link-local",
         {u"169.254.10.1"_s, u"192.168.1.20"_s, u"10.0.0.3"_s},
         {CheckStatus::pass,
          {{u"has_address"_s, true},
           {u"self_assigned"_s, false},
           {u"address"_s, u"192.168.1.20"_s}}}},
        {"169.254 must be the leading octets",
         {u"10.169.254.1"_s},
         {CheckStatus::pass,
          {{u"has_address"_s, true},
           {u"self_assigned"_s, false},
           {u"address"_s, u"10.169.254.1"_s}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkFixture f;
        // Only the addresses are set; the requirement on the interface check is met because run()
        // supplies a pass for each dependency.
        f.probe->ipConfigurationAnswer.ipv4Addresses = c.addresses;
        expectResult(f.run(NetworkChecks::ip(f.probe)), c.expected);
    }
}

TEST(NetworkChecks, UnmetRequirementSkipsWithoutAskingTheProbe)
{
    struct Case
    {
        const char* name;
        // A plain function pointer fits just the factories that take nothing but the probe. Those
        // that also need endpoints have another signature and cannot be listed here.
        DiagnosticCheck (*make)(NetworkChecks::Probe);
        QString needs;
    };
    // Throughput depends on four checks, but the internet check is the one whose failure makes it
    // skip.
    const Case cases[] = {
        {"ip", NetworkChecks::ip, CheckID::netInterface},
        {"gateway", NetworkChecks::gateway, CheckID::netIP},
        {"captive portal", NetworkChecks::captivePortal, CheckID::netIP},
        {"router latency", NetworkChecks::routerLatency, CheckID::netIP},
        {"throughput", NetworkChecks::throughput, CheckID::netInternet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Unknown and skipped count as unmet just like fail.
        for (const auto status : {CheckStatus::fail, CheckStatus::unknown, CheckStatus::skipped}) {
            NetworkFixture f;
            // With good answers prepared, a skip can come from the unmet requirement and from
            // nothing else.
            f.healthy();
            const auto result = f.run(c.make(f.probe), QList{prior(c.needs, status)});
            expectResult(result, {CheckStatus::skipped, {}, u"needs "_s + c.needs});
            // The requirement is tested before the body asks the probe for anything.
            EXPECT_EQ(f.probe->totalCalls(), 0);
        }
    }
    // A warning meets a requirement.
    NetworkFixture f;
    f.healthy();
    const auto result =
        f.run(NetworkChecks::ip(f.probe), QList{prior(CheckID::netInterface, CheckStatus::warn)});
    EXPECT_EQ(result.status, CheckStatus::pass);
}

// The evidence is the same for the three outcomes, since the router is known before the ping
// starts. Just the status follows the answer, and no answer gives unknown instead of fail.
TEST(NetworkChecks, GatewayPingsTheRouterAndKeepsItsEvidenceWhenPingCannotJudge)
{
    struct Case
    {
        const char* name;
        std::optional<bool> answered;
        CheckStatus status;
    };
    const Case cases[] = {
        {"answered", true, CheckStatus::pass},
        {"no reply", false, CheckStatus::fail},
        {"ping could not judge", std::nullopt, CheckStatus::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkFixture f;
        f.probe->ipConfigurationAnswer.router = u"192.168.1.1"_s;
        f.probe->pingAnswer = c.answered;
        expectResult(f.run(NetworkChecks::gateway(f.probe)),
                     {c.status, {{u"has_router"_s, true}, {u"gateway"_s, u"192.168.1.1"_s}}});
        const auto pings = f.probe->callsOf(Op::ping);
        ASSERT_EQ(pings.size(), 1);
        EXPECT_EQ(pings[0].host, u"192.168.1.1"_s);
        // Shorter than the 2 s limit of the check. The ping gives up first, and the check can
        // still return its evidence, which a time-out at the runner would lose.
        EXPECT_EQ(pings[0].timeout, 1500ms);
    }

    NetworkFixture f;
    // The ping would succeed here, so the failure can come from the missing router alone, and the
    // count below shows that no ping was sent.
    f.probe->pingAnswer = true;
    expectResult(f.run(NetworkChecks::gateway(f.probe)),
                 {CheckStatus::fail, {{u"has_router"_s, false}}});
    EXPECT_EQ(f.probe->calls(Op::ping), 0);
}

TEST(NetworkChecks, DNSTriesTheNamesInOrderUntilOneResolves)
{
    struct Case
    {
        const char* name;
        QStringList resolvable;
        // The evidence holds the number of servers and the first of them. With an empty list the
        // server key is left out.
        QStringList servers;
        Expected expected;
        // The names the check must have looked up, in order. After a success no further name may
        // follow.
        QStringList asked;
    };
    const Case cases[] = {
        {"the first name resolves",
         {u"first.example"_s, u"second.example"_s},
         {u"192.168.1.1"_s, u"9.9.9.9"_s},
         {CheckStatus::pass,
          {{u"servers"_s, 2},
           {u"server"_s, u"192.168.1.1"_s},
           {u"resolved"_s, u"first.example"_s}}},
         {u"first.example"_s}},
        {"only the second resolves",
         {u"second.example"_s},
         {u"192.168.1.1"_s},
         {CheckStatus::pass,
          {{u"servers"_s, 1},
           {u"server"_s, u"192.168.1.1"_s},
           {u"resolved"_s, u"second.example"_s}}},
         {u"first.example"_s, u"second.example"_s}},
        {"nothing resolves, no resolver configured",
         {},
         {},
         {CheckStatus::fail, {{u"servers"_s, 0}}},
         {u"first.example"_s, u"second.example"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkFixture f;
        f.probe->ipConfigurationAnswer.dnsServers = c.servers;
        // Names left out of the answers do not resolve, so the check has to move on to the next
        // one.
        for (const auto& name : c.resolvable) {
            f.probe->resolveAnswers.insert(name, {u"203.0.113.9"_s});
        }
        expectResult(f.run(NetworkChecks::dns(f.probe, f.endpoints)), c.expected);
        QStringList asked;
        for (const auto& call : f.probe->callsOf(Op::resolve)) {
            asked.append(call.host);
        }
        // Comparing the whole list covers both the order and the point where the check stops.
        EXPECT_EQ(asked, c.asked);
    }
}

// The skew is local time minus server time, so a server that lags gives a positive number. It is
// recorded whenever a date can be read, even if the reply itself counts as a failure.
TEST(NetworkChecks, InternetRecordsTheReplyAndTheClockSkewTruncated)
{
    struct Case
    {
        const char* name;
        HTTPProbeResult reply;
        std::optional<std::int64_t> serverBehindMs; ///< server date = now - this
        Expected expected;
    };
    // A lag of 301.9 s is stored as 301, and a lead of 300.9 s as -300. Rounding down would make
    // the second -301, which the clock check reports as a warning, while -300 still passes. The
    // failed request has no status, latency or date, so the error kind is all that is left.
    const Case cases[] = {
        {"reachable, server 301.9 s behind",
         HTTPProbeResult{true, 204, {}, 45, std::nullopt},
         301'900,
         {CheckStatus::pass,
          {{u"http_status"_s, 204}, {u"latency_ms"_s, 45}, {u"clock_skew_s"_s, 301}}}},
        {"server 300.9 s ahead truncates toward zero",
         HTTPProbeResult{true, 200, {}, 45, std::nullopt},
         -300'900,
         {CheckStatus::pass,
          {{u"http_status"_s, 200}, {u"latency_ms"_s, 45}, {u"clock_skew_s"_s, -300}}}},
        {"a 5xx reply is unreachable but still dated",
         HTTPProbeResult{false, 503, {}, 80, std::nullopt},
         0,
         {CheckStatus::fail,
          {{u"http_status"_s, 503}, {u"latency_ms"_s, 80}, {u"clock_skew_s"_s, 0}}}},
        {"failed request: only the error kind",
         HTTPProbeResult{false, std::nullopt, std::nullopt, std::nullopt, u"certDate"_s},
         std::nullopt,
         {CheckStatus::fail, {{u"error"_s, u"certDate"_s}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkFixture f;
        f.probe->httpsProbeAnswer = c.reply;
        if (c.serverBehindMs) {
            // Computed here and not in the table, since it depends on the clock of this case's own
            // fixture. The sign is turned because the table says how far the server is behind.
            f.probe->httpsProbeAnswer.serverDate = f.clock.wallNow().addMSecs(-*c.serverBehindMs);
        }
        expectResult(f.run(NetworkChecks::internet(f.probe, f.endpoints, &f.clock)), c.expected);
        const auto calls = f.probe->callsOf(Op::httpsProbe);
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0].url, f.endpoints.internetURL);
        // One second less than the limit of the check, so a slow request ends as a normal failure
        // with its error before the runner cuts the check off.
        EXPECT_EQ(calls[0].timeout, 4s);
    }
}

TEST(NetworkChecks, InternetRecordsNoSkewForAnUnreadableServerDate)
{
    NetworkFixture f;
    // The date is present but invalid, which is another case than no date at all. Both must leave
    // the skew out, and the status is not affected.
    f.probe->httpsProbeAnswer = HTTPProbeResult{true, 200, QDateTime(), 45, std::nullopt};
    expectResult(f.run(NetworkChecks::internet(f.probe, f.endpoints, &f.clock)),
                 {CheckStatus::pass, {{u"http_status"_s, 200}, {u"latency_ms"_s, 45}}});
}

TEST(NetworkChecks, CaptivePortalProxyAndVPN)
{
    struct Case
    {
        const char* name;
        DiagnosticCheck (*make)(NetworkChecks::Probe);
        // Lambdas without captures convert to this pointer type. Each one changes a single answer
        // of a fresh probe, and an empty one keeps the defaults.
        void (*answer)(FakeNetworkProbe&);
        Expected expected;
    };
    const Evidence noProxy{{u"http"_s, false},
                           {u"https"_s, false},
                           {u"socks"_s, false},
                           {u"pac"_s, false},
                           {u"wpad"_s, false}};
    // Starts as a copy, so the warning case differs from the passing one in this key and nowhere
    // else.
    Evidence wpadOnly = noProxy;
    wpadOnly.insert(u"wpad"_s, true);
    // An unknown portal state leaves no evidence, as neither true nor false would be right. The
    // tunnel check passes with and without tunnels: it reports them and does not judge.
    const Case cases[] = {
        {"portal clear",
         NetworkChecks::captivePortal,
         [](FakeNetworkProbe& p) { p.captivePortalAnswer = CaptivePortalState::clear; },
         {CheckStatus::pass, {{u"captive"_s, false}}}},
        {"portal detected",
         NetworkChecks::captivePortal,
         [](FakeNetworkProbe& p) { p.captivePortalAnswer = CaptivePortalState::detected; },
         {CheckStatus::fail, {{u"captive"_s, true}}}},
        {"portal unknown",
         NetworkChecks::captivePortal,
         [](FakeNetworkProbe& p) { p.captivePortalAnswer = CaptivePortalState::unknown; },
         {CheckStatus::unknown, {}}},
        {"no proxy", NetworkChecks::proxy, [](FakeNetworkProbe&) {}, {CheckStatus::pass, noProxy}},
        {"automatic discovery alone warns",
         NetworkChecks::proxy,
         [](FakeNetworkProbe& p) { p.proxyStatusAnswer.autoDiscoveryEnabled = true; },
         {CheckStatus::warn, wpadOnly}},
        {"no tunnel",
         NetworkChecks::vpn,
         [](FakeNetworkProbe&) {},
         {CheckStatus::pass, {{u"active"_s, false}, {u"tunnels"_s, 0}}}},
        {"two tunnels still pass",
         NetworkChecks::vpn,
         [](FakeNetworkProbe& p) {
             p.activeVPNInterfacesAnswer = {u"ppp0"_s, u"utun3"_s};
         },
         {CheckStatus::pass, {{u"active"_s, true}, {u"tunnels"_s, 2}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkFixture f;
        c.answer(*f.probe);
        expectResult(f.run(c.make(f.probe)), c.expected);
    }
    NetworkFixture f;
    f.run(NetworkChecks::captivePortal(f.probe));
    // value(0) gives a default call when the list is empty, so a missing call fails the comparison
    // instead of reading past the end. The 3 s are again below the check's own limit of 4 s.
    EXPECT_EQ(f.probe->callsOf(Op::captivePortal).value(0).timeout, 3s);
}

// The check sends nothing itself; it works on the evidence that the internet check has left
// behind.
TEST(NetworkChecks, ClockReadsTheSkewAndCertificateDateErrorOfTheInternetCheck)
{
    struct Case
    {
        const char* name;
        CheckStatus internetStatus;
        // Two keys matter here: error, where certDate is the value looked for, and clock_skew_s.
        Evidence internetEvidence;
        Expected expected;
    };
    // The certificate error is looked at before the requirement, since it comes with a failed
    // internet check. Any other failure skips, even with a skew of 900 at hand. The limit of 300 s
    // is included on both sides, and 300.99 is cut to 300 before it is compared. The smallest
    // 64-bit value has no positive counterpart, so taking its absolute value would overflow; it
    // has to warn all the same.
    const Case cases[] = {
        {"certificate date error, though the internet check failed",
         CheckStatus::fail,
         {{u"error"_s, u"certDate"_s}},
         {CheckStatus::warn, {{u"cert_date_invalid"_s, true}}}},
        {"another error: the requirement is not met",
         CheckStatus::fail,
         {{u"error"_s, u"timedOut"_s}, {u"clock_skew_s"_s, 900}},
         {CheckStatus::skipped, {}, u"needs net.internet"_s}},
        {"300 s ahead passes",
         CheckStatus::pass,
         {{u"clock_skew_s"_s, 300}},
         {CheckStatus::pass, {{u"skew_s"_s, 300}}}},
        {"300 s behind passes",
         CheckStatus::pass,
         {{u"clock_skew_s"_s, -300}},
         {CheckStatus::pass, {{u"skew_s"_s, -300}}}},
        {"301 s ahead warns",
         CheckStatus::pass,
         {{u"clock_skew_s"_s, 301}},
         {CheckStatus::warn, {{u"skew_s"_s, 301}}}},
        {"301 s behind warns",
         CheckStatus::pass,
         {{u"clock_skew_s"_s, -301}},
         {CheckStatus::warn, {{u"skew_s"_s, -301}}}},
        {"a double is truncated",
         CheckStatus::pass,
         {{u"clock_skew_s"_s, 300.99}},
         {CheckStatus::pass, {{u"skew_s"_s, 300}}}},
        {"the most negative skew warns",
         CheckStatus::pass,
         {{u"clock_skew_s"_s, std::numeric_limits<std::int64_t>::min()}},
         {CheckStatus::warn, {{u"skew_s"_s, std::numeric_limits<std::int64_t>::min()}}}},
        {"no server date",
         CheckStatus::pass,
         {{u"http_status"_s, 200}},
         {CheckStatus::unknown, {}}},
        {"skew of the wrong kind",
         CheckStatus::pass,
         {{u"clock_skew_s"_s, u"301"_s}},
         {CheckStatus::unknown, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkFixture f;
        const auto result =
            f.run(NetworkChecks::clock(),
                  QList{prior(CheckID::netInternet, c.internetStatus, c.internetEvidence)});
        expectResult(result, c.expected);
    }
    NetworkFixture f;
    // With no result at all for the internet check, the requirement counts as unmet.
    expectResult(f.run(NetworkChecks::clock(), QList<CheckResult>{}),
                 {CheckStatus::skipped, {}, u"needs net.internet"_s});
}

// Without replies or a usable average the outcome is unknown, but the loss is still recorded.
// Otherwise an average above the limit or a loss of 40 percent or more gives a warning.
TEST(NetworkChecks, PingOutcomeJudgesAverageThenLoss)
{
    struct Case
    {
        const char* name;
        std::optional<PingStats> stats;
        Expected expected;
    };
    // Values that are not finite count as absent: as an average they leave nothing to judge, and
    // as a maximum they just drop that key.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Loss is the share of pings without reply: 2 of 5 answered gives 60, and 61 of 100 gives 39.
    // Times are rounded for the evidence alone, so 30.2 is shown as 30 and still exceeds the limit
    // of 30. Halves go up, as 12.5 to 13 and 41.5 to 42.
    const Case cases[] = {
        {"no statistics", std::nullopt, {CheckStatus::unknown, {}}},
        {"no replies",
         PingStats{5, 0, std::nullopt, std::nullopt},
         {CheckStatus::unknown, {{u"p_loss_pct"_s, 100}}, u"no replies"_s}},
        {"replies but no average",
         PingStats{5, 2, std::nullopt, std::nullopt},
         {CheckStatus::unknown, {{u"p_loss_pct"_s, 60}}, u"no replies"_s}},
        {"an unreadable average is none",
         PingStats{5, 5, nan, 3.0},
         {CheckStatus::unknown, {{u"p_loss_pct"_s, 0}}, u"no replies"_s}},
        {"exactly at the threshold passes",
         PingStats{5, 5, 30.0, 41.5},
         {CheckStatus::pass, {{u"p_loss_pct"_s, 0}, {u"p_ms"_s, 30}, {u"p_max_ms"_s, 42}}}},
        {"above the threshold warns, compared unrounded",
         PingStats{5, 5, 30.2, std::nullopt},
         {CheckStatus::warn, {{u"p_loss_pct"_s, 0}, {u"p_ms"_s, 30}}}},
        {"40 percent loss warns",
         PingStats{5, 3, 12.5, inf},
         {CheckStatus::warn, {{u"p_loss_pct"_s, 40}, {u"p_ms"_s, 13}}}},
        {"39 percent loss passes",
         PingStats{100, 61, 2.49, 9.5},
         {CheckStatus::pass, {{u"p_loss_pct"_s, 39}, {u"p_ms"_s, 2}, {u"p_max_ms"_s, 10}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The outcome is copied into a result so that expectResult can compare it; the other
        // fields stay at their defaults and are not looked at.
        CheckResult result;
        // The second argument is the prefix of the evidence keys and the third the highest average
        // in milliseconds that passes.
        const auto outcome = NetworkChecks::pingOutcome(c.stats, u"p"_s, 30);
        result.status = outcome.status;
        result.evidence = outcome.evidence;
        result.detail = outcome.detail;
        expectResult(result, c.expected);
    }
}

TEST(NetworkChecks, LatencyChecksPingTheirTargets)
{
    struct Case
    {
        const char* name;
        // Chooses the check under test. The router fields matter just when this is true.
        bool router;
        std::optional<QString> localRouter;
        std::optional<QString> defaultRouter;
        double avgMs;
        QString target;
        Expected expected;
    };
    // The router passes up to 30 ms and the internet host up to 100 ms. An average of 100.4 shows
    // as 100 in the evidence and warns nevertheless. The first case has two routers, and the local
    // one is used.
    const Case cases[] = {
        {"the local router first",
         true,
         u"192.168.1.1"_s,
         u"10.8.0.1"_s,
         31.0,
         u"192.168.1.1"_s,
         {CheckStatus::warn,
          {{u"router_loss_pct"_s, 0}, {u"router_ms"_s, 31}, {u"router_max_ms"_s, 40}}}},
        {"else the default router",
         true,
         std::nullopt,
         u"10.8.0.1"_s,
         30.0,
         u"10.8.0.1"_s,
         {CheckStatus::pass,
          {{u"router_loss_pct"_s, 0}, {u"router_ms"_s, 30}, {u"router_max_ms"_s, 40}}}},
        {"the public resolver, 100 ms passes",
         false,
         std::nullopt,
         std::nullopt,
         100.0,
         u"192.0.2.53"_s,
         {CheckStatus::pass,
          {{u"internet_loss_pct"_s, 0}, {u"internet_ms"_s, 100}, {u"internet_max_ms"_s, 40}}}},
        {"the public resolver, 100.4 ms warns",
         false,
         std::nullopt,
         std::nullopt,
         100.4,
         u"192.0.2.53"_s,
         {CheckStatus::warn,
          {{u"internet_loss_pct"_s, 0}, {u"internet_ms"_s, 100}, {u"internet_max_ms"_s, 40}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkFixture f;
        f.probe->ipConfigurationAnswer.localRouter = c.localRouter;
        f.probe->ipConfigurationAnswer.router = c.defaultRouter;
        // The maximum of 40 is above the router's limit, yet the second case passes, so the
        // average alone is judged.
        f.probe->pingStatsAnswer = PingStats{5, 5, c.avgMs, 40.0};
        const auto check = c.router ? NetworkChecks::routerLatency(f.probe)
                                    : NetworkChecks::internetLatency(f.probe, f.endpoints);
        expectResult(f.run(check), c.expected);
        const auto calls = f.probe->callsOf(Op::pingStats);
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0].host, c.target);
        EXPECT_EQ(calls[0].count, 5);
        // Five pings must fit into 3 s, which leaves a second before the check's own limit of 4 s.
        EXPECT_EQ(calls[0].timeout, 3s);
    }

    NetworkFixture f;
    // A good answer is ready, so the skip can come from the missing router alone. No ping may be
    // sent.
    f.probe->pingStatsAnswer = PingStats{5, 5, 1.0, 1.0};
    expectResult(f.run(NetworkChecks::routerLatency(f.probe)),
                 {CheckStatus::skipped, {}, u"no router"_s});
    EXPECT_EQ(f.probe->calls(Op::pingStats), 0);
}

TEST(NetworkChecks, WebTimingWarnsOnASlowLookupOrFetch)
{
    struct Case
    {
        const char* name;
        // The fields are reachability, then the times for lookup, connection, TLS, server and
        // whole fetch, and last the error kind. Times without a value leave no key.
        WebTiming timing;
        Expected expected;
    };
    // A lookup above 500 ms or a fetch above 2000 ms warns, and both limits themselves still pass.
    // A page that was reached without a lookup time gets 2000 for it, which is over the limit and
    // so warns. An unreachable page is unknown and not a warning, even with 9000 ms, but its times
    // are kept.
    const Case cases[] = {
        {"quick and complete",
         WebTiming{true, 500, 15, 30, 60, 2000, std::nullopt},
         {CheckStatus::pass,
          {{u"lookup_ms"_s, 500},
           {u"connect_ms"_s, 15},
           {u"tls_ms"_s, 30},
           {u"server_ms"_s, 60},
           {u"web_ms"_s, 2000}}}},
        {"lookup 501 ms",
         WebTiming{true, 501, std::nullopt, std::nullopt, 60, 300, std::nullopt},
         {CheckStatus::warn, {{u"lookup_ms"_s, 501}, {u"server_ms"_s, 60}, {u"web_ms"_s, 300}}}},
        {"fetch 2001 ms",
         WebTiming{true, 20, std::nullopt, std::nullopt, std::nullopt, 2001, std::nullopt},
         {CheckStatus::warn, {{u"lookup_ms"_s, 20}, {u"web_ms"_s, 2001}}}},
        {"reachable without a lookup time",
         WebTiming{true, std::nullopt, 15, 30, 60, 200, std::nullopt},
         {CheckStatus::warn,
          {{u"lookup_ms"_s, 2000},
           {u"connect_ms"_s, 15},
           {u"tls_ms"_s, 30},
           {u"server_ms"_s, 60},
           {u"web_ms"_s, 200}}}},
        {"unreachable whatever the timings",
         WebTiming{false, 9000, 15, 30, 60, 9000, std::nullopt},
         {CheckStatus::unknown,
          {{u"lookup_ms"_s, 9000},
           {u"connect_ms"_s, 15},
           {u"tls_ms"_s, 30},
           {u"server_ms"_s, 60},
           {u"web_ms"_s, 9000}}}},
        {"failed fetch",
         WebTiming{false, 12, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                   u"timedOut"_s},
         {CheckStatus::unknown, {{u"lookup_ms"_s, 12}, {u"error"_s, u"timedOut"_s}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkFixture f;
        f.probe->webTimingAnswer = c.timing;
        expectResult(f.run(NetworkChecks::webTiming(f.probe, f.endpoints)), c.expected);
        const auto calls = f.probe->callsOf(Op::webTiming);
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0].url, f.endpoints.webTimingURL);
        // Below the 8 s limit of the check, so a fetch that hangs can still be reported with the
        // times it has.
        EXPECT_EQ(calls[0].timeout, 5s);
    }
}

TEST(NetworkChecks, ThroughputComparesUnroundedSpeedsAndSkipsMeteredPaths)
{
    struct Case
    {
        const char* name;
        bool metered;
        std::optional<ThroughputResult> result;
        Expected expected;
        // The number of measurements the probe may be asked for. Zero proves that a metered
        // connection is recognised before any data is spent.
        std::int64_t measurements;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Speeds are shown with one decimal but judged as measured: 9.99 becomes 10.0 in the evidence
    // and is still below the 10 that is needed, and 1.96 becomes 2.0 and is below 2. Comparing the
    // shown values would let both pass. A speed that is not a number gives no evidence at all, not
    // even for the valid upload.
    const Case cases[] = {
        {"metered: no measurement",
         true,
         ThroughputResult{1, 1, 10, 100},
         {CheckStatus::skipped, {}, u"metered connection"_s},
         0},
        {"no result", false, std::nullopt, {CheckStatus::unknown, {}}, 1},
        {"9.99 down warns though it shows as 10.0",
         false,
         ThroughputResult{9.99, 5, 12, 900},
         {CheckStatus::warn,
          {{u"down_mbps"_s, 10.0}, {u"up_mbps"_s, 5.0}, {u"responsiveness_rpm"_s, 900}}},
         1},
        {"exactly 10 and 2 pass",
         false,
         ThroughputResult{10, 2, 12, std::nullopt},
         {CheckStatus::pass, {{u"down_mbps"_s, 10.0}, {u"up_mbps"_s, 2.0}}},
         1},
        {"slow upload",
         false,
         ThroughputResult{250.04, 1.96, std::nullopt, std::nullopt},
         {CheckStatus::warn, {{u"down_mbps"_s, 250.0}, {u"up_mbps"_s, 2.0}}},
         1},
        {"a speed that is not a number",
         false,
         ThroughputResult{nan, 50, 12, 900},
         {CheckStatus::unknown, {}},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkFixture f;
        f.probe->isMeteredConnectionAnswer = c.metered;
        f.probe->throughputAnswer = c.result;
        expectResult(f.run(NetworkChecks::throughput(f.probe)), c.expected);
        const auto calls = f.probe->callsOf(Op::throughput);
        ASSERT_EQ(calls.size(), c.measurements);
        // The metered case has no call to look at.
        if (!calls.isEmpty()) {
            // The call log keeps the length of the measurement, in seconds, in its count field.
            EXPECT_EQ(calls[0].count, NetworkChecks::throughputSeconds);
        }
    }
}

// ---- Through the runner -------------------------------------------------------------------------

QString outcomeText(const CheckResults& results, const QString& id)
{
    const auto* r = results.find(id);
    // An id without a result gives its own word, so a check that was lost shows up as a difference
    // instead of a null access.
    if (!r) {
        return u"missing"_s;
    }
    // The parentheses are needed because + binds tighter than the conditional operator. With a
    // detail the text reads like "skipped needs net.ip", without one it is just the status.
    return toString(r->status) + (r->detail ? u" "_s + *r->detail : QString());
}

TEST(NetworkChecksRun, HealthyNetworkPassesEveryCheck)
{
    NetworkFixture f;
    f.healthy();
    const auto results = f.runAll();
    // Without this, the loop would accept a run that lost some of its checks.
    ASSERT_EQ(results.size(), 14);
    for (const auto& r : results.all()) {
        SCOPED_TRACE(r.checkId.toStdString());
        EXPECT_EQ(text(r.status), text(CheckStatus::pass))
            << r.detail.value_or(QString()).toStdString();
    }
}

TEST(NetworkChecksRun, AProbeThatReadsNothingEndsInFailAndSkips)
{
    // healthy() is left out, so the probe gives its default answers: no address, no Wi-Fi
    // hardware, no proxy and no tunnel.
    NetworkFixture f;
    const auto results = f.runAll();
    // One failure at the interface runs down the chain. Each check names the requirement it tests
    // itself and not the root cause: ip names the interface, dns names ip, internet names dns.
    // Proxy and tunnel checks depend on nothing and pass, because having neither is normal.
    const QList<std::pair<QString, QString>> expected = {
        {CheckID::netInterface, u"fail"_s},
        {CheckID::netWiFi, u"skipped no Wi-Fi hardware"_s},
        {CheckID::netIP, u"skipped needs net.interface"_s},
        {CheckID::netGateway, u"skipped needs net.ip"_s},
        {CheckID::netDNS, u"skipped needs net.ip"_s},
        {CheckID::netInternet, u"skipped needs net.dns"_s},
        {CheckID::netCaptive, u"skipped needs net.ip"_s},
        {CheckID::netProxy, u"pass"_s},
        {CheckID::netVPN, u"pass"_s},
        {CheckID::netClock, u"skipped needs net.internet"_s},
        {CheckID::netLatencyRouter, u"skipped needs net.ip"_s},
        {CheckID::netLatencyInternet, u"skipped needs net.internet"_s},
        {CheckID::netWebTiming, u"skipped needs net.internet"_s},
        {CheckID::netThroughput, u"skipped needs net.internet"_s},
    };
    for (const auto& [id, outcome] : expected) {
        EXPECT_EQ(outcomeText(results, id).toStdString(), outcome.toStdString())
            << id.toStdString();
    }
    // Skipped checks never reach the probe.
    EXPECT_EQ(f.probe->calls(Op::ping) + f.probe->calls(Op::resolve) +
                  f.probe->calls(Op::httpsProbe) + f.probe->calls(Op::pingStats) +
                  f.probe->calls(Op::throughput),
              0);
}

TEST(NetworkChecksRun, SlowProbeAnswersEndAtTheCheckTimeLimits)
{
    struct Case
    {
        const char* name;
        Op slowOperation;
        // The fake answers after this time whatever limit the call was given. That is why 4.9 s
        // still passes, although the internet check asks for 4 s, and why the check's own limit is
        // what ends the longer ones.
        Duration latency;
        // The check that waits for the slow operation must come first, as the end of the test
        // reads from it whether a time-out was expected.
        QList<std::pair<QString, QString>> expected;
    };
    // Each limit is tried from both sides where it matters: 4.9 and 5.5 s around 5, and 15 and 17
    // s around 16. In the ping case the DNS check shares a wave with the gateway check and passes,
    // so one time-out does not spread to its neighbours.
    const Case cases[] = {
        {"HTTPS probe beyond 5 s: the internet check times out and its dependants skip",
         Op::httpsProbe,
         5500ms,
         {{CheckID::netInternet, u"unknown timed out"_s},
          {CheckID::netClock, u"skipped needs net.internet"_s},
          {CheckID::netThroughput, u"skipped needs net.internet"_s}}},
        {"HTTPS probe within 5 s",
         Op::httpsProbe,
         4900ms,
         {{CheckID::netInternet, u"pass"_s}, {CheckID::netThroughput, u"pass"_s}}},
        {"ping beyond 2 s",
         Op::ping,
         2100ms,
         {{CheckID::netGateway, u"unknown timed out"_s}, {CheckID::netDNS, u"pass"_s}}},
        {"measurement within 16 s", Op::throughput, 15s, {{CheckID::netThroughput, u"pass"_s}}},
        {"measurement beyond 16 s",
         Op::throughput,
         17s,
         {{CheckID::netThroughput, u"unknown timed out"_s}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkFixture f;
        f.healthy();
        // Delays this one operation; the others keep their quick and healthy answers.
        f.probe->setLatency(c.slowOperation, c.latency);
        const auto results = f.runAll();
        for (const auto& [id, outcome] : c.expected) {
            EXPECT_EQ(outcomeText(results, id).toStdString(), outcome.toStdString())
                << id.toStdString();
        }
        // A check past its limit cancels the probe call it was waiting for, so the abandoned
        // work stops instead of running on unobserved.
        test::settle();
        // Read from the first expected entry, whose text ends in "timed out" exactly in the cases
        // that go beyond a limit.
        const bool timedOut = c.expected.first().second.endsWith(u"timed out"_s);
        for (const auto& call : f.probe->callLog()) {
            // Holds for each call of the run, also those that finished in time: the checks must
            // pass their token on to the probe.
            EXPECT_TRUE(call.cancel.canBeCancelled());
            if (call.operation == c.slowOperation) {
                // Works in both directions: a call past the limit must have been stopped, and one
                // within it must have run to its end.
                EXPECT_EQ(call.cutShort, timedOut);
            }
        }
    }
}

// Throughput waits for the latency and web timing checks but does not need them to succeed. Their
// results set the order and not the outcome.
TEST(NetworkChecksRun, ThroughputNeedsOnlyTheInternetCheck)
{
    struct Case
    {
        const char* name;
        void (*answer)(FakeNetworkProbe&);
        QString throughput;
    };
    const Case cases[] = {
        {"latency checks unknown and router skipped",
         [](FakeNetworkProbe& p) {
             // No statistics make the internet latency unknown.
             p.pingStatsAnswer = std::nullopt;
             // Both routers have to go, because the latency check falls back to this one when
             // there is no local router.
             p.ipConfigurationAnswer.router = std::nullopt;
             p.ipConfigurationAnswer.localRouter = std::nullopt;
         },
         u"pass"_s},
        {"metered even though the timing checks warned",
         [](FakeNetworkProbe& p) {
             p.isMeteredConnectionAnswer = true;
             // An average of 250 ms is over the limits of both latency checks, so both warn.
             p.pingStatsAnswer = PingStats{5, 5, 250.0, 300.0};
             // Above the 500 ms allowed for a lookup, so web timing warns as well. The result must
             // still name the metered connection.
             p.webTimingAnswer.lookupMs = 900;
         },
         u"skipped metered connection"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkFixture f;
        f.healthy();
        // Comes after healthy(), which would otherwise overwrite these answers.
        c.answer(*f.probe);
        const auto results = f.runAll();
        EXPECT_EQ(outcomeText(results, CheckID::netThroughput).toStdString(),
                  c.throughput.toStdString());
    }
}
} // namespace
} // namespace olvane
