// Tests of the inbox screen on the offscreen platform over the real alerts store and the fake
// platform: loading, selection and read marks, decisions with their guard, focus requests,
// links, and the screen's pictures.
#include "app/admin/AlertsScreen.h"

#include "app/admin/AlertCard.h"
#include "app/admin/AlertDetailView.h"
#include "app/core/PlatformSession.h"
#include "app/core/ScreenRouter.h"
#include "app/design/OVNAppearance.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNLabel.h"
#include "app/platform/AlertsStore.h"
#include "app/platform/CompanyStore.h"
#include "app/platform/NetworkTransport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeTokenSource.h"
#include "tests/support/Screenshots.h"

#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using nlohmann::json;

namespace olvane {
namespace {

using test::FakeReply;

// The fixture's clock stands at this moment and the alerts' times are counted back from it, so
// texts such as "just now" and the pictures come out the same on every run.
const QDateTime kInboxNow = QDateTime::fromString(u"2025-06-02T12:00:00Z"_s, Qt::ISODate);
const QString kList = u"/me/notifications"_s;
const QString kCount = u"/me/notifications/count"_s;

// Gives a time before kInboxNow in the platform's text form: 90 minutes gives
// 2025-06-02T10:30:00Z.
std::string minutesAgo(int minutes)
{
    return kInboxNow.addSecs(-60 * minutes).toString(Qt::ISODate).toStdString();
}

json alertJson(const char* id, const char* category, const char* subject, int minutes,
               bool read = false)
{
    json item = {{"id", id},
                 {"recipient_email", "alex@example.com"},
                 {"category", category},
                 {"subject", subject},
                 {"requires_approval", false},
                 {"created_at", minutesAgo(minutes)}};
    if (read) {
        // Half the alert's age, in whole minutes: an alert made 5 minutes ago was read 2 minutes
        // ago. The read time therefore never falls before the creation or after the clock's now.
        item["read_at"] = minutesAgo(minutes / 2);
    }
    return item;
}

// An unread, undecided request on top of alertJson. Tests of purchases also add a
// purchase_approval_id, which changes the path a decision is sent to.
json approvalJson(const char* id, const char* subject, const char* action)
{
    json item = alertJson(id, "approval", subject, 40);
    item["requires_approval"] = true;
    item["approval_status"] = "pending";
    item["approval_action"] = action;
    item["requester_name"] = "Priya Shah";
    item["requester_email"] = "priya@example.com";
    item["body"] = "Priya would like a seat for the new brand work.";
    return item;
}

// The counts are a reply of their own and are not worked out from the list, so each test has to
// pass figures that suit its alerts.
json countsJson(qint64 unread, qint64 pending)
{
    return {{"unread", unread}, {"pending_approvals", pending}};
}

// Wires the screen to real stores, a real session and the real network transport. Only the
// platform at the other end, the token and the clock are fakes, so the tests can count actual
// requests.
class AlertsScreenTest : public ::testing::Test
{
protected:
    AlertsScreenTest()
    {
        // The appearance is shared by the whole process. It is fixed here and put back in the
        // destructor, so that no other test inherits it.
        OVNAppearance::shared().setPreference(OVNAppearancePreference::light);
        Me me;
        me.id = u"usr-1"_s;
        me.email = u"alex@example.com"_s;
        me.role = u"company-admin"_s;
        session.setMe(me);
    }
    ~AlertsScreenTest() override
    {
        // The screen goes first, while the stores, session and router it points to still exist.
        // Settling the events then lets work that is still queued run before those members are
        // destroyed.
        screen.reset();
        test::settleEvents();
        OVNAppearance::shared().setPreference(OVNAppearancePreference::system);
    }

    // Makes a new client on each call, aimed at the fake platform's address and sharing one token
    // source and one transport.
    PlatformAPIClient client() const
    {
        return PlatformAPIClient(token,
                                 PlatformAPIClient::Setup{platform.baseURL(), u"1.0"_s, transport});
    }

