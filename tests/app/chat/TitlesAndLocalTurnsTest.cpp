// Conversation titles on the platform and in the offline file, and the answers given on this
// computer: stored, stopped and failed.
#include "ChatSendingFixture.h"
#include "app/assistant/ConversationTitle.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace olvane {
namespace {

using test::FakeReply;

using test::kWifiSlow;

class TitlesTest : public test::ChatSendingFixture
{};

// The time limit is pinned from both sides. A title that takes 3900ms is accepted, while one that
// takes 5s is cancelled and replaced by the fallback, so the limit must lie between the two.
TEST_F(TitlesTest, TheTitleIsGivenOrTheAssistantsWithinItsLimitOrTheFallback)
{
    const QString fallback = ConversationTitle::fallback(kWifiSlow);
    struct Case
    {
        const char* name;
        std::optional<QString> given;
        std::optional<QString> answer;
        // How long the fake assistant takes on the fixture's clock, which the test moves by hand,
        // so a 5s case does not wait 5 real seconds.
        Duration takes;
        QString expected;
        int asked;
        bool cancelled;
    };
    const QList<Case> cases = {
        {"a given title skips the assistant", u"Compliance review"_s, u"Slow Wi-Fi"_s, 0s,
         u"Compliance review"_s, 0, false},
        {"the assistant's title in time", std::nullopt, u"Slow Wi-Fi"_s, 3900ms, u"Slow Wi-Fi"_s, 1,
         false},
        {"a late title is cancelled for the fallback", std::nullopt, u"Slow Wi-Fi"_s, 5s, fallback,
         1, true},
        {"no title gives the fallback", std::nullopt, std::nullopt, 0s, fallback, 1, false},
        {"an unusable title gives the fallback", std::nullopt, u"   "_s, 0s, fallback, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One assistant serves all the cases, so the call count and the cancelled flag are reset
        // each time. Without that, the count of 1 from the second case would carry into the third.
        assistant->title = c.answer;
        assistant->titleTakes = c.takes;
        assistant->titleCalls = 0;
        assistant->titleCancelled = false;
        const QString title =
            test::drive(clock, ChatStore::chooseTitle(kWifiSlow, c.given, assistant, &clock));
        EXPECT_EQ(title, c.expected);
        EXPECT_EQ(assistant->titleCalls, c.asked);
        EXPECT_EQ(assistant->titleCancelled, c.cancelled);
        // Nothing may still be sleeping on the clock once a title is chosen. When the title
        // arrives at 3900ms, the wait for the limit has to be gone too.
        EXPECT_EQ(clock.sleeperCount(), 0u);
    }
}

TEST_F(TitlesTest, ARefusedRetitleIsOnlyLogged)
{
    test::LogCapture log;
    platform.on(u"PATCH"_s, u"/support/chats/s-new"_s, FakeReply::json(500, json::object()));
    finish(
        ChatStore::retitleConversation(store.get(), u"s-new"_s, kWifiSlow, std::nullopt, client()));
    // This has to be an assertion that stops the test, because the next line indexes the first
    // request.
    ASSERT_EQ(platform.requests(u"PATCH"_s, u"/support/chats/s-new"_s).size(), 1);
    EXPECT_EQ(platform.requests(u"PATCH"_s, u"/support/chats/s-new"_s)[0].json()["title"],
              ConversationTitle::fallback(kWifiSlow).toStdString());
    EXPECT_TRUE(log.messages(u"chat"_s).contains(u"couldn't retitle conversation: <private>"_s));
    // A refused retitle does not reload the conversation list. The accepted one below does, which
    // takes the count from 0 to 1.
    EXPECT_EQ(listRequests(), 0);

    platform.on(u"PATCH"_s, u"/support/chats/s-new"_s,
                FakeReply::json(200, test::conversationJson("s-new")));
    finish(
        ChatStore::retitleConversation(store.get(), u"s-new"_s, kWifiSlow, u"Given"_s, client()));
    // Requests add up over the test, so index 1 is the second PATCH. It carries the given title
    // unchanged.
    EXPECT_EQ(platform.requests(u"PATCH"_s, u"/support/chats/s-new"_s)[1].json()["title"], "Given");
    EXPECT_EQ(listRequests(), 1);
}

class LocalTurnsTest : public test::ChatSendingFixture
{
protected:
    // Every test here starts in offline local mode, so a sent message is answered on this computer
    // and stored in the offline file. The destructor leaves the mode while the fixture's store
    // still exists, since a derived destructor runs before the base members are destroyed.
    LocalTurnsTest() { store->enterLocalMode(ChatLocalMode::offline, client()); }
    ~LocalTurnsTest() override { store->leaveLocalMode(); }

    // Moving the clock makes sleeping work due, and settling the events lets that work run before
    // the test looks at the result.
    void advance(Duration by)
    {
        clock.advance(by);
        test::settleEvents();
    }
    AssistantTurn modelTurn(std::optional<DiagnosticsResult> checked = std::nullopt)
    {
        return AssistantTurn{u"Let's look at your Wi-Fi."_s, AssistantTurn::Source::model,
                             std::move(checked), std::nullopt};
    }
};

// Traced on the fake clock: at 0s the question is stored under the fallback title, at 1s the
// answer arrives, and at 2s the assistant's title replaces the fallback. The 2s title is ready one
// second after the 1s answer, so both waits must begin together.
TEST_F(LocalTurnsTest, TheFirstLocalMessageStartsAStoredConversationTitledLater)
{
    assistant->turn = modelTurn(result({finding(u"NET_DNS_FAIL"_s)}));
    assistant->respondTakes = 1s;
    assistant->title = u"Wi-Fi trouble"_s;
    assistant->titleTakes = 2s;

    // The send is started and not finished, so that the state between question and answer can be
    // checked.
    auto running = test::start(store->send(kWifiSlow, client()));
    test::settleEvents();
    ASSERT_EQ(offline->conversations.size(), 1);
    const QUuid id = offline->conversations[0].id;
    EXPECT_EQ(offline->conversations[0].title, ConversationTitle::fallback(kWifiSlow));
    EXPECT_EQ(offline->conversations[0].reason, u"offline"_s);
    EXPECT_EQ(store->selectedOfflineId(), id);
    ASSERT_EQ(store->messages().size(), 1);
    EXPECT_EQ(store->messages()[0].source, ChatMessage::Source::user());
    EXPECT_TRUE(store->isSending());
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::running({}));

    advance(1s);
    ASSERT_TRUE(running.done());
    EXPECT_FALSE(**running.result);
    ASSERT_EQ(store->messages().size(), 2);
    const ChatMessage& answer = store->messages()[1];
    EXPECT_EQ(answer.source, ChatMessage::Source::local(AssistantTurn::Source::model));
    EXPECT_EQ(answer.text, u"Let's look at your Wi-Fi."_s);
    // The turn carried a checked result with a finding, and the walkthrough is tied to the id of
    // the answer that brought it.
    EXPECT_EQ(store->walkthroughMessageId(), answer.id);
    EXPECT_FALSE(store->isSending());
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::idle());

