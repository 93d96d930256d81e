// The network probe's records and the network interface record: computed members, raw names,
// equality and the interface's JSON form.
#include "app/observation/NetworkInterface.h"
#include "app/probes/NetworkProbe.h"

#include <QHash>

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Checks small value types of the network code: a computed loss percentage, a combined proxy flag,
// the exact names of enum values, equality, and the JSON form of an interface. Each test builds
// its own values and shares no state with the others. Names and JSON are tested in both
// directions, so what is written must be readable again, and near misses must be refused.
TEST(PingStats, LossPercentRoundsHalvesAwayFromZero)
{
    struct Case
    {
        std::int64_t sent;
        std::int64_t received;
        std::int64_t loss;
    };
    // 8 sent and 7 received lose 12.5 percent, which must give 13, and 200 with 199 lose 0.5,
    // which must give 1. A sent count of zero or less gives 0, so there is no division by it.
    const Case cases[] = {
        {0, 0, 0},  {-3, 0, 0}, {4, 4, 0},  {4, 1, 75},  {6, 5, 17},    {5, 4, 20},
        {3, 2, 33}, {3, 1, 67}, {8, 7, 13}, {5, 0, 100}, {200, 199, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sent) + " sent, " + std::to_string(c.received) + " received");
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((PingStats{c.sent, c.received, std::nullopt, std::nullopt}.lossPercent()),
                  c.loss);
    }
}

TEST(ProxyStatus, AnyEnabledSeesEachSwitch)
{
    EXPECT_FALSE(ProxyStatus{}.anyEnabled());
    // Pointers to members let one loop turn on a single switch at a time, so a switch that
    // anyEnabled leaves out fails under its own index.
    bool ProxyStatus::*switches[] = {&ProxyStatus::httpEnabled, &ProxyStatus::httpsEnabled,
                                     &ProxyStatus::socksEnabled, &ProxyStatus::autoConfigEnabled,
                                     &ProxyStatus::autoDiscoveryEnabled};
    for (std::size_t i = 0; i < std::size(switches); ++i) {
        SCOPED_TRACE(i);
        ProxyStatus status;
        status.*switches[i] = true;
        EXPECT_TRUE(status.anyEnabled());
    }
}

TEST(NetworkProbeRecords, RawNamesAreExact)
{
    EXPECT_EQ(captivePortalStateFromString(u"detected"_s), CaptivePortalState::detected);
    // Matching is by exact case: "Clear" is not "clear".
    EXPECT_EQ(captivePortalStateFromString(u"Clear"_s), std::nullopt);
    for (const auto state :
         {CaptivePortalState::clear, CaptivePortalState::detected, CaptivePortalState::unknown}) {
        EXPECT_EQ(captivePortalStateFromString(toString(state)), state);
        // The state must hash like its name under the same seed, so a change to either hash has to
        // keep the two in step.
        EXPECT_EQ(qHash(state, 7), qHash(toString(state), 7));
    }
    EXPECT_EQ(interfaceTypeFromString(u"wifi"_s), NetworkInterface::InterfaceType::wifi);
    EXPECT_EQ(interfaceTypeFromString(u"Wi-Fi"_s), std::nullopt);
    EXPECT_EQ(toString(NetworkInterface::InterfaceType::cellular), u"cellular"_s);
    EXPECT_EQ(toString(NetworkEvent::Kind::vpnDisconnected), u"vpnDisconnected"_s);
    EXPECT_EQ(networkEventKindFromString(u"dnsChanged"_s), NetworkEvent::Kind::dnsChanged);
}

TEST(NetworkProbeRecords, EqualityCoversEveryField)
{
    const QDateTime date(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);
    const HTTPProbeResult a{true, 200, date, 40, std::nullopt};
    HTTPProbeResult b = a;
    EXPECT_EQ(a, b);
    // Only this one field differs from the copy, so the inequality below can come from nothing
    // else.
    b.serverDate = date.addSecs(1);
    EXPECT_NE(a, b);
    EXPECT_EQ((PingStats{5, 5, std::nullopt, 3.0}), (PingStats{5, 5, std::nullopt, 3.0}));
    // The two differ only in the third member, absent against 3.0, so an absent value must not
    // compare equal to a present one.
    EXPECT_NE((PingStats{5, 5, std::nullopt, 3.0}), (PingStats{5, 5, 3.0, 3.0}));
}

TEST(NetworkInterface, JsonLeavesOutAbsentOptionalsAndReadsBack)
{
    const NetworkInterface bare{u"en0"_s, u"Wi-Fi"_s,   NetworkInterface::InterfaceType::wifi,
                                true,     std::nullopt, std::nullopt};
    const auto json = toJson(bare);
    // Parsed values are compared, so key order does not matter, but a member written as null would
    // still make the two differ.
    EXPECT_EQ(json, nlohmann::json::parse(
                        R"({"name":"en0","displayName":"Wi-Fi","type":"wifi","isActive":true})"));
    EXPECT_EQ(networkInterfaceFromJson(json).value(), bare);

    NetworkInterface full = bare;
    full.ipAddress = u"192.168.1.20"_s;
    full.ssid = u"Office"_s;
    EXPECT_EQ(networkInterfaceFromJson(toJson(full)).value(), full);

    NetworkInterface inactive = bare;
    inactive.isActive = false;
    EXPECT_NE(inactive, bare);
}

TEST(NetworkInterface, JsonReadingIsStrict)
{
    struct Case
    {
        const char* name;
        const char* json;
        bool ok;
    };
    // A null optional reads like an absent one, while a present value of the wrong type fails the
    // whole record instead of being dropped.
    const Case cases[] = {
        {"raw type", R"({"name":"en0","displayName":"W","type":"wifi","isActive":true})", true},
        {"null optionals",
         R"({"name":"en0","displayName":"W","type":"wifi","isActive":true,"ssid":null})", true},
        {"display name of a type",
         R"({"name":"en0","displayName":"W","type":"Wi-Fi","isActive":true})", false},
        {"missing isActive", R"({"name":"en0","displayName":"W","type":"wifi"})", false},
        {"address of the wrong type",
         R"({"name":"en0","displayName":"W","type":"vpn","isActive":true,"ipAddress":7})", false},
        {"not an object", R"(["en0"])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The parse call throws on malformed text, so each case has to be well-formed JSON; only
        // the step from JSON to the record is judged here.
        EXPECT_EQ(networkInterfaceFromJson(nlohmann::json::parse(c.json)).ok(), c.ok);
    }
}

} // namespace
} // namespace olvane
