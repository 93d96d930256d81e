// Tests of the live network probe's settings probes: proxies, tunnels, the metered flag and the
// network-quality tool's output.
#include "app/probes/LiveNetworkProbe.h"
#include "os/ProxySettings.h"
#include "tests/support/FakeNetworkState.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>
#include <sys/socket.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

// Gives every probe part a fake with its default state, made anew on each call, so tests share
// nothing. A test then replaces only the parts it is about.
LiveNetworkProbe::Parts settingsParts()
{
    LiveNetworkProbe::Parts parts;
    parts.network = std::make_shared<test::FakeNetworkState>();
    parts.wifi = std::make_shared<test::FakeWiFiState>();
    parts.cost = std::make_shared<test::FakeNetworkCost>();
    parts.tools.gsettings = u"/nonexistent/gsettings"_s;
    return parts;
}

/// A stand-in tool: records its arguments, prints `output`, exits with `status`.
QString standInTool(const test::TempDir& dir, const QString& name, const QByteArray& output,
                    int status)
{
    // The output goes into a file beside the script instead of into the script's text, so quotes
    // and backslashes in it need no shell escaping.
    QFile out(dir.file(name + u".out"_s));
    out.open(QIODevice::WriteOnly);
    out.write(output);
    out.close();
    const QString path = dir.file(name);
    QFile script(path);
    script.open(QIODevice::WriteOnly);
    // The script finds its files through $0: run as /tmp/x/nq it prints /tmp/x/nq.out and writes
    // /tmp/x/nq.args. The tool must therefore be started by its full path. printf repeats its
    // format for each argument, which puts one argument on each line, and the redirection keeps
    // only the latest run.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\ncat \"$0.out\"\nexit " +
                 QByteArray::number(status) + "\n");
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The script has to be closed before a test runs it, because Linux refuses to execute a file
    // that is still open for writing.
    script.close();
    return path;
}