    // Answers the two requests a load makes. Tests that need a delay, a failure or a changing list
    // register those paths themselves.
    void serve(const json& list, const json& counts)
    {
        platform.on(u"GET"_s, kList, FakeReply::json(200, list));
        platform.on(u"GET"_s, kCount, FakeReply::json(200, counts));
    }

    // The pointers lead to the fixture's own members, and makeClient captures this. A test that
    // wants another store replaces env.store before it makes the screen.
    AlertsScreen::Environment environment()
    {
        AlertsScreen::Environment env;
        env.store = &store;
        env.companyStore = &company;
        env.session = &session;
        env.router = &router;
        env.makeClient = [this] { return client(); };
        env.registrationId = [] { return std::optional(u"rd-1"_s); };
        env.serial = [] { return u"C02MINE"_s; };
        env.webBase = QUrl(u"https://app.example.com"_s);
        env.clock = &clock;
        return env;
    }

    /// Makes and shows the screen, and waits for its first load.
    void appear(bool waitForLoad = true)
    {
        screen = std::make_unique<AlertsScreen>(environment());
        screen->resize(820, 700);
        screen->show();
        if (waitForLoad) {
            // ASSERT_TRUE returns from the function it stands in, so this helper has to return
            // void, and a timeout here does not end the calling test by itself.
            ASSERT_TRUE(test::runEventsUntil([&] { return store.hasLoaded(); }));
            test::settleEvents();
        }
    }

    // Looks the card up afresh each time, because the cards are replaced when the list is rebuilt
    // and an older pointer may no longer be valid. Gives null when no card with that id is shown.
    AlertCard* card(const QString& id) const
    {
        for (AlertCard* shown : screen->cards()) {
            if (shown->alertId() == id) {
                return shown;
            }
        }
        return nullptr;
    }

    // Gives an empty text both when the label is missing and when it is hidden, so one comparison
    // covers a note that must not be seen. The detail itself has to exist.
    QString detailText(const char* name) const
    {
        auto* label = screen->detail()->findChild<OVNLabel*>(QString::fromUtf8(name));
        return label && label->isVisibleTo(screen->detail()) ? label->text() : QString();
    }

