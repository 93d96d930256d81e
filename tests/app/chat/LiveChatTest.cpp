// The live chat with a person against the fake platform in virtual time: the hand-off and the
// watch, the 3 s poll, ending the chat, call requests, sending into the chat, held messages that
// survive a switch and a restart, and the phishing-check poll.
#include "ChatStoreTesting.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LogCapture.h"

#include <QFile>

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

using namespace Qt::StringLiterals;
using json = nlohmann::json;

namespace olvane {

/// What the operations under test find set by others.
class ChatLiveTesting
{
public:
    static void setOutage(ChatStore& store, const QString& sessionId)
    {
        store.m_outageSessionId = sessionId;
    }
    static void clearTranscript(ChatStore& store) { store.resetMessages({}); }
    // Appends a message that carries a check still waiting, which is a state the poll follows. The
    // message gets a fresh id on each call while the check id is the caller's, so two calls with
    // the same check give two separate carriers of it.
    static void addCheck(ChatStore& store, const QString& checkId)
    {
        ChatMessage message;
        message.id = QUuid::createUuid();
        message.source = ChatMessage::Source::kestrel();
        message.text = u"Forward the e-mail."_s;
        PlatformPhishCheck check;
        check.id = checkId;
        check.status = PlatformPhishCheck::Status::waiting;
        message.phishCheck = check;
        store.appendMessage(std::move(message));
    }
};

namespace {

using test::conversationJson;
using test::FakeReply;
using test::RecordedRequest;

const QString kGet = u"GET"_s;
const QString kPost = u"POST"_s;
const QString kChats = u"/support/chats"_s;
const QString kLive = u"/live-chat/conversations/lc-1"_s;
const QString kLiveMessages = u"/live-chat/conversations/lc-1/messages"_s;

/// The list with conversation s-1 handed to live chat lc-1.
json handedList()
{
    // The live chat id is overwritten so that it matches the lc-1 routes the fixture sets up.
    json list = json::array({conversationJson("s-1", "open")});
    list[0]["live_chat"]["id"] = "lc-1";
    return list;
}

// Without a call the field is left out altogether, which is how the tests describe a chat where
// nobody has asked to ring.
json liveChatJson(std::string status = "open", std::optional<json> call = std::nullopt)
{
    json chat = {{"id", "lc-1"}, {"status", status}, {"session_id", "s-1"}};
    if (call) {
        chat["call"] = *call;
    }
    return chat;
}

// The default run-out of 10:00 lies half an hour after the fake clock's 09:30, so an "asked" call
// is still open unless a test passes an earlier time.
json callJson(const std::string& id, const std::string& status,
              const std::string& runsOut = "2025-03-01T10:00:00Z")
{
    return {{"id", id},
            {"status", status},
            {"phone_number", "+44 20 0000 0000"},
            {"engineer_name", "Sam"},
            {"asked_at", "2025-03-01T09:00:00Z"},
            {"runs_out_at", runsOut}};
}

// The seq gives the message its place and is what after_seq refers to. The client id is present
// only when given; it lets the store recognise a message it sent itself when the platform returns
// it.
json liveMessage(const std::string& id, qint64 seq, const std::string& author,
                 const std::string& body, bool mine = false,
                 std::optional<std::string> clientId = std::nullopt)
{
    json message = {{"id", id},
                    {"seq", seq},
                    {"author_kind", author},
                    {"author_name", "Sam"},
                    {"body", body},
                    {"created_at", "2025-03-01T09:31:00Z"},
                    {"is_mine", mine}};
    if (clientId) {
        message["client_message_id"] = *clientId;
    }
    return message;
}

// Goes through the same decoder as a platform reply, so the tests' records have to be valid ones.
// If decoding fails, the test is marked as failed and an empty chat is returned instead of reading
// an empty result.
PlatformLiveChat chatWith(const json& record)
{
    auto decoded = decodePlatformReply<PlatformLiveChat>(QByteArray::fromStdString(record.dump()));
    EXPECT_TRUE(decoded);
    return decoded ? *decoded : PlatformLiveChat();
}

// Sets up a platform on which conversation s-1 is handed to the open live chat lc-1, and helps
// tests move through virtual time. Loops in the store sleep on the fake clock, while replies
// arrive through the real event loop. A step is therefore to advance the clock and then wait until
// the expected number of loops sleeps again: one for the live poll, two when a watch or a
// reconnect loop runs beside it.
class LiveChatTest : public test::ChatStoreFixture
{
protected:
    LiveChatTest()
    {
        listAnswers(handedList());
        platform.on(kGet, kLive, FakeReply::json(200, liveChatJson()));
    }
    // The list is captured by value because the handler outlives the call. Tests call this again
    // midway to change what the next refresh finds; the archived list stays empty throughout.
    void listAnswers(json open)
    {
        platform.onRequest(kGet, kChats, [open](const RecordedRequest& request) {
            return request.queryValue(u"archived"_s) == u"true"_s
                       ? FakeReply::json(200, json::array())
                       : FakeReply::json(200, open);
        });
    }
    /// Pages of the live chat by the `after_seq` asked for; an empty page otherwise.
    void pages(std::map<QString, json> byAfter)
    {
        platform.onRequest(kGet, kLiveMessages, [byAfter](const RecordedRequest& request) {
            // A request without after_seq looks up the empty string and so gets an empty page, as
            // does any number that is not a key.
            auto found = byAfter.find(request.queryValue(u"after_seq"_s).value_or(QString()));
            return FakeReply::json(200, found == byAfter.end() ? json::array() : found->second);
        });
    }
    // Runs the queued events and then waits until no coroutine is due to resume. A request still
    // under way is not noticed, so a step that involves the platform needs rests() or a wait of
    // its own.
    void settle()
    {
        test::settleEvents();
        test::runEventsUntil([] { return pendingResumptions() == 0; });
    }
    void advance(Duration by)
    {
        clock.advance(by);
        settle();
    }
    /// Requests do not count as pending work: waits until the loops sleep again.
    bool rests(std::size_t sleepers = 1)
    {
        // The count must match exactly, so a test with a second loop has to pass 2. The result is
        // false if that number is not reached, and the settling afterwards lets work that is
        // already due finish before the test looks at the store.
        const bool rested = test::runEventsUntil([&] { return clock.sleeperCount() == sleepers; });
        settle();
        return rested;
    }
    bool advanceAndRest(Duration by, std::size_t sleepers = 1)
    {
        clock.advance(by);
        return rests(sleepers);
    }
    // Leaves s-1 on screen with one typed message and the first poll over. Tests that compare the
    // transcript afterwards have to reckon with that message, and tests that count requests clear
    // them first or look at a path of their own.
    void showLiveChat(std::optional<json> call = std::nullopt, std::size_t sleepers = 1)
    {
        ChatStoreTesting::select(*store, u"s-1"_s);
        ChatStoreTesting::addMessage(*store, u"my Wi-Fi is slow"_s);
        store->adoptLiveChat(chatWith(liveChatJson("open", call)), client());
        EXPECT_TRUE(rests(sleepers));
    }
    QStringList texts() const
    {
        QStringList shown;
        for (const auto& message : store->messages()) {
            shown.append(message.text);
        }
        return shown;
    }
    // Lists the sequence number each poll asked from, in the order of the requests, which shows
    // how far the store had got before each page.
    QStringList afterSeqs() const
    {
        QStringList asked;
        for (const auto& request : platform.requests(kGet, kLiveMessages)) {
            asked.append(request.queryValue(u"after_seq"_s).value_or(QString()));
        }
        return asked;
    }
};

// The first page arrives as 3, 1, 2 and is shown as one, two, three, after which the store asks
// from 3. That page repeats m-2, which is skipped, and brings m-own, whose client id is already
// marked as sent from here, so only m-5 is added. Asking from 5 brings m-6, and asking from 6
// brings nothing more.
TEST_F(LiveChatTest, PollShowsEachMessageOnceInSequenceOrderAndAnnouncesACallOnce)
{
    pages({
        // Out of order: the lower messages must not be lost behind the highest.
        {u"0"_s, json::array({liveMessage("m-3", 3, "engineer", "three"),
                              liveMessage("m-1", 1, "engineer", "one"),
                              liveMessage("m-2", 2, "customer", "two")})},
        {u"3"_s, json::array({liveMessage("m-2", 2, "customer", "two again"),
                              liveMessage("m-own", 4, "customer", "mine", true,
                                          "00000000-0000-0000-0000-0000000000aa"),
                              liveMessage("m-5", 5, "system", "Sam asked to call")})},
        {u"5"_s, json::array({liveMessage("m-6", 6, "system", "Sam asked again")})},
    });
    platform.on(kGet, kLive, FakeReply::json(200, liveChatJson("open", callJson("c-1", "asked"))));
    QStringList announced;
    store->onCallAsked = [&](const PlatformLiveChatCall& call) { announced.append(call.id); };
    ChatStoreTesting::select(*store, u"s-1"_s);
    store->adoptLiveChat(test::liveChat(u"lc-1"_s), client());
    // adoptLiveChat starts afresh for a new chat; the client id is what a send marks.
    ChatStoreTesting::setLiveProgress(*store, 0, {u"00000000-0000-0000-0000-0000000000aa"_s});
    ASSERT_TRUE(rests());

    ASSERT_EQ(texts(), QStringList({u"one"_s, u"two"_s, u"three"_s}));
    // Index 1 is "two", whose author is a customer but which is not marked as mine, so it appears
    // under the author's name.
    EXPECT_EQ(store->messages()[1].source, ChatMessage::Source::person(u"Sam"_s));
    for (int poll = 0; poll < 3; ++poll) {
        ASSERT_TRUE(advanceAndRest(ChatStore::kLivePollPause));
    }

    EXPECT_EQ(texts(), QStringList({u"one"_s, u"two"_s, u"three"_s, u"Sam asked to call"_s,
                                    u"Sam asked again"_s}));
    EXPECT_EQ(store->messages()[3].source, ChatMessage::Source::system());
    // The person's own message is not added to the transcript, but its platform id is still
    // remembered and its number still counts towards the last one seen.
    EXPECT_TRUE(ChatStoreTesting::liveSeenIds(*store).contains(u"m-own"_s));
    EXPECT_EQ(ChatStoreTesting::liveLastSeq(*store), 6);
    // Only the first four requests are compared, one from adopting the chat and three from the
    // loop above.
    EXPECT_EQ(afterSeqs().mid(0, 4), QStringList({u"0"_s, u"3"_s, u"5"_s, u"6"_s}));
    // Each system message re-read the chat; the call was announced once.
    EXPECT_EQ(platform.requests(kGet, kLive).size(), 2);
    EXPECT_EQ(announced, QStringList({u"c-1"_s}));
    ASSERT_TRUE(store->liveChat()->call);
}

TEST_F(LiveChatTest, DroppingTheChatGivesUpThePollsRequest)
{
    // This request gets no answer, so the poll can end in time only if dropping the chat cancels
    // it.
    platform.on(kGet, kLiveMessages, FakeReply::hang());
    test::LogCapture log;
    ChatStoreTesting::select(*store, u"s-1"_s);
    store->adoptLiveChat(test::liveChat(u"lc-1"_s), client());
    // The request has to be under way before the chat is dropped, otherwise there would be nothing
    // to give up.
    ASSERT_TRUE(platform.waitForRequests(1));
    ASSERT_TRUE(store->isLivePolling());

    // The poll ends now, not whenever the platform answers, and a stop is no failure.
    store->dropLiveChat();
    EXPECT_TRUE(test::runEventsUntil([&] { return !store->isLivePolling(); }));
    EXPECT_TRUE(log.messages().filter(u"live chat poll failed"_s).isEmpty());
}

// The poll asks for its page first, the accept then completes, and only afterwards does the page
// arrive. Its system message makes the poll read the chat again, and that reading still says
// "asked". The store must keep "accepted", because the poll began before the answer was given.
TEST_F(LiveChatTest, AReReadStartedBeforeACallAnswerDoesNotUndoIt)
{
    // The poll's page is held back until the answer has landed.
    auto answered = std::make_shared<std::promise<void>>();
    // A shared future can be copied into the handler and waited on by more than one request. The
    // limit of ten seconds in the handler bounds how long the fake platform is held up if the
    // release does not come.
    std::shared_future<void> released = answered->get_future().share();
    platform.onRequest(kGet, kLiveMessages, [released](const RecordedRequest&) {
        released.wait_for(std::chrono::seconds(10));
        return FakeReply::json(200, json::array({liveMessage("m-1", 1, "system", "call")}));
    });
    platform.on(kGet, kLive, FakeReply::json(200, liveChatJson("open", callJson("c-1", "asked"))));
    platform.on(kPost, kLive + u"/calls/c-1/accept"_s,
                FakeReply::json(200, liveChatJson("open", callJson("c-1", "accepted"))));
    ChatStoreTesting::select(*store, u"s-1"_s);
    // Setting the chat directly instead of adopting it starts no poll loop, so the poll started by
    // hand below is the one that counts.
    ChatStoreTesting::setLiveChat(*store, chatWith(liveChatJson("open", callJson("c-1", "asked"))));
    auto poll = test::start(store->pollLiveChatOnce(u"lc-1"_s, client()));
    ASSERT_TRUE(platform.waitForRequests(1));
    test::finish(store->answerCall(client(), true));
    // If the poll had already ended here, the order this test is about would not have happened.
    EXPECT_FALSE(poll.done());
    answered->set_value();
    test::finish(poll);

    // The chat was re-read, and what it said dropped.
    EXPECT_EQ(platform.requests(kGet, kLive).size(), 1);
    ASSERT_TRUE(store->liveChat()->call);
    EXPECT_EQ(store->liveChat()->call->status, PlatformLiveChatCall::Status::accepted);
    EXPECT_FALSE(store->isAnsweringCall());
}

// At 09:30 an "asked" call is offered while it runs out at 10:00 but not once 09:00 has passed.
// Calls being dialled or connected are offered even after their run-out, and an accepted one whose
// time is up exactly now is not. Declining must agree with this: a call that is not offered sends
// no request.
TEST_F(LiveChatTest, CallRequestsAreOfferedByStatusAndTime)
{
    struct Case
    {
        std::string status;
        std::string runsOut;
        bool offered;
    };
    // The fake clock's wall time is 09:30.
    const Case cases[] = {
        {"asked", "2025-03-01T10:00:00Z", true},     {"asked", "2025-03-01T09:00:00Z", false},
        {"accepted", "2025-03-01T09:30:00Z", false}, {"dialling", "2025-03-01T09:00:00Z", true},
        {"connected", "2025-03-01T09:00:00Z", true},
    };
    platform.on(kPost, kLive + u"/calls/c-1/decline"_s, FakeReply::json(200, liveChatJson()));
    showLiveChat();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status + " " + c.runsOut);
        // The previous round's decline may have changed the chat, so each round puts its own call
        // in place first.
        ChatStoreTesting::setLiveChat(
            *store, chatWith(liveChatJson("open", callJson("c-1", c.status, c.runsOut))));
        EXPECT_EQ(store->activeCall().has_value(), c.offered);
        // Requests are cleared per round, so the count below covers this round's answer alone.
        platform.clearRequests();
        test::finish(store->answerCall(client(), false));
        EXPECT_EQ(platform.requests(kPost, kLive + u"/calls/c-1/decline"_s).size(),
                  c.offered ? 1 : 0);
    }
}