    advance(1s);
    EXPECT_EQ(offline->conversation(id)->title, u"Wi-Fi trouble"_s);
    ASSERT_EQ(offline->conversation(id)->messages.size(), 2);
    EXPECT_EQ(offline->conversation(id)->messages[1].source,
              OfflineConversation::Message::Source::onDeviceModel);

    // The next message goes to the same conversation, whose title and reason stay.
    store->enterLocalMode(ChatLocalMode::agentUnavailable, client());
    // With no delay the answer needs no clock movement, so finish can wait for it. The turn adds a
    // question and an answer, which takes the stored messages from 2 to 4.
    assistant->respondTakes = {};
    finish(store->send(u"still slow"_s, client()));
    EXPECT_EQ(offline->conversations.size(), 1);
    EXPECT_EQ(offline->conversation(id)->messages.size(), 4);
    // The mode is now agentUnavailable, yet the reason still names the mode in which the
    // conversation began.
    EXPECT_EQ(offline->conversation(id)->reason, u"offline"_s);
    EXPECT_EQ(offline->conversation(id)->title, u"Wi-Fi trouble"_s);
}

TEST_F(LocalTurnsTest, AStoppedAnswerSaysSoAndAFailedOneSaysItFailed)
{
    assistant->turn = modelTurn();
    // After the 1s advance below, 9s of this answer remain, so the stop lands while the assistant
    // is still working.
    assistant->respondTakes = 10s;
    auto running = test::start(store->send(kWifiSlow, client()));
    advance(1s);
    EXPECT_TRUE(store->canStop());
    store->stop();
    test::settleEvents();
    ASSERT_TRUE(running.done());
    EXPECT_TRUE(assistant->respondCancelled);
    const QUuid id = offline->conversations[0].id;
    ASSERT_EQ(offline->conversation(id)->messages.size(), 2);
    EXPECT_EQ(offline->conversation(id)->messages[1].text, ChatStore::kStoppedAnswerText);
    // The model was asked, but the stop text is not its words, so it is stored as scripted.
    EXPECT_EQ(offline->conversation(id)->messages[1].source,
              OfflineConversation::Message::Source::scripted);
    EXPECT_EQ(store->messages().last().text, ChatStore::kStoppedAnswerText);
    EXPECT_FALSE(store->isSending());
    EXPECT_FALSE(store->canStop());

    // The model fails and so do the scripted answer's checks: nobody stopped it.
    test::LogCapture log;
    // Both routes to an answer have to fail here. With only the model failing, the scripted answer
    // could still succeed and the failure text would not appear.
    assistant->turn.reset();
    assistant->respondTakes = {};
    engine.failing = {ModuleID::network};
    finish(store->send(kWifiSlow, client()));
    ASSERT_EQ(offline->conversation(id)->messages.size(), 4);
    EXPECT_EQ(offline->conversation(id)->messages[3].text, ChatStore::kFailedAnswerText);
    // If the two texts were equal, the checks around this line could not tell a stop from a
    // failure.
    EXPECT_NE(ChatStore::kFailedAnswerText, ChatStore::kStoppedAnswerText);
    EXPECT_EQ(store->messages().last().text, ChatStore::kFailedAnswerText);
    EXPECT_FALSE(log.messages(u"chat"_s).filter(u"local help failed: "_s).isEmpty());
}

