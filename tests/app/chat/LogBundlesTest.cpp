// Log bundles in the chat: shared on request or for an app problem, only where allowed, and the
// announcement that carries its own bundle.
#include "ChatSendingFixture.h"
#include "FakeLogBundleSharer.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace olvane {
namespace {

using test::FakeReply;
using Kind = ChatDiagnosticsStatus::Kind;

// The tests compare this whole with the message shown in the chat, but just as a prefix of what
// goes over the wire, since the sent text adds a blank line and the findings block after it.
const QString kAnnouncement = u"Here are the Slack logs you asked for."_s;

// Each test starts with one selected conversation, s-1, log collection on and a fake sharer that
// records its calls. The tests then switch off or break one of these conditions at a time.
class LogBundlesTest : public test::ChatSendingFixture
{
protected:
    LogBundlesTest()
    {
        // The sharer runs on the fixture's fake clock, so a share that takes five seconds ends
        // when a test advances the clock, not in real time.
        sharer = std::make_shared<test::FakeLogBundleSharer>(&clock);
        // The fixture keeps its own reference, so a test can take the sharer away from the store,
        // still read its calls and put it back afterwards.
        store->logBundleSharer = sharer;
        store->logCollectionEnabled = true;
        ChatStoreTesting::setConversations(*store, {test::conversation(u"s-1"_s)});
        ChatStoreTesting::select(*store, u"s-1"_s);
    }
    // Queues two replies for one send: the first asks for the bundle, the second answers the
    // announcement that the store then sends by itself.
    void replyAsksForLogs()
    {
        platform.onSequence(
            u"POST"_s, u"/support/invoke"_s,
            {FakeReply::json(200, {{"session_id", "s-1"},
                                   {"reply", "Could you share Slack's logs?"},
                                   {"diagnostics_request", {{"bundle", "slack"}}}}),
             FakeReply::json(200, {{"session_id", "s-1"}, {"reply", "Thanks, got them."}})});
    }
    // The index counts requests from zero, so 0 is the user's own message and 1 the announcement.
    // There is no range check here, so the request must already have been made.
    QString sentMessage(qsizetype index) const
    {
        return QString::fromStdString(invokes()[index].json()["message"]);
    }

    std::shared_ptr<test::FakeLogBundleSharer> sharer;
};

TEST_F(LogBundlesTest, ARequestedBundleIsSharedAndAnnouncedWithItsFinding)
{
    replyAsksForLogs();
    // The sharing status is back to idle by the time the send finishes, so every change is
    // recorded along the way.
    QList<ChatDiagnosticsStatus> shown;
    QObject::connect(store.get(), &ChatStore::statusChanged,
                     [&] { shown.append(store->diagnosticsStatus()); });

    EXPECT_TRUE(finish(store->send(u"Slack won't load"_s, client())));
    ASSERT_EQ(sharer->calls.size(), 1);
    EXPECT_EQ(sharer->calls[0].recipe.id, u"slack"_s);
    EXPECT_EQ(sharer->calls[0].sessionId, u"s-1"_s);
    EXPECT_TRUE(shown.contains(ChatDiagnosticsStatus::sharingLogs(u"Slack"_s)));
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::idle());

    ASSERT_EQ(invokes().size(), 2);
    EXPECT_TRUE(sentMessage(1).startsWith(kAnnouncement + u"\n\n"_s));
    EXPECT_EQ(codes(block(sentMessage(1))), QStringList{u"APP_LOGS_SHARED"_s});
    // The four are the question, the reply asking for logs, the announcement and the thanks, which
    // puts the announcement at index 2.
    ASSERT_EQ(store->messages().size(), 4);
    EXPECT_EQ(store->messages()[2].text, kAnnouncement);
    EXPECT_EQ(store->messages()[2].source, ChatMessage::Source::user());
    EXPECT_TRUE(store->showLogCollectionNotice());
    EXPECT_EQ(defaults->boolValue(u"diagnostics.logCollectionNoticeShown"_s), true);
}

TEST_F(LogBundlesTest, TheBundleStaysWithItsOwnMessageWhenTheAnnouncementFails)
{
    // The 500 goes to the announcement, while the third reply is held for the unrelated message
    // sent later in the test.
    platform.onSequence(u"POST"_s, u"/support/invoke"_s,
                        {FakeReply::json(200, {{"session_id", "s-1"},
                                               {"reply", "Could you share Slack's logs?"},
                                               {"diagnostics_request", {{"bundle", "slack"}}}}),
                         FakeReply::json(500, json::object()),
                         FakeReply::json(200, {{"session_id", "s-1"}, {"reply", "Thanks."}})});

    // The send still reports success, because the user's own message got through and just the
    // follow-up failed.
    EXPECT_TRUE(finish(store->send(u"Slack won't load"_s, client())));
    ASSERT_EQ(invokes().size(), 2);
    // Never parked: nothing waits to be attached to whatever is written next.
    EXPECT_FALSE(store->pendingHandoff());
    // The failed announcement keeps exactly what it carried.
    const ChatMessage& announcement = store->messages().last();
    // The message keeps its short visible text, while sentPayload holds the full text with the
    // findings block.
    EXPECT_EQ(announcement.text, kAnnouncement);
    ASSERT_TRUE(announcement.sentPayload);
    EXPECT_EQ(codes(block(*announcement.sentPayload)), QStringList{u"APP_LOGS_SHARED"_s});
    EXPECT_TRUE(store->sendError());

    // The next, unrelated message carries only what was parked for it.
    const DiagnosticsResult parked = result({finding(u"NET_DNS_FAIL"_s)});
    ChatStoreTesting::setPendingHandoff(*store, parked);
    EXPECT_TRUE(finish(store->send(u"anything else?"_s, client())));
    // An exact list is compared, so a leftover APP_LOGS_SHARED from the failed announcement would
    // show up as a second code.
    EXPECT_EQ(codes(block(sentMessage(2))), QStringList{u"NET_DNS_FAIL"_s});
}

