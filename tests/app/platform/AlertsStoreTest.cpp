// Tests of the alerts store against the fake platform: refreshes, read marks and decisions.
#include "app/platform/AlertsStore.h"

#include "tests/app/platform/StoreTesting.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using nlohmann::json;

namespace olvane {
namespace {

using test::FakeReply;
using test::finish;

// Exercises an inbox store through the requests it sends to a fake platform and the state it shows
// afterwards. The small builders make JSON replies, serve() installs the list and the counts, and
// refresh() loads them into the store. Tests then register a reply for a POST route, mark or
// decide an item, and compare the items, the counts and the recorded requests. Replies must be
// registered before the call that needs them, and registering a route again replaces its earlier
// reply. finish() runs a call to its end, while test::start() leaves it running so that calls can
// overlap.
json notification(const char* id, bool read = false)
{
    json item = {{"id", id},
                 {"recipient_email", "ana@example.com"},
                 {"category", "DEVICE"},
                 {"subject", "Subject"},
                 {"requires_approval", false},
                 {"created_at", "2025-03-01T08:00:00Z"}};
    // An item counts as read through the presence of read_at; without the key it is unread.
    if (read) {
        item["read_at"] = "2025-03-01T08:30:00Z";
    }
    return item;
}

json pendingApproval(const char* id)
{
    json item = notification(id);
    item["requires_approval"] = true;
    item["approval_status"] = "pending";
    item["approval_action"] = "access";
    return item;
}

// Builds on pendingApproval and adds the two fields that send a decision to the marketplace: the
// purchase action and the approval id. That id, pa-9, is the one in the marketplace paths the
// tests expect.
json pendingPurchase(const char* id)
{
    json item = pendingApproval(id);
    item["approval_action"] = "purchase";
    item["purchase_approval_id"] = "pa-9";
    return item;
}

json counts(qint64 unread, qint64 pending)
{
    return {{"unread", unread}, {"pending_approvals", pending}};
}

const QString kList = u"/me/notifications"_s;
const QString kCount = u"/me/notifications/count"_s;

class AlertsStoreTest : public test::StoreTest
{
protected:
    // A refresh asks for both the list and the counts, so both routes are set together. A test
    // that wants one of them to fail calls this first and then overrides that route.
    void serve(const json& list, const json& count)
    {
        platform.on(u"GET"_s, kList, FakeReply::json(200, list));
        platform.on(u"GET"_s, kCount, FakeReply::json(200, count));
    }

    // The outcome of the call is dropped here, so tests look for a failed load in loadError() and
    // the log.
    void refresh() { finish(store.refresh(client(), {})); }

    QStringList ids() const
    {
        QStringList out;
        for (const auto& item : store.notifications()) {
            out.append(item.id);
        }
        return out;
    }