TEST_F(LiveChatTest, FailedCallAnswersSayWhy)
{
    struct Case
    {
        FakeReply reply;
        QString text;
        qsizetype reReads;
    };
    // A 409 carries the platform's own reason, which is shown as it is, and the chat is read again
    // because its state has evidently moved on. A 500 gets a fixed opening and a general text, and
    // a dropped connection gets the offline text; neither leads to another read.
    const Case cases[] = {
        {FakeReply::json(409, {{"detail", "Sam hung up."}}), u"Sam hung up."_s, 1},
        {FakeReply::json(500, {{"detail", "boom"}}),
         u"Couldn't answer the call request: "_s + PlatformAPIError::serverError(500).userText(),
         0},
        {FakeReply::dropped(), ChatStore::kOfflineText, 0},
    };
    showLiveChat(callJson("c-1", "asked"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        platform.on(kPost, kLive + u"/calls/c-1/accept"_s, c.reply);
        // Each round begins with an unanswered call, whatever the last reply did to the chat.
        ChatStoreTesting::setLiveChat(*store,
                                      chatWith(liveChatJson("open", callJson("c-1", "asked"))));
        platform.clearRequests();
        test::finish(store->answerCall(client(), true));
        EXPECT_EQ(store->sendError(), c.text);
        EXPECT_EQ(platform.requests(kGet, kLive).size(), c.reReads);
        EXPECT_FALSE(store->isAnsweringCall());
    }
}

// Two requests to end the chat and the first poll overlap. The second request must not reach the
// platform, and the closing message, which any fetch from 0 returns, must appear once.
TEST_F(LiveChatTest, EndingRacesThePollAndSendsOneRequest)
{
    platform.on(kPost, kLive + u"/end"_s, FakeReply::json(200, liveChatJson("closed")));
    platform.on(kGet, kLive, FakeReply::json(200, liveChatJson("closed")));
    pages({{u"0"_s, json::array({liveMessage("m-1", 1, "system", "Chat ended")})}});
    ChatStoreTesting::select(*store, u"s-1"_s);
    store->adoptLiveChat(test::liveChat(u"lc-1"_s), client());
    // Both ends start while the poll's first fetch is in flight.
    auto first = test::start(store->endLiveChat(client()));
    auto second = test::start(store->endLiveChat(client()));
    test::finish(first);
    test::finish(second);
    settle();

    EXPECT_EQ(platform.requests(kPost, kLive + u"/end"_s).size(), 1);
    EXPECT_EQ(store->liveChat()->status, PlatformLiveChat::Status::closed);
    EXPECT_EQ(texts().count(u"Chat ended"_s), 1);
    EXPECT_FALSE(store->isEndingLiveChat());
    // A closed chat is polled at most once more.
    clock.advance(ChatStore::kLivePollPause);
    EXPECT_TRUE(test::runEventsUntil([&] { return !store->isLivePolling(); }));
    settle();
    // The count is taken after the loop has ended, so three more pauses without a new request show
    // that nothing has started it again.
    const qsizetype polls = platform.requests(kGet, kLiveMessages).size();
    advance(ChatStore::kLivePollPause * 3);
    EXPECT_EQ(platform.requests(kGet, kLiveMessages).size(), polls);
}

// The platform's reason follows a fixed opening, and the single read of the chat afterwards lets
// the store learn its real state after the refusal.
TEST_F(LiveChatTest, AFailedEndSaysWhyAndReReadsTheChat)
{
    platform.on(kPost, kLive + u"/end"_s, FakeReply::json(409, {{"detail", "Already ending."}}));
    showLiveChat();
    test::finish(store->endLiveChat(client()));
    EXPECT_EQ(store->sendError(), u"Couldn't end the chat: Already ending."_s);
    EXPECT_EQ(platform.requests(kGet, kLive).size(), 1);
}

// The platform gets the text cut to its limit while the transcript keeps all 5000 characters. The
// client id sent along is the shown message's own id in lower case, and it is remembered together
// with the platform's id, so that an echo in a later poll can be recognised by either.
TEST_F(LiveChatTest, SendingIntoTheLiveChat)
{
    std::optional<QString> clientId;
    platform.onRequest(kPost, kLiveMessages, [&clientId](const RecordedRequest& request) {
        clientId = QString::fromStdString(request.json().at("client_message_id"));
        return FakeReply::json(201, liveMessage("m-9", 9, "customer", "hi", true));
    });
    showLiveChat();
    const QString text = QString(5000, u'x');
    EXPECT_EQ(test::finish(store->sendLiveMessage(text, *store->liveChat(), client())), true);
    const RecordedRequest sent = platform.requests(kPost, kLiveMessages).last();
    EXPECT_EQ(QString::fromStdString(sent.json().at("body")),
              *PlatformAPIClient::truncatedMessage(text));
    ASSERT_TRUE(clientId);
    EXPECT_EQ(*clientId, clientId->toLower());
    EXPECT_EQ(store->messages().last().id, QUuid::fromString(*clientId));
    EXPECT_EQ(store->messages().last().text, text);
    EXPECT_TRUE(ChatStoreTesting::liveSeenIds(*store).contains(*clientId));
    EXPECT_TRUE(ChatStoreTesting::liveSeenIds(*store).contains(u"m-9"_s));

    // A closed chat takes nothing.
    const qsizetype shown = store->messages().size();
    // The chat passed in is closed while the store's own is still open: the argument decides, and
    // the text is neither shown nor held.
    EXPECT_EQ(
        test::finish(store->sendLiveMessage(
            u"more"_s, test::liveChat(u"lc-1"_s, PlatformLiveChat::Status::closed), client())),
        false);
    EXPECT_EQ(store->sendError(), ChatStore::kLiveChatEndedText);
    EXPECT_EQ(store->messages().size(), shown);
}

// With the last argument false, the text counts as written by the app and goes neither to the
// person nor to the support service, and it leaves no trace in the transcript. Typed text goes to
// the live chat alone, with the surrounding blanks and line break removed: " still slow \n" is
// sent and shown as "still slow".
TEST_F(LiveChatTest, OnlyWhatThePersonTypedGoesToTheLiveChat)
{
    platform.on(kPost, kLiveMessages,
                FakeReply::json(201, liveMessage("m-9", 9, "customer", "hi", true)));
    showLiveChat();
    const qsizetype shown = store->messages().size();

    // A note the app wrote itself (suggested checks, a summary) is not for the person.
    EXPECT_EQ(test::finish(store->send(u"Results of the checks"_s, client(), false)), false);
    EXPECT_TRUE(platform.requests(kPost, kLiveMessages).isEmpty());
    EXPECT_TRUE(platform.requests(kPost, u"/support/invoke"_s).isEmpty());
    EXPECT_EQ(store->messages().size(), shown);

    EXPECT_EQ(test::finish(store->send(u" still slow \n"_s, client())), true);
    ASSERT_EQ(platform.requests(kPost, kLiveMessages).size(), 1);
    EXPECT_EQ(platform.requests(kPost, kLiveMessages)[0].json().at("body"), "still slow");
    EXPECT_EQ(store->messages().last().text, u"still slow"_s);
}

// The platform was reached but refused, so the reason is shown, unlike in an outage. The message
// stays in the transcript marked as not sent, is held under its conversation s-1, and the chat is
// read again, which here shows it closed.
TEST_F(LiveChatTest, ARefusedMessageIsHeldAndTheChatReRead)
{
    platform.on(kPost, kLiveMessages, FakeReply::json(409, {{"detail", "Sam left."}}));
    platform.on(kGet, kLive, FakeReply::json(200, liveChatJson("closed")));
    showLiveChat();
    EXPECT_EQ(test::finish(store->sendLiveMessage(u"still there?"_s, *store->liveChat(), client())),
              false);
    EXPECT_EQ(store->sendError(), u"Couldn't send that message: Sam left."_s);
    EXPECT_EQ(store->liveChat()->status, PlatformLiveChat::Status::closed);
    // It can be sent again rather than keeping a sent mark it never earned.
    EXPECT_TRUE(store->messages().last().notSent);
    ASSERT_EQ(offline->heldMessages(u"s-1"_s).size(), 1);
    EXPECT_EQ(offline->heldMessages(u"s-1"_s).first().text, u"still there?"_s);
}

// Three messages fail in an outage, the app is restarted on the same folder, and the platform
// comes back. The messages must go out once, in the order typed and under their first ids,
// although the list is refreshed and the chat polled repeatedly afterwards.
TEST_F(LiveChatTest, HeldMessagesSurviveASwitchAndARestartAndGoOutOnceInOrder)
{
    platform.setFallback(FakeReply::dropped());
    platform.on(kPost, kLiveMessages, FakeReply::dropped());
    // The poll finds the platform gone too: the reconnect loop sleeps beside it.
    showLiveChat(std::nullopt, 2);
    for (const QString& text : {u"one"_s, u"two"_s, u"three"_s}) {
        EXPECT_EQ(test::finish(store->sendLiveMessage(text, *store->liveChat(), client())), false);
    }
    // An outage is shown as a mode with an offer of help, so the failed sends leave no error text.
    EXPECT_EQ(store->localMode(), ChatLocalMode::offline);
    EXPECT_FALSE(store->sendError());
    // Polls that keep failing offer help once for the outage.
    for (int poll = 0; poll < 2; ++poll) {
        ASSERT_TRUE(advanceAndRest(ChatStore::kLivePollPause, 2));
    }
    EXPECT_EQ(texts().count(ChatStore::kOfflineOfferText), 1);
    QList<QUuid> ids;
    for (const auto& message : store->messages()) {
        // The typed opening message and the offline offer are not marked as unsent, so the ids
        // collected are those of the three held messages in order.
        if (message.notSent) {
            ids.append(message.id);
        }
    }
    ASSERT_EQ(ids.size(), 3);

    // Another conversation, then the app quits and starts again.
    ChatStoreTesting::select(*store, u"s-2"_s);
    store->dropLiveChat();
    ChatLiveTesting::clearTranscript(*store);
    settle();
    // The new offline store below reads the same folder, so the held messages have to be on disk
    // before it is created.
    offline->waitUntilHeldWritten();
    // The store points to the offline store and is therefore destroyed before that is replaced.
    store.reset();
    offline = std::make_unique<OfflineChatStore>(folder.path(), &clock);
    store = std::make_unique<ChatStore>(
        &engine, nullptr, std::make_shared<FindingCatalogue>(),
        ChatStore::Setup{offline.get(), &clock, connectivity, Defaults::inMemory()});

    // Back online, the conversation shown again: the list finds its live chat.
    platform.clearRoutes();
    platform.clearRequests();
    platform.setFallback(FakeReply::json(404, {{"detail", "Not Found"}}));
    listAnswers(handedList());
    platform.on(kGet, kLive, FakeReply::json(200, liveChatJson()));
    // The fake platform's handlers run while the test goes on, and both use these lists: one
    // records what was posted, the other builds its page from them.
    std::mutex mutex;
    QStringList bodies;
    QStringList clientIds;
    platform.onRequest(kPost, kLiveMessages, [&](const RecordedRequest& request) {
        std::lock_guard lock(mutex);
        bodies.append(QString::fromStdString(request.json().at("body")));
        const std::string id = request.json().at("client_message_id");
        clientIds.append(QString::fromStdString(id));
        return FakeReply::json(201, liveMessage("p-" + std::to_string(bodies.size()), bodies.size(),
                                                "customer", "x", true, id));
    });
    // The platform echoes each message it took, with this Mac's id.
    platform.onRequest(kGet, kLiveMessages, [&](const RecordedRequest&) {
        std::lock_guard lock(mutex);
        json page = json::array();
        // Everything taken so far is returned whatever after_seq asks for, so keeping repeats out
        // of the transcript is left to the store.
        for (qsizetype i = 0; i < clientIds.size(); ++i) {
            page.push_back(liveMessage("p-" + std::to_string(i + 1), i + 1, "customer",
                                       bodies[i].toStdString(), true, clientIds[i].toStdString()));
        }
        return FakeReply::json(200, page);
    });
    ChatStoreTesting::select(*store, u"s-1"_s);
    // The list names lc-1 for the selected conversation, so this refresh adopts the live chat, and
    // the held messages go out from there.
    test::finish(store->refreshConversations(client()));
    ASSERT_TRUE(rests());
    ASSERT_TRUE(advanceAndRest(ChatStore::kLivePollPause));
    // A second refresh and another poll give the store a chance to send the messages again; a
    // repeat would show up in bodies.
    test::finish(store->refreshConversations(client()));
    ASSERT_TRUE(advanceAndRest(ChatStore::kLivePollPause));

    EXPECT_EQ(bodies, QStringList({u"one"_s, u"two"_s, u"three"_s}));
    QStringList expectedIds;
    for (const QUuid& id : ids) {
        // The ids go out without braces. Matching those from before the restart shows that the
        // same messages were sent rather than new copies.
        expectedIds.append(id.toString(QUuid::WithoutBraces));
    }
    EXPECT_EQ(clientIds, expectedIds);
    EXPECT_EQ(texts(), QStringList({u"one"_s, u"two"_s, u"three"_s}));
    for (const auto& message : store->messages()) {
        EXPECT_FALSE(message.notSent);
    }
    EXPECT_TRUE(offline->heldMessages().isEmpty());
    store->dropLiveChat();
    // The handlers refer to local variables of this test, so they are removed before those
    // disappear.
    platform.clearRoutes();
}

// Two messages are held and the platform then takes the first and refuses the second. The one
// success is enough to announce the return and withdraw the offer of help, and the refused message
// stays held.
TEST_F(LiveChatTest, ResendAfterAnOutageAnnouncesAndStopsAtTheFirstFailure)
{
    platform.on(kPost, kLiveMessages, FakeReply::dropped());
    showLiveChat();
    for (const QString& text : {u"one"_s, u"two"_s}) {
        test::finish(store->sendLiveMessage(text, *store->liveChat(), client()));
    }
    ASSERT_TRUE(store->offlineOfferId());
    platform.clearRequests();
    platform.onSequence(kPost, kLiveMessages,
                        {FakeReply::json(201, liveMessage("p-1", 1, "customer", "one", true)),
                         FakeReply::json(409, json::object())});
    test::finish(store->resendHeldMessages(client()));

    EXPECT_TRUE(texts().contains(u"You're back online. Sending your messages now."_s));
    EXPECT_FALSE(store->offlineOfferId());
    // The 409 has no detail, so a general sentence takes the place where the platform's reason
    // would stand.
    EXPECT_EQ(store->sendError(),
              u"Couldn't send that message: That couldn't be done right now. Try again."_s);
    ASSERT_EQ(offline->heldMessages(u"s-1"_s).size(), 1);
    EXPECT_EQ(offline->heldMessages(u"s-1"_s).first().text, u"two"_s);
    // Nothing more: the outage is over and one held message waits for the next answer.
    EXPECT_EQ(platform.requests(kPost, kLiveMessages).size(), 2);
}

// The platform has taken the resent message but its reply is held back, and meanwhile a poll
// returns the same message. It carries the client id of the held one, so the store has to match
// the two and mark the message as sent instead of adding a second.
TEST_F(LiveChatTest, AnEchoThatOvertakesTheResendIsNotShownTwice)
{
    platform.on(kPost, kLiveMessages, FakeReply::dropped());
    showLiveChat();
    test::finish(store->sendLiveMessage(u"one"_s, *store->liveChat(), client()));
    QUuid id;
    for (const auto& message : store->messages()) {
        if (message.text == u"one"_s) {
            id = message.id;
        }
    }
    // The shown message's id without braces is the client id under which it was sent, and the echo
    // must carry the same text to be matched.
    const std::string clientId = id.toString(QUuid::WithoutBraces).toStdString();
    ASSERT_TRUE(store->message(id) && store->message(id)->notSent);
    // A later run: the seen ids are what a newly adopted chat starts with.
    ChatStoreTesting::setLiveProgress(*store, 0, {});

    auto posted = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = posted->get_future().share();
    platform.onRequest(kPost, kLiveMessages, [released, clientId](const RecordedRequest&) {
        released.wait_for(std::chrono::seconds(10));
        return FakeReply::json(201, liveMessage("p-1", 1, "customer", "one", true, clientId));
    });
    platform.on(kGet, kLiveMessages,
                FakeReply::json(
                    200, json::array({liveMessage("p-1", 1, "customer", "one", true, clientId)})));
    // Clearing makes the wait below count the resend's request and not those left over from
    // before.
    platform.clearRequests();
    auto resend = test::start(store->resendHeldMessages(client()));
    ASSERT_TRUE(platform.waitForRequests(1));
    // This poll runs to its end while the resend is still waiting for its reply, which fixes the
    // order the test needs.
    test::finish(store->pollLiveChatOnce(u"lc-1"_s, client()));
    posted->set_value();
    test::finish(resend);

    EXPECT_EQ(texts().count(u"one"_s), 1);
    EXPECT_FALSE(store->message(id)->notSent);
}

// One bad entry makes the whole list unreadable: an object instead of a list, an id that is not a
// UUID and a missing id are all refused. A store opened on an unreadable file starts with no held
// messages, and the file is gone from its usual name.
TEST_F(LiveChatTest, HeldMessagesFileIsStrictAndAnUnreadableOneIsMovedAside)
{
    HeldChatMessage held{QUuid::createUuid(), u"s-1"_s, u"hello"_s,
                         QDateTime(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC)};
    auto decoded = decodeHeldMessages(encodeHeldMessages({held}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, QList<HeldChatMessage>({held}));
    for (const char* bad :
         {"{}", R"([{"id":"x","sessionId":"s","text":"t","at":"2025-03-01T09:00:00Z"}])",
          R"([{"sessionId":"s","text":"t","at":"2025-03-01T09:00:00Z"}])"}) {
        EXPECT_FALSE(decodeHeldMessages(bad)) << bad;
    }
    // The file is written by hand into the folder and read by a second store opened on it, because
    // the fixture's own store is already running.
    QFile file(folder.path() + u"/held-messages.json"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not json");
    file.close();
    OfflineChatStore reopened(folder.path(), &clock);
    EXPECT_TRUE(reopened.heldMessages().isEmpty());
    EXPECT_FALSE(QFile::exists(folder.path() + u"/held-messages.json"_s));
}

// The first press fails and the second repeats it with the same request id, so both describe one
// request. Nothing is selected at the start, hence no session id is sent, and the session the
// platform names in its reply becomes the selected one.
TEST_F(LiveChatTest, HandOffRepeatsItsRequestIdAndSelectsTheNewSession)
{
    platform.onSequence(
        kPost, u"/live-chat/conversations"_s,
        {FakeReply::json(503, json::object()), FakeReply::json(201, liveChatJson())});
    test::finish(store->handOffToPerson(client()));
    EXPECT_TRUE(store->sendError()->startsWith(u"Couldn't reach a person: "_s));
    test::finish(store->handOffToPerson(client()));
    const auto asks = platform.requests(kPost, u"/live-chat/conversations"_s);
    ASSERT_EQ(asks.size(), 2);
    EXPECT_EQ(asks[0].json().at("request_id"), asks[1].json().at("request_id"));
    EXPECT_FALSE(asks[0].json().contains("session_id"));
    EXPECT_EQ(store->selectedSessionId(), u"s-1"_s);
    ASSERT_TRUE(store->liveChat());
    EXPECT_TRUE(store->isLivePolling());
    EXPECT_FALSE(store->isStartingHandoff());
}

// The person switches from s-1 to s-2 while the request for s-1 is still waiting. The late reply
// must not put a live chat, a message or an error onto s-2.
TEST_F(LiveChatTest, AHandOffAnsweredAfterASwitchLeavesTheOtherConversationAlone)
{
    auto answered = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = answered->get_future().share();
    platform.onRequest(kPost, u"/live-chat/conversations"_s, [released](const RecordedRequest&) {
        released.wait_for(std::chrono::seconds(10));
        return FakeReply::json(201, liveChatJson());
    });
    ChatStoreTesting::select(*store, u"s-1"_s);
    auto handOff = test::start(store->handOffToPerson(client()));
    // The request must have left before the switch, so that it carries s-1 and its reply comes
    // back to a different selection.
    ASSERT_TRUE(platform.waitForRequests(1));
    // A second press meanwhile does nothing.
    test::finish(store->handOffToPerson(client()));
    ChatStoreTesting::select(*store, u"s-2"_s);
    ChatStoreTesting::addMessage(*store, u"other"_s);
    // A text already set shows both directions: the late reply may neither replace the error nor
    // clear it.
    ChatStoreTesting::setSendError(*store, u"kept"_s);
    answered->set_value();
    test::finish(handOff);

    EXPECT_EQ(platform.requests(kPost, u"/live-chat/conversations"_s).size(), 1);
    EXPECT_EQ(platform.requests(kPost, u"/live-chat/conversations"_s)[0].json().at("session_id"),
              "s-1");
    EXPECT_FALSE(store->liveChat());
    EXPECT_EQ(texts(), QStringList({u"other"_s}));
    EXPECT_EQ(store->sendError(), u"kept"_s);
    // The reply is not lost altogether, since the list is still refreshed once.
    EXPECT_EQ(listRequests(), 1);
    EXPECT_FALSE(store->isStartingHandoff());
}

// The watch refreshes the list once per pause until a live chat is on screen, and from then on the
// poll does the work.
TEST_F(LiveChatTest, TheWatchRefreshesOnlyWhileNothingElseShows)
{
    listAnswers(json::array({conversationJson("s-1")}));
    ChatStoreTesting::select(*store, u"s-1"_s);
    CancellationSource cancel;
    auto watch = test::start(store->watchLiveChat(client(), cancel.token()));
    // One second short of the pause nothing may be asked, and the remaining second brings the
    // first refresh, which pins down the length of the pause.
    ASSERT_TRUE(advanceAndRest(ChatStore::kLiveWatchPause - std::chrono::seconds(1)));
    EXPECT_EQ(listRequests(), 0);
    ASSERT_TRUE(advanceAndRest(std::chrono::seconds(1)));
    EXPECT_EQ(listRequests(), 1);

    // Handed to a person elsewhere: the next refresh adopts it, and the watch then rests.
    listAnswers(json::array({conversationJson("s-1", "open")}));
    // Two loops now sleep, the watch and the poll of the chat this refresh has adopted, hence the
    // count of 2 from here on.
    ASSERT_TRUE(advanceAndRest(ChatStore::kLiveWatchPause, 2));
    EXPECT_EQ(listRequests(), 2);
    ASSERT_TRUE(store->liveChat());
    for (int poll = 0; poll < 5; ++poll) {
        ASSERT_TRUE(advanceAndRest(ChatStore::kLivePollPause, 2));
    }
    EXPECT_EQ(listRequests(), 2);
    // The watch goes on until it is cancelled, so the wait for its end comes after this.
    cancel.cancel();
    test::finish(watch);
}

// Goes through the ways a check can end, and counts the requests and the verdicts announced on the
// way.
TEST_F(LiveChatTest, PhishingChecksArePolledUntilTheyLeaveThePendingStates)
{
    auto checkJson = [](const std::string& status, bool verdict = false) {
        json check = {{"id", "pc-1"}, {"status", status}};
        if (verdict) {
            check["verdict"] = {{"verdict", "malicious"}, {"reasons", {"spoofed sender"}}};
        }
        return check;
    };
    struct Case
    {
        const char* name;
        QList<FakeReply> replies;
        // Number of messages that carry the same check. With two carriers one request and one
        // verdict are still expected, as the poll goes by check and not by message, and both
        // carriers must receive the final status.
        int carriers;
        qsizetype requests;
        int verdicts;
        PlatformPhishCheck::Status last;
    };
    // In "analysed" the first reply is still pending, so a second request follows and its verdict
    // is announced once. In "rejected" the 500 does not end the poll, and the next reply does,
    // without a verdict.
    const Case cases[] = {
        {"analysed",
         {FakeReply::json(200, checkJson("analysing")),
          FakeReply::json(200, checkJson("done", true))},
         1,
         2,
         1,
         PlatformPhishCheck::Status::done},
        {"expired",
         {FakeReply::json(200, checkJson("expired"))},
         1,
         1,
         0,
         PlatformPhishCheck::Status::expired},
        {"rejected",
         {FakeReply::json(500, json::object()), FakeReply::json(200, checkJson("rejected"))},
         1,
         2,
         0,
         PlatformPhishCheck::Status::rejected},
        {"two carriers",
         {FakeReply::json(200, checkJson("done", true))},
         2,
         1,
         1,
         PlatformPhishCheck::Status::done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform.clearRequests();
        platform.onSequence(kGet, u"/support/phish-checks/pc-1"_s, c.replies);
        ChatLiveTesting::clearTranscript(*store);
        ChatStoreTesting::select(*store, u"s-1"_s);
        for (int i = 0; i < c.carriers; ++i) {
            ChatLiveTesting::addCheck(*store, u"pc-1"_s);
        }
        int verdicts = 0;
        store->onPhishVerdict = [&](const PlatformPhishVerdict& verdict) {
            EXPECT_EQ(verdict.level, PlatformPhishVerdict::Level::malicious);
            ++verdicts;
        };
        store->resumePhishCheckPoll(client());
        // The first request comes after a full pause and not at once, so one second less must show
        // none.
        advance(ChatStore::kPhishPollPause - std::chrono::seconds(1));
        EXPECT_EQ(platform.requests(kGet, u"/support/phish-checks/pc-1"_s).size(), 0);
        advance(std::chrono::seconds(1));
        // Five rounds are more than the two requests a case needs at most, so a poll that went on
        // too long would push the count up. The wait accepts either a sleeping loop or an ended
        // one, because the cases finish after different numbers of rounds.
        for (int cycle = 0; cycle < 5; ++cycle) {
            EXPECT_TRUE(test::runEventsUntil(
                [&] { return clock.sleeperCount() == 1 || !store->isPollingPhishChecks(); }));
            settle();
            advance(ChatStore::kPhishPollPause);
        }
        EXPECT_EQ(platform.requests(kGet, u"/support/phish-checks/pc-1"_s).size(), c.requests);
        EXPECT_EQ(verdicts, c.verdicts);
        EXPECT_FALSE(store->isPollingPhishChecks());
        for (const auto& message : store->messages()) {
            ASSERT_TRUE(message.phishCheck);
            EXPECT_EQ(message.phishCheck->status, c.last);
        }
    }
}

// The reply for s-1's check arrives when s-2 is selected. It says "analysing", but the message
// must stay at "waiting". The loop sleeps once more, finds at its next turn that the conversation
// has changed, and ends without a second request.
TEST_F(LiveChatTest, APhishingResultArrivingAfterASwitchIsDroppedAndThePollEnds)
{
    auto answered = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = answered->get_future().share();
    platform.onRequest(kGet, u"/support/phish-checks/pc-1"_s, [released](const RecordedRequest&) {
        released.wait_for(std::chrono::seconds(10));
        return FakeReply::json(200, {{"id", "pc-1"}, {"status", "analysing"}});
    });
    ChatStoreTesting::select(*store, u"s-1"_s);
    ChatLiveTesting::addCheck(*store, u"pc-1"_s);
    store->resumePhishCheckPoll(client());
    clock.advance(ChatStore::kPhishPollPause);
    // The switch has to happen while this request is unanswered; only then does its result arrive
    // too late.
    ASSERT_TRUE(platform.waitForRequests(1));
    ChatStoreTesting::select(*store, u"s-2"_s);
    answered->set_value();
    ASSERT_TRUE(test::runEventsUntil([&] { return clock.sleeperCount() == 1; }));
    advance(ChatStore::kPhishPollPause);

    EXPECT_EQ(store->messages().last().phishCheck->status, PlatformPhishCheck::Status::waiting);
    EXPECT_FALSE(store->isPollingPhishChecks());
    EXPECT_EQ(platform.requests(kGet, u"/support/phish-checks/pc-1"_s).size(), 1);
}

// The store looks for the asked live chat in its loaded list, then in a freshly read one, and
// finally asks the platform for the chat itself. It opens the conversation found that way by
// loading its history. Where none is found the selection stays, no error is shown, and the focus
// is cleared in either case.
TEST_F(LiveChatTest, ALiveChatANotificationAsksForOpensItsConversation)
{
    platform.on(kGet, u"/support/history"_s,
                FakeReply::json(200, {{"messages", json::array()}, {"available", true}}));
    platform.on(kGet, u"/live-chat/conversations/lc-9"_s,
                FakeReply::json(200, {{"id", "lc-9"}, {"status", "open"}, {"session_id", "s-9"}}));
    platform.on(kGet, u"/live-chat/conversations/lc-8"_s,
                FakeReply::json(200, {{"id", "lc-8"}, {"status", "open"}}));
    // The slash and the question mark in the id have to be percent-encoded, otherwise the path
    // would gain a segment and a query. "A/B?C" is put in lower case first and becomes a%2Fb%3Fc.
    platform.on(kGet, u"/live-chat/conversations/a%2Fb%3Fc"_s,
                FakeReply::json(200, {{"id", "a/b?c"}, {"status", "open"}, {"session_id", "s-7"}}));
    // The listed id is in capitals while the focus is kept in lower case, so finding it depends on
    // a comparison that ignores letter case.
    const std::vector<PlatformConversation> listed = {
        test::conversation(u"s-1"_s, test::liveChat(u"LC-1"_s))};
    struct Case
    {
        const char* name;
        QString focus;
        bool loaded;
        std::vector<PlatformConversation> known;
        std::optional<QString> shown;
        // Zero when the loaded list already has the chat, one when a single read settles the
        // matter, and two when the first load does not have it and the list is read once more
        // before the platform is asked for the chat.
        qsizetype listReads;
        QString fetched;
        // Empty when nothing is to be opened, in which case the selection must still be the one
        // given in shown.
        std::optional<QString> opened;
    };
    const Case cases[] = {
        {"listed, nothing loaded yet", u"LC-1"_s, false, {}, {}, 1, {}, u"s-1"_s},
        {"in the loaded list, letter case aside", u"lc-1"_s, true, listed, {}, 0, {}, u"s-1"_s},
        {"already on screen", u"lc-1"_s, true, listed, u"s-1"_s, 0, {}, std::nullopt},
        {"listed after one more read", u"lc-1"_s, true, {}, u"s-2"_s, 1, {}, u"s-1"_s},
        {"not listed: the platform names its conversation",
         u"LC-9"_s,
         false,
         {},
         {},
         2,
         u"/live-chat/conversations/lc-9"_s,
         u"s-9"_s},
        {"not listed and no conversation named",
         u"lc-8"_s,
         true,
         {},
         {},
         1,
         u"/live-chat/conversations/lc-8"_s,
         std::nullopt},
        {"unknown to the platform",
         u"lc-0"_s,
         true,
         {},
         {},
         1,
         u"/live-chat/conversations/lc-0"_s,
         std::nullopt},
        {"an id is one path segment",
         u"A/B?C"_s,
         true,
         {},
         {},
         1,
         u"/live-chat/conversations/a%2Fb%3Fc"_s,
         u"s-7"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One store serves all cases, so the conversation opened by the previous one is left
        // before this one sets its own starting point.
        store->startNewChat();
        if (c.shown) {
            ChatStoreTesting::select(*store, *c.shown);
        }
        ChatStoreTesting::setHasLoaded(*store, c.loaded);
        ChatStoreTesting::setConversations(*store, c.known);
        platform.clearRequests();

        store->setLiveChatFocus(c.focus);
        EXPECT_EQ(store->liveChatFocus(), c.focus.toLower());
        test::finish(store->refreshLiveChat(client()));

        EXPECT_FALSE(store->liveChatFocus());
        EXPECT_EQ(listRequests(), c.listReads);
        QStringList fetches;
        for (const RecordedRequest& request : platform.requests()) {
            // An opened chat may begin polling for messages under the same prefix. Those requests
            // are left out, so that only reads of the chat itself are compared.
            if (request.path.startsWith(u"/live-chat/conversations/"_s) &&
                !request.path.endsWith(u"/messages"_s)) {
                fetches.append(request.path);
            }
        }
        EXPECT_EQ(fetches, c.fetched.isEmpty() ? QStringList() : QStringList{c.fetched});
        const auto histories = platform.requests(kGet, u"/support/history"_s);
        if (c.opened) {
            ASSERT_EQ(histories.size(), 1);
            EXPECT_EQ(histories[0].queryValue(u"session_id"_s), *c.opened);
            EXPECT_EQ(store->selectedSessionId(), *c.opened);
        } else {
            EXPECT_TRUE(histories.isEmpty());
            EXPECT_EQ(store->selectedSessionId(), c.shown);
        }
        EXPECT_FALSE(store->sendError());
    }
    store->dropLiveChat();
}

// The focus changes from lc-1 to lc-2 while the list is still being read for lc-1. The older run
// does find lc-1 in the list, but it must neither open that conversation nor clear the newer
// focus.
TEST_F(LiveChatTest, ANewerLiveChatRequestWinsOverAnOlderOneStillRunning)
{
    auto asked = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = asked->get_future().share();
    platform.onRequest(kGet, kChats, [released](const RecordedRequest& request) {
        // The archived list answers at once; holding back the open one is enough to keep the older
        // run waiting.
        if (request.queryValue(u"archived"_s) == u"true"_s) {
            return FakeReply::json(200, json::array());
        }
        released.wait_for(std::chrono::seconds(10));
        return FakeReply::json(200, handedList());
    });
    ChatStoreTesting::setHasLoaded(*store, true);
    store->setLiveChatFocus(u"lc-1"_s);
    auto older = test::start(store->refreshLiveChat(client()));
    // The older run must already be waiting for its list when the focus changes, or it would
    // simply start with the newer one.
    ASSERT_TRUE(test::runEventsUntil([&] { return listRequests() == 1; }));
    store->setLiveChatFocus(u"lc-2"_s);
    asked->set_value();
    test::finish(older);

    // The older run found its conversation but leaves the newer request alone.
    EXPECT_EQ(store->liveChatFocus(), u"lc-2"_s);
    EXPECT_FALSE(store->selectedSessionId());
    EXPECT_TRUE(platform.requests(kGet, u"/support/history"_s).isEmpty());
}

} // namespace
} // namespace olvane

namespace olvane {
namespace {

// Adds a history reply for s-1 and a helper that asks for a live chat the way a notification does.
// The tests of the base class are not run again, because a test belongs to the fixture it names.
class LiveChatFocusTest : public LiveChatTest
{
protected:
    LiveChatFocusTest()
    {
        platform.on(
            kGet, u"/support/history"_s,
            FakeReply::json(
                200, {{"session_id", "s-1"}, {"messages", json::array()}, {"available", true}}));
    }
    qsizetype historyRequests() const
    {
        return platform.requests(kGet, u"/support/history"_s).size();
    }
    // The refresh reads the focus set just before it, so the order counts. Settling afterwards
    // lets work that the opening has started run before the requests are counted.
    void openFocus(const QString& liveChatId)
    {
        store->setLiveChatFocus(liveChatId);
        test::finish(store->refreshLiveChat(client()));
        settle();
    }
};

// The first load finds lc-1 in one read. When it is not listed, a second read follows and then one
// request for the chat itself, whose session decides whether anything opens. A failed request and
// a reply without a session end alike: nothing is selected, no history is read, and the focus is
// cleared.
TEST_F(LiveChatFocusTest, ALiveChatIsFoundInTheListOrAskedOfThePlatform)
{
    struct Case
    {
        const char* name;
        json list;
        std::optional<json> fetched;
        qsizetype lists;
        qsizetype fetches;
        std::optional<QString> opened;
    };
    json fetchedElsewhere = liveChatJson();
    json fetchedWithoutSession = liveChatJson();
    // The platform knows this chat but names no conversation for it, so there is nothing to open.
    fetchedWithoutSession.erase("session_id");
    const Case cases[] = {
        {"listed after the first load", handedList(), std::nullopt, 1, 0, u"s-1"_s},
        {"not listed, the platform names its session", json::array(), fetchedElsewhere, 2, 1,
         u"s-1"_s},
        {"not listed, the platform names no session", json::array(), fetchedWithoutSession, 2, 1,
         std::nullopt},
        {"not listed, the platform fails", json::array(), std::nullopt, 2, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform.clearRequests();
        // Every round starts as if nothing had been loaded, so the first load is part of the
        // expected number of list reads.
        ChatStoreTesting::setHasLoaded(*store, false);
        store->startNewChat();
        listAnswers(c.list);
        // An empty fetched means the platform answers 404 for the chat.
        platform.on(kGet, kLive,
                    c.fetched ? FakeReply::json(200, *c.fetched)
                              : FakeReply::json(404, json::object()));
        openFocus(u"lc-1"_s);
        EXPECT_EQ(listRequests(), c.lists);
        EXPECT_EQ(platform.requests(kGet, kLive).size(), c.fetches);
        EXPECT_EQ(store->selectedSessionId(), c.opened);
        EXPECT_EQ(historyRequests(), c.opened ? 1 : 0);
        EXPECT_FALSE(store->liveChatFocus());
    }
}

TEST_F(LiveChatFocusTest, AConversationAlreadyOnScreenOnlyClearsTheFocus)
{
    // The list, the loaded mark and the selection together describe a chat already in view;
    // without the loaded mark a first read of the list would be counted.
    ChatStoreTesting::setConversations(*store,
                                       {test::conversation(u"s-1"_s, test::liveChat(u"lc-1"_s))});
    ChatStoreTesting::setHasLoaded(*store, true);
    ChatStoreTesting::select(*store, u"s-1"_s);
    openFocus(u"lc-1"_s);
    EXPECT_EQ(listRequests(), 0);
    EXPECT_EQ(historyRequests(), 0);
    EXPECT_FALSE(store->liveChatFocus());

    // Without a focus nothing is asked at all.
    test::finish(store->refreshLiveChat(client()));
    // The requests have not been cleared since the start, so this also confirms that the focused
    // refresh above sent nothing.
    EXPECT_TRUE(platform.requests().isEmpty());
}

// Covers three small changes to the store: stopping work runs its handle once and leaves nothing
// to stop, clearing a pending hand-off empties it, and finishing a walkthrough that does not exist
// has no effect.
TEST_F(LiveChatFocusTest, TheScreensSmallWritesChangeOnlyTheirField)
{
    int stops = 0;
    ChatStoreTesting::setCancelHandle(*store, [&stops] { ++stops; });
    store->cancelWork();
    store->cancelWork(); // cleared after the first press: nothing runs twice
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(store->canStop());

    ChatStoreTesting::setPendingHandoff(*store, DiagnosticsResult());
    store->clearPendingHandoff();
    EXPECT_FALSE(store->pendingHandoff());

    store->finishWalkthrough(true); // no walk held: nothing changes
    EXPECT_FALSE(store->walkthrough());
}

} // namespace
} // namespace olvane
