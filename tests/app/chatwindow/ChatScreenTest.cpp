// The chat window driven by a real chat store on the fake platform: start-up, live-chat
// requests, closing from both entry points, the composer, a message's whole road on screen, and
// reference pictures of the window.
#include "app/chatwindow/ChatScreen.h"

#include "app/chatscreens/AttachmentSheetView.h"
#include "app/chatscreens/BannerView.h"
#include "app/chatscreens/ChatCallCard.h"
#include "app/chatscreens/ChatConvRow.h"
#include "app/chatscreens/ChatProgressRows.h"
#include "app/chatscreens/ChatRatingCard.h"
#include "app/chatscreens/ChatTextInput.h"
#include "app/chatscreens/ChatTranscriptView.h"
#include "app/chatscreens/ChatWalkthroughCard.h"
#include "app/chatwindow/ChatBottomArea.h"
#include "app/chatwindow/ChatHeader.h"
#include "app/chatwindow/ChatPane.h"
#include "app/chatwindow/ChatSidebar.h"
#include "app/design/OVNAppearance.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNConfirmDialog.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNSearchField.h"
#include "tests/app/chat/ChatSendingFixture.h"
#include "tests/support/Screenshots.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace olvane {
namespace {

using test::conversationJson;
using test::FakeReply;
using test::RecordedRequest;

/// The app around the screen: clients on the fake platform, a profile the test sets.
class TestHost final : public ChatScreenHost
{
public:
    // Must be set before a screen asks for a client: makeClient() calls it unchecked, and calling
    // an empty std::function throws std::bad_function_call.
    std::function<PlatformAPIClient()> client;
    // me() returns a copy on each call, so a test may change the profile between two shows of the
    // screen and the next ask sees the new value.
    std::optional<Me> profile;
    // defaults() dereferences this without a check, so the fixture fills it before any screen is
    // built.
    std::shared_ptr<Defaults> store;
    int clientsMade = 0;

    PlatformAPIClient makeClient() override
    {
        ++clientsMade;
        return client();
    }
    std::optional<Me> me() const override { return profile; }
    std::shared_ptr<AgentRecipeLogsSource> agentRecipeLogs() override
    {
        return std::make_shared<UnavailableAgentRecipeLogs>();
    }
    Defaults& defaults() override { return *store; }
    // Null means the screen under test runs with no notification centre at all.
    UserNotificationCenter* notificationCenter() override { return nullptr; }
};

// Adds a title to the record conversationJson() builds. liveStatus is only handed on to it, as
// with "open" for the conversation that has a live chat.
json titled(const std::string& session, const std::string& title,
            std::optional<std::string> liveStatus = std::nullopt)
{
    json record = conversationJson(session, liveStatus);
    record["title"] = title;
    return record;
}

class ChatScreenTest : public test::ChatSendingFixture
{
protected:
    // Prepares the host completely before a test calls makeScreen(). The light appearance is set
    // first because OVNAppearance::shared() is one object for the whole process, and an earlier
    // test or the machine's own setting would otherwise colour the window.
    ChatScreenTest()
    {
        OVNAppearance::shared().setPreference(OVNAppearancePreference::light);
        // Inside the lambda client() is the fixture's method, not this member. It runs anew on
        // each request, and capturing this is sound because host is itself a member of the
        // fixture.
        host.client = [this] { return client(); };
        host.store = defaults;
        Me me;
        me.email = u"ada@example.com"_s;
        me.name = u"Ada Lovelace"_s;
        // The hand-off button is offered only to a profile with this set, and several tests look
        // for that button or click it.
        me.liveChatEnabled = true;
        host.profile = me;
        // The order matters: start-up selects the first open conversation by itself, and tests
        // wait for "s-1".
        listAnswers(json::array(
            {titled("s-1", "Wi-Fi drops every hour"), titled("s-2", "Printer offline")}));
        // An empty transcript is the default answer. Tests that need messages set their own reply
        // for the same path.
        platform.on(
            u"GET"_s, u"/support/history"_s,
            FakeReply::json(
                200, {{"session_id", "s-1"}, {"messages", json::array()}, {"available", true}}));
    }
    // The screen works on the store and the host, so it goes first. Settling events then lets work
    // it left queued run out while the store and the fake platform still exist. The shared
    // appearance outlives the test and has to be put back.
    ~ChatScreenTest() override
    {
        screen.reset();
        test::settleEvents();
        OVNAppearance::shared().setPreference(OVNAppearancePreference::system);
    }

