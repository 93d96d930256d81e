// The message model's equality rules, the conversation predicates and the store's derived views.
#include "app/chat/ChatModel.h"

#include "ChatStoreTesting.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

using Source = ChatMessage::Source;
using Status = ChatDiagnosticsStatus;
using Prompt = ChatRatingPrompt;
using test::conversation;
using test::liveChat;

// Pins down how chat values compare, when a conversation counts as closed, and what the store
// derives from its selection, live chat, local mode and clock. The pure rules run as tables of
// named cases. The store tests write state straight into a ChatStore through ChatStoreTesting and
// read the derived getters back. Within a store test the state carries over from step to step, so
// the order of the steps matters.
TEST(ChatModel, EqualityOfSourcesStatusesAndPrompts)
{
    // The two values differ in the check id alone, so the case that compares them fails only if
    // equality ignores that id.
    const CheckProgress half{1, 2, u"net.dns"_s};
    const CheckProgress halfNoId{1, 2, std::nullopt};
    struct Case
    {
        const char* name;
        // Holds the finished comparison, worked out while the table is built. A failure therefore
        // prints just true or false, and the trace with the name tells which pair it was.
        bool equal;
        bool expected;
    };
    const Case cases[] = {
        {"two unnamed persons", Source::person({}) == Source::person({}), true},
        {"named and unnamed person", Source::person(u"Sam"_s) == Source::person({}), false},
        {"persons by name", Source::person(u"Sam"_s) == Source::person(u"Sam"_s), true},
        {"local model and scripted",
         Source::local(AssistantTurn::Source::model) ==
             Source::local(AssistantTurn::Source::scripted),
         false},
        {"user and kestrel", Source::user() == Source::kestrel(), false},
        {"system and system", Source::system() == Source::system(), true},
        {"running in another order",
         Status::running({ModuleID::network, ModuleID::print}) ==
             Status::running({ModuleID::print, ModuleID::network}),
         false},
        {"running with and without progress",
         Status::running({ModuleID::network}, half) == Status::running({ModuleID::network}), false},
        {"running with equal progress",
         Status::running({ModuleID::network}, half) == Status::running({ModuleID::network}, half),
         true},
        {"progress with and without a check id",
         Status::running({}, half) == Status::running({}, halfNoId), false},
        {"sharing logs of other apps",
         Status::sharingLogs(u"Mail"_s) == Status::sharingLogs(u"Zoom"_s), false},
        {"idle and investigating", Status::idle() == Status::investigating(), false},
        {"done with and without stars", Prompt::done(4) == Prompt::done(std::nullopt), false},
        {"done without stars", Prompt::done(std::nullopt) == Prompt::done(std::nullopt), true},
        {"asking and sending", Prompt::asking() == Prompt::sending(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.equal, c.expected);
    }
}

TEST(ChatModel, ClosedConversationsAndLiveChatLookups)
{
    const auto open = PlatformLiveChat::Status::open;
    const auto closed = PlatformLiveChat::Status::closed;
    struct Case
    {
        const char* name;
        PlatformConversation record;
        bool isClosed;
        // Differs from isClosed in one row: a record without closing support and without a live
        // chat is not closed, yet the sidebar lists it as closed. An open live chat on such a
        // record keeps it open in both.
        bool sidebarClosed;
    };
    // A closing time outweighs an open live chat, and a closed live chat is enough without a
    // closing time.
    const Case cases[] = {
        {"nothing", conversation(u"a"_s), false, false},
        {"closing time", conversation(u"a"_s, {}, true), true, true},
        {"closing time with an open live chat", conversation(u"a"_s, liveChat(u"l"_s, open), true),
         true, true},
        {"closed live chat", conversation(u"a"_s, liveChat(u"l"_s, closed)), true, true},
        {"no closing key, no live chat", conversation(u"a"_s, {}, false, false), false, true},
        {"no closing key, open live chat",
         conversation(u"a"_s, liveChat(u"l"_s, open), false, false), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isClosed(c.record), c.isClosed);
        EXPECT_EQ(ChatStore::isConversationClosed(c.record), c.sidebarClosed);
    }

    // "LC-9" and "lc-9" differ only in letter case and belong to two sessions, which tests both
    // the case-insensitive match and the choice between duplicates.
    const std::vector<PlatformConversation> list = {
        conversation(u"none"_s), conversation(u"s1"_s, liveChat(u"LC-9"_s, closed)),
        conversation(u"s2"_s, liveChat(u"lc-9"_s, open)),
        conversation(u"s3"_s, liveChat(u"lc-3"_s))};
    // Both s1 and s2 match; the earlier one is returned although its live chat is closed and the
    // later one is open.
    EXPECT_EQ(ChatStore::sessionIdForLiveChat(u"lc-9"_s, list), u"s1"_s);
    EXPECT_EQ(ChatStore::sessionIdForLiveChat(u"LC-3"_s, list), u"s3"_s);
    EXPECT_EQ(ChatStore::sessionIdForLiveChat(u"lc-4"_s, list), std::nullopt);
    EXPECT_EQ(ChatStore::sessionIdForLiveChat(u"lc-3"_s, {}), std::nullopt);

    // The first conversation of the session decides, even when a later one has an open chat.
    const std::vector<PlatformConversation> twice = {conversation(u"s"_s, liveChat(u"x"_s, closed)),
                                                     conversation(u"s"_s, liveChat(u"y"_s))};
    EXPECT_EQ(ChatStore::openLiveChatForSession(u"s"_s, twice), std::nullopt);
    // The helper makes live chats open unless told otherwise, so s3 has one to return.
    EXPECT_EQ(ChatStore::openLiveChatForSession(u"s3"_s, list)->id, u"lc-3"_s);
    EXPECT_EQ(ChatStore::openLiveChatForSession(u"none"_s, list), std::nullopt);
}

using ChatStoreState = test::ChatStoreFixture;

// Nothing is selected and nothing has been loaded, which counts as a new chat that can already
// take a message.
TEST_F(ChatStoreState, AFreshStore)
{
    EXPECT_TRUE(store->isNewChat());
    EXPECT_TRUE(store->canSend());
    EXPECT_FALSE(store->isChatClosed());
    EXPECT_TRUE(store->agentAvailable());
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::idle());
    EXPECT_FALSE(store->localMode());
    EXPECT_TRUE(store->messages().isEmpty());
    EXPECT_TRUE(store->openConversations().empty());
    EXPECT_TRUE(store->closedConversations().empty());
    EXPECT_FALSE(store->rating());
    EXPECT_FALSE(store->isHoldingUntilOnline());
}

