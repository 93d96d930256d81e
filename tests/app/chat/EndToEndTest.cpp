// "my Wi-Fi is slow" from the composer to the support reply over the real diagnostics engine on
// fake devices, and the same answered on this computer when the platform cannot be reached.
#include "ChatSendingFixture.h"
#include "app/diagnostics/engine/InvestigationRunner.h"
#include "tests/support/FakeCapabilities.h"
#include "tests/support/FakeDeviceFacts.h"
#include "tests/support/FakeNetworkProbe.h"
#include "tests/support/FakeSystemProbe.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using json = nlohmann::json;

namespace olvane {
namespace {

using test::FakeReply;

using test::kWifiSlow;

/// A computer on Wi-Fi whose name lookups all fail, behind the production modules and rules.
class EndToEndTest : public test::ChatSendingFixture
{
protected:
    // Replaces the store from the base fixture with one over a real engine. The fakes fill the
    // capabilities, these build the module registry, and the registry goes to both the runner and
    // the engine, so the checks and rules are the production ones and only the device readings are
    // made up.
    EndToEndTest()
    {
        networkProbe = std::make_shared<test::FakeNetworkProbe>();
        networkProbe->answerHealthy({}, clock.wallNow());
        auto systemProbe = std::make_shared<test::FakeSystemProbe>();
        systemProbe->volume = VolumeStatus{500'000'000'000, 200'000'000'000};
        systemProbe->uptimeSeconds = 86'400;
        auto facts = std::make_shared<test::FakeDeviceFacts>();
        facts->displayList = QList<DisplayInfo>{};

        DiagnosticCapabilities capabilities;
        capabilities.audio = std::make_shared<test::FakeAudioCapabilities>();
        capabilities.bluetooth = std::make_shared<test::FakeBluetoothCapabilities>();
        capabilities.process = std::make_shared<test::FakeProcessCapabilities>();
        capabilities.network = std::make_shared<test::FakeNetworkCapabilities>();
        capabilities.networkProbe = networkProbe;
        capabilities.systemProbe = systemProbe;
        capabilities.log = std::make_shared<test::FakeLogCapabilities>();
        capabilities.print = std::make_shared<test::FakePrintCapabilities>();
        capabilities.facts = facts;

        const ModuleRegistry registry = ModuleRegistry::standard(capabilities);
        // A local copy lets the lambda hold the defaults by shared ownership instead of referring
        // to the fixture. The callback ignores the system information it is handed and passes on
        // only the network names.
        std::shared_ptr<Defaults> redactionDefaults = defaults;
        auto runner = std::make_shared<InvestigationRunner>(
            registry, std::make_shared<test::FakeSystemCapabilities>(), catalogue,
            [redactionDefaults](const std::optional<SystemInfo>&, const QStringList& ssids) {
                return RedactionContext::current(std::nullopt, ssids, *redactionDefaults);
            });
        realEngine = std::make_unique<DiagnosticsEngine>(runner, registry);
        // The store gets a bare pointer to the engine, so realEngine has to outlive it.
        store = std::make_unique<ChatStore>(
            realEngine.get(), assistant, catalogue,
            ChatStore::Setup{offline.get(), &clock, connectivity, defaults});
    }
    // Members of this class are destroyed before those of its base, which would take the engine
    // away while the inherited store still points to it. The store therefore goes first, and the
    // remaining events run while the engine still exists.
    ~EndToEndTest() override
    {
        store.reset();
        test::settleEvents();
    }

    std::shared_ptr<test::FakeNetworkProbe> networkProbe;
    std::unique_ptr<DiagnosticsEngine> realEngine;
};

TEST_F(EndToEndTest, MyWiFiIsSlowReachesTheSupportServiceWithWhatTheChecksFound)
{
    supportAnswers(u"Your name lookups fail. Try another network."_s);
    EXPECT_TRUE(finish(store->send(kWifiSlow, client())));

    ASSERT_EQ(invokes().size(), 1);
    const QString sent = QString::fromStdString(invokes()[0].json()["message"]);
    const QStringList attached = codes(block(sent));
    // Without this check the loop below would pass on an empty list. Every code sent must belong
    // to the network module, so findings of other modules would fail the test.
    ASSERT_FALSE(attached.isEmpty()) << sent.toStdString();
    for (const QString& code : attached) {
        EXPECT_EQ(catalogue->entry(code)->module, ModuleID::network) << code.toStdString();
    }
    EXPECT_GT(networkProbe->calls(test::FakeNetworkProbe::Operation::resolve), 0);
    ASSERT_EQ(store->messages().size(), 2);
    // The question keeps the exact text that went out, findings block included, next to what the
    // transcript shows.
    EXPECT_EQ(store->messages()[0].sentPayload, sent);
    EXPECT_EQ(store->messages()[1].text, u"Your name lookups fail. Try another network."_s);
    EXPECT_EQ(store->selectedSessionId(), u"s-new"_s);
}

TEST_F(EndToEndTest, MyWiFiIsSlowOfflineIsCheckedAndAnsweredOnThisComputer)
{
    // With no model and no reachable platform, the reply has to come from the diagnostics result
    // alone.
    assistant->available =
        AssistantAvailability::unavailable(AssistantAvailability::UnavailableReason::noModel);
    platform.clearRoutes();
    platform.setFallback(FakeReply::dropped());

    // Sending reports false because nothing reached the platform, yet the question and a local
    // answer with its problems are kept as one offline conversation.
    EXPECT_FALSE(finish(store->send(kWifiSlow, client())));
    ASSERT_EQ(offline->conversations.size(), 1);
    const OfflineConversation& kept = offline->conversations[0];
    ASSERT_EQ(kept.messages.size(), 2);
    ASSERT_TRUE(kept.messages[1].result);
    EXPECT_FALSE(kept.messages[1].result->problems().isEmpty());
    EXPECT_FALSE(kept.messages[1].text.isEmpty());
    ASSERT_EQ(store->messages().size(), 2);
    EXPECT_EQ(store->walkthroughMessageId(), store->messages()[1].id);
    store->leaveLocalMode();
}

} // namespace
} // namespace olvane
