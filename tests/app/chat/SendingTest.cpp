// The road of one message: the send, the pre-send gate with its limits, the findings budget and
// the parked result, attached findings, the support reply and the failures that answer on this
// computer.
#include "ChatSendingFixture.h"
#include "base/text/TextUnits.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <future>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace olvane {
namespace {

using test::FakeReply;
using Kind = ChatDiagnosticsStatus::Kind;

using test::kWifiSlow;

// The tests enter at two depths. Those about the gate call prepareOutgoing alone and move a fake
// clock by hand, so that limits can be checked to the millisecond; the others call send and read
// what reached the fake platform, what the transcript shows and what was kept on this computer.
class SendingTest : public test::ChatSendingFixture
{
protected:
    /// Starts preparing `text`; the caller moves the clock.
    test::Running<ChatStore::Outgoing> startPreparing(const QString& text)
    {
        auto running = test::start(store->prepareOutgoing(text));
        // Lets the task run up to its first wait. Its sleeps must be in place before the clock
        // moves, or the advance would pass them by.
        test::settleEvents();
        return running;
    }
    void advance(Duration by)
    {
        clock.advance(by);
        // Moving the clock only makes sleepers due; the tasks they wake go on when events are
        // handled.
        test::settleEvents();
    }
    // The source defaults to the model, as if the assistant had classified the message itself.
    GateDecision decision(MessageNeed need, QList<ModuleID> modules,
                          RoutingDecision::Source source = RoutingDecision::Source::model)
    {
        return GateDecision::make(need, RoutingDecision::make(modules, u"test"_s, source));
    }
};

// Follows one message all the way with no conversation chosen: trimmed, routed by keywords,
// checked, posted with its findings, answered and given a conversation with a title.
TEST_F(SendingTest, MyWiFiIsSlowIsCheckedAttachedAndAnsweredByTheSupportService)
{
    test::LogCapture log;
    assistant->title = u"Slow Wi-Fi"_s;
    // The tag in the reply must come back as a suggested module and be gone from the shown text.
    supportAnswers(u"Try restarting the router. [INVESTIGATE: capabilities=\"network\"]"_s);

    EXPECT_TRUE(finish(store->send(u"  my Wi-Fi is slow\n"_s, client())));

    // Routed to the network module and checked there; the findings travel with the message.
    ASSERT_EQ(engine.calls.size(), 1);
    EXPECT_EQ(engine.calls[0].modules, QList<ModuleID>{ModuleID::network});
    EXPECT_TRUE(assistant->investigatedWithChecks);
    ASSERT_EQ(invokes().size(), 1);
    const json body = invokes()[0].json();
    // No conversation is chosen yet, so none is named; the reply supplies the id that is selected
    // afterwards.
    EXPECT_FALSE(body.contains("session_id"));
    const QString sent = QString::fromStdString(body["message"].get<std::string>());
    // The typed text comes first, then a blank line, then the block of findings.
    EXPECT_TRUE(
        sent.startsWith(kWifiSlow + u"\n\n<olvane-diagnostics schema=\"olvane.findings/1\">"_s));
    EXPECT_EQ(codes(block(sent)), QStringList{u"NET_DNS_FAIL"_s});

    // The person reads what they typed; the reply comes without its tags.
    ASSERT_EQ(store->messages().size(), 2);
    const ChatMessage& mine = store->messages()[0];
    EXPECT_EQ(mine.text, kWifiSlow);
    // The row keeps both forms: text is what the person typed, sentPayload is what was posted,
    // block included.
    EXPECT_EQ(mine.sentPayload, sent);
    const ChatMessage& reply = store->messages()[1];
    EXPECT_EQ(reply.source, ChatMessage::Source::kestrel());
    EXPECT_EQ(reply.text, u"Try restarting the router."_s);
    EXPECT_EQ(reply.suggestedModules, QList<ModuleID>{ModuleID::network});
    EXPECT_TRUE(log.messages(u"chat"_s).contains(u"stripped tags from reply: INVESTIGATE"_s));
    EXPECT_TRUE(log.messages(u"chat"_s).contains(u"attaching findings: network via keywords"_s));

    EXPECT_EQ(store->selectedSessionId(), u"s-new"_s);
    EXPECT_FALSE(store->isSending());
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::idle());
    EXPECT_FALSE(store->canStop());

    // The new conversation is named by the assistant, then the list is read again.
    ASSERT_TRUE(test::runEventsUntil(
        [&] { return platform.requests(u"PATCH"_s, u"/support/chats/s-new"_s).size() == 1; }));
    EXPECT_EQ(platform.requests(u"PATCH"_s, u"/support/chats/s-new"_s)[0].json()["title"],
              "Slow Wi-Fi");
}