TEST_F(ChatStoreState, DerivedFlagsFollowTheSelectionLiveChatAndLocalMode)
{
    const auto closedChat = liveChat(u"lc"_s, PlatformLiveChat::Status::closed);
    // One record for each way to be listed: no live chat, a closing time, a closed live chat, and
    // an open live chat. The first and last belong to the open list, the middle two to the closed
    // one.
    ChatStoreTesting::setConversations(*store,
                                       {conversation(u"open"_s), conversation(u"done"_s, {}, true),
                                        conversation(u"handed"_s, closedChat),
                                        conversation(u"live"_s, liveChat(u"l2"_s))});
    std::vector<QString> open, closed;
    for (const auto& c : store->openConversations()) {
        open.push_back(c.sessionId);
    }
    for (const auto& c : store->closedConversations()) {
        closed.push_back(c.sessionId);
    }
    // Comparing vectors also checks that both lists keep the order of the source list.
    EXPECT_EQ(open, (std::vector<QString>{u"open"_s, u"live"_s}));
    EXPECT_EQ(closed, (std::vector<QString>{u"done"_s, u"handed"_s}));

    // A closed conversation cannot take messages, local mode or not.
    ChatStoreTesting::select(*store, u"done"_s);
    EXPECT_TRUE(store->isChatClosed());
    EXPECT_FALSE(store->canSend());
    // Local mode stays on from here until leaveLocalMode() near the end, so the checks in between
    // run with it.
    store->enterLocalMode(ChatLocalMode::offline, client());
    EXPECT_FALSE(store->canSend());
    EXPECT_TRUE(store->isHoldingUntilOnline());

    // An archived conversation is not in the list: not closed unless a live chat says so.
    ChatStoreTesting::select(*store, u"archived"_s);
    EXPECT_EQ(store->selectedConversation(), nullptr);
    EXPECT_FALSE(store->isChatClosed());
    EXPECT_TRUE(store->canSend());
    // The selected session has no record in the list, so the live chat alone now makes the chat
    // closed.
    ChatStoreTesting::setLiveChat(*store, closedChat);
    EXPECT_TRUE(store->isChatClosed());
    EXPECT_FALSE(store->canSend());
    ChatStoreTesting::setLiveChat(*store, liveChat(u"lc"_s));
    // An open live chat sends to the person, whatever the list says.
    ChatStoreTesting::select(*store, u"done"_s);
    EXPECT_FALSE(store->isChatClosed());
    EXPECT_TRUE(store->canSend());
    // Changing the selection through ChatStoreTesting leaves the live chat in place, so it has to
    // be cleared by hand before the offline steps.
    ChatStoreTesting::setLiveChat(*store, std::nullopt);

    // An offline conversation takes messages only in local mode.
    ChatStoreTesting::selectOffline(*store, QUuid::createUuid());
    EXPECT_TRUE(store->isShowingOfflineChat());
    // Local mode is still on, but the selection is now an offline conversation and no longer a
    // platform session, so nothing is held.
    EXPECT_FALSE(store->isHoldingUntilOnline());
    EXPECT_TRUE(store->canSend());
    store->leaveLocalMode();
    EXPECT_FALSE(store->canSend());
}