    // One handler serves both lists. A request with archived=true gets the second, and one with
    // another value or none gets the first. Both are captured by value, so the caller's arrays may
    // go. Tests call this again to replace the lists the constructor set.
    void listAnswers(json open, json archived = json::array())
    {
        platform.onRequest(u"GET"_s, u"/support/chats"_s,
                           [open, archived](const RecordedRequest& request) {
                               return request.queryValue(u"archived"_s) == u"true"_s
                                          ? FakeReply::json(200, archived)
                                          : FakeReply::json(200, open);
                           });
    }
    // The window stays hidden. Start-up runs on show, so a test that never shows the screen loads
    // the list itself, through load() or refreshConversations(). On a second call the new screen
    // is built before the old one is destroyed, and for that moment both are attached to the same
    // store.
    void makeScreen()
    {
        screen = std::make_unique<ChatScreen>(*store, host);
        screen->resize(1080, 700);
    }
    // Moves the fake clock, then runs the events that became due. A request set off this way may
    // need more turns of the loop, which is why callers often follow with runEventsUntil().
    void advance(Duration by)
    {
        clock.advance(by);
        test::settleEvents();
    }
    // Runs both requests to their end. The list comes first so that the session is already known
    // when its transcript loads; a selected session the list does not hold has the title
    // "Conversation" and no close or archive button.
    void load(const QString& session)
    {
        finish(store->refreshConversations(client(), false));
        finish(store->loadTranscript(session, client()));
    }
    // Returns the first row whose title matches exactly, or null, so callers assert the result
    // before using it.
    ChatConvRow* rowTitled(const QString& title) const
    {
        for (ChatConvRow* row : screen->sidebar()->rows()) {
            if (row->inputs().title == title) {
                return row;
            }
        }
        return nullptr;
    }
    // Closing goes out as a PATCH on the conversation's own path, so an empty list here means that
    // session was left alone.
    QList<RecordedRequest> patches(const QString& session) const
    {
        return platform.requests(u"PATCH"_s, u"/support/chats/"_s + session);
    }

