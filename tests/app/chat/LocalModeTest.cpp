// Local mode and the live-chat switches, the reconnect loop against the fake platform, the
// offline-help offer and the connectivity watch.
#include "ChatStoreTesting.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using json = nlohmann::json;

namespace olvane {
namespace {

using test::conversation;
using test::conversationJson;
using test::FakeReply;
using test::liveChat;
using LocalMode = ChatLocalMode;

const QString kGet = u"GET"_s;
const QString kChats = u"/support/chats"_s;

// Shared setup for the local-mode tests. The store sleeps on the fixture's virtual clock, so a 30
// s pause passes only when a test advances it. Requests finish through the event loop, which is
// why the helpers pair a clock step with a wait.
class LocalModeTest : public test::ChatStoreFixture
{
protected:
    /// A shown platform conversation with one message.
    void showConversation(const QString& sessionId = u"s-1"_s)
    {
        ChatStoreTesting::select(*store, sessionId);
        ChatStoreTesting::addMessage(*store, u"my Wi-Fi is slow"_s);
    }
    void platformAnswers(json open = json::array({conversationJson("s-1")}))
    {
        // Clearing first lets a test change the platform's behaviour midway without earlier routes
        // still answering. The handler copies `open`, so it stays valid after this call returns.
        // One route serves both lists: `archived=true` gets the single conversation "old", and
        // every other query gets `open`.
        platform.clearRoutes();
        platform.onRequest(kGet, kChats, [open](const test::RecordedRequest& request) {
            return request.queryValue(u"archived"_s) == u"true"_s
                       ? FakeReply::json(200, json::array({conversationJson("old")}))
                       : FakeReply::json(200, open);
        });
    }
    void platformUnreachable()
    {
        // The routes have to go as well as the fallback being set: the fallback is for requests no
        // route takes, so a route left by platformAnswers() would keep replying.
        platform.clearRoutes();
        platform.setFallback(FakeReply::dropped());
    }
    /// Moves virtual time on, then lets the requests it started finish.
    void advanceAndSettle(Duration by)
    {
        // The clock step wakes whatever sleeps on it, and the two waits then run the work that
        // follows. A request may still be unanswered afterwards, so tests that need its result
        // wait for that with waitForListRequests() or a condition on the store.
        clock.advance(by);
        test::settleEvents();
        test::runEventsUntil([] { return pendingResumptions() == 0; });
    }
    /// The reconnect loop is between attempts: the last one has been answered.
    bool loopSleeps()
    {
        // Relies on the loop being the only sleeper on the test clock, so a count of one means it
        // has begun its pause.
        return test::runEventsUntil([&] { return clock.sleeperCount() == 1; });
    }
    /// Waits until the reconnect loop sleeps again, then lets its pause pass.
    bool nextAttempt()
    {
        // The loop has to be asleep before time moves. If the clock advanced while a reply was
        // still on its way, the next pause would start after the step and no attempt would follow.
        if (!loopSleeps()) {
            return false;
        }
        advanceAndSettle(ChatStore::kReconnectPause);
        return true;
    }
    bool waitForListRequests(qsizetype count)
    {
        // Reaching the count only shows that the requests arrived. The second wait lets the
        // coroutines handling their replies finish, so the store's state can be checked
        // afterwards.
        return test::runEventsUntil([&] { return listRequests() >= count; }) &&
               test::runEventsUntil([] { return pendingResumptions() == 0; });
    }
    qsizetype offers() const
    {
        // Counts by text over everything the store currently holds. Selecting another conversation
        // through the test helper leaves earlier messages in place, so the total runs across
        // conversations.
        qsizetype count = 0;
        for (const auto& message : store->messages()) {
            count += message.text == ChatStore::kOfflineOfferText ? 1 : 0;
        }
        return count;
    }
};

TEST_F(LocalModeTest, EnteringAndLeavingLocalMode)
{
    int signals = 0;
    QObject::connect(store.get(), &ChatStore::localModeChanged, [&] { ++signals; });

    store->enterLocalMode(LocalMode::offline, client());
    EXPECT_EQ(store->localMode(), LocalMode::offline);
    EXPECT_FALSE(store->agentAvailable());
    EXPECT_TRUE(store->isReconnecting());
    EXPECT_EQ(clock.sleeperCount(), 1u);

    // The same mode again changes nothing and does not restart the loop's pause.
    clock.advance(std::chrono::seconds(20));
    // Of the 30 s pause 20 s have passed, so 10 s must remain. A restarted loop would show 30 s
    // here, and repeated offline reports could then postpone an attempt for ever.
    store->enterLocalMode(LocalMode::offline, client());
    EXPECT_EQ(signals, 1);
    EXPECT_EQ(clock.timeUntilNextWake(), Duration(std::chrono::seconds(10)));

    // The other mode switches and starts the loop afresh.
    store->enterLocalMode(LocalMode::agentUnavailable, client());
    EXPECT_EQ(store->localMode(), LocalMode::agentUnavailable);
    // Lets the replaced loop finish. One sleeper with a full 30 s left shows that the old loop is
    // gone and a new one took its place, rather than both running.
    test::settleEvents();
    EXPECT_EQ(clock.sleeperCount(), 1u);
    EXPECT_EQ(clock.timeUntilNextWake(), Duration(std::chrono::seconds(30)));

    store->leaveLocalMode();
    EXPECT_FALSE(store->localMode());
    EXPECT_TRUE(store->agentAvailable());
    test::settleEvents();
    EXPECT_FALSE(store->isReconnecting());
    EXPECT_EQ(clock.sleeperCount(), 0u);
    // One signal each for entering, switching and leaving; the repeated entry added none.
    EXPECT_EQ(signals, 3);

    // Leaving outside local mode does not touch the assistant's availability.
    ChatStoreTesting::setHasLoaded(*store, true);
    store->enterLocalMode(LocalMode::offline, client());
    store->leaveLocalMode();
    store->leaveLocalMode();
    // Entering and the first leave bring the count from 3 to 5; the second leave finds no local
    // mode and emits nothing.
    EXPECT_EQ(signals, 5);
    EXPECT_EQ(listRequests(), 0);
}

TEST_F(LocalModeTest, LocalModeLeavesALiveChatAloneAndTheLiveChatDecidesSending)
{
    showConversation();
    ChatStoreTesting::setConversations(*store, {conversation(u"s-1"_s, liveChat(u"lc-1"_s))});
    store->adoptLiveChat(liveChat(u"lc-1"_s), client());
    // With a live chat, offline mode keeps the chat and still accepts messages, but holds them
    // until the connection returns.
    store->enterLocalMode(LocalMode::offline, client());
    ASSERT_TRUE(store->liveChat());
    EXPECT_TRUE(store->canSend());
    EXPECT_TRUE(store->isHoldingUntilOnline());
    store->leaveLocalMode();
    EXPECT_EQ(store->liveChat()->id, u"lc-1"_s);

    // Without a live chat, local mode is what lets a platform conversation take messages.
    store->dropLiveChat();
    ChatStoreTesting::select(*store, u"s-1"_s);
    ChatStoreTesting::setConversations(*store, {conversation(u"s-1"_s)});
    store->enterLocalMode(LocalMode::agentUnavailable, client());
    EXPECT_TRUE(store->canSend());
    // Holding does not apply here: there is no live chat, and the reason is an unavailable
    // assistant rather than a lost connection.
    EXPECT_FALSE(store->isHoldingUntilOnline());
    store->leaveLocalMode();
    EXPECT_TRUE(store->canSend());
}

TEST_F(LocalModeTest, AdoptingAndDroppingLiveChats)
{
    PlatformLiveChat first = liveChat(u"lc-1"_s);
    PlatformLiveChatCall call;
    call.id = u"call-7"_s;
    call.askedAt = clock.wallNow();
    first.call = call;
    // Adopting a chat that already carries a call records the call's id as seen.
    store->adoptLiveChat(first, client());
    EXPECT_TRUE(ChatStoreTesting::seenCallIds(*store).contains(u"call-7"_s));

    // The same id keeps what was seen and replaces the record.
    ChatStoreTesting::setLiveProgress(*store, 12, {u"m-1"_s});
    PlatformLiveChat renamed = liveChat(u"lc-1"_s);
    renamed.engineerName = u"Sam"_s;
    store->adoptLiveChat(renamed, client());
    EXPECT_EQ(store->liveChat()->engineerName, u"Sam"_s);
    // Sequence 12 survives because the id matched, although the record itself, including the
    // engineer's name, was replaced.
    EXPECT_EQ(ChatStoreTesting::liveLastSeq(*store), 12);

    // Another id (letter case counts) starts from nothing; nothing at all changes nothing.
    store->adoptLiveChat(liveChat(u"LC-1"_s), client());
    EXPECT_EQ(ChatStoreTesting::liveLastSeq(*store), 0);
    EXPECT_TRUE(ChatStoreTesting::liveSeenIds(*store).isEmpty());
    store->adoptLiveChat(std::nullopt, client());
    EXPECT_EQ(store->liveChat()->id, u"LC-1"_s);

    ChatStoreTesting::setLiveProgress(*store, 3, {u"m-2"_s});
    store->dropLiveChat();
    EXPECT_FALSE(store->liveChat());
    EXPECT_EQ(ChatStoreTesting::liveLastSeq(*store), 0);
    // Dropping the chat resets its message progress to 0 but not the seen calls. "call-7" has by
    // now outlasted both a change of chat and the drop.
    EXPECT_TRUE(ChatStoreTesting::seenCallIds(*store).contains(u"call-7"_s));
}

TEST_F(LocalModeTest, TheReconnectLoopLeavesLocalModeWhenThePlatformAnswers)
{
    test::LogCapture log;
    showConversation();
    platformAnswers(json::array({conversationJson("s-1", "open")}));
    store->enterLocalMode(LocalMode::offline, client());

    // Nothing before 30 s.
    advanceAndSettle(std::chrono::seconds(29));
    // At 29 s the loop is still in its first pause; the next step of 1 s completes the 30 s.
    EXPECT_EQ(listRequests(), 0);

    advanceAndSettle(std::chrono::seconds(1));
    ASSERT_TRUE(waitForListRequests(1));
    ASSERT_TRUE(test::runEventsUntil([&] { return !store->localMode(); }));
    EXPECT_TRUE(store->agentAvailable());
    EXPECT_TRUE(store->hasLoaded());
    ASSERT_EQ(store->archivedConversations().size(), 1u);
    EXPECT_EQ(store->archivedConversations()[0].sessionId, u"old"_s);
    // The refresh noticed that the shown conversation went to a person meanwhile.
    ASSERT_TRUE(store->liveChat());
    EXPECT_EQ(store->liveChat()->id, u"lc-s-1"_s);
    EXPECT_TRUE(log.messages(u"chat"_s).contains(
        u"conversation handed to a person elsewhere: live chat lc-s-1"_s));

    // Its own refresh cancelled the loop: no further attempt.
    EXPECT_FALSE(store->isReconnecting());
    // Time enough for four more 30 s pauses, so a loop that had survived its own refresh would
    // raise the count above 1.
    advanceAndSettle(std::chrono::seconds(120));
    EXPECT_EQ(listRequests(), 1);
}

TEST_F(LocalModeTest, TheReconnectLoopKeepsTryingWhileThePlatformIsUnreachable)
{
    platformUnreachable();
    store->enterLocalMode(LocalMode::agentUnavailable, client());
    advanceAndSettle(std::chrono::seconds(30));
    ASSERT_TRUE(waitForListRequests(1));
    // The failed attempt moved the chat to offline local mode with a fresh loop.
    ASSERT_TRUE(test::runEventsUntil([&] { return store->localMode() == LocalMode::offline; }));
    // An unreachable platform shows as offline local mode, not as a load error.
    EXPECT_FALSE(store->loadError());
    ASSERT_TRUE(test::runEventsUntil([&] { return clock.sleeperCount() == 1; }));

    advanceAndSettle(std::chrono::seconds(30));
    ASSERT_TRUE(waitForListRequests(2));
    ASSERT_TRUE(loopSleeps());
    EXPECT_EQ(store->localMode(), LocalMode::offline);

    // The dropped fallback is still set, but the new route takes the list requests before it is
    // consulted.
    platformAnswers();
    advanceAndSettle(std::chrono::seconds(30));
    ASSERT_TRUE(test::runEventsUntil([&] { return !store->localMode(); }));
    EXPECT_FALSE(store->isReconnecting());
}

TEST_F(LocalModeTest, LeavingLocalModeWhileTheLoopSleepsEndsIt)
{
    platformAnswers();
    store->enterLocalMode(LocalMode::offline, client());
    // Leaves the loop 10 s into its pause, with 20 s to go. The 60 s that follow run well past the
    // original wake-up, which must not send a request.
    advanceAndSettle(std::chrono::seconds(10));
    store->leaveLocalMode();
    advanceAndSettle(std::chrono::seconds(60));
    EXPECT_EQ(listRequests(), 0);
    EXPECT_FALSE(store->isReconnecting());
}

TEST_F(LocalModeTest, TheStoreGoingAwayEndsTheLoop)
{
    platformAnswers();
    store->enterLocalMode(LocalMode::offline, client());
    // Destroys the store while its loop is asleep. The loop must give up its sleep and must not
    // touch the store when the clock later passes the 30 s mark.
    store.reset();
    advanceAndSettle(std::chrono::seconds(60));
    EXPECT_EQ(listRequests(), 0);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(LocalModeTest, TheOfferIsMadeOncePerConversationAndOutage)
{
    test::LogCapture log;
    showConversation();
    // A send error is planted so that the check below can show the offer clearing it.
    ChatStoreTesting::setSendError(*store, u"Couldn't send that message: x"_s);
    QList<QUuid> inserted;
    QObject::connect(store.get(), &ChatStore::messageInserted,
                     [&](qsizetype, const QUuid& id) { inserted.append(id); });

    store->offerOfflineHelp();
    ASSERT_EQ(store->messages().size(), 2);
    const ChatMessage& offer = store->messages().constLast();
    EXPECT_EQ(offer.text, ChatStore::kOfflineOfferText);
    EXPECT_TRUE(offer.asKestrel);
    EXPECT_FALSE(offer.notSent);
    EXPECT_EQ(offer.source, ChatMessage::Source::local(AssistantTurn::Source::scripted));
    EXPECT_EQ(offer.at, clock.wallNow());
    EXPECT_EQ(store->offlineOfferId(), offer.id);
    EXPECT_EQ(inserted, QList<QUuid>{offer.id});
    EXPECT_FALSE(store->sendError());
    EXPECT_EQ(log.messages(u"chat"_s), QStringList{u"offline mid-conversation: offered help"_s});

    // The same outage: no second offer, however often it is asked for.
    store->offerOfflineHelp();
    store->offerOfflineHelp();
    EXPECT_EQ(offers(), 1);

    // Another conversation gets its own offer.
    showConversation(u"s-2"_s);
    store->offerOfflineHelp();
    EXPECT_EQ(offers(), 2);

    // Once the outage is over, a new one brings a new offer.
    ChatStoreTesting::endOutage(*store);
    store->offerOfflineHelp();
    EXPECT_EQ(offers(), 3);
}

TEST_F(LocalModeTest, NoOfferWhereNobodyCouldAnswerIt)
{
    // The name goes into the failure trace, and `arrange` brings the store into the state under
    // test.
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"a new chat", [] {}},
        {"an offline conversation",
         [&] {
             ChatStoreTesting::selectOffline(*store, QUuid::createUuid());
             ChatStoreTesting::addMessage(*store, u"a"_s);
         }},
        {"a closed conversation",
         [&] {
             ChatStoreTesting::setConversations(*store, {conversation(u"c"_s, {}, true)});
             showConversation(u"c"_s);
         }},
        {"a loading transcript",
         [&] {
             // The conversation has a message and would otherwise get an offer, so only the
             // loading flag can be what prevents it.
             showConversation();
             ChatStoreTesting::setLoadingTranscript(*store, true);
         }},
        {"no messages", [&] { ChatStoreTesting::select(*store, u"s-1"_s); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a new store, so no messages, selection or earlier offer carry
        // over. The lambdas capture the fixture by reference and therefore act on this new store,
        // which has to exist before `arrange` runs.
        store = std::make_unique<ChatStore>(
            &engine, nullptr, std::make_shared<FindingCatalogue>(),
            ChatStore::Setup{offline.get(), &clock, connectivity, Defaults::inMemory()});
        c.arrange();
        store->offerOfflineHelp();
        EXPECT_EQ(offers(), 0);
        EXPECT_FALSE(store->offlineOfferId());
    }
}

/// An assistant without a model: the scripted one answers for it.
class NoModelAssistant final : public LocalAssistant
{
public:
    // Every method completes at once with the same noModel reason, so a caller never waits for
    // this assistant and has to produce the answer another way.
    QCoro::Task<AssistantAvailability> availability() override
    {
        co_return AssistantAvailability::unavailable(
            AssistantAvailability::UnavailableReason::noModel);
    }
    QCoro::Task<AssistantResult<RoutingDecision>> route(QString, ModuleIDSet,
                                                        CancellationToken) override
    {
        co_return AssistantError::unavailable(AssistantAvailability::UnavailableReason::noModel);
    }
    QCoro::Task<AssistantResult<AssistantTurn>>
    respond(QString, DiagnosticsRunning*, CheckRunner::ProgressCallback, CancellationToken) override
    {
        co_return AssistantError::unavailable(AssistantAvailability::UnavailableReason::noModel);
    }
};

TEST_F(LocalModeTest, TheAcceptedOfferIsAnsweredOnThisMacWithCheckProgress)
{
    ChatStore helped(&engine, std::make_shared<NoModelAssistant>(),
                     std::make_shared<FindingCatalogue>(),
                     ChatStore::Setup{offline.get(), &clock, connectivity, Defaults::inMemory()});
    // Progress is only recorded on a running status, so the store is put into one before the help
    // turn starts.
    ChatStoreTesting::setStatus(helped, ChatDiagnosticsStatus::running({ModuleID::network}));
    std::optional<AssistantTurn> turn = test::drive(clock, helped.offlineHelpTurn({}));
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->source, AssistantTurn::Source::scripted);
    ASSERT_FALSE(engine.calls.isEmpty());
    // The checks run for the store's fixed help question, not for the text the user typed.
    EXPECT_EQ(engine.calls.constFirst().issue, ChatStore::kOfflineHelpQuestion);
    const ChatDiagnosticsStatus& status = helped.diagnosticsStatus();
    ASSERT_TRUE(status.progress);
    // Progress is filled in beside the module list without replacing it, and the last update
    // reports all checks completed.
    EXPECT_EQ(status.modules, QList<ModuleID>{ModuleID::network});
    EXPECT_EQ(status.progress->completed, status.progress->total);

    // Progress never shows while nothing runs, and a cancelled answer is no answer.
    ChatStoreTesting::setStatus(helped, ChatDiagnosticsStatus::idle());
    helped.updateCheckProgress(CheckProgress{1, 2, std::nullopt});
    EXPECT_EQ(helped.diagnosticsStatus(), ChatDiagnosticsStatus::idle());
    CancellationSource cancelled;
    // Cancelled before the turn starts, so it has to come back empty instead of with a scripted
    // answer.
    cancelled.cancel();
    EXPECT_FALSE(test::drive(clock, helped.offlineHelpTurn(cancelled.token())));
}

// Adds a running connectivity watch to the local-mode fixture. Tests feed it network states
// through report() and see how the store responds.
class ConnectivityWatchTest : public LocalModeTest
{
protected:
    void startWatch(QList<bool> initial)
    {
        // `initial` has to be set before the watch opens its stream. The cancellation source is
        // replaced as well, since one used by stopWatch() stays cancelled and would end a second
        // watch immediately.
        connectivity->initial = std::move(initial);
        m_cancel = CancellationSource();
        m_watch = test::start(store->watchConnectivity(client(), m_cancel.token()));
        test::settleEvents();
    }
    void report(bool usable)
    {
        connectivity->report(usable);
        test::settleEvents();
    }
    void stopWatch()
    {
        m_cancel.cancel();
        ASSERT_TRUE(test::runEventsUntil([&] { return m_watch.done(); }));
    }
    // Covers tests that end with the watch still running. This body runs before the members and
    // the base fixture are destroyed, so cancellation is requested while the store still exists.
    ~ConnectivityWatchTest() override { m_cancel.cancel(); }

private:
    // Declared before the watch so that it is destroyed after it.
    CancellationSource m_cancel;
    test::Running<bool> m_watch;
};

TEST_F(ConnectivityWatchTest, GoingOfflineEntersLocalModeWithTheLoopAndOneOffer)
{
    showConversation();
    platformUnreachable();
    startWatch({false});
    EXPECT_EQ(store->localMode(), LocalMode::offline);
    EXPECT_EQ(offers(), 1);
    // A repeated offline report belongs to the same outage and adds no second offer.
    report(false);
    EXPECT_EQ(offers(), 1);

    // The network reports itself usable but the platform stays out of reach: the reconnect loop
    // keeps trying every 30 s, with no further network change.
    report(true);
    // No virtual time has passed since the watch began, so this first request comes from the
    // network change and not from the loop. It fails, and the store stays offline.
    ASSERT_TRUE(waitForListRequests(1));
    EXPECT_EQ(store->localMode(), LocalMode::offline);
    ASSERT_TRUE(nextAttempt());
    ASSERT_TRUE(waitForListRequests(2));
    ASSERT_TRUE(loopSleeps());
    platformAnswers();
    ASSERT_TRUE(nextAttempt());
    ASSERT_TRUE(test::runEventsUntil([&] { return !store->localMode(); }));
    stopWatch();
}

TEST_F(ConnectivityWatchTest, ComingBackOnlineRefreshesAndLeavesLocalMode)
{
    showConversation();
    platformAnswers();
    startWatch({true});
    // Being online matters only when there is an outage to end: neither the initial state nor a
    // repeated report causes a request outside local mode.
    EXPECT_EQ(listRequests(), 0);
    report(true);
    EXPECT_EQ(listRequests(), 0);

    report(false);
    report(true);
    ASSERT_TRUE(test::runEventsUntil([&] { return !store->localMode(); }));
    // The clock never moves in this test, so the one request was caused by the change from offline
    // to online.
    EXPECT_EQ(listRequests(), 1);
    stopWatch();
    EXPECT_EQ(connectivity->streams(), 1);
}

TEST_F(ConnectivityWatchTest, StartingOnlineInOfflineLocalModeRefreshes)
{
    platformAnswers();
    store->enterLocalMode(LocalMode::offline, client());
    // No change is reported here; the initial usable state alone triggers the refresh, because the
    // store is already in offline mode.
    startWatch({true});
    ASSERT_TRUE(test::runEventsUntil([&] { return !store->localMode(); }));
    stopWatch();
}

TEST_F(ConnectivityWatchTest, AnUnavailableAssistantIsNotRefreshedByTheNetwork)
{
    platformAnswers();
    store->enterLocalMode(LocalMode::agentUnavailable, client());
    // A working network says nothing about the assistant, so neither the initial state nor the
    // report refreshes. Only the reconnect loop would, and the clock stands still here.
    startWatch({true});
    report(true);
    EXPECT_EQ(listRequests(), 0);
    EXPECT_EQ(store->localMode(), LocalMode::agentUnavailable);

    // Going offline replaces the reason, and coming back refreshes.
    report(false);
    EXPECT_EQ(store->localMode(), LocalMode::offline);
    report(true);
    ASSERT_TRUE(test::runEventsUntil([&] { return !store->localMode(); }));
    stopWatch();
}

TEST_F(ConnectivityWatchTest, CancellingTheWatchStopsItsStream)
{
    startWatch({true});
    stopWatch();
    // Nothing listens any more, so the report must not put the store into local mode.
    report(false);
    EXPECT_FALSE(store->localMode());
    startWatch({false});
    // The second watch opens a stream of its own instead of reusing the cancelled one.
    EXPECT_EQ(connectivity->streams(), 2);
    EXPECT_EQ(store->localMode(), LocalMode::offline);
}

} // namespace
} // namespace olvane
