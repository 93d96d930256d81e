// The conversation-list refresh: what its successes and failures leave in the store.
#include "ChatStoreTesting.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using json = nlohmann::json;

namespace olvane {
namespace {

using test::conversationJson;
using test::FakeReply;

// Runs the store's conversation refresh against a fake platform and checks the open list, the
// archived list, the load error and the local mode it leaves behind. A refresh asks the same chats
// path twice, once with archived=true, so answer() sets both replies before refresh() runs the
// load to its end. The store keeps its state between refreshes in a test, and the order of steps
// therefore matters: the same failure ends differently before and after a first success.
// Overlapping refreshes are tested by starting one without waiting for it.
class ConversationListTest : public test::ChatStoreFixture
{
protected:
    // Dropping all routes first makes each step's answers replace the last ones, along with any
    // other route set so far. The replies are captured by value because the handler is called
    // after this method has returned.
    void answer(FakeReply open, FakeReply archived)
    {
        platform.clearRoutes();
        platform.onRequest(
            u"GET"_s, u"/support/chats"_s, [open, archived](const test::RecordedRequest& request) {
                return request.queryValue(u"archived"_s) == u"true"_s ? archived : open;
            });
    }
    // Counts the change signals that arrive while the store says it is loading, so a loading state
    // without a signal would go unseen. The result in m_loadingSeen is overwritten by the next
    // call and must be read before it.
    void refresh()
    {
        int loadingSeen = 0;
        auto connection = QObject::connect(store.get(), &ChatStore::conversationsChanged,
                                           [&] { loadingSeen += store->isLoadingList() ? 1 : 0; });
        ASSERT_TRUE(test::finish(store->refreshConversations(client())));
        // The lambda refers to the local counter, so the connection has to end before that counter
        // goes out of scope.
        QObject::disconnect(connection);
        m_loadingSeen = loadingSeen > 0;
        EXPECT_FALSE(store->isLoadingList());
    }
    std::vector<QString> sessions(const std::vector<PlatformConversation>& list) const
    {
        std::vector<QString> ids;
        for (const auto& c : list) {
            ids.push_back(c.sessionId);
        }
        return ids;
    }
    bool m_loadingSeen = false;
};

TEST_F(ConversationListTest, FirstFailureShowsItsTextUntilALoadSucceeds)
{
    test::LogCapture log;
    // The archived list answers normally here, so the error checked below can come from the open
    // list alone.
    answer(FakeReply::json(500, {{"detail", "boom"}}), FakeReply::json(200, json::array()));
    refresh();
    EXPECT_TRUE(m_loadingSeen);
    ASSERT_TRUE(store->loadError());
    EXPECT_FALSE(store->hasLoaded());
    EXPECT_FALSE(store->localMode());
    // The list of entries is searched for a whole entry: the cause must appear as the placeholder,
    // without the platform's "boom".
    EXPECT_TRUE(log.messages(u"chat"_s).contains(u"list failed: <private>"_s));

    answer(FakeReply::json(200, json::array({conversationJson("a"), conversationJson("b")})),
           FakeReply::json(200, json::array({conversationJson("old")})));
    refresh();
    EXPECT_FALSE(store->loadError());
    EXPECT_TRUE(store->hasLoaded());
    EXPECT_EQ(sessions(store->conversations()), (std::vector<QString>{u"a"_s, u"b"_s}));
    EXPECT_EQ(sessions(store->archivedConversations()), std::vector<QString>{u"old"_s});

    // After the first success: no progress flag, failures leave everything as it was.
    answer(FakeReply::json(500, {{"detail", "boom"}}), FakeReply::json(500, json::object()));
    refresh();
    EXPECT_FALSE(m_loadingSeen);
    EXPECT_FALSE(store->loadError());
    EXPECT_EQ(sessions(store->conversations()), (std::vector<QString>{u"a"_s, u"b"_s}));

    // A failed archived list keeps the previous one.
    answer(FakeReply::json(200, json::array({conversationJson("c")})),
           FakeReply::json(503, json::object()));
    refresh();
    // The two lists are applied separately: the open one moves on to "c" although the archived
    // request of the same refresh failed.
    EXPECT_EQ(sessions(store->conversations()), std::vector<QString>{u"c"_s});
    EXPECT_EQ(sessions(store->archivedConversations()), std::vector<QString>{u"old"_s});
}

TEST_F(ConversationListTest, ARefreshOvertakenByANewerOneNeverPutsItsOlderListBack)
{
    FakeReply lateArchived = FakeReply::json(200, json::array({conversationJson("gone")}));
    lateArchived.delay = std::chrono::milliseconds(1500);
    answer(FakeReply::json(200, json::array({conversationJson("before")})), lateArchived);
    auto first = test::start(store->refreshConversations(client()));
    // Both requests of the first refresh must have arrived before the routes are swapped, or it
    // could be answered with the newer lists and nothing would be overtaken.
    ASSERT_TRUE(test::runEventsUntil(
        [&] { return platform.requests(u"GET"_s, u"/support/chats"_s).size() == 2; }));

    answer(FakeReply::json(200, json::array({conversationJson("after")})),
           FakeReply::json(200, json::array()));
    refresh();
    EXPECT_EQ(sessions(store->conversations()), std::vector<QString>{u"after"_s});
    // Only once the older refresh has ended can the checks below show that it wrote neither
    // "before" nor "gone".
    ASSERT_TRUE(test::runEventsUntil([&] { return first.done(); }));
    EXPECT_EQ(sessions(store->conversations()), std::vector<QString>{u"after"_s});
    EXPECT_TRUE(store->archivedConversations().empty());
    EXPECT_FALSE(store->isLoadingList());
}

TEST_F(ConversationListTest, AnOfflineFailureEntersLocalModeInsteadOfShowingAnError)
{
    // A dropped connection on the open list decides the outcome even though the archived list
    // answers; compare the 500 above, which sets an error and no local mode.
    answer(FakeReply::dropped(), FakeReply::json(200, json::array()));
    refresh();
    EXPECT_EQ(store->localMode(), ChatLocalMode::offline);
    EXPECT_FALSE(store->loadError());
    EXPECT_TRUE(store->isReconnecting());
    EXPECT_TRUE(store->conversations().empty());

    answer(FakeReply::json(200, json::array({conversationJson("a")})),
           FakeReply::json(200, json::array()));
    refresh();
    EXPECT_FALSE(store->localMode());
    EXPECT_TRUE(store->agentAvailable());
    EXPECT_FALSE(store->isReconnecting());
}

TEST_F(ConversationListTest, AHandOffElsewhereIsAdoptedOnlyForTheShownPlatformConversation)
{
    answer(FakeReply::json(
               200, json::array({conversationJson("a", "open"), conversationJson("b", "closed")})),
           FakeReply::json(200, json::array()));
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        std::optional<QString> adopted;
    };
    // The lambdas read the store member when they run, so they act on the store made for their
    // case in the loop, not on the one that exists here.
    const Case cases[] = {
        {"shown with an open live chat", [&] { ChatStoreTesting::select(*store, u"a"_s); },
         u"lc-a"_s},
        {"shown with a closed live chat", [&] { ChatStoreTesting::select(*store, u"b"_s); }, {}},
        {"a new chat", [] {}, {}},
        {"while its transcript loads",
         [&] {
             ChatStoreTesting::select(*store, u"a"_s);
             ChatStoreTesting::setLoadingTranscript(*store, true);
         },
         {}},
        {"an offline conversation",
         [&] { ChatStoreTesting::selectOffline(*store, QUuid::createUuid()); },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case keeps the selection, transcript state and adopted chat of the
        // previous case out of this one.
        store = std::make_unique<ChatStore>(
            &engine, nullptr, std::make_shared<FindingCatalogue>(),
            ChatStore::Setup{offline.get(), &clock, connectivity, Defaults::inMemory()});
        c.arrange();
        refresh();
        EXPECT_EQ(store->liveChat() ? std::optional<QString>(store->liveChat()->id) : std::nullopt,
                  c.adopted);
    }
}

} // namespace
} // namespace olvane
