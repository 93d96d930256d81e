// The walkthrough re-check: which modules run again, how the walk moves, and what an offline
// conversation keeps.
#include "ChatSendingFixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

using Flow = TroubleshootFlow;

// Runs the chat store's walkthrough against an engine whose findings, delay and failures the tests
// set, on a clock they move by hand. startWalkthrough puts a diagnostics result and a message ID
// into the store, and recheckWalkthrough then runs modules on the engine and passes the new result
// to the given action, which changes the flow. The tests read the outcome from walkthrough(), the
// recorded engine calls or the offline answer. A re-check is asynchronous, so a test has to run
// events before it reads what came of one.
const auto checkAgain = [](Flow& flow, const DiagnosticsResult& result) {
    flow.applyRecheck(result);
};
// Has the same signature as checkAgain, so a test can pass either one as the button the person
// pressed.
const auto stillBroken = [](Flow& flow, const DiagnosticsResult& result) {
    flow.markStillBroken(result);
};

class WalkthroughTest : public test::ChatSendingFixture
{
protected:
    // Takes the module from the catalogue entry. A code without an entry gets the network module,
    // so a finding can still be built for an unknown code.
    Finding found(const QString& code)
    {
        const std::optional<FindingCatalogue::Entry> entry = catalogue->entry(code);
        return catalogue->finding(FindingDraft(code), entry ? entry->module : ModuleID::network);
    }
    // Returns once the store says the re-check is over. If that wait times out, the assertion
    // leaves this helper but not the calling test, which goes on to its own checks.
    void recheckAndSettle(std::function<void(Flow&, const DiagnosticsResult&)> action)
    {
        store->recheckWalkthrough(std::move(action));
        ASSERT_TRUE(test::runEventsUntil([&] { return !store->isRechecking(); }));
        // Runs what is still queued after the flag has dropped, so callers read a state that has
        // come to rest.
        test::settleEvents();
    }
};