TEST_F(LocalTurnsTest, AnAnswerForAConversationLeftMeanwhileIsOnlyStored)
{
    assistant->turn = modelTurn(result({finding(u"NET_DNS_FAIL"_s)}));
    assistant->respondTakes = 1s;
    auto running = test::start(store->send(kWifiSlow, client()));
    test::settleEvents();
    const QUuid id = offline->conversations[0].id;
    // Only the selection moves, to an id that no stored conversation has. The shown list keeps its
    // one question, so a late answer added to the view would make it 2.
    ChatStoreTesting::selectOffline(*store, QUuid::createUuid());
    advance(1s);
    ASSERT_TRUE(running.done());
    EXPECT_EQ(offline->conversation(id)->messages.size(), 2);
    EXPECT_EQ(store->messages().size(), 1);
    EXPECT_FALSE(store->walkthrough());
}

TEST_F(LocalTurnsTest, BackOnlineNothingIsAnsweredHereAndADeletedConversationIsNotRetitled)
{
    // The answer is ready at once but the title takes 2s, so the conversation can be deleted while
    // its title is still pending. The late title must not bring it back.
    assistant->titleTakes = 2s;
    assistant->title = u"Wi-Fi trouble"_s;
    assistant->turn = modelTurn();
    finish(store->send(kWifiSlow, client()));
    ASSERT_EQ(offline->conversations.size(), 1);
    offline->conversations.clear();
    offline->save();
    advance(2s);
    EXPECT_TRUE(offline->conversations.isEmpty());

    store->leaveLocalMode();
    // Outside local mode this call sets an error text and stores nothing, so no new offline
    // conversation appears.
    finish(store->answerLocally(kWifiSlow));
    EXPECT_EQ(store->sendError(), ChatStore::kBackOnlineText);
    EXPECT_TRUE(offline->conversations.isEmpty());
}

} // namespace
} // namespace olvane
