// The shown conversation: the closing rule of listed conversations, transcript loading, the
// first-conversation choice of a refresh, ratings and offline summaries, against the fake
// platform on loopback.
#include "ChatStoreTesting.h"
#include "app/chat/AttachmentBlock.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using json = nlohmann::json;

namespace olvane {
namespace {

using test::conversationJson;
using test::FakeReply;

// The live_chat key is added only when a status is given, so a history without a live chat has no
// such key at all. The session id is always "s", whichever conversation a test loads.
json historyJson(json messages, std::optional<std::string> liveStatus = std::nullopt)
{
    json history = {{"session_id", "s"}, {"messages", std::move(messages)}, {"available", true}};
    if (liveStatus) {
        history["live_chat"] = {{"id", "lc"}, {"status", *liveStatus}};
    }
    return history;
}

using test::recordSend;
using test::SendRecorder;

class TranscriptTest : public test::ChatStoreFixture
{
protected:
    // An ASSERT inside a helper leaves only the helper, so a test that calls this goes on to its
    // own checks even after a failed load. The assertion covers completion alone: a load that the
    // platform answers with 500 still passes it.
    void load(const QString& sessionId)
    {
        ASSERT_TRUE(test::finish(store->loadTranscript(sessionId, client())));
    }
    void refresh(bool selectFirst)
    {
        ASSERT_TRUE(test::finish(store->refreshConversations(client(), selectFirst)));
    }
    // The store's list can be asked for with or without archived=true. Archived requests get an
    // empty array, so a listed conversation is not delivered twice. The handler keeps its own copy
    // of the JSON because it runs after this method has returned.
    void list(json open)
    {
        platform.onRequest(u"GET"_s, u"/support/chats"_s,
                           [open](const test::RecordedRequest& request) {
                               return request.queryValue(u"archived"_s) == u"true"_s
                                          ? FakeReply::json(200, json::array())
                                          : FakeReply::json(200, open);
                           });
    }
    // Counts lookups only. Ratings that are sent go to the same path as POST and are left out.
    qsizetype ratingRequests(const QString& sessionId) const
    {
        return platform.requests(u"GET"_s, u"/support/chats/"_s + sessionId + u"/rating"_s).size();
    }
    // Replaces the store's send step, so messages are recorded and do not reach the platform. The
    // recorder is shared between the handler and the test, which sets its answer to make sends
    // succeed or fail.
    std::shared_ptr<SendRecorder> recordSends()
    {
        auto recorder = std::make_shared<SendRecorder>();
        store->sendOutgoing = [recorder](ChatStore::OutgoingMessage message, PlatformAPIClient) {
            return recordSend(recorder, std::move(message));
        };
        return recorder;
    }
};

// A record without the closed_at key supports no closing, and only its live chat can decide its
// state. A null key means closing is supported and the conversation is open, unless its live chat
// is closed. A set closed_at closes it even when the live chat is open.
TEST_F(TranscriptTest, AMissingClosedAtKeyDiffersFromANullOne)
{
    auto withoutKey = [](const char* id, std::optional<std::string> live) {
        json record = conversationJson(id, std::move(live));
        record.erase("closed_at");
        return record;
    };
    auto closedAt = [](const char* id, std::optional<std::string> live) {
        json record = conversationJson(id, std::move(live));
        record["closed_at"] = "2025-03-02T10:00:00Z";
        return record;
    };
    struct Row
    {
        json record;
        bool supportsClosing;
        bool isClosed;      // the store's open/closed lists
        // Differs from the field above in one row: a record with neither the key nor a live chat
        // stays in the store's open list, but isConversationClosed calls it closed.
        bool sidebarClosed; // isConversationClosed
    };
    const Row rows[] = {
        {withoutKey("missing", std::nullopt), false, false, true},
        {withoutKey("missing-open", "open"), false, false, false},
        {withoutKey("missing-closed", "closed"), false, true, true},
        {conversationJson("null", std::nullopt), true, false, false},
        {conversationJson("null-closed", "closed"), true, true, true},
        {closedAt("set", std::nullopt), true, true, true},
        {closedAt("set-open", "open"), true, true, true},
    };
    json listed = json::array();
    for (const Row& row : rows) {
        listed.push_back(row.record);
    }
    list(listed);
    refresh(false);
    // The loop below pairs conversations with rows by index, so the counts must match first and
    // the store must keep the listed order.
    ASSERT_EQ(store->conversations().size(), std::size(rows));
    std::vector<QString> open;
    std::vector<QString> closed;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const PlatformConversation& conversation = store->conversations()[i];
        SCOPED_TRACE(conversation.sessionId.toStdString());
        EXPECT_EQ(conversation.supportsClosing, rows[i].supportsClosing);
        EXPECT_EQ(ChatStore::isConversationClosed(conversation), rows[i].sidebarClosed);
        (rows[i].isClosed ? closed : open).push_back(conversation.sessionId);
    }
    auto ids = [](const std::vector<PlatformConversation>& list) {
        std::vector<QString> out;
        for (const auto& c : list) {
            out.push_back(c.sessionId);
        }
        return out;
    };
    // Comparing whole id lists checks the order within each group as well as the membership.
    EXPECT_EQ(ids(store->openConversations()), open);
    EXPECT_EQ(ids(store->closedConversations()), closed);
}

TEST_F(TranscriptTest, LoadsTheTranscriptWithBlocksSplitAndRolesMapped)
{
    // The stored text holds the typed words and the diagnostics block together. Loading has to
    // split them: the words are shown, and the full text is kept as sentPayload. A message without
    // a block gets no sentPayload.
    const QString withBlock =
        appendDiagnosticsBlock(u"My Wi-Fi drops"_s, u"{\"a\":1}"_s, u"olvane.findings/1"_s);
    platform.on(u"GET"_s, u"/support/history"_s,
                FakeReply::json(200, historyJson(json::array({
                                         {{"role", "user"}, {"text", withBlock.toStdString()}},
                                         {{"role", "user"}, {"text", "plain"}},
                                         {{"role", "assistant"}, {"text", "Try this"}},
                                         {{"role", "User"}, {"text", "capital"}},
                                         {{"role", ""}, {"text", "empty role"}},
                                     }))));
    // An old error is planted so that the check below proves a successful load clears it.
    ChatStoreTesting::setSendError(*store, u"old"_s);
    load(u"s"_s);
    EXPECT_EQ(platform.lastRequest().queryValue(u"session_id"_s), u"s"_s);
    EXPECT_EQ(store->selectedSessionId(), u"s"_s);
    EXPECT_FALSE(store->sendError());
    EXPECT_FALSE(store->isLoadingTranscript());
    const QList<ChatMessage>& shown = store->messages();
    ASSERT_EQ(shown.size(), 5);
    EXPECT_EQ(shown[0].text, u"My Wi-Fi drops"_s);
    EXPECT_EQ(shown[0].sentPayload, withBlock);
    EXPECT_EQ(shown[1].sentPayload, std::nullopt);
    EXPECT_EQ(shown[0].source, ChatMessage::Source::user());
    // Only the exact role "user" counts as the person. "User" with a capital and an empty role
    // both fall to the other side, just like "assistant".
    for (int i : {2, 3, 4}) {
        EXPECT_EQ(shown[i].source, ChatMessage::Source::kestrel()) << i;
    }
}

TEST_F(TranscriptTest, AFailedOrOvertakenTranscriptLeavesTheNewerConversationAlone)
{
    test::LogCapture log;
    platform.on(u"GET"_s, u"/support/history"_s, FakeReply::json(500, json::object()));
    load(u"s"_s);
    EXPECT_EQ(store->sendError(), u"Couldn't load this conversation."_s);
    EXPECT_TRUE(log.messages(u"chat"_s).contains(u"history failed: <private>"_s));

    // A reply that lands after another conversation was opened is dropped.
    platform.on(u"GET"_s, u"/support/history"_s,
                FakeReply::json(200, historyJson(json::array({{{"role", "user"}, {"text", "x"}}})))
                    .after(std::chrono::milliseconds(200)));
    auto running = test::start(store->loadTranscript(u"slow"_s, client()));
    // The first request was the failed history above, and the second is the slow one. Waiting for
    // it makes sure the load is under way before the conversation is left; otherwise the test
    // might not cover a late reply.
    ASSERT_TRUE(platform.waitForRequests(2));
    store->startNewChat();
    // This message stands for the newer conversation. If the late reply were applied, its text "x"
    // would take this one's place or join it.
    ChatStoreTesting::addMessage(*store, u"newer"_s);
    ASSERT_TRUE(test::finish(std::move(running)));
    ASSERT_EQ(store->messages().size(), 1);
    EXPECT_EQ(store->messages()[0].text, u"newer"_s);
    EXPECT_TRUE(store->isNewChat());
}

TEST_F(TranscriptTest, SelectFirstOpensTheFirstOpenElseTheFirstListedConversation)
{
    platform.on(u"GET"_s, u"/support/history"_s, FakeReply::json(200, historyJson(json::array())));
    struct Case
    {
        const char* name;
        json listed;
        std::optional<QString> opened;
    };
    json closedA = conversationJson("a");
    closedA["closed_at"] = "2025-03-02T10:00:00Z";
    json closedB = conversationJson("b");
    closedB["closed_at"] = "2025-03-02T10:00:00Z";
    const Case cases[] = {
        {"an open one after a closed one", json::array({closedA, conversationJson("c")}), u"c"_s},
        {"every one closed", json::array({closedA, closedB}), u"a"_s},
        {"nothing listed", json::array(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the selection left by the previous case. Otherwise the empty list would seem to
        // have opened "a".
        store->startNewChat();
        platform.clearRoutes();
        // Clearing the routes removed the history reply too, and it has to be back before the
        // refresh opens a conversation.
        platform.on(u"GET"_s, u"/support/history"_s,
                    FakeReply::json(200, historyJson(json::array())));
        list(c.listed);
        refresh(true);
        // With a closed "a" listed before an open "c", the open one wins although it comes second.
        // With both closed, list order decides and "a" is opened.
        EXPECT_EQ(store->selectedSessionId(), c.opened);
    }
    // Without the flag nothing is opened.
    store->startNewChat();
    list(json::array({conversationJson("c")}));
    refresh(false);
    EXPECT_TRUE(store->isNewChat());
}

TEST_F(TranscriptTest, RatingStatesOfAClosedConversation)
{
    json closed = conversationJson("s");
    closed["closed_at"] = "2025-03-02T10:00:00Z";
    list(json::array({closed, conversationJson("open")}));
    platform.on(u"GET"_s, u"/support/history"_s, FakeReply::json(200, historyJson(json::array())));
    // The store learns from the list that "s" is closed, and only closed conversations ask for a
    // rating, so the list has to be loaded before the transcript.
    refresh(false);
    struct Case
    {
        const char* name;
        json answer;
        ChatRatingPrompt prompt;
    };
    // The skipped flag outranks the stars: a reply with skipped true and 3 stars ends as done
    // without stars. A rating object with only a comment also counts as done, while a reply with
    // no rating at all leaves the prompt asking.
    const Case cases[] = {
        {"no rating yet", json::object(), ChatRatingPrompt::asking()},
        {"skipped", {{"rating", {{"skipped", true}, {"stars", 3}}}}, ChatRatingPrompt::done({})},
        {"four stars", {{"rating", {{"stars", 4}, {"skipped", false}}}}, ChatRatingPrompt::done(4)},
        {"rated without stars", {{"rating", {{"comment", "ok"}}}}, ChatRatingPrompt::done({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform.on(u"GET"_s, u"/support/chats/s/rating"_s, FakeReply::json(200, c.answer));
        // Restarts the count for each case, so the expected 1 means one lookup for this showing
        // and not a running total.
        platform.clearRequests();
        load(u"s"_s);
        EXPECT_EQ(store->rating(), c.prompt);
        EXPECT_EQ(ratingRequests(u"s"_s), 1);
        // The list refreshes that follow ask nothing more for the same showing.
        refresh(false);
        EXPECT_EQ(ratingRequests(u"s"_s), 1);
    }
    // An open conversation asks nothing.
    platform.clearRequests();
    load(u"open"_s);
    EXPECT_EQ(ratingRequests(u"open"_s), 0);
    EXPECT_FALSE(store->rating());
}

TEST_F(TranscriptTest, A404Or405SwitchesRatingsOffForTheStoreAndOtherFailuresAskAgain)
{
    json closed = conversationJson("s");
    closed["closed_at"] = "2025-03-02T10:00:00Z";
    json other = conversationJson("t");
    other["closed_at"] = "2025-03-02T10:00:00Z";
    list(json::array({closed, other}));
    platform.on(u"GET"_s, u"/support/history"_s, FakeReply::json(200, historyJson(json::array())));
    // Both closed conversations are known before the first load, since the lookup depends on their
    // closed state.
    refresh(false);

    test::LogCapture log;
    platform.on(u"GET"_s, u"/support/chats/s/rating"_s, FakeReply::json(500, json::object()));
    load(u"s"_s);
    EXPECT_FALSE(store->rating());
    // A 500 says nothing about whether the platform offers ratings, so support stays on and the
    // next refresh tries again: one lookup from the load and one from the refresh make 2.
    EXPECT_TRUE(store->ratingSupported());
    EXPECT_TRUE(
        log.messages().contains(u"rating lookup failed: olvane-platform returned HTTP 500."_s))
        << log.messages().join(u'\n').toStdString();
    refresh(false); // asks again
    EXPECT_EQ(ratingRequests(u"s"_s), 2);

    for (int status : {404, 405}) {
        SCOPED_TRACE(status);
        // Switching off lasts for the life of a store, so each status needs a new one. The new
        // store has no list yet, which is why it is refreshed before anything is loaded.
        store = std::make_unique<ChatStore>(
            &engine, nullptr, std::make_shared<FindingCatalogue>(),
            ChatStore::Setup{offline.get(), &clock, connectivity, Defaults::inMemory()});
        refresh(false);
        platform.clearRequests();
        platform.on(u"GET"_s, u"/support/chats/s/rating"_s,
                    FakeReply::json(status, json::object()));
        load(u"s"_s);
        EXPECT_FALSE(store->ratingSupported());
        EXPECT_FALSE(store->rating());
        EXPECT_FALSE(store->sendError());
        // This route would answer properly if it were asked, so the total below shows that the
        // store itself has stopped asking.
        platform.on(u"GET"_s, u"/support/chats/t/rating"_s, FakeReply::json(200, json::object()));
        load(u"t"_s);
        load(u"s"_s);
        // The single lookup is the one that met the 404 or 405. Opening "t" and then "s" again
        // adds none.
        EXPECT_EQ(ratingRequests(u"s"_s) + ratingRequests(u"t"_s), 1);
    }
    EXPECT_TRUE(log.messages(u"chat"_s).contains(
        u"ratings not offered: the platform has no rating endpoint"_s));
}

TEST_F(TranscriptTest, SendingARatingOrItsSkip)
{
    json closed = conversationJson("s");
    closed["closed_at"] = "2025-03-02T10:00:00Z";
    list(json::array({closed}));
    platform.on(u"GET"_s, u"/support/history"_s, FakeReply::json(200, historyJson(json::array())));
    platform.on(u"GET"_s, u"/support/chats/s/rating"_s, FakeReply::json(200, json::object()));
    refresh(false);
    load(u"s"_s);
    ASSERT_EQ(store->rating(), ChatRatingPrompt::asking());

    // Out of range: nothing is sent.
    for (qint64 stars : {0, 6}) {
        ASSERT_TRUE(test::finish(store->sendRating(stars, u""_s, client())));
    }
    EXPECT_TRUE(platform.requests(u"POST"_s, u"/support/chats/s/rating"_s).isEmpty());

    // A failed skip asks again without a failure line; the typed comment never goes out.
    platform.on(u"POST"_s, u"/support/chats/s/rating"_s, FakeReply::json(500, json::object()));
    // No star count means a skip. The comment is passed in to prove that it is left out of the
    // request.
    ASSERT_TRUE(test::finish(store->sendRating(std::nullopt, u"meh"_s, client())));
    EXPECT_EQ(store->rating(), ChatRatingPrompt::asking());
    EXPECT_FALSE(store->sendError());
    // A comment key that is absent and one that is null are both accepted. Testing for the key
    // first keeps the null check to bodies that have it.
    EXPECT_FALSE(platform.lastRequest().json().contains("comment") &&
                 !platform.lastRequest().json()["comment"].is_null());
    // A failed rating says so, and the log says why.
    test::LogCapture log;
    ASSERT_TRUE(test::finish(store->sendRating(4, u"ok"_s, client())));
    EXPECT_TRUE(log.messages().contains(u"rating failed: olvane-platform returned HTTP 500."_s))
        << log.messages().join(u'\n').toStdString();
    // The prompt must still be asking after this failure, because the next rating is sent without
    // loading the conversation again.
    EXPECT_EQ(store->sendError(), u"Couldn't send your rating. Try again in a moment."_s);

    // Accepted with a reply that holds no rating: the sent stars; the comment is trimmed.
    platform.on(u"POST"_s, u"/support/chats/s/rating"_s, FakeReply::json(200, json::object()));
    ASSERT_TRUE(test::finish(store->sendRating(4, u"  fine \n"_s, client())));
    // The reply holds no rating, so the stars shown come from what was sent.
    EXPECT_EQ(store->rating(), ChatRatingPrompt::done(4));
    EXPECT_EQ(platform.lastRequest().json()["comment"], "fine");
    // No longer asking: nothing more is sent.
    const auto before = platform.requests(u"POST"_s, u"/support/chats/s/rating"_s).size();
    ASSERT_TRUE(test::finish(store->sendRating(5, u""_s, client())));
    EXPECT_EQ(platform.requests(u"POST"_s, u"/support/chats/s/rating"_s).size(), before);
}

TEST_F(TranscriptTest, OfflineSummariesAreSentOrDeclinedAndFailuresShowTheConversationAgain)
{
    OfflineConversation kept;
    kept.id = QUuid::createUuid();
    kept.title = u"Wi-Fi"_s;
    OfflineConversation::Message asked;
    asked.id = QUuid::createUuid();
    asked.text = u"My Wi-Fi is gone"_s;
    kept.messages.append(asked);
    // The list holds its own copy, so later changes made by the store show in
    // offline->conversations[0] and not in kept.
    offline->conversations.append(kept);
    auto recorder = recordSends();

    // Unknown id, or still in local mode: nothing happens.
    ASSERT_TRUE(test::finish(store->sendOfflineSummary(QUuid::createUuid(), client())));
    store->enterLocalMode(ChatLocalMode::offline, client());
    ASSERT_TRUE(test::finish(store->sendOfflineSummary(kept.id, client())));
    EXPECT_TRUE(recorder->sent.isEmpty());
    store->leaveLocalMode();

    recorder->answer = false;
    // The planted text shows that the failure is reported in the summary's own words and that an
    // earlier error does not remain.
    ChatStoreTesting::setSendError(*store, u"boom"_s);
    ASSERT_TRUE(test::finish(store->sendOfflineSummary(kept.id, client())));
    ASSERT_EQ(recorder->sent.size(), 1);
    EXPECT_EQ(recorder->sent[0].text, kept.summaryText());
    // The summary is not marked as typed, since the person did not write it in the composer.
    EXPECT_FALSE(recorder->sent[0].typed);
    EXPECT_EQ(store->selectedOfflineId(), kept.id);
    EXPECT_EQ(store->sendError(), u"Couldn't send the summary. Try again in a moment."_s);
    // A failed send leaves the summary unsent and its conversation selected, so the same call can
    // be repeated and succeeds below.
    EXPECT_FALSE(offline->conversations[0].summarySent);

    recorder->answer = true;
    ASSERT_TRUE(test::finish(store->sendOfflineSummary(kept.id, client())));
    EXPECT_TRUE(offline->conversations[0].summarySent);
    EXPECT_TRUE(store->isNewChat());

    // An unknown id must not touch the one stored conversation.
    store->declineOfflineSummary(QUuid::createUuid());
    EXPECT_FALSE(offline->conversations[0].summaryDeclined);
    store->declineOfflineSummary(kept.id);
    EXPECT_TRUE(offline->conversations[0].summaryDeclined);
}

TEST_F(TranscriptTest, OpeningAndDeletingOfflineConversations)
{
    OfflineConversation kept;
    kept.id = QUuid::createUuid();
    OfflineConversation::Message mine;
    mine.id = QUuid::createUuid();
    mine.text = u"Printer?"_s;
    OfflineConversation::Message answer;
    answer.id = QUuid::createUuid();
    answer.source = OfflineConversation::Message::Source::scripted;
    answer.text = u"Let's look."_s;
    kept.messages = {mine, answer};
    offline->conversations.append(kept);

    store->openOfflineConversation(QUuid::createUuid()); // unknown: nothing changes
    EXPECT_TRUE(store->isNewChat());
    store->openOfflineConversation(kept.id);
    EXPECT_EQ(store->selectedOfflineId(), kept.id);
    ASSERT_EQ(store->messages().size(), 2);
    // The stored ids carry over to the shown messages, so the two can be matched.
    EXPECT_EQ(store->messages()[0].id, mine.id);
    EXPECT_EQ(store->messages()[1].source,
              ChatMessage::Source::local(AssistantTurn::Source::scripted));
    // Opening a stored conversation shows its text but starts no walkthrough.
    EXPECT_FALSE(store->walkthrough());

    OfflineConversation other;
    other.id = QUuid::createUuid();
    offline->conversations.append(other);
    // Deleting a conversation that is not shown leaves the selection alone. Deleting the shown
    // one, two lines below, starts a new chat.
    store->deleteOfflineConversation(other.id);
    EXPECT_EQ(store->selectedOfflineId(), kept.id);
    store->deleteOfflineConversation(kept.id);
    EXPECT_TRUE(store->isNewChat());
    EXPECT_TRUE(offline->conversations.isEmpty());
}

TEST_F(TranscriptTest, ArchivingTheShownConversationStartsANewChatAndFailuresSaySo)
{
    list(json::array({conversationJson("a"), conversationJson("b")}));
    refresh(false);
    ChatStoreTesting::select(*store, u"a"_s);
    platform.on(u"PATCH"_s, u"/support/chats/a"_s, FakeReply::json(200, conversationJson("a")));
    // The list is changed before archiving, so a reload that follows no longer holds "a", as on a
    // real platform.
    list(json::array({conversationJson("b")}));
    ASSERT_TRUE(test::finish(store->setArchived(u"a"_s, true, client())));
    EXPECT_TRUE(store->isNewChat());
    EXPECT_EQ(platform.requests(u"PATCH"_s, u"/support/chats/a"_s).last().json(),
              json({{"archived", true}}));

    // Restoring and closing both send a PATCH to this path. The platform's detail text is joined
    // to a beginning that names the action, so one 409 gives two different messages.
    platform.on(u"PATCH"_s, u"/support/chats/b"_s, FakeReply::json(409, {{"detail", "Nope."}}));
    ASSERT_TRUE(test::finish(store->setArchived(u"b"_s, false, client())));
    EXPECT_EQ(store->sendError(), u"Couldn't restore the chat: Nope."_s);
    ASSERT_TRUE(test::finish(store->closeChat(u"b"_s, client())));
    EXPECT_EQ(store->sendError(), u"Couldn't close the chat: Nope."_s);
}

TEST_F(TranscriptTest, ClosingAConversationWithAnOpenLiveChatEndsTheLiveChatOnly)
{
    list(json::array({conversationJson("a", "open")}));
    refresh(false);
    platform.on(u"POST"_s, u"/live-chat/conversations/lc-a/end"_s,
                FakeReply::json(200, {{"id", "lc-a"}, {"status", "closed"}}));
    ASSERT_TRUE(test::finish(store->closeChat(u"a"_s, client())));
    EXPECT_EQ(platform.requests(u"POST"_s, u"/live-chat/conversations/lc-a/end"_s).size(), 1);
    // With an open live chat, closing goes to the live chat's own end address and the conversation
    // itself is not patched.
    EXPECT_TRUE(platform.requests(u"PATCH"_s, u"/support/chats/a"_s).isEmpty());
    EXPECT_FALSE(store->sendError());
}

TEST_F(TranscriptTest, SuggestedChecksRunOnlyRoutableModulesAndSendTheirResultsBack)
{
    auto recorder = recordSends();
    engine.routable = {ModuleID::network, ModuleID::storage};
    // Nothing routable, or no platform conversation: nothing runs.
    ChatStoreTesting::select(*store, u"s"_s);
    // The two calls fail different conditions. Here a conversation is selected but print is not
    // routable; in the next call network is routable but a new chat has no platform conversation.
    test::drive(clock, store->runSuggestedChecks({ModuleID::print}, client()));
    store->startNewChat();
    test::drive(clock, store->runSuggestedChecks({ModuleID::network}, client()));
    EXPECT_TRUE(engine.calls.isEmpty());

    ChatStoreTesting::select(*store, u"s"_s);
    test::drive(clock, store->runSuggestedChecks(
                           {ModuleID::print, ModuleID::network, ModuleID::storage}, client()));
    ASSERT_EQ(engine.calls.size(), 1);
    // Print is dropped, and the other two keep their order and run in one call. The text sent
    // afterwards names only these two.
    EXPECT_EQ(engine.calls[0].modules, (QList<ModuleID>{ModuleID::network, ModuleID::storage}));
    EXPECT_FALSE(store->isSending());
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::idle());
    ASSERT_EQ(recorder->sent.size(), 1);
    EXPECT_EQ(recorder->sent[0].text,
              u"Here are the results of the network, storage checks you suggested."_s);
    EXPECT_FALSE(recorder->sent[0].typed);
    EXPECT_TRUE(store->pendingHandoff()); // the send path takes it with the message

    // A send that fails drops the parked result; a conversation left meanwhile gets nothing.
    recorder->answer = false;
    // The result parked by the first run is still there, so finding nothing afterwards shows that
    // a failed send leaves no result for a later message to pick up.
    test::drive(clock, store->runSuggestedChecks({ModuleID::network}, client()));
    EXPECT_FALSE(store->pendingHandoff());
    recorder->answer = true;
    engine.takes = std::chrono::seconds(5);
    // The checks are asked for while "s" is selected, and the selection moves before the clock
    // does. When the 5s are over the conversation no longer matches, so nothing is sent: the count
    // stays at 2, one accepted send and one failed.
    auto running = store->runSuggestedChecks({ModuleID::network}, client());
    ChatStoreTesting::select(*store, u"other"_s);
    test::drive(clock, std::move(running));
    EXPECT_EQ(recorder->sent.size(), 2);
    EXPECT_FALSE(store->pendingHandoff());
}

/// Counts warm-ups; every other answer fails.
class WarmingAssistant final : public LocalAssistant
{
public:
    int prewarms = 0;
    QCoro::Task<AssistantAvailability> availability() override
    {
        co_return AssistantAvailability::available();
    }
    QCoro::Task<AssistantResult<RoutingDecision>> route(QString, ModuleIDSet,
                                                        CancellationToken) override
    {
        // The assistant reports itself available but cannot route or respond, so a test that needs
        // an answer from it gets the scripted one.
        co_return AssistantError::unavailable(AssistantAvailability::UnavailableReason::noModel);
    }
    QCoro::Task<AssistantResult<AssistantTurn>>
    respond(QString, DiagnosticsRunning*, CheckRunner::ProgressCallback, CancellationToken) override
    {
        co_return AssistantError::unavailable(AssistantAvailability::UnavailableReason::noModel);
    }
    QCoro::Task<> prewarm() override
    {
        ++prewarms;
        co_return;
    }
};

TEST_F(TranscriptTest, PrewarmsAtMostOnceAMinuteAndNeverForAnEmptyComposer)
{
    auto assistant = std::make_shared<WarmingAssistant>();
    ChatStore warmed(&engine, assistant, std::make_shared<FindingCatalogue>(),
                     ChatStore::Setup{offline.get(), &clock, connectivity, Defaults::inMemory()});
    warmed.prewarmAssistant(u""_s);
    EXPECT_EQ(assistant->prewarms, 0);
    // A single space is enough to warm up: the text is tested for being empty and is not trimmed
    // first.
    warmed.prewarmAssistant(u" "_s);
    EXPECT_EQ(assistant->prewarms, 1);
    // The wait must be longer than a minute. At exactly 60s nothing happens, and at 61s the second
    // warm-up runs.
    clock.advance(std::chrono::seconds(60));
    warmed.prewarmAssistant(u"Hel"_s);
    EXPECT_EQ(assistant->prewarms, 1);
    clock.advance(std::chrono::seconds(1));
    warmed.prewarmAssistant(u"Hello"_s);
    EXPECT_EQ(assistant->prewarms, 2);
}

TEST_F(TranscriptTest, TheOfflineOfferIsAnsweredOnThisMacOrDeclinedOnce)
{
    auto assistant = std::make_shared<WarmingAssistant>();
    ChatStore helped(&engine, assistant, std::make_shared<FindingCatalogue>(),
                     ChatStore::Setup{offline.get(), &clock, connectivity, Defaults::inMemory()});
    ChatStoreTesting::select(helped, u"s"_s);
    ChatStoreTesting::addMessage(helped, u"Hi"_s);
    helped.offerOfflineHelp();
    ASSERT_TRUE(helped.offlineOfferId());

    helped.declineOfflineOffer();
    EXPECT_FALSE(helped.offlineOfferId());
    // One message was added by the test, one is the offer and one is the reply to declining. A
    // second decline finds no open offer and adds nothing.
    ASSERT_EQ(helped.messages().size(), 3);
    EXPECT_EQ(helped.messages().last().text,
              u"No problem. Anything you write will be sent once you're back online."_s);
    helped.declineOfflineOffer();
    EXPECT_EQ(helped.messages().size(), 3);

    // Accepted: the person's yes, then the answer made on this computer.
    ChatStoreTesting::endOutage(helped);
    helped.offerOfflineHelp();
    ASSERT_TRUE(helped.offlineOfferId());
    test::drive(clock, helped.answerOfflineOffer(client()));
    EXPECT_FALSE(helped.isSending());
    EXPECT_EQ(helped.diagnosticsStatus(), ChatDiagnosticsStatus::idle());
    const QList<ChatMessage>& shown = helped.messages();
    // The three earlier messages are followed by the new offer at index 3, the person's yes at 4,
    // the answer at 5 and the line about being online at 6.
    ASSERT_EQ(shown.size(), 7);
    EXPECT_EQ(shown[4].text, u"Yes, please help me get back online."_s);
    EXPECT_EQ(shown[4].source, ChatMessage::Source::user());
    // The answer is shown under the same name as the platform's replies, while its source still
    // records that it was scripted on this computer.
    EXPECT_TRUE(shown[5].asKestrel);
    EXPECT_EQ(shown[5].source, ChatMessage::Source::local(AssistantTurn::Source::scripted));
    // Not in offline local mode: the platform is back, and with nothing held that is all the
    // resend says.
    EXPECT_EQ(shown[6].text, u"You're back online."_s);
    EXPECT_FALSE(helped.offlineOfferId());
    ASSERT_FALSE(engine.calls.isEmpty());
    // The checks are run for a fixed question, not for the person's "Hi" or "Yes".
    EXPECT_EQ(engine.calls.last().issue, ChatStore::kOfflineHelpQuestion);
}

TEST_F(TranscriptTest, ARatingThatArrivesAfterTheConversationWasLeftIsDropped)
{
    json closed = conversationJson("s");
    closed["closed_at"] = "2025-03-02T10:00:00Z";
    list(json::array({closed}));
    platform.on(u"GET"_s, u"/support/history"_s, FakeReply::json(200, historyJson(json::array())));
    refresh(false);
    platform.on(
        u"GET"_s, u"/support/chats/s/rating"_s,
        FakeReply::json(200, {{"rating", {{"stars", 5}}}}).after(std::chrono::milliseconds(200)));
    // Counted after the refresh, so the two requests awaited below belong to this load alone.
    const qsizetype before = platform.requestCount();
    auto running = test::start(store->loadTranscript(u"s"_s, client()));
    ASSERT_TRUE(platform.waitForRequests(before + 2)); // the history, then the rating
    // The rating has been asked for but its reply is held back 200ms, so the conversation is left
    // in between. The 5 stars belong to "s" and must not show up in the new chat.
    store->startNewChat();
    ASSERT_TRUE(test::finish(std::move(running)));
    EXPECT_FALSE(store->rating());
}

} // namespace
} // namespace olvane