    test::FakePlatform platform;
    std::shared_ptr<test::FakeTokenSource> token = std::make_shared<test::FakeTokenSource>();
    std::shared_ptr<PlatformTransport> transport = std::make_shared<NetworkTransport>();
    // Declared before the store, which is given its address: members are built in the order of
    // their declaration.
    test::FakeClock clock{kInboxNow};
    AlertsStore store{nullptr, &clock};
    CompanyStore company;
    PlatformSession session{Defaults::inMemory()};
    ScreenRouter router;
    // Declared last and so destroyed first, ahead of the stores and the router its environment
    // points to.
    std::unique_ptr<AlertsScreen> screen;
};

TEST_F(AlertsScreenTest, AppearingLoadsSelectsAndReadsTheFirst)
{
    serve(json{alertJson("n-1", "device", "Disk almost full", 5),
               alertJson("n-2", "message", "A reply from IT", 90, true)},
          countsJson(1, 0));
    // The answer is held back for 150 ms so that the checks right after appear() still see the
    // alert as unread.
    platform.on(
        u"POST"_s, u"/me/notifications/n-1/read"_s,
        FakeReply::json(200, alertJson("n-1", "device", "Disk almost full", 5, true)).after(150ms));
    appear();
    EXPECT_EQ(screen->selectedID(), u"n-1"_s);
    EXPECT_EQ(screen->thisMacRequestId(), u"rd-1"_s);
    EXPECT_EQ(screen->summaryLabel()->text(), u"1 needs your attention"_s);
    ASSERT_EQ(screen->cards().size(), 2);
    EXPECT_TRUE(screen->cards()[0]->model().isSelected);
    // Selecting the alert does not clear the dot at once; it stays until the platform has answered
    // the read mark.
    EXPECT_TRUE(screen->cards()[0]->model().showsUnreadDot);
    ASSERT_TRUE(screen->detail());
    EXPECT_EQ(screen->detail()->model().subject, u"Disk almost full"_s);
    EXPECT_EQ(screen->shownBlock().kind, AlertsStateBlock::Kind::nothing);
    // The alert shown in full on arrival has been read.
    ASSERT_TRUE(test::runEventsUntil([&] { return store.counts().unread == 0; }));
    // Arriving on the alert sends one read mark, not one for each refresh of the screen.
    EXPECT_EQ(platform.requests(u"POST"_s, u"/me/notifications/n-1/read"_s).size(), 1);
    EXPECT_FALSE(screen->cards()[0]->model().showsUnreadDot);

    // A pill that hides the selected alert leaves its detail in place.
    screen->setFilter(AlertFilter::unread);
    // Both alerts are read by now, so the unread pill has no cards left, although the selection
    // still points to n-1.
    EXPECT_TRUE(screen->cards().isEmpty());
    EXPECT_EQ(screen->detail()->model().subject, u"Disk almost full"_s);
    screen->setFilter(AlertFilter::approvals);
    EXPECT_TRUE(screen->cards().isEmpty());
    // The store still holds two alerts here: the empty block follows the filtered list, not the
    // whole inbox.
    EXPECT_EQ(screen->shownBlock().kind, AlertsStateBlock::Kind::empty);
    EXPECT_EQ(screen->detail()->model().subject, u"Disk almost full"_s);
    ASSERT_EQ(screen->pills().size(), 3);
    // The pills stand in the order All, Unread, Approvals, so index 2 is the one just chosen.
    EXPECT_TRUE(screen->pills()[2]->isActive());
    EXPECT_FALSE(screen->pills()[0]->isActive());
}

TEST_F(AlertsScreenTest, EmptyAndFailedInboxes)
{
    serve(json::array(), countsJson(0, 0));
    appear();
    EXPECT_EQ(screen->summaryLabel()->text(), u"You're all caught up"_s);
    EXPECT_TRUE(screen->cards().isEmpty());
    EXPECT_EQ(screen->shownBlock().title, u"Nothing to review."_s);
    EXPECT_FALSE(screen->detail()) << "the canvas stands in the detail's place";
    screen.reset();

    // The fixture's store has already loaded its empty list, so a failed first load needs a store
    // that has never loaded.
    AlertsStore failing{nullptr, &clock};
    // Takes the place of the list that serve() registered for the same path above.
    platform.on(u"GET"_s, kList, FakeReply::json(500, {{"detail", "Database away"}}));
    AlertsScreen::Environment env = environment();
    env.store = &failing;
    screen = std::make_unique<AlertsScreen>(env);
    screen->show();
    ASSERT_TRUE(test::runEventsUntil([&] { return failing.loadError().has_value(); }));
    test::settleEvents();
    EXPECT_EQ(screen->shownBlock().kind, AlertsStateBlock::Kind::error);
    EXPECT_EQ(screen->shownBlock().title, u"Couldn't load notifications"_s);
    EXPECT_EQ(screen->shownBlock().text, *failing.loadError());
    EXPECT_FALSE(screen->selectedID());
}

TEST_F(AlertsScreenTest, AScreenThatGoesDuringTheFirstLoadLeavesTheInboxLoading)
{
    // The 200 ms leave time to destroy the screen while the list is still on its way.
    platform.on(u"GET"_s, kList,
                FakeReply::json(200, json{alertJson("n-1", "device", "First", 5)}).after(200ms));
    platform.on(u"GET"_s, kCount, FakeReply::json(200, countsJson(1, 0)));
    appear(false);
    // Makes sure the load has really begun. Without this wait the screen could go before there was
    // anything to interrupt.
    ASSERT_TRUE(test::runEventsUntil([&] { return store.isLoading(); }));
    screen.reset();
    // The inbox belongs to the app: its load ends as a load, not as a cancelled one.
    ASSERT_TRUE(test::runEventsUntil([&] { return store.hasLoaded(); }));
    EXPECT_FALSE(store.loadError());
    EXPECT_EQ(store.notifications().size(), 1u);
}

TEST_F(AlertsScreenTest, ClickingACardReadsItAndADoubleClickCountsOnce)
{
    json read = alertJson("n-2", "message", "A reply from IT", 90, true);
    // Both alerts start unread, but only n-2 has an answer registered for its read mark. The count
    // therefore goes from 2 to 1, even though n-1 was the one shown on arrival.
    serve(json{alertJson("n-1", "device", "Disk almost full", 5),
               alertJson("n-2", "message", "A reply from IT", 90)},
          countsJson(2, 0));
    // The delay keeps the first read mark unanswered while the second click arrives, so two marks
    // are under way for the same alert.
    platform.on(u"POST"_s, u"/me/notifications/n-2/read"_s,
                FakeReply::json(200, read).after(150ms));
    appear();

    AlertCard* second = card(u"n-2"_s);
    ASSERT_TRUE(second);
    QTest::mouseClick(second, Qt::LeftButton);
    // The list is rebuilt by the first click; the second lands on the new card.
    ASSERT_TRUE(card(u"n-2"_s));
    QTest::mouseClick(card(u"n-2"_s), Qt::LeftButton);
    EXPECT_EQ(screen->selectedID(), u"n-2"_s);
    // Waits for both requests as well as the new read state, as the first answer alone would
    // already make the alert read.
    ASSERT_TRUE(test::runEventsUntil([&] {
        return platform.requests(u"POST"_s, u"/me/notifications/n-2/read"_s).size() == 2 &&
               !store.notifications()[1].isUnread();
    }));
    // The condition is never true, so this simply runs events for 300 ms. That gives the second
    // answer time to arrive; lowering the count for each answer would take it from 2 to 0.
    test::runEventsUntil([] { return false; }, 300ms);
    EXPECT_EQ(store.counts().unread, 1) << "lowered once for two read marks";
    EXPECT_FALSE(card(u"n-2"_s)->model().showsUnreadDot);
    EXPECT_EQ(screen->summaryLabel()->text(), u"1 needs your attention"_s);
}

TEST_F(AlertsScreenTest, ADecisionIsSentOnceAndTheButtonsShowItIsOnItsWay)
{
    // The alert as the platform returns it after the decision. Its decided_at equals the clock's
    // now, which is why the detail later says "just now".
    json approved = approvalJson("n-1", "Tom's laptop is waiting", "approve_device");
    approved["approval_status"] = "approved";
    approved["decided_by_name"] = "Alex Morgan";
    approved["decided_at"] = minutesAgo(0);
    approved["read_at"] = minutesAgo(0);
    serve(json{approvalJson("n-1", "Tom's laptop is waiting", "approve_device")}, countsJson(1, 1));
    // The 300 ms hold the decision open, so that the disabled buttons and the repeated attempts
    // can be tested in the meantime.
    platform.on(u"POST"_s, u"/notifications/n-1/approve"_s,
                FakeReply::json(200, approved).after(300ms));
    platform.on(u"POST"_s, u"/notifications/n-1/decline"_s, FakeReply::json(200, approved));
    appear();
    ASSERT_TRUE(screen->detail());
    ASSERT_TRUE(screen->detail()->approveButton());
    EXPECT_TRUE(screen->detail()->approveButton()->isEnabled());
    EXPECT_EQ(detailText("buttonsNote"), kDecideNote);

    QTest::mouseClick(screen->detail()->approveButton(), Qt::LeftButton);
    // The alert counts as being decided as soon as the click returns, long before the answer
    // comes.
    EXPECT_TRUE(store.isDeciding(u"n-1"_s));
    ASSERT_TRUE(screen->detail()->approveButton());
    EXPECT_FALSE(screen->detail()->approveButton()->isEnabled());
    EXPECT_FALSE(screen->detail()->declineButton()->isEnabled());
    EXPECT_EQ(detailText("buttonsNote"), kDecidingNote);
    // Pressing again, or the other choice, while the first is on its way sends nothing.
    QTest::mouseClick(screen->detail()->declineButton(), Qt::LeftButton);
    // Calling decide() directly goes past the disabled buttons, so the guard must hold below them
    // too.
    screen->decide(u"n-1"_s, false);
    screen->decide(u"n-1"_s, true);

    ASSERT_TRUE(test::runEventsUntil([&] { return !store.isDeciding(u"n-1"_s); }));
    test::settleEvents();
    // Of four attempts only the first went out: the click on decline and the two direct calls left
    // no request behind.
    EXPECT_EQ(platform.requests(u"POST"_s, u"/notifications/n-1/approve"_s).size(), 1);
    EXPECT_TRUE(platform.requests(u"POST"_s, u"/notifications/n-1/decline"_s).isEmpty());
    EXPECT_EQ(store.counts().pendingApprovals, 0);
    EXPECT_FALSE(screen->detail()->approveButton()) << "decided: the outcome shows instead";
    EXPECT_EQ(screen->detail()->model().outcomeBadge->label, u"Approved"_s);
    EXPECT_EQ(detailText("decidedBy"), u"Decided by Alex Morgan, just now"_s);
    EXPECT_FALSE(screen->decisionError());
}

TEST_F(AlertsScreenTest, PurchasesAndFailedDecisions)
{
    // With a purchase_approval_id the decision goes to the marketplace path for pa-9, not to the
    // path of the notification n-1.
    json purchase = approvalJson("n-1", "Priya asks for a seat", "purchase");
    purchase["purchase_approval_id"] = "pa-9";
    serve(json{purchase, approvalJson("n-2", "New starter", "access")}, countsJson(2, 2));
    // This answer carries a status and an approver instead of a whole alert. The approver is the
    // session's own usr-1 written in another case.
    platform.on(u"POST"_s, u"/marketplace/approvals/pa-9/approve"_s,
                FakeReply::json(200, {{"status", "approved"}, {"approver", {{"id", "USR-1"}}}}));
    // The detail of this refusal is what the screen later shows after its fixed prefix.
    platform.on(u"POST"_s, u"/notifications/n-2/decline"_s,
                FakeReply::json(409, {{"detail", "Already decided"}}));
    appear();

    screen->decide(u"n-1"_s, true);
    ASSERT_TRUE(test::runEventsUntil([&] { return screen->payNext().has_value(); }));
    EXPECT_EQ(*screen->payNext(), kPayNextText);
    EXPECT_EQ(detailText("payNext"), kPayNextText);
    // The purchase's answer holds no alert, yet the one in the store must become approved as well.
    EXPECT_EQ(store.notifications()[0].approvalStatus, u"approved"_s);

    // Selecting another alert clears the note; a failed decision shows why and reloads.
    screen->select(u"n-2"_s);
    EXPECT_FALSE(screen->payNext());
    // Taken just before the decision, so the wait below sees only the reload that the failure sets
    // off.
    const qsizetype loads = platform.requests(u"GET"_s, kList).size();
    screen->decide(u"n-2"_s, false);
    ASSERT_TRUE(test::runEventsUntil(
        [&] { return platform.requests(u"GET"_s, kList).size() == loads + 1; }));
    test::settleEvents();
    EXPECT_EQ(screen->decisionError(), kDecisionFailedPrefix + u"Already decided"_s);
    EXPECT_EQ(detailText("decisionError"), kDecisionFailedPrefix + u"Already decided"_s);
    EXPECT_TRUE(screen->detail()->approveButton()) << "the buttons stay for another try";
}

// A decision answered after the person moved on says nothing on the alert now shown.
TEST_F(AlertsScreenTest, ADecisionsOutcomeStaysWithItsAlert)
{
    json purchase = approvalJson("n-1", "Priya asks for a seat", "purchase");
    purchase["purchase_approval_id"] = "pa-9";
    serve(json{purchase, approvalJson("n-2", "New starter", "access")}, countsJson(2, 2));
    platform.on(u"POST"_s, u"/marketplace/approvals/pa-9/approve"_s,
                FakeReply::json(200, {{"status", "approved"}, {"approver", {{"id", "USR-1"}}}})
                    .after(300ms));
    // Both answers for n-1 are delayed by 300 ms, which leaves time to select n-2 before either
    // outcome arrives.
    platform.on(u"POST"_s, u"/notifications/n-1/decline"_s,
                FakeReply::json(409, {{"detail", "Already decided"}}).after(300ms));
    appear();
    // The failed decline has to come first: it leaves n-1 undecided, so the same alert can be
    // approved in the second round. The other way round, it would already be settled.
    for (const bool approve : {false, true}) {
        SCOPED_TRACE(approve ? "paid approval" : "failed decline");
        screen->select(u"n-1"_s);
        screen->decide(u"n-1"_s, approve);
        screen->select(u"n-2"_s);
        ASSERT_TRUE(test::runEventsUntil([&] { return !store.isDeciding(u"n-1"_s); }));
        // The decision has ended by now, but what follows from it may not have. The extra time
        // lets a late note or error show up before the checks that there is none.
        test::settleEvents(500ms);
        EXPECT_FALSE(screen->payNext());
        EXPECT_FALSE(screen->decisionError());
        EXPECT_EQ(detailText("payNext"), QString());
        EXPECT_EQ(detailText("decisionError"), QString());
    }
}

TEST_F(AlertsScreenTest, FocusBeforeTheListHasLoaded)
{
    // The list takes 150 ms, so the focus request is taken while there is no alert yet to match
    // it.
    platform.on(u"GET"_s, kList,
                FakeReply::json(200, json{alertJson("n-1", "device", "First", 5),
                                          alertJson("n-2", "message", "Second", 9)})
                    .after(150ms));
    platform.on(u"GET"_s, kCount, FakeReply::json(200, countsJson(2, 0)));
    platform.on(u"POST"_s, u"/me/notifications/n-2/read"_s,
                FakeReply::json(200, alertJson("n-2", "message", "Second", 9, true)));
    // Set before the screen exists and in another case than the list's n-2, so the request has to
    // be picked up on appearing and kept until the list can resolve it.
    router.alertToFocus.set(u"N-2"_s);
    appear(false);
    EXPECT_FALSE(router.alertToFocus.value()) << "taken as the screen appears";
    ASSERT_TRUE(test::runEventsUntil(
        [&] { return !platform.requests(u"POST"_s, u"/me/notifications/n-2/read"_s).isEmpty(); }));
    // Leaves time for a stray read mark of n-1. Had the first alert been selected even briefly on
    // arrival, its mark would show in the requests.
    test::runEventsUntil([] { return false; }, 300ms);
    EXPECT_EQ(screen->selectedID(), u"n-2"_s) << "the focused alert wins over the first";
    EXPECT_TRUE(platform.requests(u"POST"_s, u"/me/notifications/n-1/read"_s).isEmpty());
}

TEST_F(AlertsScreenTest, FocusAfterTheListHasLoaded)
{
    // The first list lacks n-9 and the next one has it at the top, so only a reload can find that
    // alert.
    platform.onSequence(u"GET"_s, kList,
                        {FakeReply::json(200, json{alertJson("n-1", "device", "First", 5),
                                                   alertJson("n-2", "message", "Second", 9)}),
                         FakeReply::json(200, json{alertJson("n-9", "chat", "Newest", 1),
                                                   alertJson("n-1", "device", "First", 5),
                                                   alertJson("n-2", "message", "Second", 9)})});
    platform.on(u"GET"_s, kCount, FakeReply::json(200, countsJson(2, 0)));
    // Selecting alerts sends read marks, and this test registers no path for them; the fallback
    // answers them all alike.
    platform.setFallback(FakeReply::json(200, alertJson("n-x", "device", "Read", 1, true)));
    appear();
    // No alert here is an approval, so this pill hides every card. A focus request has to return
    // to All for its alert to be visible.
    screen->setFilter(AlertFilter::approvals);

    struct Case
    {
        const char* name;
        QString requested;
        std::optional<QString> selected;
        qsizetype reloads;
    };
    // The cases run in this order and build on each other: the last one expects n-9 because the
    // case before selected it, and a request that finds nothing leaves the selection alone.
    const Case cases[] = {
        {"loaded, in another case", u"N-2"_s, u"n-2"_s, 0},
        {"not loaded yet: one reload finds it", u"n-9"_s, u"n-9"_s, 1},
        {"nowhere even after a reload: dropped", u"n-404"_s, u"n-9"_s, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype loads = platform.requests(u"GET"_s, kList).size();
        router.alertToFocus.set(c.requested);
        // The request is cleared as soon as it is set, even when a reload is still needed to find
        // its alert.
        EXPECT_FALSE(router.alertToFocus.value());
        EXPECT_EQ(screen->filter(), AlertFilter::all);
        // The result of the wait is not checked here: after a timeout the comparisons below tell
        // whether the selection or the number of loads is wrong.
        test::runEventsUntil([&] {
            return platform.requests(u"GET"_s, kList).size() == loads + c.reloads &&
                   screen->selectedID() == c.selected;
        });
        test::settleEvents();
        EXPECT_EQ(screen->selectedID(), c.selected);
        EXPECT_EQ(platform.requests(u"GET"_s, kList).size(), loads + c.reloads);
        // Narrows the list again, so that the next case also has to bring the filter back to All.
        screen->setFilter(AlertFilter::unread);
    }
    EXPECT_TRUE(platform.requests(u"POST"_s, u"/me/notifications/n-404/read"_s).isEmpty());
}

TEST_F(AlertsScreenTest, OpenHandsTheLinkToTheWindowAndTextStaysPlain)
{
    // The subject holds markup on purpose: a label that guessed its format would show bold text
    // and lose the tags.
    json linked = alertJson("n-1", "message", "<b>Read</b> the Wi-Fi guide", 5);
    linked["link"] = "/help/wifi";
    linked["link_kind"] = "article";
    linked["link_id"] = "kb-7";
    serve(json{linked}, countsJson(1, 0));
    appear();
    ASSERT_TRUE(screen->detail());
    OVNGhostButton* open = screen->detail()->openButton();
    ASSERT_TRUE(open);
    QTest::mouseClick(open, Qt::LeftButton);
    // The screen only leaves a request in the router. No window is present in this test to take
    // it, so it can still be read here.
    ASSERT_TRUE(router.linkToOpen.value());
    const NotificationOpenRequest request = *router.linkToOpen.value();
    EXPECT_EQ(request.notificationId, u"n-1"_s);
    EXPECT_EQ(request.link.path, u"/help/wifi"_s);
    EXPECT_EQ(request.link.kind, u"article"_s);
    EXPECT_EQ(request.link.id, u"kb-7"_s);
    EXPECT_EQ(screen->selectedID(), u"n-1"_s) << "opening changes nothing on the screen";

    // The subject is shown as the characters it holds, in the detail and on the card.
    auto* subject = screen->detail()->findChild<OVNLabel*>(u"subject"_s);
    ASSERT_TRUE(subject);
    EXPECT_EQ(subject->textFormat(), Qt::PlainText);
    EXPECT_EQ(subject->text(), u"<b>Read</b> the Wi-Fi guide"_s);
    auto* clamped = screen->cards()[0]->findChild<AlertClampedText*>(u"subject"_s);
    ASSERT_TRUE(clamped);
    // At a width of 1000 the subject fits on one line, so the text comes back whole, with its tags
    // and no ellipsis.
    EXPECT_EQ(clamped->linesAt(1000), QStringList{u"<b>Read</b> the Wi-Fi guide"_s});
}

TEST(AlertClampedTextTest, KeepsToItsLinesAndShortensTheLast)
{
    AlertClampedText text(u"one two three four five six seven eight nine ten eleven twelve"_s,
                          QFont(u"Liberation Sans"_s, 12), OVNColor::ink(), 2);
    // Twelve words fit on one line at 2000. At 120 they need more than the two lines allowed, so
    // the second one ends in an ellipsis.
    const QStringList wide = text.linesAt(2000);
    EXPECT_EQ(wide.size(), 1);
    const QStringList narrow = text.linesAt(120);
    ASSERT_EQ(narrow.size(), 2);
    EXPECT_TRUE(narrow[1].endsWith(u"\u2026"_s)) << narrow[1].toStdString();
    // Half the width would need more lines still, but the height stays the same because the limit
    // of two is reached at both widths.
    EXPECT_EQ(text.heightForWidth(120), text.heightForWidth(60)) << "never more than two lines";
}

class AlertsScreenPictureTest : public AlertsScreenTest
{
protected:
    // Mixes undecided, plain, read and declined alerts in one list. The first three are unread and
    // the first two await a decision, which gives the counts 3 and 2.
    void inbox()
    {
        json purchase = approvalJson("n-1", "Priya asks for a Figma seat", "purchase");
        purchase["purchase_approval_id"] = "pa-9";
        purchase["body"] = "Priya Shah would like a Figma Professional seat (\u00A312 a month) for "
                           "the new brand work.";
        json device = approvalJson("n-2", "Tom's MacBook Air is waiting for you", "approve_device");
        // Still a request for approval, but filed under the device category, so the picture holds
        // both combinations.
        device["category"] = "device";
        device["body"] = "Tom Baker registered toms-macbook-air. Approve it so it can report.";
        json firewall = alertJson("n-3", "device", "Firewall off on priya-imac", 300);
        firewall["body"] = "The firewall of Priya's iMac has been off since yesterday.";
        json reply = alertJson("n-4", "message", "Your printer ticket has a reply", 600, true);
        reply["body"] = "Sam from IT: the new toner is on its way.";
        json declined = approvalJson("n-5", "Dropbox for the design team", "purchase");
        declined["approval_status"] = "declined";
        declined["read_at"] = minutesAgo(10);
        serve(json{purchase, device, firewall, reply, declined}, countsJson(3, 2));
    }
};

TEST_F(AlertsScreenPictureTest, TheInboxInLightAndDarkAndAtTheSmallestWindow)
{
    struct Shot
    {
        const char* name;
        OVNAppearancePreference appearance;
        QSize size;
        bool empty;
    };
    // The main window less its 260-point sidebar, at the default and the smallest window.
    const Shot shots[] = {
        {"alerts-light", OVNAppearancePreference::light, {820, 700}, false},
        {"alerts-dark", OVNAppearancePreference::dark, {820, 700}, false},
        {"alerts-minimum", OVNAppearancePreference::light, {640, 600}, false},
        {"alerts-empty-light", OVNAppearancePreference::light, {820, 700}, true},
    };
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.name);
        // Set before the screen is made, so that it is built in the appearance of its shot.
        OVNAppearance::shared().setPreference(shot.appearance);
        if (shot.empty) {
            serve(json::array(), countsJson(0, 0));
        } else {
            inbox();
        }
        // A new store for each shot: waiting for hasLoaded() on one that had loaded before would
        // end at once, with the previous shot's alerts.
        AlertsStore fresh{nullptr, &clock};
        AlertsScreen::Environment env = environment();
        env.store = &fresh;
        screen = std::make_unique<AlertsScreen>(env);
        screen->resize(shot.size);
        screen->show();
        ASSERT_TRUE(test::runEventsUntil([&] { return fresh.hasLoaded(); }));
        test::settleEvents();
        // The first rendering is thrown away. Whatever it sets off can finish in the settling
        // below, and only the second rendering is compared.
        test::renderWidget(*screen, shot.size);
        test::settleEvents();
        EXPECT_TRUE(test::matchesScreenshot(test::renderWidget(*screen, shot.size),
                                            QString::fromUtf8(shot.name)));
        // The screen's environment points to fresh, which ends with this round of the loop, so the
        // screen has to go before it.
        screen.reset();
        test::settleEvents();
    }
}

} // namespace
} // namespace olvane
