// Tests of the live network probe's local half: configuration, interface types, Wi-Fi, tunnels,
// ping (arguments, outcomes, summaries on captured outputs, a live loopback ping) and lookups.
#include "app/probes/LiveNetworkProbe.h"

#include "tests/support/FakeNetworkState.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <semaphore>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

using Type = NetworkInterface::InterfaceType;

InterfaceAddress v4(const char* name, const char* address)
{
    return {QString::fromUtf8(name), AF_INET, QString::fromUtf8(address)};
}

InterfaceAddress v6(const char* name, const char* address)
{
    return {QString::fromUtf8(name), AF_INET6, QString::fromUtf8(address)};
}

// Gives a test its own set of fakes, so state set in one cannot reach another. The tool table is
// the real machine's: a probe built from these parts runs the installed ping unless tools.ping is
// replaced.
LiveNetworkProbe::Parts fakeParts()
{
    LiveNetworkProbe::Parts parts;
    parts.network = std::make_shared<test::FakeNetworkState>();
    parts.wifi = std::make_shared<test::FakeWiFiState>();
    parts.cost = std::make_shared<test::FakeNetworkCost>();
    parts.tools = ToolTable::thisMachine();
    return parts;
}

TEST(LiveNetworkProbeTest, ConfigurationOfThePrimaryRoute)
{
    struct Case
    {
        const char* name;
        QList<InterfaceAddress> addresses;
        // nullopt stands for no route table at all; an empty list is a table without a default
        // route.
        std::optional<QList<DefaultRoute>> routes;
        IPConfiguration expected;
    };
    const QStringList dns = {u"192.168.1.1"_s, u"9.9.9.9"_s};
    // The first route, which here also has the lowest metric, names the interface and its router.
    // wg0 has no router, and as a tunnel it does not count as local, so the address and the last
    // router come from eth0. With two local routers that last one is eth0's by name, although eth1
    // holds the primary route. Container and link-local addresses are left out, and the DNS list
    // is passed on even when nothing else is found.
    const Case cases[] = {
        {"on Wi-Fi",
         {v6("wlan0", "fe80::1%wlan0"), v4("wlan0", "192.168.1.23"), v4("docker0", "172.17.0.1")},
         QList<DefaultRoute>{{u"wlan0"_s, u"192.168.1.1"_s, 600}},
         {u"wlan0"_s, Type::wifi, {u"192.168.1.23"_s}, u"192.168.1.1"_s, u"192.168.1.1"_s, dns}},
        {"a tunnel carries the default route",
         {v4("eth0", "10.0.0.5"), v4("wg0", "10.8.0.2")},
         QList<DefaultRoute>{{u"wg0"_s, std::nullopt, 50}, {u"eth0"_s, u"10.0.0.1"_s, 100}},
         {u"wg0"_s, Type::vpn, {u"10.0.0.5"_s}, std::nullopt, u"10.0.0.1"_s, dns}},
        {"no route table: the first local address names the interface",
         {v4("docker0", "172.17.0.1"), v4("eth1", "172.16.0.9"), v4("eth1", "172.16.0.10")},
         std::nullopt,
         {u"eth1"_s,
          Type::ethernet,
          {u"172.16.0.9"_s, u"172.16.0.10"_s},
          std::nullopt,
          std::nullopt,
          dns}},
        {"two local routers: the interface first by name wins",
         {v4("eth1", "10.1.0.2"), v4("eth0", "10.0.0.2")},
         QList<DefaultRoute>{{u"eth1"_s, u"10.1.0.1"_s, 10}, {u"eth0"_s, u"10.0.0.1"_s, 20}},
         {u"eth1"_s, Type::ethernet, {u"10.1.0.2"_s}, u"10.1.0.1"_s, u"10.0.0.1"_s, dns}},
        {"nothing usable",
         {},
         QList<DefaultRoute>{},
         {std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt, dns}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LiveNetworkProbe::configurationFrom(c.addresses, c.routes, dns), c.expected);
    }
}