TEST_F(ChatStoreState, TheActiveCallLapsesAndNeedsAnOpenChat)
{
    PlatformLiveChat chat = liveChat(u"lc"_s);
    PlatformLiveChatCall call;
    call.id = u"call-1"_s;
    call.askedAt = clock.wallNow();
    // The call is asked at t and runs out at t+60 s.
    call.runsOutAt = clock.wallNow().addSecs(60);
    chat.call = call;
    ChatStoreTesting::setLiveChat(*store, chat);
    ASSERT_TRUE(store->activeCall());
    EXPECT_EQ(store->activeCall()->id, u"call-1"_s);
    // Lands exactly on t+60 s. The call is already gone at that instant, so the end of its time is
    // exclusive.
    clock.advance(std::chrono::seconds(60));
    EXPECT_FALSE(store->activeCall());
    chat.status = PlatformLiveChat::Status::closed;
    // Asks for the moment the call began, when it had not run out, so only the closed status can
    // explain the empty result.
    EXPECT_FALSE(ChatStore::currentCall(chat, call.askedAt));
}

// Builds its own store because the fixture keeps no handle to the defaults it passes in. A missing
// value means findings are attached, and the text "false" changes nothing; only a stored boolean
// false turns it off.
TEST(ChatStoreDefaults, AttachingFindingsFollowsTheStoredBoolean)
{
    test::FakeClock clock;
    test::FakeDiagnosticsEngine engine(&clock);
    test::TempDir folder;
    OfflineChatStore offline(folder.path(), &clock);
    auto defaults = Defaults::inMemory();
    // Declared after the clock, engine and offline store because it receives their plain
    // addresses; locals are destroyed in reverse order, so the store goes first.
    ChatStore store(
        &engine, nullptr, std::make_shared<FindingCatalogue>(),
        ChatStore::Setup{&offline, &clock, std::make_shared<test::FakeConnectivity>(), defaults});
    EXPECT_TRUE(store.attachesFindings());
    defaults->setString(u"diagnostics.attachToChat"_s, u"false"_s);
    EXPECT_TRUE(store.attachesFindings());
    defaults->setBool(u"diagnostics.attachToChat"_s, false);
    EXPECT_FALSE(store.attachesFindings());
}

TEST_F(ChatStoreState, OfflineStoreChangesAreForwardedWhileTheStoreLives)
{
    int forwarded = 0;
    // Connected without a context object, so the connection lasts until the sending store is
    // destroyed.
    QObject::connect(store.get(), &ChatStore::offlineChanged, [&] { ++forwarded; });
    offline->save();
    EXPECT_EQ(forwarded, 1);
    // The offline store outlives the chat store here. The save that follows must not reach the
    // destroyed store, and the count stays at 1.
    store.reset();
    offline->save();
    EXPECT_EQ(forwarded, 1);
    // Waits for the offline store's writes before the fixture removes the folder it writes to.
    test::drive(clock, offline->whenWritten());
}

} // namespace
} // namespace olvane