// With no conversation shown there is nothing to hold the message in, so it opens a conversation
// kept on this computer. OfflineInAShownConversationHoldsTheMessage covers the other branch.
TEST_F(SendingTest, MyWiFiIsSlowOfflineIsAnsweredOnThisComputer)
{
    // Without the model, the local answer has to be the scripted one.
    assistant->available =
        AssistantAvailability::unavailable(AssistantAvailability::UnavailableReason::noModel);
    platform.clearRoutes();
    platform.setFallback(FakeReply::dropped());

    // False means that the support service did not take the message, even though an answer is
    // shown.
    EXPECT_FALSE(finish(store->send(kWifiSlow, client())));

    // The platform was tried with the checks attached, then the text was answered here.
    ASSERT_FALSE(invokes().isEmpty());
    EXPECT_EQ(codes(block(QString::fromStdString(invokes()[0].json()["message"]))),
              QStringList{u"NET_DNS_FAIL"_s});
    EXPECT_EQ(store->localMode(), ChatLocalMode::offline);
    EXPECT_FALSE(store->selectedSessionId());
    ASSERT_EQ(offline->conversations.size(), 1);
    const OfflineConversation& kept = offline->conversations[0];
    EXPECT_EQ(kept.reason, u"offline"_s);
    // The platform's selection is empty and the offline one is set, so the shown conversation has
    // one owner.
    EXPECT_EQ(store->selectedOfflineId(), kept.id);
    ASSERT_EQ(kept.messages.size(), 2);
    EXPECT_EQ(kept.messages[0].text, kWifiSlow);
    EXPECT_EQ(kept.messages[1].source, OfflineConversation::Message::Source::scripted);
    ASSERT_TRUE(kept.messages[1].result);

    ASSERT_EQ(store->messages().size(), 2);
    EXPECT_EQ(store->messages()[1].source,
              ChatMessage::Source::local(AssistantTurn::Source::scripted));
    EXPECT_EQ(store->walkthroughMessageId(), store->messages()[1].id);
    EXPECT_FALSE(store->isSending());
    EXPECT_FALSE(store->sendError());
    store->leaveLocalMode();
}

// Each row sets what the model says and can do, then counts the two kinds of work: investigations
// by the assistant and runs of the checks engine. A problem may use both, while a question
// answered by the look-up needs no engine run.
TEST_F(SendingTest, TheGateDecidesWhatRunsAndWhatIsAttached)
{
    // What a successful look-up brings back. Rows with hasNotes offer it to the assistant; the
    // others make the look-up come back empty, which sends a question on to the checks.
    InvestigationNotes notes;
    notes.notes = u"macOS 15.1"_s;
    notes.calls = {{u"system_info"_s, u""_s, u"macOS 15.1 on this Mac"_s}};
    notes.duration = 2s;

    struct Case
    {
        const char* name;
        QString text;
        bool available;
        // Without a value the model gives no verdict, and the Wi-Fi text is still taken for a
        // network problem.
        std::optional<GateDecision> classification;
        bool hasNotes;
        // Counts calls to the assistant, whereas engineRuns counts calls to the checks. In the
        // last row notes are ready but the model is unavailable, so the counts are 0 and 1 and
        // DISK_LOW is attached instead of DEVICE_LOOKUP.
        int investigations;
        qsizetype engineRuns;
        // Codes expected in the block, in order. An empty list means no block at all, and the text
        // must then go exactly as typed.
        QStringList attached;
    };
    const QList<Case> cases = {
        {"nothing for this computer",
         u"thanks, that helped"_s,
         true,
         decision(MessageNeed::none, {}),
         false,
         0,
         0,
         {}},
        {"a problem with modules is investigated",
         kWifiSlow,
         true,
         std::nullopt,
         false,
         1,
         1,
         {u"NET_DNS_FAIL"_s}},
        {"a problem without the model runs the checks",
         kWifiSlow,
         false,
         std::nullopt,
         false,
         0,
         1,
         {u"NET_DNS_FAIL"_s}},
        {"a problem with no module goes as typed",
         u"something feels off"_s,
         true,
         decision(MessageNeed::problem, {}),
         false,
         0,
         0,
         {}},
        {"a question found by the look-up",
         u"which macOS version do I run?"_s,
         true,
         decision(MessageNeed::question, {ModuleID::system}),
         true,
         1,
         0,
         {u"DEVICE_LOOKUP"_s}},
        {"a question the look-up cannot answer runs the checks",
         u"how full is my disk?"_s,
         true,
         decision(MessageNeed::question, {ModuleID::storage}),
         false,
         1,
         1,
         {u"DISK_LOW"_s}},
        {"a question without the model runs the checks",
         u"how full is my disk?"_s,
         false,
         decision(MessageNeed::question, {ModuleID::storage}),
         true,
         0,
         1,
         {u"DISK_LOW"_s}},
    };
    engine.findings[ModuleID::storage] = {finding(u"DISK_LOW"_s)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one engine and one assistant, so their counters start again at zero.
        engine.calls.clear();
        assistant->investigateCalls = 0;
        assistant->available = c.available ? AssistantAvailability::available()
                                           : AssistantAvailability::unavailable(
                                                 AssistantAvailability::UnavailableReason::noModel);
        assistant->classification = c.classification;
        assistant->notes = c.hasNotes ? std::optional(notes) : std::nullopt;

        // Moves the fake clock until the task ends, so no row waits out a limit in real time.
        const ChatStore::Outgoing out = test::drive(clock, store->prepareOutgoing(c.text));
        EXPECT_FALSE(out.carriesPendingResult);
        EXPECT_EQ(assistant->investigateCalls, c.investigations);
        EXPECT_EQ(engine.calls.size(), c.engineRuns);
        EXPECT_EQ(codes(block(out.text)), c.attached);
        if (c.attached.isEmpty()) {
            EXPECT_EQ(out.text, c.text);
        }
        // Status, hint and stop button must be back at rest whichever branch the gate took.
        EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::idle());
        EXPECT_FALSE(store->lookupHint());
        EXPECT_FALSE(store->canStop());
    }
}