    // Declared before the screen, so it is destroyed after it: members go in reverse order.
    TestHost host;
    std::unique_ptr<ChatScreen> screen;
};

// The number of list requests tells which part of start-up ran: one for the first show, a second
// for the quick hide and show, a third for the show after the watches ended, and a fourth from the
// live-chat watch. It stays at four once the screen is gone.
TEST_F(ChatScreenTest, StartUpWiresTheStoreAndSelectsByItselfOnlyBeforeTheFirstLoad)
{
    // Set before the show, because start-up is what carries the profile's value into the store.
    host.profile->logCollectionEnabled = true;
    makeScreen();
    screen->show();
    // The selection follows from the list's reply, so it can only be waited for, not checked right
    // after show().
    ASSERT_TRUE(test::runEventsUntil([&] { return store->selectedSessionId() == u"s-1"_s; }));
    test::settleEvents();
    EXPECT_TRUE(store->logCollectionEnabled);
    EXPECT_TRUE(store->logBundleSharer);
    EXPECT_TRUE(screen->isStartUpRunning());
    EXPECT_EQ(listRequests(), 1);

    // Hidden and shown again before the watches have seen the hide: they start anew.
    screen->hide();
    screen->show();
    ASSERT_TRUE(test::runEventsUntil([&] { return listRequests() == 2; }));
    test::settleEvents();
    EXPECT_TRUE(screen->isStartUpRunning());

    // Hidden, the watches end; shown again, the list reloads without taking the new chat away.
    screen->hide();
    // The watches notice the hide only when events run. Waiting for their end here makes the next
    // show a fresh start, unlike the quick hide and show above.
    ASSERT_TRUE(test::runEventsUntil([&] { return !screen->isStartUpRunning(); }));
    // A new chat is the state a second automatic selection would overwrite with "s-1", so
    // isNewChat() after the reload shows that none took place.
    store->startNewChat();
    // The store's flag is true by now. Seeing it false after the next show proves that an absent
    // setting is written as off and does not leave the old value standing.
    host.profile->logCollectionEnabled.reset();
    screen->show();
    ASSERT_TRUE(test::runEventsUntil([&] { return listRequests() == 3; }));
    test::settleEvents();
    EXPECT_TRUE(store->isNewChat());
    EXPECT_FALSE(store->logCollectionEnabled);
    EXPECT_TRUE(screen->isStartUpRunning());

    // The watches run on: the live-chat watch every 15 s while a conversation shows.
    finish(store->loadTranscript(u"s-1"_s, client()));
    // Exactly one pause passes, so exactly one more list request is due.
    advance(ChatStore::kLiveWatchPause);
    ASSERT_TRUE(test::runEventsUntil([&] { return listRequests() == 4; }));
    // Destroying a visible screen has to end its watches too: a further full pause must leave the
    // count at four.
    screen.reset();
    test::settleEvents();
    advance(ChatStore::kLiveWatchPause);
    EXPECT_EQ(listRequests(), 4);
}

// The request arrives before any list has loaded. The store therefore holds the lower-cased id as
// its focus, and the conversation is selected only once the list has come and shows which one
// carries that live chat.
TEST_F(ChatScreenTest, ALiveChatRequestIsLowerCasedAndOpensItsConversation)
{
    listAnswers(json::array({titled("s-1", "Wi-Fi"), titled("s-2", "With a person", "open")}));
    makeScreen();
    screen->openRequestedLiveChat(u"LC-S-2"_s);
    // Checked before any event runs: the id is already kept, while the selection still has to wait
    // for the list.
    EXPECT_EQ(store->liveChatFocus(), u"lc-s-2"_s);
    ASSERT_TRUE(test::runEventsUntil([&] { return store->selectedSessionId() == u"s-2"_s; }));
    // Selecting comes before the transcript's request reaches the platform.
    ASSERT_TRUE(test::runEventsUntil([&] {
        const QList<RecordedRequest> history = platform.requests(u"GET"_s, u"/support/history"_s);
        return !history.isEmpty() && history.last().queryValue(u"session_id"_s) == u"s-2"_s;
    }));
    test::settleEvents();
    // The focus is used up once its conversation is open; left set, it would still count as a
    // request waiting to be followed.
    EXPECT_FALSE(store->liveChatFocus());
    // The opened conversation has a live chat in progress, so the store lets go of it before the
    // fixture comes down.
    store->dropLiveChat();
}

// Both entry points only note a session and put up the dialog. The PATCH goes out when the
// dialog's action is taken, for the noted session and not for whichever conversation is on show.
TEST_F(ChatScreenTest, ClosingIsConfirmedFromTheHeaderAndFromASidebarRow)
{
    // Only "s-2" gets an answer for a PATCH, since "s-1" must never be closed in this test.
    platform.on(u"PATCH"_s, u"/support/chats/s-2"_s, FakeReply::json(200, conversationJson("s-2")));
    makeScreen();
    load(u"s-1"_s);
    QAbstractButton* close = screen->header()->closeButton();
    // The header has one action at a time, closing or archiving, so one button showing means the
    // other is hidden.
    ASSERT_FALSE(close->isHidden());
    EXPECT_TRUE(screen->header()->archiveButton()->isHidden());

    // From the header, then cancelled: nothing is closed.
    close->click();
    EXPECT_EQ(screen->closingSessionId(), u"s-1"_s);
    // The design kit's dialog, whose Return takes "Cancel" before the action that cannot be
    // taken back.
    auto* box = qobject_cast<OVNConfirmDialog*>(screen->closeConfirmation());
    // The cast gives null for a dialog of another class as well as for none, so this one check
    // covers both before the pointer is used.
    ASSERT_TRUE(box);
    EXPECT_EQ(box->kind(), OVNConfirmDialog::Kind::destructive);
    EXPECT_EQ(box->text(), ChatScreen::kCloseTitle);
    EXPECT_EQ(box->informativeText(), ChatScreen::kCloseMessage);
    EXPECT_EQ(box->actionButton()->text(), u"Close chat"_s);
    ASSERT_TRUE(box->cancelButton());
    // focusWidget() names the child that would get the keys even when the window is not active, so
    // the check does not depend on the test platform activating it.
    EXPECT_EQ(box->focusWidget(), box->cancelButton());
    // The key is sent to the dialog itself rather than to a button, so the dialog's own handling
    // of Return is what is tested.
    QTest::keyClick(box, Qt::Key_Return);
    test::settleEvents();
    EXPECT_FALSE(screen->closingSessionId());
    EXPECT_TRUE(patches(u"s-1"_s).isEmpty());

    // From the row of a conversation that is not on show: that one is closed.
    ChatConvRow* printer = rowTitled(u"Printer offline"_s);
    ASSERT_TRUE(printer);
    const QList<ChatSidebar::MenuItem> menu = screen->sidebar()->menuFor(printer);
    ASSERT_EQ(menu.size(), 1);
    EXPECT_EQ(menu[0].label, u"Close chat\u2026"_s);
    // The menu entry asks for confirmation just as the header does; at this point nothing has been
    // sent.
    menu[0].run();
    EXPECT_EQ(screen->closingSessionId(), u"s-2"_s);
    box = qobject_cast<OVNConfirmDialog*>(screen->closeConfirmation());
    ASSERT_TRUE(box);
    box->actionButton()->click();
    ASSERT_TRUE(test::runEventsUntil([&] { return patches(u"s-2"_s).size() == 1; }));
    test::settleEvents();
    // The whole body is compared, so any further field sent along would fail here.
    EXPECT_EQ(patches(u"s-2"_s)[0].json(), json({{"closed", true}}));
    EXPECT_FALSE(screen->closingSessionId());
    EXPECT_FALSE(screen->closeConfirmation());
    EXPECT_TRUE(patches(u"s-1"_s).isEmpty());

    // A confirmation whose session was cleared before the click closes nothing.
    screen->requestClose(u"s-1"_s);
    screen->dismissClose();
    screen->confirmClose();
    test::settleEvents();
    EXPECT_TRUE(patches(u"s-1"_s).isEmpty());
}

// The screen keeps its own copy of the composer's text in step with the field. It refuses text
// that is only blanks and otherwise hands the text on as typed, so "  router keeps dropping  "
// leaves the screen with its blanks and the store removes them.
TEST_F(ChatScreenTest, TheComposerSendsUntrimmedTextAndEmptiesAtOnce)
{
    supportAnswers(u"Try restarting the router."_s);
    makeScreen();
    ChatBottomArea* bottom = screen->bottomArea();

    // Blanks and line breaks only: nothing goes and the text stays.
    bottom->messageField()->setPlainText(u"  \n  "_s);
    EXPECT_EQ(screen->messageText(), u"  \n  "_s);
    EXPECT_FALSE(bottom->sendButton()->isEnabled());
    // A disabled button cannot be clicked, so submit() is called directly: it has to refuse blank
    // text on its own and must not clear the field while doing so.
    screen->submit();
    test::settleEvents();
    EXPECT_EQ(screen->messageText(), u"  \n  "_s);
    EXPECT_TRUE(invokes().isEmpty());

    bottom->messageField()->setPlainText(u"  router keeps dropping  "_s);
    EXPECT_TRUE(bottom->sendButton()->isEnabled());
    bottom->sendButton()->click();
    // No event has run since the click, so both the screen's text and the field are emptied by the
    // click itself, not by the reply.
    EXPECT_TRUE(screen->messageText().isEmpty());
    EXPECT_TRUE(bottom->messageField()->toPlainText().isEmpty());
    // Not sending is also true before a send has begun. Asking for one recorded request as well
    // rules out stopping too early.
    ASSERT_TRUE(test::runEventsUntil([&] { return !store->isSending() && invokes().size() == 1; }));
    test::settleEvents();
    // The store trims what it is given; the text shown is what was typed, without the blanks.
    EXPECT_TRUE(QString::fromStdString(invokes()[0].json()["message"])
                    .startsWith(u"router keeps dropping"_s));
    EXPECT_EQ(store->messages()[0].text, u"router keeps dropping"_s);
    // Two messages: the one typed and the assistant's reply.
    EXPECT_EQ(screen->pane()->transcript()->messageCount(), 2);
    EXPECT_EQ(bottom->messageField()->placeholderText(), u"Message Kestrel\u2026"_s);
}

// The focus is first moved to the sidebar's search field, so finding it in the composer at the end
// can only be the screen's doing.
TEST_F(ChatScreenTest, TheComposerTakesTheFocusBackWhenASendEnds)
{
    supportAnswers();
    makeScreen();
    screen->show();
    // hasFocus() is true only inside the active window, so without this the waits for the focus
    // could not succeed.
    QApplication::setActiveWindow(screen.get());
    ASSERT_TRUE(test::runEventsUntil([&] { return store->selectedSessionId() == u"s-1"_s; }));
    test::settleEvents();
    QWidget* elsewhere = screen->sidebar()->searchField()->lineEdit();
    elsewhere->setFocus();
    ASSERT_TRUE(test::runEventsUntil([&] { return elsewhere->hasFocus(); }));
    screen->bottomArea()->messageField()->setPlainText(u"hello"_s);
    screen->submit();
    // Submitting alone must not pull the focus over; it comes back when the send is over.
    EXPECT_FALSE(screen->composerFocused());
    ASSERT_TRUE(test::runEventsUntil([&] { return !store->isSending() && invokes().size() == 1; }));
    test::settleEvents();
    EXPECT_TRUE(screen->composerFocused());
}

// The statuses are put straight into the store without a send, and refresh() is called after each
// so that the rows are redrawn before they are checked.
TEST_F(ChatScreenTest, ProgressRowsFollowTheStatusAndTheirStopRunsTheCancelHandleOnce)
{
    makeScreen();
    ChatBottomArea* bottom = screen->bottomArea();
    int stops = 0;
    // The handle counts its calls. Two clicks on the row's button must leave the count at one, so
    // the first click uses the handle up.
    ChatStoreTesting::setCancelHandle(*store, [&stops] { ++stops; });

    ChatStoreTesting::setStatus(*store, ChatDiagnosticsStatus::investigating());
    bottom->refresh();
    EXPECT_FALSE(bottom->lookupRow()->isHidden());
    EXPECT_TRUE(bottom->diagnosticsRow()->isHidden());
    EXPECT_EQ(bottom->lookupRow()->titleLabel()->text(),
              u"Looking into this on your computer\u2026"_s);
    EXPECT_TRUE(bottom->lookupRow()->detailLabel()->isHidden());
    bottom->lookupRow()->cancelButton()->click();
    bottom->lookupRow()->cancelButton()->click();
    EXPECT_EQ(stops, 1);

    // The rows exclude one another: the new status hides the look-up row as it shows the sharing
    // row, and "Zoom" is placed into the label's sentence.
    ChatStoreTesting::setStatus(*store, ChatDiagnosticsStatus::sharingLogs(u"Zoom"_s));
    bottom->refresh();
    EXPECT_TRUE(bottom->lookupRow()->isHidden());
    EXPECT_FALSE(bottom->sharingLogsRow()->isHidden());
    EXPECT_EQ(bottom->sharingLogsLabel()->text(),
              u"Sharing redacted Zoom logs with Kestrel\u2026"_s);

    // The error is held apart from the status. With the status idle no progress row is left, and
    // the error label stands alone.
    ChatStoreTesting::setStatus(*store, ChatDiagnosticsStatus::idle());
    ChatStoreTesting::setSendError(*store, u"Couldn't send that message: timed out"_s);
    bottom->refresh();
    EXPECT_TRUE(bottom->sharingLogsRow()->isHidden());
    EXPECT_FALSE(bottom->sendErrorLabel()->isHidden());
    EXPECT_EQ(bottom->sendErrorLabel()->text(), u"Couldn't send that message: timed out"_s);
}

// Follows one message along the fake clock: typing dots at 0 s, the checking row at 0.401 s, and
// at 2.401 s the gate, which takes 2 s, is through. After that the reply arrives and the new
// conversation gets its title.
TEST_F(ChatScreenTest, AMessagesWholeRoadShowsOnScreen)
{
    // The gate decides that no checks are needed, so the checking row appears here only because
    // the decision takes long.
    assistant->classification = GateDecision::make(
        MessageNeed::none, RoutingDecision::make({}, u"test"_s, RoutingDecision::Source::model));
    assistant->classifyTakes = 2s;
    supportAnswers(u"Your **router** needs a restart."_s);
    // "s-new" has to be in the list, because the header takes the title from there. Without the
    // record it would read "Conversation" instead of "Slow Wi-Fi".
    listAnswers(json::array({titled("s-new", "Slow Wi-Fi"), titled("s-1", "Wi-Fi drops")}));
    makeScreen();
    ChatBottomArea* bottom = screen->bottomArea();
    EXPECT_TRUE(bottom->diagnosticsRow()->isHidden());

    bottom->messageField()->setPlainText(u"my Wi-Fi is slow"_s);
    screen->submit();
    test::settleEvents();
    // Sending with nothing running on this computer: the typing dots.
    EXPECT_FALSE(screen->pane()->typingRow()->isHidden());
    // One millisecond past the 0.4 s after which the dots give way to the row.
    advance(401ms);
    // The gate takes longer than 0.4 s: its checking row replaces the dots and can be stopped.
    EXPECT_FALSE(bottom->diagnosticsRow()->isHidden());
    EXPECT_TRUE(screen->pane()->typingRow()->isHidden());
    EXPECT_EQ(bottom->diagnosticsRow()->cancelButton()->text(), u"Skip checks"_s);
    // Brings the clock to 2.401 s, beyond the gate's 2 s.
    advance(2s);
    ASSERT_TRUE(test::runEventsUntil([&] { return !store->isSending(); }));
    test::settleEvents();
    EXPECT_TRUE(bottom->diagnosticsRow()->isHidden());
    EXPECT_TRUE(screen->pane()->typingRow()->isHidden());
    ASSERT_EQ(store->messages().size(), 2);
    // Compares ids in order, so a message drawn twice, left out or misplaced would fail, which a
    // count alone might not show.
    EXPECT_EQ(screen->pane()->transcript()->messageIds(),
              QList<QUuid>({store->messages()[0].id, store->messages()[1].id}));
    EXPECT_EQ(screen->header()->titleLabel()->text(), u"Slow Wi-Fi"_s);
    EXPECT_FALSE(screen->header()->handoffButton()->isHidden());
}

// Two cards in turn: the pane shows the call card while the live chat carries a call that was
// asked for, and the rating card once a closed conversation without a rating is loaded. Each
// card's signal must lead to exactly one POST.
TEST_F(ChatScreenTest, ACallRequestAndARatingAreAnsweredFromTheirCards)
{
    const json call = {{"id", "c-1"},
                       {"status", "asked"},
                       {"phone_number", "+44 20 0000 0000"},
                       {"engineer_name", "Sam"},
                       {"asked_at", "2025-03-01T09:29:00Z"},
                       {"runs_out_at", "2025-03-01T10:00:00Z"}};
    // The same body answers both the POST that starts the live chat and later reads of it, so the
    // call stays "asked" until it is accepted.
    const json withCall = {{"id", "lc-1"},
                           {"status", "open"},
                           {"session_id", "s-1"},
                           {"engineer_name", "Sam"},
                           {"call", call}};
    // Assigning json copies the whole value, so changing the status here leaves withCall as it
    // was.
    json accepted = withCall;
    accepted["call"]["status"] = "accepted";
    platform.on(u"POST"_s, u"/live-chat/conversations"_s, FakeReply::json(201, withCall));
    platform.on(u"GET"_s, u"/live-chat/conversations/lc-1"_s, FakeReply::json(200, withCall));
    platform.on(u"GET"_s, u"/live-chat/conversations/lc-1/messages"_s,
                FakeReply::json(200, json::array()));
    platform.on(u"POST"_s, u"/live-chat/conversations/lc-1/calls/c-1/accept"_s,
                FakeReply::json(200, accepted));
    makeScreen();
    load(u"s-1"_s);

    screen->header()->handoffButton()->click();
    ASSERT_TRUE(test::runEventsUntil([&] { return screen->pane()->callCard() != nullptr; }));
    test::settleEvents();
    EXPECT_EQ(screen->header()->subtitleLabel()->text(), u"Sam \u00B7 Olvane support engineer"_s);
    EXPECT_TRUE(screen->header()->handoffButton()->isHidden());
    // The signal stands for a click on the card's button. The cast is unchecked and relies on
    // callCard() giving a ChatCallCard, which the wait above has only shown not to be null.
    Q_EMIT static_cast<ChatCallCard*>(screen->pane()->callCard())->acceptClicked();
    ASSERT_TRUE(test::runEventsUntil([&] {
        return platform.requests(u"POST"_s, u"/live-chat/conversations/lc-1/calls/c-1/accept"_s)
                   .size() == 1;
    }));
    test::settleEvents();
    // An open live chat decides the header's subtitle and hides the hand-off, so it has to go
    // before the closed conversation is looked at.
    store->dropLiveChat();

    // A closed conversation asks for a rating under its transcript.
    listAnswers(json::array({titled("s-1", "Wi-Fi"), [] {
                                 json closed = titled("s-3", "Old printer");
                                 closed["closed_at"] = "2025-03-01T09:00:00Z";
                                 return closed;
                             }()}));
    // A null rating means none has been given yet, so the card asks for one.
    platform.on(u"GET"_s, u"/support/chats/s-3/rating"_s,
                FakeReply::json(200, {{"rating", nullptr}}));
    platform.on(u"POST"_s, u"/support/chats/s-3/rating"_s,
                FakeReply::json(200, {{"rating", {{"stars", 4}, {"comment", "Quick"}}}}));
    load(u"s-3"_s);
    ASSERT_TRUE(test::runEventsUntil([&] { return screen->pane()->ratingCard() != nullptr; }));
    EXPECT_EQ(screen->header()->subtitleLabel()->text(), u"This chat is closed"_s);
    EXPECT_FALSE(screen->header()->archiveButton()->isHidden());
    Q_EMIT static_cast<ChatRatingCard*>(screen->pane()->ratingCard())->submitted(4, u"Quick"_s);
    ASSERT_TRUE(test::runEventsUntil(
        [&] { return platform.requests(u"POST"_s, u"/support/chats/s-3/rating"_s).size() == 1; }));
    test::settleEvents();
    EXPECT_EQ(platform.requests(u"POST"_s, u"/support/chats/s-3/rating"_s)[0].json()["stars"], 4);
    // The request being recorded does not mean its reply has been handled, so the store's final
    // state is waited for separately.
    ASSERT_TRUE(test::runEventsUntil([&] { return store->rating() == ChatRatingPrompt::done(4); }));
}

// Showing the same text twice must still give a new id and a new sheet, so a repeated click is
// never taken for the sheet already open.
TEST_F(ChatScreenTest, TheAttachmentSheetOpensAnewAndClosingClearsIt)
{
    makeScreen();
    screen->showAttachment(u"{\"schema\":\"olvane.findings/1\"}"_s);
    ASSERT_TRUE(screen->attachmentToShow());
    const QUuid first = screen->attachmentToShow()->id;
    // A QPointer turns null if the first sheet is deleted. A plain pointer would keep the old
    // address, which the new sheet might be given, and the comparison below would then fail for no
    // reason.
    QPointer<QWidget> sheet = screen->attachmentSheet();
    ASSERT_TRUE(sheet);
    screen->showAttachment(u"{\"schema\":\"olvane.findings/1\"}"_s);
    EXPECT_NE(screen->attachmentToShow()->id, first);
    EXPECT_NE(screen->attachmentSheet(), sheet.data());
    auto* view = screen->attachmentSheet()->findChild<AttachmentSheetView*>();
    ASSERT_TRUE(view);
    // No events are run after this, so the attachment and its sheet must both be gone by the time
    // the signal returns.
    Q_EMIT view->closeRequested();
    EXPECT_FALSE(screen->attachmentToShow());
    EXPECT_FALSE(screen->attachmentSheet());
}

TEST_F(ChatScreenTest, TheSidebarSearchesFoldsTheArchiveAndOpensRows)
{
    listAnswers(json::array({titled("s-1", "Wi-Fi drops"), titled("s-2", "Printer offline")}),
                json::array({titled("s-9", "Old VPN")}));
    makeScreen();
    finish(store->refreshConversations(client(), false));
    ChatSidebar* sidebar = screen->sidebar();
    ASSERT_TRUE(sidebar->archivedToggle());
    EXPECT_EQ(sidebar->archivedToggle()->accessibleName(), u"Show archived chats"_s);
    // The archive starts folded; the click opens it, and it stays open for the search below.
    sidebar->archivedToggle()->click();
    EXPECT_TRUE(screen->showArchived());
    ASSERT_EQ(sidebar->archivedRows().size(), 1);
    EXPECT_EQ(sidebar->menuFor(sidebar->archivedRows()[0])[0].label, u"Unarchive"_s);

    // The search field is the screen's search text: rows and archived rows follow it.
    sidebar->searchField()->setText(u"PRINT"_s);
    EXPECT_EQ(screen->searchText(), u"PRINT"_s);
    ASSERT_EQ(sidebar->rows().size(), 2); // the new-chat row and the printer
    EXPECT_EQ(sidebar->rows()[1]->inputs().title, u"Printer offline"_s);
    EXPECT_TRUE(sidebar->archivedRows().isEmpty());
    ASSERT_TRUE(sidebar->archivedEmptyLabel());
    EXPECT_EQ(sidebar->archivedEmptyLabel()->text(), u"No archived chats match."_s);

    // A click on a row opens its conversation; the new-chat row opens nothing.
    sidebar->clickRow(sidebar->rows()[0]);
    sidebar->clickRow(sidebar->rows()[1]);
    ASSERT_TRUE(test::runEventsUntil([&] {
        return !store->isLoadingTranscript() && store->selectedSessionId() == u"s-2"_s &&
               platform.requests(u"GET"_s, u"/support/history"_s).size() == 1;
    }));
    test::settleEvents();
    EXPECT_EQ(screen->header()->titleLabel()->text(), u"Printer offline"_s);
    sidebar->newChatButton()->click();
    EXPECT_TRUE(store->isNewChat());
}

TEST_F(ChatScreenTest, TheOfferBannersAndWalkthroughAnswerFromThePane)
{
    // One message is enough, but there must be one: the offline offer and the walkthrough each
    // hang under a message.
    platform.on(
        u"GET"_s, u"/support/history"_s,
        FakeReply::json(
            200, {{"session_id", "s-1"},
                  {"available", true},
                  {"messages", json::array({{{"role", "user"}, {"text", "Wi-Fi is slow"}}})}}));
    makeScreen();
    load(u"s-1"_s);
    ChatPane* pane = screen->pane();

    // Offline mid-conversation: no local-mode banner (the footer explains the wait), the offer's
    // buttons under its message; "Not now" answers on this computer and the buttons go.
    store->enterLocalMode(ChatLocalMode::offline, client());
    store->offerOfflineHelp();
    EXPECT_TRUE(pane->bannerViews().isEmpty());
    ASSERT_TRUE(pane->offlineOffer());
    // Looks the offer up through the transcript, under the message the store names, so a widget
    // placed elsewhere in the pane would not pass. The id has to be set at this point because it
    // is dereferenced.
    EXPECT_EQ(pane->transcript()
                  ->accessory(*store->offlineOfferId())
                  ->findChild<QWidget*>(u"offlineOffer"_s),
              pane->offlineOffer());
    // The button is found by its text, which therefore must match exactly.
    QAbstractButton* notNow = nullptr;
    for (QAbstractButton* button : pane->offlineOffer()->findChildren<QAbstractButton*>()) {
        if (button->text() == u"Not now"_s) {
            notNow = button;
        }
    }
    ASSERT_TRUE(notNow);
    notNow->click();
    test::settleEvents();
    EXPECT_FALSE(store->offlineOfferId());
    EXPECT_FALSE(pane->offlineOffer());
    EXPECT_EQ(store->messages().last().text,
              u"No problem. Anything you write will be sent once you're back online."_s);
    EXPECT_EQ(
        screen->bottomArea()->footerLabel()->text(),
        u"You're offline. Messages wait on this computer and send once you're back online."_s);

    // A new chat with the assistant unavailable: the local-mode banner.
    store->leaveLocalMode();
    // The new chat matters: with no conversation under way, no messages are being held back, and
    // the local-mode banner may show.
    store->startNewChat();
    store->enterLocalMode(ChatLocalMode::agentUnavailable, client());
    ASSERT_EQ(pane->bannerViews().size(), 1);
    EXPECT_TRUE(pane->bannerViews()[0]->banner().text.startsWith(u"Kestrel is unavailable"_s));
    store->leaveLocalMode();
    EXPECT_TRUE(pane->bannerViews().isEmpty());

    // The walkthrough hangs under its message; "That fixed it" and "Done" act on the store.
    finish(store->loadTranscript(u"s-1"_s, client()));
    const QUuid under = store->messages().first().id;
    store->startWalkthrough(result({finding(u"NET_DNS_FAIL"_s)}), under);
    ASSERT_TRUE(store->walkthrough());
    ASSERT_TRUE(pane->walkthroughCard());
    EXPECT_EQ(pane->transcript()->accessory(under)->findChild<ChatWalkthroughCard*>(),
              pane->walkthroughCard());
    // The pane's handlers are called directly, as the card's buttons would. The first only moves
    // the walkthrough to its last node; the second ends it and takes the card away.
    pane->walkthroughFixed();
    EXPECT_EQ(store->walkthrough()->nodeId(), u"resolved"_s);
    pane->walkthroughDone();
    test::settleEvents();
    EXPECT_FALSE(store->walkthrough());
    EXPECT_FALSE(pane->walkthroughCard());
}

// ---- Reference pictures --------------------------------------------------------------------

class ChatScreenPictureTest : public ChatScreenTest
{
protected:
    // Sets the reply before loading, or the empty default would be shown. The messages come from
    // both sides and include bold text, a list and wrapped lines, so the pictures cover these.
    void transcript()
    {
        platform.on(
            u"GET"_s, u"/support/history"_s,
            FakeReply::json(
                200,
                {{"session_id", "s-1"},
                 {"available", true},
                 {"messages",
                  json::array(
                      {{{"role", "user"}, {"text", "My Wi-Fi drops every hour or so."}},
                       {{"role", "assistant"},
                        {"text", "I checked this computer's network. Name lookups failed twice in "
                                 "the last hour, which usually means the router's DNS is "
                                 "struggling.\n\n**Try this:**\n- Restart the router\n- Forget "
                                 "the network and join it again"}},
                       {{"role", "user"}, {"text", "Restarted it, still the same."}}})}}));
        load(u"s-1"_s);
    }
};

TEST_F(ChatScreenPictureTest, ABannerStandsAboveTheTranscriptNotOverItsTopMessage)
{
    makeScreen();
    transcript();
    store->enterLocalMode(ChatLocalMode::agentUnavailable, client());
    // Positions mean nothing until the window has been laid out, so it is rendered once at this
    // size and its events settled before any rectangle is read.
    test::renderWidget(*screen, {900, 600});
    test::settleEvents();
    ChatPane* pane = screen->pane();
    ASSERT_EQ(pane->bannerViews().size(), 1);
    BannerView* banner = pane->bannerViews()[0];
    ChatTranscriptView* transcript = pane->transcript();
    ChatMessageView* top = transcript->messageView(store->messages().first().id);
    ASSERT_TRUE(top);
    // The three widgets have different parents, so each rectangle is mapped to the pane before
    // they are compared.
    const QRect bannerRect(banner->mapTo(pane, QPoint()), banner->size());
    const QRect viewport(transcript->viewport()->mapTo(pane, QPoint()),
                         transcript->viewport()->size());
    const QRect message(top->mapTo(pane, QPoint()), top->size());
    // QRect::bottom() is top + height - 1. A banner at 0 that is 40 high ends at 39, so a viewport
    // starting at 40 passes and one starting at 39 overlaps and fails.
    EXPECT_GT(viewport.top(), bannerRect.bottom());
    EXPECT_GT(message.top(), bannerRect.bottom());
    // The first message must also lie wholly in view, not partly scrolled out above.
    EXPECT_TRUE(viewport.contains(message));
    store->leaveLocalMode();
}

/// Every line of the empty state's texts lies inside the transcript's view: each label has the
/// height its wrapped text needs at its width, and lies wholly inside each of its ancestors.
void emptyStateShowsWhole(const QWidget& screen, QSize size)
{
    SCOPED_TRACE(size.width());
    auto* state = screen.findChild<QWidget*>(u"emptyState"_s);
    ASSERT_TRUE(state);
    const QList<QLabel*> labels = state->findChildren<QLabel*>();
    // A failed ASSERT returns from this helper only; the calling test goes on with its next
    // picture.
    ASSERT_EQ(labels.size(), 2);
    for (const QLabel* label : labels) {
        // The rectangle is as wide as the label's contents and far higher than any text here, so
        // the result is the height the wrapped lines need.
        const QRect needed =
            label->fontMetrics().boundingRect(QRect(0, 0, label->contentsRect().width(), 10000),
                                              Qt::TextWordWrap | Qt::AlignHCenter, label->text());
        EXPECT_GE(label->contentsRect().height(), needed.height()) << label->text().toStdString();
        // Starts at the empty state and climbs to just below the screen. Every widget on the way
        // clips its children, so the label has to fit inside each one, the transcript's viewport
        // included.
        for (const QWidget* outer = state; outer && outer != &screen;
             outer = outer->parentWidget()) {
            const QRect shown(label->mapTo(outer, QPoint()), label->size());
            EXPECT_TRUE(outer->rect().contains(shown))
                << label->text().toStdString() << " cut by " << outer->metaObject()->className();
        }
    }
}

TEST_F(ChatScreenPictureTest, TheWindowInLightAndDark)
{
    // One picture: its name serves both as the reference's name and as the trace shown on failure.
    struct Shot
    {
        const char* name;
        OVNAppearancePreference appearance;
        bool withTranscript;
        QSize size;
    };
    const Shot shots[] = {
        {"chat-window-empty-light", OVNAppearancePreference::light, false, {1080, 700}},
        {"chat-window-empty-dark", OVNAppearancePreference::dark, false, {1080, 700}},
        {"chat-window-transcript-light", OVNAppearancePreference::light, true, {1080, 700}},
        {"chat-window-transcript-dark", OVNAppearancePreference::dark, true, {1080, 700}},
        {"chat-window-transcript-minimum", OVNAppearancePreference::light, true, {900, 600}},
        // Beside the app's sidebar in a window of the smallest size.
        {"chat-window-empty-minimum-light", OVNAppearancePreference::light, false, {660, 600}},
        {"chat-window-empty-minimum-dark", OVNAppearancePreference::dark, false, {660, 600}},
    };
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.name);
        // Set before the screen is built, so the window is made in the right colours from the
        // start.
        OVNAppearance::shared().setPreference(shot.appearance);
        // The store lives on from one picture to the next. Without a new chat, the conversation
        // from a transcript picture would still be selected and the empty state would not appear.
        store->startNewChat();
        makeScreen();
        if (shot.withTranscript) {
            transcript();
        } else {
            // transcript() loads the list on its way. Doing it here as well fills the sidebar in
            // both kinds of picture.
            finish(store->refreshConversations(client(), false));
        }
        // The first render lays the window out at this size and the events it causes are run; the
        // second render is the one compared.
        test::renderWidget(*screen, shot.size);
        test::settleEvents();
        EXPECT_TRUE(test::matchesScreenshot(test::renderWidget(*screen, shot.size),
                                            QString::fromUtf8(shot.name)));
        if (!shot.withTranscript) {
            emptyStateShowsWhole(*screen, shot.size);
        }
    }
}

} // namespace
} // namespace olvane