TEST(LiveNetworkProbeTest, ConfigurationIsReadOffTheCallingThread)
{
    LiveNetworkProbe::Parts parts = fakeParts();
    auto network = std::make_shared<test::FakeNetworkState>();
    network->addressList = {v4("enp3s0", "192.168.7.20")};
    network->routes = QList<DefaultRoute>{{u"enp3s0"_s, u"192.168.7.1"_s, 100}};
    network->servers = {u"192.168.7.1"_s};
    parts.network = network;
    LiveNetworkProbe probe(parts);
    const IPConfiguration config = QCoro::waitFor(probe.ipConfiguration({}));
    EXPECT_EQ(config, (IPConfiguration{u"enp3s0"_s,
                                       Type::ethernet,
                                       {u"192.168.7.20"_s},
                                       u"192.168.7.1"_s,
                                       u"192.168.7.1"_s,
                                       {u"192.168.7.1"_s}}));

    // The network could still answer, but a token cancelled before the call must give a
    // default-constructed configuration.
    CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_EQ(QCoro::waitFor(probe.ipConfiguration(cancelled.token())), IPConfiguration{});
}

TEST(LiveNetworkProbeTest, InterfaceTypesFollowTheNameTable)
{
    // A leading w is not enough for Wi-Fi: wwan0 is other, as are the loopback and container
    // interfaces.
    const std::pair<const char*, Type> cases[] = {
        {"wlp2s0", Type::wifi}, {"eth0", Type::ethernet}, {"eno1", Type::ethernet},
        {"wg0", Type::vpn},     {"tun0", Type::vpn},      {"ppp0", Type::vpn},
        {"ipsec0", Type::vpn},  {"wwan0", Type::other},   {"docker0", Type::other},
        {"lo", Type::other},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LiveNetworkProbe::interfaceType(QString::fromUtf8(name)), expected);
    }
}

TEST(LiveNetworkProbeTest, WiFiIsJoinedOnlyWithPowerChannelAndSignal)
{
    struct Case
    {
        const char* name;
        WiFiReading reading;
        WiFiStatus expected;
    };
    // Joined needs power, a channel value and a nonzero signal together; a signal of 0 reads as
    // none. When one is missing both levels are dropped even if the reading had them, as in the
    // second row, which still keeps the network name.
    const Case cases[] = {
        {"joined",
         {u"wlan0"_s, true, u"Home"_s, 5180, -61, -92, std::nullopt},
         {u"wlan0"_s, true, true, u"Home"_s, -61, -92}},
        {"on, no channel",
         {u"wlan0"_s, true, u"Home"_s, std::nullopt, -61, -92, std::nullopt},
         {u"wlan0"_s, true, false, u"Home"_s, std::nullopt, std::nullopt}},
        {"on, no signal",
         {u"wlan0"_s, true, std::nullopt, 2412, 0, std::nullopt, std::nullopt},
         {u"wlan0"_s, true, false, std::nullopt, std::nullopt, std::nullopt}},
        {"off",
         {u"wlp1s0"_s, false, std::nullopt, 2412, -50, -90, std::nullopt},
         {u"wlp1s0"_s, false, false, std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LiveNetworkProbe::wifiStatusFrom(c.reading), c.expected);
    }

    // With the Wi-Fi fake left at its defaults the answer is nullopt, which differs from a status
    // saying that Wi-Fi is off.
    LiveNetworkProbe noWiFi(fakeParts());
    EXPECT_EQ(QCoro::waitFor(noWiFi.wifiStatus({})), std::nullopt);
}

TEST(LiveNetworkProbeTest, TunnelsNeedAnIPv4OrAGlobalIPv6Address)
{
    // Link-local fe80 addresses do not qualify a tunnel, in either letter case, which rules out
    // utun0 and tun1. wg0 has both families but is named once, and the result is in name order:
    // ppp0 comes before utun3 although it is listed later.
    const QList<InterfaceAddress> addresses = {
        v6("utun0", "fe80::a%utun0"), v4("utun3", "10.8.0.2"),     v6("ppp0", "2001:db8::5"),
        v4("wg0", "10.9.0.1"),        v6("wg0", "2001:db8::9"),    v6("tun1", "FE80::1%tun1"),
        v4("eth0", "192.168.1.4"),    v4("docker0", "172.17.0.1"),
    };
    EXPECT_EQ(LiveNetworkProbe::tunnelsFrom(addresses),
              (QStringList{u"ppp0"_s, u"utun3"_s, u"wg0"_s}));
}

TEST(LiveNetworkProbeTest, OnlyLiteralAddressesArePinged)
{
    // "ABCDEF" passes, so this is a check on the characters and not a parse of the address. It
    // settles what may become ping's last argument: "-c" would be read as an option there, and a
    // name would need a lookup. A zone, blanks and line ends are refused too.
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},
        {"::1", true},
        {"fe80::1", true},
        {"ABCDEF", true},
        {"", false},
        {"localhost", false},
        {"host-1", false},
        {"127.0.0.1\n", false},
        {" 127.0.0.1", false},
        {"1.1.1.1;id", false},
        {"fe80::1%eth0", false},
        {"-c", false},
    };
    for (const auto& [host, expected] : cases) {
        SCOPED_TRACE(host);
        EXPECT_EQ(LiveNetworkProbe::isLiteralAddress(QString::fromUtf8(host)), expected);
    }
}