TEST_F(SendingTest, AGateFasterThanTheStatusDelayShowsNoCheckingRow)
{
    assistant->classification = decision(MessageNeed::none, {});
    assistant->classifyTakes = 300ms;
    // Filled from the signal, because a row shown briefly and hidden again would leave no trace in
    // the final status.
    QList<Kind> shown;
    QObject::connect(store.get(), &ChatStore::statusChanged,
                     [&] { shown.append(store->diagnosticsStatus().kind); });

    auto running = startPreparing(kWifiSlow);
    // Exactly the time the model takes, and short of the status delay, which lies between 399 and
    // 401 ms by the next test.
    advance(300ms);
    ASSERT_TRUE(running.done());
    EXPECT_EQ(running.result->value().text, kWifiSlow);
    EXPECT_FALSE(shown.contains(Kind::running));
    // The status sleeper was cancelled with the gate.
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

// The clock reads 399 ms, then 401 ms, then 2401 ms. The row appears between the first two, and
// the last is past the model's 2 s but short of the 3 s limit, so the model's verdict counts.
TEST_F(SendingTest, ASlowerGateShowsTheCheckingRowAfterTheDelayAndItsAnswerStands)
{
    assistant->classification = decision(MessageNeed::none, {});
    assistant->classifyTakes = 2s;

    auto running = startPreparing(kWifiSlow);
    advance(399ms);
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::idle());
    // Stopping is possible from the start, before any row is shown.
    EXPECT_TRUE(store->canStop());
    advance(2ms);
    // The list of modules is empty because the gate is still deciding what to check.
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::running({}));
    advance(2s);
    ASSERT_TRUE(running.done());
    // The model said none: nothing ran, even though the keywords call it a problem.
    EXPECT_EQ(running.result->value().text, kWifiSlow);
    EXPECT_TRUE(engine.calls.isEmpty());
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::idle());
    EXPECT_FALSE(assistant->classifyCancelled);
}

// The model would say none after 10 s. A finding in the result therefore proves that the keywords
// decided once the limit had passed.
TEST_F(SendingTest, AGateOverItsLimitFallsBackToKeywordsAndCancelsTheModel)
{
    test::LogCapture log;
    assistant->classification = decision(MessageNeed::none, {});
    assistant->classifyTakes = 10s;
    assistant->available = AssistantAvailability::available();

    auto running = startPreparing(kWifiSlow);
    // One millisecond short of the limit the gate must still wait; the next step reaches 3000 ms
    // exactly.
    advance(2999ms);
    EXPECT_FALSE(running.done());
    advance(1ms);
    // The keyword verdict (a problem with the network) leads to the investigation.
    EXPECT_TRUE(assistant->classifyCancelled);
    EXPECT_TRUE(log.messages(u"chat"_s).contains(
        u"pre-send: problem [network] via keywords (model timed out)"_s));
    // The investigation goes on after the limit and needs no more clock time, just events.
    ASSERT_TRUE(test::runEventsUntil([&] { return running.done(); }));
    EXPECT_EQ(codes(block(running.result->value().text)), QStringList{u"NET_DNS_FAIL"_s});
    EXPECT_EQ(assistant->investigateCalls, 1);
}