QStringList recordedArguments(const QString& tool)
{
    QFile file(tool + u".args"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

TEST(NetworkSettingsTest, ProxyVariablesSwitchProxiesOn)
{
    struct Case
    {
        const char* name;
        QList<std::pair<QString, QString>> variables;
        // The five switches stand in the order HTTP, HTTPS, SOCKS, automatic with a file,
        // automatic discovery. An empty initialiser means all off.
        ProxySwitches expected;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"http only",
         {{u"http_proxy"_s, u"http://proxy:3128"_s}},
         {true, false, false, false, false}},
        {"upper-case https",
         {{u"HTTPS_PROXY"_s, u"http://proxy:3128"_s}},
         {false, true, false, false, false}},
        {"blank values count as unset",
         {{u"http_proxy"_s, u"  "_s}, {u"HTTPS_PROXY"_s, QString()}},
         {}},
        {"socks through all_proxy",
         {{u"all_proxy"_s, u"socks5://127.0.0.1:1080"_s}},
         {false, false, true, false, false}},
        {"a socks scheme in http_proxy is SOCKS",
         {{u"http_proxy"_s, u"socks5h://gw:1080"_s}},
         {false, false, true, false, false}},
        {"lower case wins over upper case",
         {{u"http_proxy"_s, u"http://a:1"_s}, {u"HTTP_PROXY"_s, u"socks5://b:2"_s}},
         {true, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment;
        for (const auto& [key, value] : c.variables) {
            // On Unix the keys are case-sensitive, so http_proxy and HTTP_PROXY stay two separate
            // entries and the order of insertion does not matter.
            environment.insert(key, value);
        }
        EXPECT_EQ(proxySwitchesFromEnvironment(environment), c.expected);
    }
}

TEST(NetworkSettingsTest, DesktopProxySettingsSwitchProxiesOn)
{
    // A listing as gsettings prints it, with strings in single quotes and numbers bare. The HTTPS
    // host is the empty string '', so HTTPS must stay off although the mode is manual, while HTTP
    // and SOCKS have hosts and go on.
    const QString manual = u"org.gnome.system.proxy autoconfig-url ''\n"
                           "org.gnome.system.proxy mode 'manual'\n"
                           "org.gnome.system.proxy.http host 'proxy.example'\n"
                           "org.gnome.system.proxy.http port 3128\n"
                           "org.gnome.system.proxy.https host ''\n"
                           "org.gnome.system.proxy.socks host 'socks.example'\n"_s;
    struct Case
    {
        const char* name;
        QString listing;
        ProxySwitches expected;
    };
    // The mode decides first: the "none" case keeps both hosts and still expects everything off.
    // In automatic mode a non-empty autoconfig-url chooses the fourth switch and a missing one the
    // fifth. The quoted host reaches the parser as 'it\'s', where the escaped quote must not end
    // the value.
    const Case cases[] = {
        {"manual", manual, {true, false, true, false, false}},
        {"none", QString(manual).replace(u"'manual'"_s, u"'none'"_s), {}},
        {"automatic with a file",
         u"org.gnome.system.proxy autoconfig-url 'http://wpad/proxy.pac'\n"
         "org.gnome.system.proxy mode 'auto'\n"_s,
         {false, false, false, true, false}},
        {"automatic discovery",
         u"org.gnome.system.proxy mode 'auto'\n"_s,
         {false, false, false, false, true}},
        {"a host with a quote",
         u"org.gnome.system.proxy mode 'manual'\norg.gnome.system.proxy.https host 'it\\'s'\n"_s,
         {false, true, false, false, false}},
        {"unrelated output", u"No such schema \"org.gnome.system.proxy\"\n"_s, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(proxySwitchesFromGSettings(c.listing), c.expected);
    }
}

TEST(NetworkSettingsTest, ProxyStatusJoinsTheEnvironmentAndTheDesktop)
{
    const test::TempDir dir;
    LiveNetworkProbe::Parts parts = settingsParts();
    parts.environment.insert(u"https_proxy"_s, u"http://proxy:3128"_s);
    // The environment supplies HTTPS and this listing supplies automatic discovery. Neither source
    // knows of the other's switch, so the expected pair can only come from joining both.
    parts.tools.gsettings =
        standInTool(dir, u"gsettings"_s, "org.gnome.system.proxy mode 'auto'\n", 0);
    LiveNetworkProbe probe(parts);
    // waitFor runs an event loop until the coroutine finishes, which lets the tool's process end
    // and report while the test stands still here.
    const ProxyStatus status = QCoro::waitFor(probe.proxyStatus({}));
    EXPECT_EQ(status, (ProxyStatus{false, true, false, false, true}));
    // Listing recursively also covers the child schemas, such as the .http and .socks ones that
    // hold the hosts.
    EXPECT_EQ(recordedArguments(parts.tools.gsettings),
              (QStringList{u"list-recursively"_s, u"org.gnome.system.proxy"_s}));

    // Without the desktop's tool only the environment counts.
    LiveNetworkProbe plain(settingsParts());
    // A tool that cannot start counts as a desktop without proxies, not as an error, and these
    // parts set no proxy variables either.
    EXPECT_EQ(QCoro::waitFor(plain.proxyStatus({})), ProxyStatus{});
}

TEST(NetworkSettingsTest, ActiveTunnelsAndTheMeteredFlag)
{
    LiveNetworkProbe::Parts parts = settingsParts();
    auto network = std::make_shared<test::FakeNetworkState>();
    // Only tun0 is expected: wg0 has a tunnel's name but just a link-local IPv6 address, and eth0
    // has a usable address but no tunnel's name.
    network->addressList = {{u"wg0"_s, AF_INET6, u"fe80::1%wg0"_s},
                            {u"tun0"_s, AF_INET, u"10.8.0.6"_s},
                            {u"eth0"_s, AF_INET, u"192.168.1.9"_s}};
    parts.network = network;
    auto cost = std::make_shared<test::FakeNetworkCost>();
    parts.cost = cost;
    LiveNetworkProbe probe(parts);
    EXPECT_EQ(QCoro::waitFor(probe.activeVPNInterfaces({})), QStringList{u"tun0"_s});
    EXPECT_FALSE(QCoro::waitFor(probe.isMeteredConnection({})));
    // The probe holds the same fake through the shared pointer, so this change reaches it after
    // construction. The next call must ask again and not repeat its first answer.
    cost->metered = true;
    EXPECT_TRUE(QCoro::waitFor(probe.isMeteredConnection({})));
}

// Returns the part of a fixture after its marker line, so notes kept above the marker never reach
// the parser.
QString settingsSample(const QString& name)
{
    const QByteArray bytes = test::fixture(u"networkquality/"_s + name);
    const QByteArray marker = "# ----- sample text begins on the next line -----\n";
    const qsizetype at = bytes.indexOf(marker);
    // A missing marker gives -1 and the text would start at a meaningless place. This records the
    // failure but goes on, since the ASSERT forms cannot be used in a function that returns a
    // value.
    EXPECT_GE(at, 0);
    return QString::fromUtf8(bytes.mid(at + marker.size()));
}

TEST(NetworkSettingsTest, NetworkQualityOutputs)
{
    struct Case
    {
        const char* name;
        QString output;
        std::optional<ThroughputResult> expected;
    };
    // The expected figures are download, upload, base round trip and responsiveness. Both
    // throughputs must be JSON numbers, or the whole result is empty. The other two may be
    // missing: a responsiveness of "fast" only empties that field. Throughput is divided by a
    // million, so 2500000 becomes 2.5, and a round trip of 12.5 rounds to 13. The offline error
    // object still counts as a result, with zero throughput.
    const Case cases[] = {
        {"macOS 27 run", settingsSample(u"networkquality-c-json-macos27-wifi-arrays-cut.txt"_s),
         ThroughputResult{361.439456, 319.803552, 18, 216}},
        {"Monterey run", settingsSample(u"networkquality-c-json-monterey-era-full-arrays.txt"_s),
         ThroughputResult{5.814456, 1.117925, std::nullopt, 36}},
        {"offline error object", settingsSample(u"networkquality-c-json-offline-error-1009.txt"_s),
         ThroughputResult{0, 0, std::nullopt, 0}},
        {"sequential run without a combined responsiveness",
         settingsSample(u"networkquality-c-s-json-sequential-trimmed.txt"_s),
         ThroughputResult{150.006896, 40.517048, 85, std::nullopt}},
        {"the human summary is not JSON",
         settingsSample(u"networkquality-human-summary-parallel-and-sequential.txt"_s),
         std::nullopt},
        {"upload missing", u"{\"dl_throughput\": 1000000}"_s, std::nullopt},
        {"a figure as text", u"{\"dl_throughput\": \"1\", \"ul_throughput\": 2}"_s, std::nullopt},
        {"a figure as a Boolean", u"{\"dl_throughput\": true, \"ul_throughput\": 2}"_s,
         std::nullopt},
        {"half values round away from zero",
         u"{\"dl_throughput\": 2500000, \"ul_throughput\": 500000, \"base_rtt\": 12.5, "
         "\"responsiveness\": \"fast\"}"_s,
         ThroughputResult{2.5, 0.5, 13, std::nullopt}},
        {"an array at the top", u"[1, 2]"_s, std::nullopt},
        {"empty", QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ThroughputResult> result = LiveNetworkProbe::throughputFrom(c.output);
        // This has to stop the case on a mismatch, because the lines below dereference the
        // expected value whenever there is a result.
        ASSERT_EQ(result.has_value(), c.expected.has_value());
        if (result) {
            // The figures come from a division, so they are compared within a few units in the
            // last place and not bit for bit.
            EXPECT_DOUBLE_EQ(result->downloadMbps, c.expected->downloadMbps);
            EXPECT_DOUBLE_EQ(result->uploadMbps, c.expected->uploadMbps);
            EXPECT_EQ(result->baseRTTMs, c.expected->baseRTTMs);
            EXPECT_EQ(result->responsivenessRPM, c.expected->responsivenessRPM);
        }
    }
}

TEST(NetworkSettingsTest, ThroughputRunsTheToolAndJudgesItsExit)
{
    const test::TempDir dir;
    const QByteArray json = "{\"dl_throughput\": 85400000, \"ul_throughput\": 12000000}";
    struct Case
    {
        const char* name;
        int status;
        bool expected;
    };
    // Both cases print the same valid JSON, so the empty result for status 1 can only come from
    // the exit status.
    const Case cases[] = {{"exit 0", 0, true}, {"non-zero exit", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveNetworkProbe::Parts parts = settingsParts();
        parts.tools.networkQuality = standInTool(dir, u"nq"_s, json, c.status);
        LiveNetworkProbe probe(parts);
        const auto result = QCoro::waitFor(probe.throughput(10, {}));
        EXPECT_EQ(result.has_value(), c.expected);
        if (result) {
            // 85400000 in the tool's output divided by a million gives 85.4.
            EXPECT_DOUBLE_EQ(result->downloadMbps, 85.4);
        }
        // The 10 given to throughput must arrive as the value of -M. The arguments are checked for
        // the failing run as well.
        EXPECT_EQ(recordedArguments(parts.tools.networkQuality),
                  (QStringList{u"-c"_s, u"-M"_s, u"10"_s}));
    }
    // This machine has no such tool: the run cannot start.
    LiveNetworkProbe::Parts real = settingsParts();
    real.tools.networkQuality = ToolTable::thisMachine().networkQuality;
    LiveNetworkProbe here(real);
    // A tool that cannot start gives the same empty result as one that exits with an error.
    EXPECT_EQ(QCoro::waitFor(here.throughput(10, {})), std::nullopt);
}

} // namespace
} // namespace olvane