/// Stands in for ping: records its arguments, prints `out`, exits with `status`.
class FakePing
{
public:
    FakePing()
    {
        QFile script(m_dir.file(u"ping"_s));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // The script finds its directory from $0 and is steered by files beside it: it saves one
        // argument per line to args, sleeps if a file named sleep exists, prints out if present
        // and exits with the number in status.
        script.write("#!/bin/sh\n"
                     "d=$(dirname \"$0\")\n"
                     "printf '%s\\n' \"$@\" > \"$d/args\"\n"
                     "[ -f \"$d/sleep\" ] && sleep 30\n"
                     "[ -f \"$d/out\" ] && cat \"$d/out\"\n"
                     "exit $(cat \"$d/status\")\n");
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        script.close();
        set(u"status"_s, "0");
    }

    void set(const QString& name, const QByteArray& content)
    {
        // WriteOnly truncates the file, so a later status replaces the "0" from the constructor.
        QFile file(m_dir.file(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QStringList arguments() const
    {
        QFile file(m_dir.file(u"args"_s));
        // The args file appears when the script runs, so an empty list means that ping was not
        // started.
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    LiveNetworkProbe probe() const
    {
        LiveNetworkProbe::Parts parts = fakeParts();
        parts.tools.ping = m_dir.file(u"ping"_s);
        return LiveNetworkProbe(parts);
    }

private:
    test::TempDir m_dir;
};

TEST(LiveNetworkProbeTest, PingWaitsForTheReplyInSecondsAndReadsTheExitStatus)
{
    struct Case
    {
        const char* name;
        Duration limit;
        QByteArray status;
        std::optional<bool> expected;
        QString replyWait;
    };
    // The limit is cut to whole seconds and 0.2 s is taken off, with 0.2 s as the least: 3 s gives
    // 2.8, 1500 ms counts as 1 s and gives 0.8, 999 ms counts as 0 and gives 0.2. Exit status 0 is
    // a reply, 1 and 2 mean no reply, and 4 leaves the answer open as nullopt.
    const Case cases[] = {
        {"a reply", 3s, "0", true, u"2.8"_s},
        {"no reply", 3s, "1", false, u"2.8"_s},
        {"an unreachable network", 3s, "2", false, u"2.8"_s},
        {"an unknown failure", 3s, "4", std::nullopt, u"2.8"_s},
        {"only whole seconds count", 1500ms, "0", true, u"0.8"_s},
        {"a limit under a second waits 200 ms", 999ms, "0", true, u"0.2"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePing ping;
        ping.set(u"status"_s, c.status);
        LiveNetworkProbe probe = ping.probe();
        EXPECT_EQ(QCoro::waitFor(probe.ping(u"192.0.2.7"_s, c.limit, {})), c.expected);
        // One request (-c 1), numeric output (-n), quiet output (-q) and a reply timeout in
        // seconds (-W); the address comes last.
        EXPECT_EQ(ping.arguments(), (QStringList{u"-c"_s, u"1"_s, u"-n"_s, u"-q"_s, u"-W"_s,
                                                 c.replyWait, u"192.0.2.7"_s}));
    }
}

TEST(LiveNetworkProbeTest, PingOfANameOrABrokenToolGivesNothing)
{
    FakePing ping;
    LiveNetworkProbe probe = ping.probe();
    EXPECT_EQ(QCoro::waitFor(probe.ping(u"example.com"_s, 3s, {})), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(probe.pingStats(u"example.com"_s, 3, 3s, {})), std::nullopt);
    EXPECT_TRUE(ping.arguments().isEmpty()) << "nothing may run for a name";

    LiveNetworkProbe::Parts parts = fakeParts();
    // A tool that cannot start is not a failed ping: the answer is nullopt rather than false.
    parts.tools.ping = u"/nonexistent/ping"_s;
    LiveNetworkProbe missing(parts);
    EXPECT_EQ(QCoro::waitFor(missing.ping(u"127.0.0.1"_s, 3s, {})), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(missing.pingStats(u"127.0.0.1"_s, 3, 3s, {})), std::nullopt);

    FakePing hanging;
    // The file's existence alone makes the script sleep for 30 s, far past the 1 s limit. ping
    // then reports false, as no reply came in time, whereas pingStats has no summary to read and
    // gives nullopt.
    hanging.set(u"sleep"_s, "");
    LiveNetworkProbe slow = hanging.probe();
    EXPECT_EQ(QCoro::waitFor(slow.ping(u"127.0.0.1"_s, 1s, {})), false);
    EXPECT_EQ(QCoro::waitFor(slow.pingStats(u"127.0.0.1"_s, 3, 1s, {})), std::nullopt);
}

/// The text of a captured output, after the fixture's header.
QString networkSample(const QString& name)
{
    const QByteArray bytes = test::fixture(u"ping/"_s + name);
    const QByteArray marker = "# ----- sample text begins on the next line -----\n";
    const qsizetype at = bytes.indexOf(marker);
    // An ASSERT cannot be used here, since it returns without a value; a missing marker is
    // recorded as a failure and the function goes on.
    EXPECT_GE(at, 0);
    return QString::fromUtf8(bytes.mid(at + marker.size()));
}

TEST(LiveNetworkProbeTest, PingSummariesOfBothFormats)
{
    struct Case
    {
        const char* fixture;
        std::optional<PingStats> expected;
    };
    // The numbers are sent, received, average and maximum in milliseconds; minimum and deviation
    // are not kept. The run with 100% loss has neither time.
    const Case cases[] = {
        {"linux-iputils-ping-broadcast-duplicates.txt", PingStats{2, 2, 504.260, 1276.448}},
        {"linux-iputils-ping-loopback.txt", PingStats{20, 20, 0.047, 0.080}},
        {"linux-iputils-ping-missing-hostname.txt", PingStats{1, 1, 0.040, 0.040}},
        {"linux-iputils-ping-timestamps-pattern-size.txt", PingStats{20, 20, 34.468, 38.892}},
        {"macos-ping-first-packet-timeout-cname.txt", PingStats{5, 4, 26.986, 39.972}},
        {"macos-ping-host-unreachable-100pct-loss.txt",
         PingStats{8, 0, std::nullopt, std::nullopt}},
        {"macos-ping-hostname-success.txt", PingStats{3, 3, 34.670, 41.182}},
        {"macos-ping-interrupted-ctrl-c.txt", PingStats{5, 4, 73.411, 76.598}},
        {"macos-ping-lan-gateway-10-packets.txt", PingStats{10, 10, 2.714, 3.798}},
        {"macos-ping-loopback-success.txt", PingStats{3, 3, 0.066, 0.095}},
        {"macos-ping-partial-loss-timeouts-spike.txt", PingStats{10, 8, 71.642, 485.743}},
        {"macos-ping-pattern-option.txt", PingStats{3, 3, 118.033, 147.964}},
        {"macos-ping6-loopback.txt", PingStats{3, 3, 0.115, 0.153}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        EXPECT_EQ(LiveNetworkProbe::pingStatsFrom(networkSample(QString::fromUtf8(c.fixture))),
                  c.expected);
    }
}

TEST(LiveNetworkProbeTest, PingSummaryEdgeCases)
{
    struct Case
    {
        const char* name;
        const char* output;
        std::optional<PingStats> expected;
        std::int64_t loss;
    };
    // Received is capped at sent: 3 requests with 5 replies count as 3 and 0% loss, where the
    // plain difference would be negative. Loss is computed from the counts and rounded: 1 of 8
    // lost is 12.5%, so 13, though that output prints no percentage. An unreadable round trip
    // costs just the times, but a count that does not fit in 64 bits voids the whole summary.
    const Case cases[] = {
        {"partial loss",
         "5 packets transmitted, 3 packets received, 40.0% packet loss\n"
         "round-trip min/avg/max/stddev = 10.1/12.5/15.0/1.9 ms\n",
         PingStats{5, 3, 12.5, 15.0}, 40},
        {"nothing received", "3 packets transmitted, 0 received, 100% packet loss, time 2003ms\n",
         PingStats{3, 0, std::nullopt, std::nullopt}, 100},
        {"more replies than requests",
         "3 packets transmitted, 5 received, +2 duplicates, 0% packet loss\n"
         "rtt min/avg/max/mdev = 1.0/2.0/3.0/0.5 ms\n",
         PingStats{3, 3, 2.0, 3.0}, 0},
        {"eight sent, seven back", "8 packets transmitted, 7 received, +1 errors\n",
         PingStats{8, 7, std::nullopt, std::nullopt}, 13},
        {"an unreadable round trip", "2 packets transmitted, 2 received\nrtt = 1.2.3/x/4 ms\n",
         PingStats{2, 2, std::nullopt, std::nullopt}, 0},
        {"a count too large to read", "99999999999999999999 packets transmitted, 1 received\n",
         std::nullopt, 0},
        {"no summary", "ping: connect: Network is unreachable\n", std::nullopt, 0},
        {"nothing", "", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<PingStats> stats =
            LiveNetworkProbe::pingStatsFrom(QString::fromUtf8(c.output));
        EXPECT_EQ(stats, c.expected);
        // The loss column has no meaning in the rows that expect nullopt.
        if (stats) {
            EXPECT_EQ(stats->lossPercent(), c.loss);
        }
    }
}

TEST(LiveNetworkProbeTest, PingStatsRunsWithADeadlineOneSecondShortOfTheLimit)
{
    struct Case
    {
        Duration limit;
        QString deadline;
    };
    // The limit is cut to whole seconds and one is taken off, but the deadline is at least 1: 6 s
    // gives 5, 1 s would give 0 and is raised to 1, 2500 ms counts as 2 and gives 1.
    const Case cases[] = {{6s, u"5"_s}, {1s, u"1"_s}, {2500ms, u"1"_s}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deadline.toStdString());
        FakePing ping;
        ping.set(u"status"_s, "1");
        ping.set(u"out"_s, "5 packets transmitted, 0 received, 100% packet loss\n");
        LiveNetworkProbe probe = ping.probe();
        // No reply exits 1, and the summary still counts.
        EXPECT_EQ(QCoro::waitFor(probe.pingStats(u"10.0.0.1"_s, 5, c.limit, {})),
                  (PingStats{5, 0, std::nullopt, std::nullopt}));
        // -w limits the whole run, unlike the -W of a single ping, which limits the wait for a
        // reply.
        EXPECT_EQ(ping.arguments(), (QStringList{u"-c"_s, u"5"_s, u"-i"_s, u"0.2"_s, u"-n"_s,
                                                 u"-q"_s, u"-w"_s, c.deadline, u"10.0.0.1"_s}));
    }
}

TEST(LiveNetworkProbeTest, LivePingOfTheLoopbackAddress)
{
    // fakeParts() takes ping from the same table, so a missing tool skips the test instead of
    // failing it.
    if (!QFile::exists(ToolTable::thisMachine().ping)) {
        GTEST_SKIP() << "ping is not installed";
    }
    LiveNetworkProbe probe(fakeParts());
    EXPECT_EQ(QCoro::waitFor(probe.ping(u"127.0.0.1"_s, 3s, {})), true);
    const std::optional<PingStats> stats =
        QCoro::waitFor(probe.pingStats(u"127.0.0.1"_s, 3, 3s, {}));
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->sent, 3);
    EXPECT_EQ(stats->received, 3);
    EXPECT_TRUE(stats->avgMs.has_value());
    EXPECT_TRUE(stats->maxMs.has_value());
}

/// Ping inside a private network namespace whose loopback ignores echo requests: a real "no
/// reply" without a packet leaving this machine or a setting of the host changing.
TEST(LiveNetworkProbeTest, LivePingWithoutAReplyInAPrivateNetwork)
{
    QProcess check;
    // Tries the steps the wrapper depends on, as making a network namespace needs rights the test
    // may lack.
    check.start(u"unshare"_s, {u"-n"_s, u"ip"_s, u"link"_s, u"set"_s, u"lo"_s, u"up"_s});
    if (!check.waitForFinished(5000) || check.exitStatus() != QProcess::NormalExit ||
        check.exitCode() != 0 || !QFile::exists(ToolTable::thisMachine().ping)) {
        // waitForFinished also gives up after 5 s with the process still running, so it is killed
        // and waited for before QProcess is destroyed.
        check.kill();
        check.waitForFinished();
        GTEST_SKIP() << "no private network namespace here";
    }
    test::TempDir dir;
    QFile wrapper(dir.file(u"ping"_s));
    ASSERT_TRUE(wrapper.open(QIODevice::WriteOnly));
    // The loopback of a new namespace starts down, so it is brought up first. The inner shell
    // takes the word sh as $0, so its "$@" is exactly ping's arguments. The exec calls replace the
    // shells, so ping's exit status reaches the probe directly.
    wrapper.write("#!/bin/sh\n"
                  "exec unshare -n sh -c 'ip link set lo up && "
                  "sysctl -q -w net.ipv4.icmp_echo_ignore_all=1 && exec /bin/ping \"$@\"' "
                  "sh \"$@\"\n");
    wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    wrapper.close();
    LiveNetworkProbe::Parts parts = fakeParts();
    parts.tools.ping = wrapper.fileName();
    LiveNetworkProbe probe(parts);

    EXPECT_EQ(QCoro::waitFor(probe.ping(u"127.0.0.1"_s, 2s, {})), false);
    const std::optional<PingStats> stats =
        QCoro::waitFor(probe.pingStats(u"127.0.0.1"_s, 2, 3s, {}));
    ASSERT_TRUE(stats.has_value());
    // With a deadline set, ping does not stop after two unanswered requests but keeps sending
    // until time runs out, so more than 2 may have been sent.
    EXPECT_GE(stats->sent, 2);
    EXPECT_EQ(stats->received, 0);
    EXPECT_EQ(stats->lossPercent(), 100);
    EXPECT_EQ(stats->avgMs, std::nullopt);
}

TEST(LiveNetworkProbeTest, NamesResolveToDistinctSortedAddresses)
{
    LiveNetworkProbe probe(fakeParts());
    const QStringList addresses = QCoro::waitFor(probe.resolve(u"localhost"_s, {}));
    EXPECT_TRUE(addresses.contains(u"127.0.0.1"_s));
    // Comparing with a sorted copy without duplicates checks both properties without fixing how
    // localhost resolves; a machine may add ::1.
    QStringList sorted = addresses;
    sorted.sort();
    sorted.removeDuplicates();
    EXPECT_EQ(addresses, sorted);
    EXPECT_EQ(LiveNetworkProbe::lookUp(u"127.0.0.1"_s), QStringList{u"127.0.0.1"_s});
}

TEST(LiveNetworkProbeTest, ACancelledLookupAnswersAtOnce)
{
    // Starts at 0, so the lookup blocks until the release at the end. The lookup shares ownership,
    // since it may still be using the semaphore after this function has returned.
    auto release = std::make_shared<std::binary_semaphore>(0);
    LiveNetworkProbe::Parts parts = fakeParts();
    parts.lookup = [release](const QString&) {
        release->acquire();
        return QStringList{u"192.0.2.1"_s};
    };
    LiveNetworkProbe probe(parts);
    CancellationSource source;
    // waitFor runs an event loop, which lets the timer fire while the lookup is blocked. A lookup
    // on this thread would hold up that loop, and the test would hang.
    QTimer::singleShot(50ms, [source] { source.cancel(); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(QCoro::waitFor(probe.resolve(u"slow.example"_s, source.token())), QStringList());
    // The lookup cannot have answered yet, so the empty list comes from the cancellation; 2 s
    // leaves a slow machine ample room beyond the 50 ms timer.
    EXPECT_LT(clock.elapsed(), 2000);
    // Without this the blocked lookup would keep waiting after the test.
    release->release();
}

} // namespace
} // namespace olvane