// Unlike the time limit, a stop does not fall back to keywords: no check runs and the text goes as
// typed.
TEST_F(SendingTest, StoppingTheGateSendsTheTypedTextAndCancelsTheModel)
{
    assistant->classifyTakes = 10s;
    auto running = startPreparing(kWifiSlow);
    // Late enough for the checking row to show and early enough for the 3 s limit not to have
    // ended the gate.
    advance(1s);
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::running({}));
    store->stop();
    test::settleEvents();
    ASSERT_TRUE(running.done());
    EXPECT_EQ(running.result->value().text, kWifiSlow);
    EXPECT_TRUE(assistant->classifyCancelled);
    EXPECT_TRUE(engine.calls.isEmpty());
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::idle());
    EXPECT_FALSE(store->canStop());
    // Neither the status delay nor the time limit may stay behind to fire into a later message.
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

// The figures fit a budget of 3878 less the length of the text, capped at 1500 and dropped below
// 250: 3628 leaves 250, 3629 would leave 249 and so gets nothing, 2378 leaves 1500, and 10 would
// leave 3868 but gets 1500.
TEST_F(SendingTest, TheBudgetCountsScalarsAndDecidesWhetherAParkedResultGoes)
{
    // More findings than any budget holds, so the budget shows in the document's length.
    QList<Finding> many;
    for (const QString& code : catalogue->order) {
        many.append(finding(code));
    }
    const DiagnosticsResult parked = result(many);
    struct Case
    {
        const char* name;
        qsizetype scalars;
        // Uses a character beyond the basic plane, which takes two UTF-16 units. 3628 of them are
        // 7256 units, so counting units would leave no room for a block.
        bool astral;
        // No value means that the block does not fit and the parked result stays behind.
        std::optional<qsizetype> budget;
    };
    const QList<Case> cases = {
        {"room 300 leaves 250", 3628, false, 250},
        {"one scalar more leaves nothing", 3629, false, std::nullopt},
        {"counted in scalars, not UTF-16 units", 3628, true, 250},
        {"room 1600 gives the most", 2378, false, 1500},
        {"more room gives no more", 10, false, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parked anew for each case, since a case that attaches the result uses it up.
        ChatStoreTesting::setPendingHandoff(*store, parked);
        assistant->classifyCalls = 0;
        const QString text =
            c.astral ? QString(u"\U0001F600"_s).repeated(c.scalars) : QString(c.scalars, u'a');
        const ChatStore::Outgoing out = test::drive(clock, store->prepareOutgoing(text));
        // A parked result settles what to attach, so the model is not asked about the text.
        EXPECT_EQ(assistant->classifyCalls, 0);
        if (c.budget) {
            const std::optional<QString> payload = block(out.text);
            ASSERT_TRUE(payload);
            EXPECT_LE(unicodeScalarCount(*payload), *c.budget);
            // There are more findings than fit, so the block must come close to its budget: above
            // 1250 scalars for a budget of 1500. A smaller budget would pass the upper bound
            // alone.
            EXPECT_GT(unicodeScalarCount(*payload), *c.budget - 250);
            EXPECT_LE(unicodeScalarCount(out.text), ChatStore::kMessageTotal);
            EXPECT_TRUE(out.carriesPendingResult);
            // The store notes which result travels, so that the end of the send can settle whether
            // it is still pending.
            EXPECT_EQ(ChatStoreTesting::usedHandoffValue(*store), parked);
        } else {
            EXPECT_EQ(out.text, text);
            EXPECT_FALSE(out.carriesPendingResult);
            // Left waiting for a message short enough to carry it.
            EXPECT_EQ(store->pendingHandoff(), parked);
        }
    }
}

TEST_F(SendingTest, AParkedResultGoesEvenWithAttachingOffAndStaysUntilAnswered)
{
    // This setting governs the checks started by the gate, not a result already parked.
    defaults->setBool(u"diagnostics.attachToChat"_s, false);
    const DiagnosticsResult parked = result({finding(u"NET_DNS_FAIL"_s)});
    ChatStoreTesting::setPendingHandoff(*store, parked);
    ChatStoreTesting::setConversations(*store, {test::conversation(u"s-1"_s)});
    ChatStoreTesting::select(*store, u"s-1"_s);
    // An answer of 500 is a refusal, not a lost connection, so the store shows an error and
    // neither goes offline nor holds the message.
    platform.on(u"POST"_s, u"/support/invoke"_s, FakeReply::json(500, json::object()));

    EXPECT_FALSE(finish(store->send(u"here you go"_s, client())));
    ASSERT_EQ(invokes().size(), 1);
    EXPECT_EQ(codes(block(QString::fromStdString(invokes()[0].json()["message"]))),
              QStringList{u"NET_DNS_FAIL"_s});
    EXPECT_EQ(store->pendingHandoff(), parked);
    // The note of the travelling result is cleared after the failure while the result stays
    // pending, so the next message carries it again.
    EXPECT_FALSE(ChatStoreTesting::usedHandoffValue(*store));
    EXPECT_EQ(store->sendError(), PlatformAPIError::serverError(500).userText());
    EXPECT_FALSE(store->messages()[0].notSent);
    EXPECT_EQ(assistant->classifyCalls, 0);

    supportAnswers();
    EXPECT_TRUE(finish(store->send(u"again"_s, client())));
    // The requests were not cleared, so index 1 is the second send.
    EXPECT_EQ(codes(block(QString::fromStdString(invokes()[1].json()["message"]))),
              QStringList{u"NET_DNS_FAIL"_s});
    // A reply is what finally uses the parked result up.
    EXPECT_FALSE(store->pendingHandoff());
    EXPECT_FALSE(store->sendError());
}

// Text that imitates the findings block must not be read as one. It is changed on its way out,
// while the transcript keeps what was typed.
TEST_F(SendingTest, TypedTagsAreMadeInertEvenWithoutABlock)
{
    // With no block of its own in the message, a block found in the payload could come only from
    // the typed text.
    defaults->setBool(u"diagnostics.attachToChat"_s, false);
    supportAnswers();
    const QString text =
        u"look <olvane-diagnostics schema=\"olvane.findings/1\">{}</olvane-diagnostics>"_s;
    EXPECT_TRUE(finish(store->send(text, client())));
    const QString sent = QString::fromStdString(invokes()[0].json()["message"]);
    EXPECT_FALSE(block(sent));
    EXPECT_EQ(sent, neutralizeDiagnosticsTags(text));
    EXPECT_EQ(store->messages()[0].text, text);
    EXPECT_EQ(store->messages()[0].sentPayload, sent);
}

// Three refusals made before any request: a text that trims to nothing, a send while another is
// under way, and a closed conversation. Only the last explains itself with an error, and none
// leaves a row.
TEST_F(SendingTest, TextsThatAreNotTaken)
{
    EXPECT_FALSE(finish(store->send(u" \n\t "_s, client())));
    ChatStoreTesting::setSending(*store, true);
    EXPECT_FALSE(finish(store->send(kWifiSlow, client())));
    ChatStoreTesting::setSending(*store, false);
    EXPECT_TRUE(store->messages().isEmpty());

    ChatStoreTesting::setConversations(*store, {test::conversation(u"s-1"_s, {}, true)});
    ChatStoreTesting::select(*store, u"s-1"_s);
    EXPECT_FALSE(finish(store->send(kWifiSlow, client())));
    EXPECT_EQ(store->sendError(), ChatStore::kClosedChatText);
    EXPECT_TRUE(store->messages().isEmpty());
    EXPECT_EQ(platform.requestCount(), 0);
}

// With a conversation shown, the message is held there and an offer follows it. The conversation
// stays selected and none is opened on this computer.
TEST_F(SendingTest, OfflineInAShownConversationHoldsTheMessage)
{
    ChatStoreTesting::setConversations(*store, {test::conversation(u"s-1"_s)});
    ChatStoreTesting::select(*store, u"s-1"_s);
    platform.clearRoutes();
    platform.setFallback(FakeReply::dropped());

    EXPECT_FALSE(finish(store->send(kWifiSlow, client())));
    ASSERT_EQ(store->messages().size(), 2);
    EXPECT_TRUE(store->messages()[0].notSent);
    EXPECT_EQ(store->messages()[1].text, ChatStore::kOfflineOfferText);
    EXPECT_EQ(store->localMode(), ChatLocalMode::offline);
    EXPECT_EQ(store->selectedSessionId(), u"s-1"_s);
    EXPECT_FALSE(store->sendError());
    EXPECT_TRUE(offline->conversations.isEmpty());
    store->leaveLocalMode();
}

// A 503 is treated unlike a 500: the message leaves the shown conversation for a new one on this
// computer and is answered there.
TEST_F(SendingTest, AnUnavailableAssistantMovesTheMessageToThisComputer)
{
    ChatStoreTesting::setConversations(*store, {test::conversation(u"s-1"_s)});
    ChatStoreTesting::select(*store, u"s-1"_s);
    platform.on(u"POST"_s, u"/support/invoke"_s, FakeReply::json(503, json::object()));
    // The local answer comes from the model here, and its text must appear unchanged as the second
    // row.
    assistant->turn = AssistantTurn{u"Let's look at your Wi-Fi."_s, AssistantTurn::Source::model,
                                    std::nullopt, std::nullopt};

    EXPECT_FALSE(finish(store->send(kWifiSlow, client())));
    EXPECT_EQ(store->localMode(), ChatLocalMode::agentUnavailable);
    EXPECT_FALSE(store->selectedSessionId());
    ASSERT_EQ(offline->conversations.size(), 1);
    EXPECT_EQ(offline->conversations[0].reason, u"agent unavailable"_s);
    ASSERT_EQ(store->messages().size(), 2);
    EXPECT_EQ(store->messages()[0].text, kWifiSlow);
    EXPECT_EQ(store->messages()[1].text, u"Let's look at your Wi-Fi."_s);
    store->leaveLocalMode();
}

// Runs the same switch of conversation twice, first against a late failure and then against a late
// reply. Neither may show in s-2.
TEST_F(SendingTest, AReplyForAConversationNoLongerShownIsNotShown)
{
    ChatStoreTesting::setConversations(
        *store, {test::conversation(u"s-1"_s), test::conversation(u"s-2"_s)});
    ChatStoreTesting::select(*store, u"s-1"_s);
    // The delay keeps the request open long enough to select another conversation.
    platform.on(u"POST"_s, u"/support/invoke"_s, FakeReply::json(500, json::object()).after(300ms));

    auto running = test::start(store->send(kWifiSlow, client()));
    // Switching before the request has arrived would test a different path, so its arrival is
    // awaited.
    ASSERT_TRUE(test::runEventsUntil([&] { return platform.requestCount() == 1; }));
    ChatStoreTesting::select(*store, u"s-2"_s);
    ASSERT_TRUE(test::runEventsUntil([&] { return running.done(); }));
    EXPECT_FALSE(store->sendError());
    EXPECT_EQ(store->selectedSessionId(), u"s-2"_s);

    supportAnswers();
    // Set after supportAnswers so that this delayed answer for s-1 takes the route.
    platform.on(u"POST"_s, u"/support/invoke"_s,
                FakeReply::json(200, {{"session_id", "s-1"}, {"reply", "Hello"}}).after(300ms));
    ChatStoreTesting::select(*store, u"s-1"_s);
    const qsizetype before = store->messages().size();
    running = test::start(store->send(kWifiSlow, client()));
    ASSERT_TRUE(test::runEventsUntil([&] { return platform.requestCount() >= 2; }));
    ChatStoreTesting::select(*store, u"s-2"_s);
    ASSERT_TRUE(test::runEventsUntil([&] { return running.done(); }));
    // The result says that the support service took the message, not that its reply is shown.
    EXPECT_TRUE(**running.result);
    // The one new row is the typed text; a shown reply would have made it two.
    EXPECT_EQ(store->messages().size(), before + 1);
    EXPECT_EQ(store->selectedSessionId(), u"s-2"_s);
}

/// The platform's record of s-1's live chat lc-1.
json liveChatRecord(const std::string& status)
{
    return {{"id", "lc-1"}, {"status", status}, {"session_id", "s-1"}};
}

// Without a status the live_chat key is left out altogether, not set to null. The other two keys
// are there in either case.
json historyWith(std::optional<std::string> liveChatStatus)
{
    json history = {{"messages", json::array()}, {"available", true}};
    if (liveChatStatus) {
        history["live_chat"] = liveChatRecord(*liveChatStatus);
    }
    return history;
}

// The lc-1 in the path has to match the id in liveChatRecord, from which the store learns where to
// post.
const QString kLiveMessages = u"/live-chat/conversations/lc-1/messages"_s;
const QString kTakenOver = u"A person has taken this conversation over."_s;

// A 409 makes the store read the history of the conversation, and an open live chat found there
// receives the text. That takes a typed text, a chosen conversation and an open live chat; if one
// is missing, the 409's own words are shown as the error.
TEST_F(SendingTest, AConversationTakenOverByAPersonSendsTheTextToTheirLiveChat)
{
    defaults->setBool(u"diagnostics.attachToChat"_s, false);
    platform.on(u"POST"_s, u"/support/invoke"_s,
                FakeReply::json(409, {{"detail", kTakenOver.toStdString()}}));
    // Gives back the body and the client's id, so the store can match the answer to the row it
    // already shows instead of adding a second one.
    platform.onRequest(u"POST"_s, kLiveMessages, [](const test::RecordedRequest& request) {
        return FakeReply::json(201,
                               {{"id", "m-1"},
                                {"seq", 1},
                                {"author_kind", "customer"},
                                {"body", request.json().at("body")},
                                {"created_at", "2025-03-01T09:31:00Z"},
                                {"is_mine", true},
                                {"client_message_id", request.json().at("client_message_id")}});
    });
    // Taking the text over starts polling, which must find a route that answers.
    platform.on(u"GET"_s, kLiveMessages, FakeReply::json(200, json::array()));
    ChatStoreTesting::setConversations(*store, {test::conversation(u"s-1"_s)});

    struct Case
    {
        const char* name;
        FakeReply history;
        bool typed;
        bool inConversation;
        // Zero where the outcome is settled before the history matters: a text written by the app,
        // or a chat that has no session yet.
        qsizetype historyReads;
        bool toPerson;
    };
    const Case cases[] = {
        {"an open live chat takes the text", FakeReply::json(200, historyWith("open")), true, true,
         1, true},
        {"no live chat: the conflict shows", FakeReply::json(200, historyWith(std::nullopt)), true,
         true, 1, false},
        {"a closed live chat: the conflict shows", FakeReply::json(200, historyWith("closed")),
         true, true, 1, false},
        {"an unreadable history: the conflict shows", FakeReply::json(500, json::object()), true,
         true, 1, false},
        {"a text the app wrote is not handed over", FakeReply::json(200, historyWith("open")),
         false, true, 0, false},
        {"a new chat has no history to read", FakeReply::json(200, historyWith("open")), true,
         false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Also ends the live chat opened by the first case, as the later ones expect none.
        store->startNewChat();
        if (c.inConversation) {
            ChatStoreTesting::select(*store, u"s-1"_s);
        }
        platform.on(u"GET"_s, u"/support/history"_s, c.history);
        platform.clearRequests();

        // The result is true as well when a person, not the assistant, received the text.
        EXPECT_EQ(finish(store->send(u"  is anyone there?\n"_s, client(), c.typed)), c.toPerson);

        const auto reads = platform.requests(u"GET"_s, u"/support/history"_s);
        ASSERT_EQ(reads.size(), c.historyReads);
        if (!reads.isEmpty()) {
            EXPECT_EQ(reads[0].queryValue(u"session_id"_s), u"s-1"_s);
        }
        const auto posts = platform.requests(u"POST"_s, kLiveMessages);
        if (c.toPerson) {
            // The message left the assistant's chat and is the person's, under the id it went
            // out with.
            ASSERT_EQ(posts.size(), 1);
            EXPECT_EQ(posts[0].json().at("body"), "is anyone there?");
            ASSERT_EQ(store->messages().size(), 1);
            const ChatMessage& mine = store->messages()[0];
            EXPECT_EQ(mine.text, u"is anyone there?"_s);
            EXPECT_FALSE(mine.notSent);
            // The row keeps its id on the way to the live chat, sent without braces. A new id
            // would make the person's copy look like another message.
            EXPECT_EQ(QString::fromStdString(posts[0].json().at("client_message_id")),
                      mine.id.toString(QUuid::WithoutBraces));
            ASSERT_TRUE(store->liveChat());
            EXPECT_EQ(store->liveChat()->id, u"lc-1"_s);
            EXPECT_TRUE(store->isLivePolling());
            EXPECT_FALSE(store->sendError());
        } else {
            EXPECT_TRUE(posts.isEmpty());
            EXPECT_FALSE(store->liveChat());
            EXPECT_EQ(store->sendError(), kTakenOver);
            ASSERT_EQ(store->messages().size(), 1);
            // The row stays in the conversation but is not held, so no later resend picks it up.
            EXPECT_FALSE(store->messages()[0].notSent);
        }
        EXPECT_FALSE(store->isSending());
    }
    store->dropLiveChat();
}

// The switch falls between the 409 and the answer to the history read. The open live chat found
// then belongs to a conversation no longer shown, so the text is not posted to it.
TEST_F(SendingTest, ATakeOverFoundAfterTheConversationWasLeftTouchesNothing)
{
    platform.on(u"POST"_s, u"/support/invoke"_s,
                FakeReply::json(409, {{"detail", kTakenOver.toStdString()}}));
    // The history is held back until the person has moved on.
    auto moved = std::make_shared<std::promise<void>>();
    // A shared future can be copied, so the handler can keep its own copy and wait on it.
    std::shared_future<void> released = moved->get_future().share();
    platform.onRequest(u"GET"_s, u"/support/history"_s, [released](const test::RecordedRequest&) {
        // The wait ends after ten seconds at the latest, so the handler cannot block for good.
        released.wait_for(std::chrono::seconds(10));
        return FakeReply::json(200, historyWith("open"));
    });
    ChatStoreTesting::setConversations(
        *store, {test::conversation(u"s-1"_s), test::conversation(u"s-2"_s)});
    ChatStoreTesting::select(*store, u"s-1"_s);

    auto running = test::start(store->send(u"is anyone there?"_s, client()));
    // The history request proves that the 409 has been handled; leaving earlier would miss the gap
    // under test.
    ASSERT_TRUE(test::runEventsUntil(
        [&] { return !platform.requests(u"GET"_s, u"/support/history"_s).isEmpty(); }));
    ChatStoreTesting::select(*store, u"s-2"_s);
    // Gives s-2 a last row to compare, so a row added by the late answer would be noticed.
    ChatStoreTesting::addMessage(*store, u"other"_s);
    moved->set_value();
    ASSERT_TRUE(test::runEventsUntil([&] { return running.done(); }));
    // Lets work queued behind the finished send run before checking that nothing was touched.
    test::settleEvents();

    EXPECT_FALSE(**running.result);
    EXPECT_TRUE(platform.requests(u"POST"_s, kLiveMessages).isEmpty());
    EXPECT_FALSE(store->liveChat());
    EXPECT_FALSE(store->sendError());
    EXPECT_EQ(store->selectedSessionId(), u"s-2"_s);
    ASSERT_FALSE(store->messages().isEmpty());
    EXPECT_EQ(store->messages().last().text, u"other"_s);
}

// A reply may carry a check that is not finished. The store then polls for its state, while a
// finished check or none starts no poll.
TEST_F(SendingTest, AReplyWithAPendingPhishingCheckStartsItsPoll)
{
    defaults->setBool(u"diagnostics.attachToChat"_s, false);
    // The poll answers with analysing, so in the waiting case the status has to change, which
    // proves that the answer reached the message.
    platform.on(u"GET"_s, u"/support/phish-checks/pc-1"_s,
                FakeReply::json(200, {{"id", "pc-1"}, {"status", "analysing"}}));
    struct Case
    {
        const char* name;
        std::optional<std::string> status;
        bool polls;
    };
    const Case cases[] = {
        {"a check waiting for the e-mail", "waiting", true},
        {"a check being analysed", "analysing", true},
        {"a finished check", "done", false},
        {"no check", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins with a new chat, so a poll started by the case before does not count in
        // this one.
        store->startNewChat();
        platform.clearRequests();
        json extra = json::object();
        if (c.status) {
            // Left out when there is no status, so the reply then has no check at all instead of
            // an empty one.
            extra["phish_check"] = {{"id", "pc-1"}, {"status", *c.status}};
        }
        supportAnswers(u"Forward the e-mail to us."_s, extra);

        EXPECT_TRUE(finish(store->send(u"is this e-mail phishing?"_s, client())));
        ASSERT_EQ(store->messages().size(), 2);
        EXPECT_EQ(store->messages()[1].phishCheck.has_value(), c.status.has_value());
        EXPECT_EQ(store->isPollingPhishChecks(), c.polls);

        // The first look comes after the poll's pause, for the conversation the reply made.
        clock.advance(ChatStore::kPhishPollPause);
        // Gives a poll that should not exist the chance to send its request before the empty list
        // is checked.
        test::settleEvents();
        if (c.polls) {
            // The request travels through the real event loop, so it may arrive after the clock
            // has moved.
            EXPECT_TRUE(test::runEventsUntil([&] {
                return platform.requests(u"GET"_s, u"/support/phish-checks/pc-1"_s).size() == 1;
            }));
            EXPECT_TRUE(test::runEventsUntil([&] {
                return store->messages()[1].phishCheck->status ==
                       PlatformPhishCheck::Status::analysing;
            }));
        } else {
            EXPECT_TRUE(platform.requests(u"GET"_s, u"/support/phish-checks/pc-1"_s).isEmpty());
        }
    }
    store->startNewChat();
}

} // namespace
} // namespace olvane
