// Tests of the network status text written from the network probe's answers.
#include "app/assistant/NetworkStatusReader.h"

#include "tests/support/FakeClock.h"
#include "tests/support/FakeClockDrive.h"
#include "tests/support/FakeNetworkProbe.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Operation = test::FakeNetworkProbe::Operation;
using Type = NetworkInterface::InterfaceType;

// Builds network facts by hand or through a fake probe and compares the resulting status text with
// an exact expected string. The first test calls the pure formatter, text(), with fixed structs,
// so each missing or repeated value maps to one known line. The second goes through summary(),
// which gathers the same facts from the probe on a fake clock, so elapsed time shows whether the
// queries overlap.
TEST(NetworkStatusReaderTest, WritesOneLinePerFact)
{
    struct Case
    {
        const char* name;
        IPConfiguration configuration;
        std::optional<WiFiStatus> wifi;
        QStringList tunnels;
        QString text;
    };
    // The network name and the -90 reading are supplied although the expected text leaves both
    // out; only the -61 signal is written.
    const WiFiStatus joined{u"wlan0"_s, true, true, u"Pat's Home"_s, -61, -90};
    const Case cases[] = {
        {"tunnel carries the default route",
         {u"wlan0"_s,
          Type::wifi,
          {u"192.168.1.20"_s, u"10.0.0.5"_s},
          u"10.8.0.1"_s,
          u"192.168.1.1"_s,
          {u"1.1.1.1"_s, u"2.2.2.2"_s, u"3.3.3.3"_s, u"4.4.4.4"_s, u"5.5.5.5"_s}},
         joined,
         {u"tun0"_s, u"wg0"_s},
         u"Main connection: wlan0 (wifi)\n"
         u"Local IPv4 addresses: 192.168.1.20, 10.0.0.5\n"
         u"Router: 192.168.1.1\n"
         u"Default route (VPN): 10.8.0.1\n"
         u"DNS servers: 1.1.1.1, 2.2.2.2, 3.3.3.3, 4.4.4.4\n"
         u"VPN: on (tun0, wg0)\n"
         u"Wi-Fi: joined, signal -61 dBm"_s},
        {"nothing known",
         {},
         std::nullopt,
         {},
         u"Main connection: none\nLocal IPv4 addresses: none\nRouter: none\nDNS servers: none\n"
         u"VPN: off"_s},
        {"router without a local one, type unknown",
         {u"eth0"_s, std::nullopt, {}, u"10.0.0.1"_s, std::nullopt, {}},
         WiFiStatus{u"wlan0"_s, true, false, std::nullopt, std::nullopt, std::nullopt},
         {},
         u"Main connection: eth0 (unknown type)\nLocal IPv4 addresses: none\nRouter: 10.0.0.1\n"
         u"DNS servers: none\nVPN: off\nWi-Fi: on, not joined"_s},
        {"same router twice, Wi-Fi off",
         {u"eth0"_s, Type::ethernet, {}, u"10.0.0.1"_s, u"10.0.0.1"_s, {}},
         WiFiStatus{u"wlan0"_s, false, false, std::nullopt, std::nullopt, std::nullopt},
         {},
         u"Main connection: eth0 (ethernet)\nLocal IPv4 addresses: none\nRouter: 10.0.0.1\n"
         u"DNS servers: none\nVPN: off\nWi-Fi: off"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = NetworkStatusReader::text(c.configuration, c.wifi, c.tunnels);
        EXPECT_EQ(text, c.text);
        // Checked in each case, so the network name stays out of the text whatever the Wi-Fi
        // state.
        EXPECT_FALSE(text.contains(u"Pat's Home"_s));
    }

    IPConfiguration crowded;
    // Two hundred addresses of 8 to 10 characters plus separators come to over 2000 characters,
    // well past the limit of 1000.
    for (int i = 0; i < 200; ++i) {
        crowded.ipv4Addresses.append(u"10.0.%1.%2"_s.arg(i / 250).arg(i % 250));
    }
    const auto cut = NetworkStatusReader::text(crowded, std::nullopt, {});
    EXPECT_EQ(cut.size(), 1000);
    EXPECT_TRUE(cut.startsWith(u"Main connection: none\nLocal IPv4 addresses: 10.0.0.0, "_s));
}

TEST(NetworkStatusReaderTest, AsksTheProbeForAllThreeAtOnce)
{
    test::FakeClock clock;
    auto probe = std::make_shared<test::FakeNetworkProbe>(&clock);
    probe->answerHealthy({}, clock.wallNow());
    probe->activeVPNInterfacesAnswer = {u"utun3"_s};
    for (const auto operation :
         {Operation::ipConfiguration, Operation::wifiStatus, Operation::activeVPNInterfaces}) {
        probe->setLatency(operation, std::chrono::seconds(2));
    }
    const auto started = clock.monotonicNow();
    const auto text = test::drive(clock, NetworkStatusReader::summary(probe, {}));
    // Three answers of 2 seconds each would take 6 if awaited one after another; 2 proves that
    // they overlap.
    EXPECT_EQ(clock.monotonicNow() - started, std::chrono::seconds(2));
    EXPECT_EQ(text, u"Main connection: en0 (wifi)\nLocal IPv4 addresses: 192.168.1.20\n"
                    u"Router: 192.168.1.1\nDNS servers: 192.168.1.1, 9.9.9.9\nVPN: on (utun3)\n"
                    u"Wi-Fi: joined, signal -55 dBm"_s);
    EXPECT_EQ(probe->totalCalls(), 3);
}

} // namespace
} // namespace olvane
