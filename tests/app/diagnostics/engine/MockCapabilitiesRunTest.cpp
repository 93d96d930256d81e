// The demonstration doubles driven through the standard modules' checks and rules: the defaults
// describe a healthy Mac, the offline preset a Mac without a network.
#include "app/diagnostics/checks/CheckRunner.h"
#include "app/diagnostics/engine/DiagnosticModule.h"
#include "app/probes/MockCapabilities.h"
#include "app/probes/MockDeviceFacts.h"
#include "app/probes/MockNetworkProbe.h"
#include "app/probes/MockSystemProbe.h"
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Builds a full set of mock capabilities, runs the checks of the available standard modules
// against it and compares the resulting finding codes with an exact list. Data flows from
// capabilities to registry, from registry to checks and rules, and from check results to the
// drafts whose codes are collected. Both tests use the same builder and vary only the network
// probe, so a difference between their lists comes from that probe.
DiagnosticCapabilities mockCapabilities(std::shared_ptr<NetworkProbeCapabilities> networkProbe)
{
    DiagnosticCapabilities capabilities;
    capabilities.audio = std::make_shared<MockAudioCapabilities>();
    capabilities.bluetooth = std::make_shared<MockBluetoothCapabilities>();
    capabilities.process = std::make_shared<MockProcessCapabilities>();
    capabilities.network = std::make_shared<MockNetworkCapabilities>();
    capabilities.networkProbe = std::move(networkProbe);
    capabilities.systemProbe = std::make_shared<MockSystemProbe>();
    capabilities.log = std::make_shared<MockLogCapabilities>();
    capabilities.print = std::make_shared<MockPrintCapabilities>();
    capabilities.facts = std::make_shared<MockDeviceFacts>();
    return capabilities;
}

/// The finding codes the standard modules' rules draw from their checks' results.
QStringList findingCodes(test::FakeClock& clock, const DiagnosticCapabilities& capabilities)
{
    const auto registry = ModuleRegistry::standard(capabilities);
    QList<DiagnosticCheck> checks;
    QList<DiagnosticRule> rules;
    // Checks and rules are pooled across modules first, so one run yields one result set that the
    // rules are evaluated against together.
    for (const auto& module : registry.available()) {
        checks += module->checks();
        rules += module->rules();
    }
    // The runner and the driver must share one clock, or time moved by one would not reach the
    // other. The risk set admits read-only checks alone.
    const auto results = test::drive(
        clock, CheckRunner::run(checks, CheckRiskSet{CheckRisk::readOnly}, {}, {}, &clock));
    QStringList codes;
    for (const auto& draft : DiagnosticRule::evaluateAll(rules, results, {})) {
        codes.append(draft.code);
    }
    return codes;
}

TEST(MockCapabilitiesRunTest, defaultsDescribeAHealthyMac)
{
    // The system wall clock: the clock check compares the server's date with it.
    test::FakeClock clock;
    const QStringList codes =
        findingCodes(clock, mockCapabilities(std::make_shared<MockNetworkProbe>()));
    // List equality covers order and count, so an extra, missing, repeated or moved finding fails
    // the test.
    EXPECT_EQ(codes, (QStringList{u"NET_OK"_s, u"NET_SPEED_SUMMARY"_s, u"PRINT_OK"_s, u"AUDIO_OK"_s,
                                  u"DISPLAYS_CONNECTED"_s, u"NO_EXTERNAL_DISPLAY"_s,
                                  u"HARDWARE_SUMMARY"_s}));
}

TEST(MockCapabilitiesRunTest, offlinePresetIsAWifiThatJoinedNoNetwork)
{
    test::FakeClock clock;
    const QStringList codes = findingCodes(clock, mockCapabilities(MockNetworkProbe::offline()));
    // One code replaces the two NET codes of the default run; the other five stay the same and in
    // the same order.
    EXPECT_EQ(codes, (QStringList{u"NET_WIFI_NOT_ASSOCIATED"_s, u"PRINT_OK"_s, u"AUDIO_OK"_s,
                                  u"DISPLAYS_CONNECTED"_s, u"NO_EXTERNAL_DISPLAY"_s,
                                  u"HARDWARE_SUMMARY"_s}));
}

} // namespace
} // namespace olvane