TEST_F(WalkthroughTest, TheStepsOwnListItsModuleOrTheWalksModulesRunAgain)
{
    // None of the findings below belongs to these two modules, so the recorded list shows whether
    // the step or the walk supplied it.
    const QList<ModuleID> walk = {ModuleID::process, ModuleID::storage};
    const struct
    {
        const char* name;
        QList<Finding> findings;
        // The first case expects bluetooth and audio from its entry. The last three have no list
        // or module to go by, so they expect process and storage.
        QList<ModuleID> expected;
    } cases[] = {
        {"the entry's re-check list",
         {found(u"BT_AUDIO_CONNECTED_NOT_OUTPUT"_s)},
         {ModuleID::bluetooth, ModuleID::audio}},
        {"the entry's module", {found(u"NET_DNS_FAIL"_s)}, {ModuleID::network}},
        {"an empty list", {found(u"APP_LOGS_SHARED"_s)}, walk},
        {"an unknown code", {found(u"SOMETHING_NEW"_s)}, walk},
        {"advice or an ending", {}, walk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one engine. Without clearing, the second case would find two calls
        // instead of one.
        engine.calls.clear();
        store->startWalkthrough(result(c.findings, walk), QUuid::createUuid());
        recheckAndSettle(checkAgain);
        ASSERT_EQ(engine.calls.size(), 1);
        EXPECT_EQ(engine.calls[0].modules, c.expected);
        EXPECT_TRUE(engine.calls[0].issue.isEmpty());
        EXPECT_FALSE(engine.calls[0].hadProgress);
    }
}

TEST_F(WalkthroughTest, CheckAgainRecordsTheOutcomeStillBrokenMovesOnAndAFailedRunMovesOnToo)
{
    const QUuid message = QUuid::createUuid();
    store->startWalkthrough(result({found(u"NET_DNS_FAIL"_s)}), message);
    const QString first = store->walkthrough()->nodeId();
    EXPECT_EQ(first, u"NET_DNS_FAIL"_s);

    // The fix worked: the walk stays on the step and knows the finding is gone.
    engine.findings[ModuleID::network] = {};
    // The network module now finds nothing, so the new result lacks NET_DNS_FAIL and the outcome
    // is cleared.
    recheckAndSettle(checkAgain);
    EXPECT_EQ(store->walkthrough()->nodeId(), first);
    EXPECT_EQ(store->walkthrough()->lastRecheck(), Flow::RecheckOutcome::cleared);

    // Still broken moves on.
    engine.findings[ModuleID::network] = {found(u"NET_DNS_FAIL"_s)};
    // Starts over from the first step with the same message, so that "first" is still the node to
    // compare with.
    store->startWalkthrough(result({found(u"NET_DNS_FAIL"_s)}), message);
    recheckAndSettle(stillBroken);
    EXPECT_NE(store->walkthrough()->nodeId(), first);

    // A run that fails after "Check again" counts as still broken.
    store->startWalkthrough(result({found(u"NET_DNS_FAIL"_s)}), message);
    // The run itself fails here, so there is no new result to compare with the step's finding.
    engine.failing = {ModuleID::network};
    recheckAndSettle(checkAgain);
    EXPECT_NE(store->walkthrough()->nodeId(), first);
    // Moving on leaves no outcome behind, unlike the cleared run above, where the step keeps one.
    EXPECT_FALSE(store->walkthrough()->lastRecheck());
}

TEST_F(WalkthroughTest, OneReCheckAtATimeAndANewWalkDropsTheOldResult)
{
    // The run ends when the test's clock has moved 2 seconds, so it stays open while the test acts
    // on the store.
    engine.takes = 2s;
    store->startWalkthrough(result({found(u"NET_DNS_FAIL"_s)}), QUuid::createUuid());
    store->recheckWalkthrough(stillBroken);
    // Comes while the first run is open and is ignored: the engine still counts one call.
    store->recheckWalkthrough(stillBroken);
    test::settleEvents();
    EXPECT_EQ(engine.calls.size(), 1);
    EXPECT_TRUE(store->isRechecking());

    const QUuid other = QUuid::createUuid();
    // A walk for another message ends the re-checking state at once, without waiting for the 2
    // seconds to pass.
    store->startWalkthrough(result({found(u"NET_DNS_FAIL"_s)}), other);
    EXPECT_FALSE(store->isRechecking());
    // A copy, so any change the old run makes to the store's flow shows up in the comparison
    // below.
    const Flow fresh = *store->walkthrough();
    // Reaches the moment at which the old run would have delivered its result.
    clock.advance(2s);
    test::settleEvents();
    EXPECT_EQ(*store->walkthrough(), fresh);
    EXPECT_EQ(store->walkthroughMessageId(), other);
    // The old run must not leave a wait behind on the clock.
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(WalkthroughTest, AnOfflineConversationKeepsTheReCheckedResult)
{
    OfflineConversation conversation;
    conversation.id = QUuid::createUuid();
    conversation.title = u"Wi-Fi"_s;
    conversation.createdAt = clock.wallNow();
    conversation.updatedAt = conversation.createdAt;
    conversation.reason = u"offline"_s;
    OfflineConversation::Message answer;
    answer.id = QUuid::createUuid();
    answer.source = OfflineConversation::Message::Source::scripted;
    answer.text = u"Name lookups fail."_s;
    answer.at = clock.wallNow();
    answer.result = result({found(u"NET_DNS_FAIL"_s)});
    conversation.messages = {answer};
    offline->conversations = {conversation};
    offline->save();
    ChatStoreTesting::selectOffline(*store, conversation.id);
    // The walk carries the answer's own ID, which ties it to the stored message whose result the
    // re-check replaces.
    store->startWalkthrough(*answer.result, answer.id);

    engine.findings[ModuleID::network] = {};
    // Sets the new run's time apart from the answer's. The clock then stands still, so finishedAt
    // can be compared with wallNow() at the end.
    clock.advance(1min);
    recheckAndSettle(checkAgain);
    // The file is written asynchronously, and reading the folder earlier could find the old
    // result.
    finish(offline->whenWritten());

    // A second store on the same folder shows what reached the disk, not what the first one holds
    // in memory.
    OfflineChatStore reread(folder.path(), &clock);
    ASSERT_EQ(reread.conversations.size(), 1);
    const std::optional<DiagnosticsResult>& kept = reread.conversations[0].messages[0].result;
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->findings.isEmpty());
    EXPECT_EQ(kept->finishedAt, clock.wallNow());
}

TEST_F(WalkthroughTest, AResultArrivingAfterThePersonChoseAnOutcomeIsDropped)
{
    struct Case
    {
        const char* name;
        std::function<void(Flow&)> outcome;
        QString node;
    };
    const Case cases[] = {
        {"that fixed it", [](Flow& flow) { flow.markFixed(); }, u"resolved"_s},
        {"contact IT", [](Flow& flow) { flow.escalate(); }, u"contact_it"_s},
    };
    OfflineConversation conversation;
    conversation.id = QUuid::createUuid();
    conversation.title = u"Wi-Fi"_s;
    conversation.createdAt = clock.wallNow();
    conversation.updatedAt = conversation.createdAt;
    conversation.reason = u"offline"_s;
    OfflineConversation::Message answer;
    answer.id = QUuid::createUuid();
    answer.source = OfflineConversation::Message::Source::scripted;
    answer.text = u"Name lookups fail."_s;
    answer.at = clock.wallNow();
    answer.result = result({found(u"NET_DNS_FAIL"_s)});
    conversation.messages = {answer};
    offline->conversations = {conversation};
    ChatStoreTesting::selectOffline(*store, conversation.id);
    engine.takes = 2s;
    // The run finds nothing, so a result that slipped through would be visible as a cleared
    // outcome and an emptied findings list.
    engine.findings[ModuleID::network] = {};

    const std::function<void(Flow&, const DiagnosticsResult&)> buttons[] = {checkAgain,
                                                                            stillBroken};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two outcomes with two buttons make four runs, since the drop must not depend on which
        // button started the re-check.
        for (const auto& button : buttons) {
            store->startWalkthrough(*answer.result, answer.id);
            store->recheckWalkthrough(button);
            test::settleEvents();
            ASSERT_TRUE(store->isRechecking());
            // The outcome is chosen while the run is still open, which is what makes its result
            // out of date.
            store->changeWalkthrough(c.outcome);
            const Flow chosen = *store->walkthrough();
            EXPECT_EQ(chosen.nodeId(), c.node);

            clock.advance(2s);
            // The run still comes to its end and clears the flag, although its result is not used.
            ASSERT_TRUE(test::runEventsUntil([&] { return !store->isRechecking(); }));
            test::settleEvents();
            EXPECT_EQ(*store->walkthrough(), chosen);
            EXPECT_FALSE(store->walkthrough()->lastRecheck());
            // Nor is the dropped result kept with the offline answer.
            EXPECT_EQ(offline->conversations[0].messages[0].result, answer.result);
        }
    }

    // Without an outcome chosen meanwhile the same result lands.
    store->startWalkthrough(*answer.result, answer.id);
    // The counter-check: the same setup without a chosen outcome does change the flow and the
    // answer, so the drops above are not due to a run that never delivers.
    store->recheckWalkthrough(checkAgain);
    clock.advance(2s);
    ASSERT_TRUE(test::runEventsUntil([&] { return !store->isRechecking(); }));
    EXPECT_EQ(store->walkthrough()->lastRecheck(), Flow::RecheckOutcome::cleared);
    EXPECT_TRUE(offline->conversations[0].messages[0].result->findings.isEmpty());
}

} // namespace
} // namespace olvane