TEST_F(LogBundlesTest, NothingIsSharedWhereItIsNotAllowed)
{
    const ChatLogRecipe slack{u"slack"_s, u"Slack"_s};
    // Each case breaks one condition for sharing and leaves the others in place, so a share that
    // slips through points to a single check.
    const struct
    {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"collection off", [&] { store->logCollectionEnabled = false; }},
        {"attaching off", [&] { defaults->setBool(u"diagnostics.attachToChat"_s, false); }},
        {"local mode", [&] { store->enterLocalMode(ChatLocalMode::offline, client()); }},
        {"no sharer", [&] { store->logBundleSharer.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_FALSE(test::drive(clock, store->shareLogBundle(slack)));
        EXPECT_TRUE(sharer->calls.isEmpty());
        EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::idle());
        // All four conditions are restored whichever one the case changed. Without this, a later
        // case could pass because of an earlier one.
        store->logCollectionEnabled = true;
        defaults->remove(u"diagnostics.attachToChat"_s);
        store->leaveLocalMode();
        store->logBundleSharer = sharer;
    }
}

TEST_F(LogBundlesTest, ARefusalEndsBundlesForTheStoreAndOtherFailuresAreLogged)
{
    test::LogCapture log;
    const ChatLogRecipe slack{u"slack"_s, u"Slack"_s};
    sharer->failure = Error{u"uploadFailed"_s, u"upload failed"_s};
    EXPECT_FALSE(test::drive(clock, store->shareLogBundle(slack)));
    EXPECT_TRUE(log.messages(u"chat"_s).contains(u"log bundle failed: upload failed"_s));
    // An ordinary failure leaves collection on, so the next attempt reaches the sharer again.
    EXPECT_TRUE(store->logCollectionEnabled);

    // The error code makes the difference here: this one also turns collection off in the store.
    sharer->failure = Error{kLogBundlesNotAllowed.toString(), u"forbidden"_s};
    EXPECT_FALSE(test::drive(clock, store->shareLogBundle(slack)));
    EXPECT_FALSE(store->logCollectionEnabled);
    EXPECT_TRUE(
        log.messages(u"chat"_s).contains(u"log bundles not allowed for this organisation"_s));
    // The sharer would now succeed, yet the third attempt is turned down before reaching it, so
    // the call count stays at 2.
    sharer->failure.reset();
    EXPECT_FALSE(test::drive(clock, store->shareLogBundle(slack)));
    EXPECT_EQ(sharer->calls.size(), 2);
    EXPECT_FALSE(store->showLogCollectionNotice());
}

TEST_F(LogBundlesTest, AStoppedShareOrAnotherConversationSendsNothing)
{
    sharer->takes = 5s;
    auto stopped = test::start(store->shareRequestedLogs(u"slack"_s, client()));
    // One second into a five-second share, it is still running and the status names the app.
    clock.advance(1s);
    test::settleEvents();
    EXPECT_EQ(store->diagnosticsStatus(), ChatDiagnosticsStatus::sharingLogs(u"Slack"_s));
    store->stop();
    // The clock is not advanced again before this wait, so the share ends through cancellation and
    // not by running its full time.
    ASSERT_TRUE(test::runEventsUntil([&] { return stopped.done(); }));
    EXPECT_TRUE(sharer->cancelled);

    auto moved = test::start(store->shareRequestedLogs(u"slack"_s, client()));
    // The conversation changes while the share is in flight. The share may run to its end, but its
    // announcement must not land in s-2.
    ChatStoreTesting::select(*store, u"s-2"_s);
    clock.advance(5s);
    ASSERT_TRUE(test::runEventsUntil([&] { return moved.done(); }));
    test::settleEvents();
    // Both shares reached the sharer, the stopped one and the moved one, though neither led to a
    // message.
    EXPECT_EQ(sharer->calls.size(), 2);
    EXPECT_TRUE(invokes().isEmpty());
    EXPECT_TRUE(store->messages().isEmpty());

    // An unknown recipe shares nothing.
    finish(store->shareRequestedLogs(u"unknown"_s, client()));
    EXPECT_EQ(sharer->calls.size(), 2);
}

TEST_F(LogBundlesTest, AnAppProblemAddsItsBundleFindingOnlyWhenTheAppIsKnown)
{
    const DiagnosticsResult checked = result({finding(u"NET_DNS_FAIL"_s)}, {ModuleID::process});
    // The text names a known app and the process module was checked, so the bundle finding is
    // added after the existing one. The modules and finish time still describe the original
    // checks.
    DiagnosticsResult named =
        test::drive(clock, store->attachAppProblemBundle({ModuleID::process},
                                                         u"Slack keeps crashing"_s, checked));
    ASSERT_EQ(named.findings.size(), 2);
    EXPECT_EQ(named.findings.last().code, u"APP_LOGS_SHARED"_s);
    EXPECT_EQ(named.modules, checked.modules);
    EXPECT_EQ(named.finishedAt, checked.finishedAt);

    // With no recognisable app in the text, the result comes back unchanged.
    EXPECT_EQ(test::drive(clock, store->attachAppProblemBundle(
                                     {ModuleID::process}, u"my app keeps crashing"_s, checked)),
              checked);
    // Naming the app is not enough when the process module is not among those given.
    EXPECT_EQ(test::drive(clock, store->attachAppProblemBundle({ModuleID::network},
                                                               u"Slack keeps crashing"_s, checked)),
              checked);
    EXPECT_EQ(sharer->calls.size(), 1);
}

} // namespace
} // namespace olvane