    test::FakeClock clock;
    // The store is given the clock's address, so the clock is declared first and is destroyed
    // after the store.
    AlertsStore store{nullptr, &clock};
};

TEST_F(AlertsStoreTest, RefreshPublishesTheListAndCounts)
{
    // The elements are objects and not name and value pairs, so the braces build a JSON array. In
    // counts() the first number is unread and the second is pending approvals.
    serve(json{notification("n-1"), notification("n-2", true)}, counts(1, 0));
    refresh();
    EXPECT_EQ(ids(), (QStringList{u"n-1"_s, u"n-2"_s}));
    EXPECT_EQ(store.counts(), (InboxCounts{1, 0}));
    EXPECT_TRUE(store.hasLoaded());
    EXPECT_FALSE(store.isLoading());
    EXPECT_FALSE(store.loadError().has_value());
    const auto listRequests = platform.requests(u"GET"_s, kList);
    ASSERT_EQ(listRequests.size(), 1);
    EXPECT_EQ(listRequests[0].queryValue(u"limit"_s), u"100"_s);
    EXPECT_FALSE(platform.requests(u"GET"_s, kCount)[0].hasQuery);
}

TEST_F(AlertsStoreTest, FailuresArePublishedOnlyBeforeTheFirstSuccess)
{
    test::LogCapture log;
    serve(json::array(), counts(0, 0));
    // Overrides only the list route, so the counts still answer 200 and the failure comes from the
    // list alone.
    platform.on(u"GET"_s, kList, FakeReply::json(500, {{"detail", "boom"}}));
    refresh();
    EXPECT_EQ(store.loadError(), u"olvane-platform returned HTTP 500."_s);
    EXPECT_FALSE(store.isLoading());
    EXPECT_FALSE(store.hasLoaded());

    serve(json{notification("n-1")}, counts(1, 0));
    refresh();
    EXPECT_FALSE(store.loadError().has_value());
    EXPECT_TRUE(store.hasLoaded());

    // After a success: the list arrives but the counts fail; nothing is published as an error.
    platform.on(u"GET"_s, kList, FakeReply::json(200, json{notification("n-2")}));
    platform.on(u"GET"_s, kCount, FakeReply::json(403, {{"detail", "No inbox"}}));
    refresh();
    EXPECT_EQ(ids(), QStringList{u"n-2"_s});
    // The counts request failed, so the pair from the previous refresh stays, although the list
    // beside it is already the new one.
    EXPECT_EQ(store.counts(), (InboxCounts{1, 0}));
    EXPECT_FALSE(store.loadError().has_value());
    EXPECT_TRUE(store.hasLoaded());

    // Three refreshes ran and two failed, the first and the third. Both are logged, though only
    // the first was shown as a load error, and the error's details are masked in the log.
    const QStringList lines = log.messages(u"LiveStores"_s);
    EXPECT_EQ(lines, (QStringList{u"[AlertsStore] \u274C refresh failed: <private>"_s,
                                  u"[AlertsStore] \u274C refresh failed: <private>"_s}));
}

TEST_F(AlertsStoreTest, AFailedListCancelsTheCountsRequest)
{
    // The delay leaves time for the counts request to be under way when the list fails. That
    // request never gets an answer, so the refresh can only end within the 5 seconds if the list's
    // failure cancels it.
    platform.on(u"GET"_s, kList, FakeReply::json(401, json::object()).after(100ms));
    platform.on(u"GET"_s, kCount, FakeReply::hang());
    const auto result = finish(store.refresh(client(), {}), 5s);
    EXPECT_TRUE(result.has_value()) << "the hanging counts request was not cancelled";
    EXPECT_EQ(store.loadError(), u"Not authorized \u2014 token was rejected by the API."_s);
    EXPECT_FALSE(store.isLoading());
    platform.releaseHeldReplies();
}

TEST_F(AlertsStoreTest, OverlappingRefreshesStayLoadingUntilTheLastEnds)
{
    // The first refresh is slow and succeeds; the second fails at once.
    int calls = 0;
    platform.onRequest(u"GET"_s, kList, [&calls](const test::RecordedRequest&) {
        return ++calls == 1 ? FakeReply::json(200, json{notification("n-1")}).after(3s)
                            : FakeReply::json(500, json::object());
    });
    platform.on(u"GET"_s, kCount, FakeReply::json(200, counts(1, 0)));
    auto slow = test::start(store.refresh(client(), {}));
    // Waits for the first list request to reach the platform before the second refresh starts. The
    // reply is chosen by arrival order, so without this wait the slow answer could go to the wrong
    // refresh.
    ASSERT_TRUE(waitForRoute(u"GET"_s, kList, 1));
    auto fast = test::start(store.refresh(client(), {}));
    ASSERT_TRUE(test::runEventsUntil([&] { return fast.done(); }));
    ASSERT_FALSE(slow.done());
    EXPECT_TRUE(store.isLoading()) << "the slow refresh is still running";
    // Nothing has loaded yet, so the fast failure is published even while the slow refresh runs.
    // The slow one's later success clears it.
    EXPECT_EQ(store.loadError(), u"olvane-platform returned HTTP 500."_s);
    finish(slow);
    EXPECT_FALSE(store.isLoading());
    EXPECT_TRUE(store.hasLoaded());
    EXPECT_FALSE(store.loadError().has_value());
}

TEST_F(AlertsStoreTest, MarkReadLowersUnreadOnceEvenWhenSentTwice)
{
    serve(json{notification("n-1"), notification("n-2", true)}, counts(1, 0));
    refresh();
    platform.on(u"POST"_s, u"/me/notifications/n-1/read"_s,
                FakeReply::json(200, notification("n-1", true)).after(100ms));

    auto first = test::start(store.markRead(u"n-1"_s, client(), {}));
    auto second = test::start(store.markRead(u"n-1"_s, client(), {}));
    finish(first);
    finish(second);
    EXPECT_FALSE(store.notifications()[0].isUnread());
    EXPECT_EQ(store.counts().unread, 0);
    EXPECT_EQ(platform.requests(u"POST"_s, u"/me/notifications/n-1/read"_s).size(), 2);

    // Read now, so a third mark sends nothing; nor does an id that is not loaded or in another
    // letter case.
    platform.clearRequests();
    finish(store.markRead(u"n-1"_s, client(), {}));
    finish(store.markRead(u"n-2"_s, client(), {}));
    finish(store.markRead(u"N-1"_s, client(), {}));
    finish(store.markRead(u"n-9"_s, client(), {}));
    EXPECT_EQ(platform.requestCount(), 0);
}

TEST_F(AlertsStoreTest, MarkReadKeepsCountsAtZeroAndChangesNothingOnFailure)
{
    test::LogCapture log;
    // The platform reports 0 unread although both items are unread. Marking one must then leave
    // the count at 0 and not take it to -1.
    serve(json{notification("n-1"), notification("n-2")}, counts(0, 0));
    refresh();
    platform.on(u"POST"_s, u"/me/notifications/n-1/read"_s,
                FakeReply::json(200, notification("n-1", true)));
    finish(store.markRead(u"n-1"_s, client(), {}));
    EXPECT_EQ(store.counts().unread, 0);

    platform.on(u"POST"_s, u"/me/notifications/n-2/read"_s, FakeReply::dropped());
    finish(store.markRead(u"n-2"_s, client(), {}));
    EXPECT_TRUE(store.notifications()[1].isUnread());
    EXPECT_EQ(log.messages(u"LiveStores"_s),
              QStringList{u"[AlertsStore] \u26A0\uFE0F mark read failed: <private>"_s});
}

TEST_F(AlertsStoreTest, MarkOpenedFindsTheItemInAnyCaseOrReloads)
{
    serve(json{notification("n-1")}, counts(1, 0));
    refresh();
    platform.on(u"POST"_s, u"/me/notifications/n-1/read"_s,
                FakeReply::json(200, notification("n-1", true)));
    // The lookup ignores letter case here, unlike markRead, and the request carries the id as
    // stored: N-1 is posted as n-1.
    finish(store.markOpened(u"N-1"_s, client(), {}));
    EXPECT_EQ(platform.requests(u"POST"_s, u"/me/notifications/n-1/read"_s).size(), 1);
    EXPECT_EQ(store.counts().unread, 0);

    // Not loaded: the mark goes out as given and the inbox reloads.
    platform.clearRequests();
    platform.on(u"POST"_s, u"/me/notifications/X-7/read"_s,
                FakeReply::json(200, notification("x-7", true)));
    serve(json{notification("n-1", true), notification("x-7", true)}, counts(0, 0));
    finish(store.markOpened(u"X-7"_s, client(), {}));
    EXPECT_EQ(platform.requests(u"POST"_s, u"/me/notifications/X-7/read"_s).size(), 1);
    EXPECT_EQ(platform.requests(u"GET"_s, kList).size(), 1);
    EXPECT_EQ(ids(), (QStringList{u"n-1"_s, u"x-7"_s}));

    // A failed mark does not reload.
    platform.clearRequests();
    platform.on(u"POST"_s, u"/me/notifications/y-1/read"_s, FakeReply::json(404, json::object()));
    finish(store.markOpened(u"y-1"_s, client(), {}));
    EXPECT_EQ(platform.requests(u"GET"_s, kList).size(), 0);
}

TEST_F(AlertsStoreTest, PurchaseDecisionsGoToTheMarketplace)
{
    // One row holds a decision, the platform's answer and the expected effect. payNext is the
    // value decide() returns: true only for an approval whose decider is the user passed in, as
    // USR-1 matches usr-1. The decider may arrive as approver.id or as decided_by_id.
    struct Case
    {
        const char* name;
        bool approve;
        json reply;
        const char* path;
        /// What the item records; none where the answer confirms nothing.
        std::optional<QString> recorded;
        bool payNext;
    };
    const Case cases[] = {
        {"approved by me in another case",
         true,
         {{"status", "approved"}, {"approver", {{"id", "USR-1"}}}},
         "/marketplace/approvals/pa-9/approve",
         u"approved"_s,
         true},
        {"approved by someone else",
         true,
         {{"status", "approved"}, {"decided_by_id", "usr-2"}},
         "/marketplace/approvals/pa-9/approve",
         u"approved"_s,
         false},
        {"still pending, approving",
         true,
         {{"status", "pending"}},
         "/marketplace/approvals/pa-9/approve",
         std::nullopt,
         false},
        {"an unknown answer, declining",
         false,
         {{"status", "escalated"}},
         "/marketplace/approvals/pa-9/decline",
         std::nullopt,
         false},
        {"declined",
         false,
         {{"status", "declined"}, {"decided_by_id", "usr-1"}},
         "/marketplace/approvals/pa-9/decline",
         u"declined"_s,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform.clearRequests();
        // All rows share one store, so each reload puts n-1 back to pending and the counts back to
        // 1 and 2 before the next decision.
        serve(json{pendingPurchase("n-1")}, counts(1, 2));
        refresh();
        platform.on(u"POST"_s, QString::fromUtf8(c.path), FakeReply::json(200, c.reply));
        // Moves the clock past the refresh, so decidedAt can match only if it is taken at the time
        // of the decision.
        clock.advance(5s);
        const auto result = finish(store.decide(u"n-1"_s, c.approve, client(), u"usr-1"_s, {}));
        ASSERT_TRUE(result.has_value() && result->ok());
        // The outer layer is empty if the call did not finish in time, and the inner one holds
        // either a failure or the flag, hence the two dereferences.
        EXPECT_EQ(**result, c.payNext);
        const auto sent = platform.requests(u"POST"_s, QString::fromUtf8(c.path));
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].json(), json::object()) << "no note";
        EXPECT_TRUE(platform.requests(u"POST"_s, u"/notifications/n-1/approve"_s).isEmpty());
        if (c.recorded) {
            EXPECT_EQ(store.notifications()[0].approvalStatus, c.recorded);
            EXPECT_EQ(store.notifications()[0].decidedAt, clock.wallNow());
            // Pending falls from 2 to 1 while unread stays at 1. The single list request is the
            // test's own refresh, so a confirmed decision does not reload the inbox.
            EXPECT_EQ(store.counts(), (InboxCounts{1, 1}));
            EXPECT_EQ(platform.requests(u"GET"_s, kList).size(), 1);
        } else {
            // Unconfirmed: the item still waits, nothing is counted, and the inbox is loaded
            // again to show what the platform now holds.
            EXPECT_EQ(store.notifications()[0].approvalStatus, u"pending"_s);
            EXPECT_FALSE(store.notifications()[0].decidedAt);
            EXPECT_EQ(store.counts(), (InboxCounts{1, 2}));
            EXPECT_EQ(platform.requests(u"GET"_s, kList).size(), 2);
            EXPECT_FALSE(store.isDeciding(u"n-1"_s));
        }
    }
}

TEST_F(AlertsStoreTest, OnlyAPurchaseWithItsApprovalIdGoesToTheMarketplace)
{
    // Each of the three items breaks one condition for the marketplace route: the first has no
    // approval id, the second says it is not decided on its request, and the third has another
    // action despite carrying an approval id.
    json withoutApprovalId = pendingPurchase("n-1");
    withoutApprovalId.erase("purchase_approval_id");
    json decidedOnItem = pendingPurchase("n-2");
    decidedOnItem["decided_on_its_request"] = false;
    json onboarding = pendingPurchase("n-3");
    onboarding["approval_action"] = "onboard_user";
    serve(json{withoutApprovalId, decidedOnItem, onboarding}, counts(0, 3));
    refresh();
    for (const char* id : {"n-1", "n-2", "n-3"}) {
        SCOPED_TRACE(id);
        json approved = pendingPurchase(id);
        approved["approval_status"] = "approved";
        const QString path = u"/notifications/"_s + QString::fromUtf8(id) + u"/approve"_s;
        platform.on(u"POST"_s, path, FakeReply::json(200, approved));
        const auto result = finish(store.decide(QString::fromUtf8(id), true, client(), u"u"_s, {}));
        ASSERT_TRUE(result && result->ok());
        EXPECT_EQ(platform.requests(u"POST"_s, path).size(), 1);
    }
    EXPECT_TRUE(platform.requests(u"POST"_s, u"/marketplace/approvals/pa-9/approve"_s).isEmpty());
    // Each of the three confirmed approvals lowers the pending count by one, from 3 to 0.
    EXPECT_EQ(store.counts().pendingApprovals, 0);
}

TEST_F(AlertsStoreTest, NotificationDecisionsAndWhatTheyCount)
{
    json decided = pendingApproval("n-1");
    decided["approval_status"] = "approved";
    json declined = pendingApproval("n-1");
    declined["approval_status"] = "declined";
    json approvedAlready = pendingApproval("n-2");
    approvedAlready["approval_status"] = "approved";
    // The pending count of 3 is the platform's figure and need not match the list, where only n-1
    // waits. Declining n-1 takes it to 2, and it must stay there for the rest of the test.
    serve(json{pendingApproval("n-1"), approvedAlready}, counts(0, 3));
    refresh();

    platform.on(u"POST"_s, u"/notifications/n-1/decline"_s, FakeReply::json(200, declined));
    auto result = finish(store.decide(u"n-1"_s, false, client(), u"usr-1"_s, {}));
    ASSERT_TRUE(result && result->ok());
    EXPECT_FALSE(**result);
    const auto declineRequest = platform.lastRequest();
    EXPECT_EQ(declineRequest.json(), json::object()) << "a decline never carries a reason";
    EXPECT_EQ(declineRequest.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(store.notifications()[0].approvalStatus, u"declined"_s);
    EXPECT_EQ(store.counts().pendingApprovals, 2);

    // An item that no longer awaits a decision, and an id that is not loaded, still go to the
    // platform but do not lower the pending count again.
    platform.on(u"POST"_s, u"/notifications/n-1/approve"_s, FakeReply::json(200, decided));
    platform.on(u"POST"_s, u"/notifications/n-2/approve"_s, FakeReply::json(200, approvedAlready));
    // The reply describes an item the store has not loaded. It must not be added to the list,
    // which still holds two items at the end.
    platform.on(u"POST"_s, u"/notifications/n-9/approve"_s,
                FakeReply::json(200, pendingApproval("n-9")));
    for (const QString& id : {u"n-1"_s, u"n-2"_s, u"n-9"_s}) {
        SCOPED_TRACE(id.toStdString());
        // No user id is passed, so even a confirmed approval returns false.
        result = finish(store.decide(id, true, client(), std::nullopt, {}));
        ASSERT_TRUE(result && result->ok());
        EXPECT_FALSE(**result);
        EXPECT_EQ(platform.requests(u"POST"_s, u"/notifications/"_s + id + u"/approve"_s).size(),
                  1);
        EXPECT_FALSE(platform.lastRequest().hasHeader("Content-Type")) << "approve has no body";
    }
    EXPECT_EQ(store.counts().pendingApprovals, 2);
    EXPECT_EQ(store.notifications().size(), 2u);
}

TEST_F(AlertsStoreTest, ADecisionInFlightIsNotSentTwice)
{
    json approved = pendingApproval("n-1");
    approved["approval_status"] = "approved";
    serve(json{pendingApproval("n-1")}, counts(0, 1));
    refresh();
    // Holds the first decision open long enough for the second call to run while it is in flight.
    platform.on(u"POST"_s, u"/notifications/n-1/approve"_s,
                FakeReply::json(200, approved).after(200ms));
    auto first = test::start(store.decide(u"n-1"_s, true, client(), std::nullopt, {}));
    EXPECT_TRUE(store.isDeciding(u"n-1"_s));
    EXPECT_FALSE(store.isDeciding(u"N-1"_s));
    // The repeated call is not an error: it succeeds with false and sends nothing. The in-flight
    // mark is kept per exact id, so N-1 does not count as being decided.
    const auto second = finish(store.decide(u"n-1"_s, true, client(), std::nullopt, {}));
    ASSERT_TRUE(second && second->ok());
    EXPECT_FALSE(**second);
    const auto firstResult = finish(first);
    ASSERT_TRUE(firstResult && firstResult->ok());
    EXPECT_EQ(platform.requests(u"POST"_s, u"/notifications/n-1/approve"_s).size(), 1);
    EXPECT_EQ(store.counts().pendingApprovals, 0);
    EXPECT_FALSE(store.isDeciding(u"n-1"_s));

    // Once it has landed the id can be decided again.
    platform.on(u"POST"_s, u"/notifications/n-1/approve"_s, FakeReply::json(200, approved));
    finish(store.decide(u"n-1"_s, true, client(), std::nullopt, {}));
    // The recorded requests were not cleared, so the total of 2 is the first decision plus this
    // one.
    EXPECT_EQ(platform.requests(u"POST"_s, u"/notifications/n-1/approve"_s).size(), 2);
}

TEST_F(AlertsStoreTest, AFailedDecisionChangesNothingAndReachesTheCaller)
{
    serve(json{pendingPurchase("n-1"), pendingApproval("n-2")}, counts(2, 2));
    refresh();
    // The two failures differ in kind and route: an HTTP 409 on the marketplace path and a dropped
    // connection on the notification path. The caller can tell them apart as a platform conflict
    // and a network failure.
    platform.on(u"POST"_s, u"/marketplace/approvals/pa-9/approve"_s,
                FakeReply::json(409, {{"detail", "Already decided"}}));
    platform.on(u"POST"_s, u"/notifications/n-2/decline"_s, FakeReply::dropped());
    // auto takes a value here and not a reference, so the later comparison is with the items as
    // they were before the two failed decisions.
    const auto before = store.notifications();

    const auto purchase = finish(store.decide(u"n-1"_s, true, client(), u"usr-1"_s, {}));
    ASSERT_TRUE(purchase.has_value());
    ASSERT_FALSE(purchase->ok());
    EXPECT_TRUE(purchase->failure().isPlatform(PlatformAPIError::Kind::conflict));
    // For a conflict the user sees the platform's own detail text, whereas a refresh that fails
    // with HTTP 500 shows a general message with the status code.
    EXPECT_EQ(purchase->failure().userText(), u"Already decided"_s);

    const auto declined = finish(store.decide(u"n-2"_s, false, client(), u"usr-1"_s, {}));
    ASSERT_TRUE(declined.has_value());
    ASSERT_FALSE(declined->ok());
    EXPECT_TRUE(declined->failure().isNetwork());

    EXPECT_EQ(store.notifications(), before);
    EXPECT_EQ(store.counts(), (InboxCounts{2, 2}));
}

} // namespace
} // namespace olvane
