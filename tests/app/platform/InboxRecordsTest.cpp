// Tests for the inbox records, the approval state and its label, and purchase decisions.
#include "app/platform/InboxRecords.h"

#include "tests/app/platform/RecordDecoding.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using nlohmann::json;

namespace olvane {
namespace {

using test::decodeJson;
using test::sweepKeys;

// Baseline object with each of the 24 keys that NotificationKeys sweeps, so a test can change one
// key and know the rest still decode. Since read_at and dismissed_at are filled in, the item
// starts out as read; a test that needs an unread one must clear read_at itself.
json validNotification()
{
    return {{"id", "n-1"},
            {"recipient_email", "ana@example.com"},
            {"requester_email", "ben@example.com"},
            {"requester_name", "Ben"},
            {"category", "APPROVAL"},
            {"subject", "Laptop purchase"},
            {"body", "Please approve"},
            {"requires_approval", true},
            {"approval_action", "purchase"},
            {"approval_status", "pending"},
            {"read_at", "2025-03-01T09:00:00Z"},
            {"dismissed_at", "2025-03-01T09:10:00Z"},
            {"decided_by_email", "cat@example.com"},
            {"decided_by_name", "Cat"},
            {"decided_at", "2025-03-01T09:20:00Z"},
            {"purchase_approval_id", "pa-1"},
            {"offboard_request_id", "or-1"},
            {"decided_on_its_request", true},
            {"decline_reason", "Budget"},
            {"created_at", "2025-03-01T08:00:00Z"},
            {"link_kind", "device"},
            {"link_id", "a-1"},
            {"link", "https://example.com/a-1"},
            {"live_chat_id", "lc-1"}};
}

TEST(InboxRecords, NotificationKeys)
{
    // The first group holds the keys a notification can't do without, the second those that may be
    // left out. A new key belongs in validNotification as well as in one of these groups.
    sweepKeys<PlatformNotification>(validNotification(),
                                    {{"id", test::kNotText},
                                     {"recipient_email", test::kNotText},
                                     {"category", test::kNotText},
                                     {"subject", test::kNotText},
                                     {"requires_approval", test::kNotBool},
                                     {"created_at", test::kNotDate}},
                                    {{"requester_email", test::kNotText},
                                     {"requester_name", test::kNotText},
                                     {"body", test::kNotText},
                                     {"approval_action", test::kNotText},
                                     {"approval_status", test::kNotText},
                                     {"read_at", test::kNotDate},
                                     {"dismissed_at", test::kNotDate},
                                     {"decided_by_email", test::kNotText},
                                     {"decided_by_name", test::kNotText},
                                     {"decided_at", test::kNotDate},
                                     {"purchase_approval_id", test::kNotText},
                                     {"offboard_request_id", test::kNotText},
                                     {"decided_on_its_request", test::kNotBool},
                                     {"decline_reason", test::kNotText},
                                     {"link_kind", test::kNotText},
                                     {"link_id", test::kNotText},
                                     {"link", test::kNotText},
                                     {"live_chat_id", test::kNotText}});

    // One bad element fails the whole list, although the first item is valid. The bad value sits
    // in read_at, which may be left out: text that isn't a date counts as an error there, not as
    // an absent time.
    json list = json::array({validNotification(), validNotification()});
    list[1]["read_at"] = "not a date";
    EXPECT_FALSE(decodeJson<std::vector<PlatformNotification>>(list).ok());
}

// Being unread rests on read_at having no value. The item is read while it holds 09:00, and turns
// unread both when the key is null and when it is gone.
TEST(InboxRecords, UnreadWhileNoReadTime)
{
    json item = validNotification();
    EXPECT_FALSE(decodeJson<PlatformNotification>(item)->isUnread());
    item["read_at"] = nullptr;
    EXPECT_TRUE(decodeJson<PlatformNotification>(item)->isUnread());
    item.erase("read_at");
    EXPECT_TRUE(decodeJson<PlatformNotification>(item)->isUnread());
}

TEST(InboxRecords, CountsAreExact64BitIntegers)
{
    sweepKeys<InboxCounts>(
        {{"unread", 3}, {"pending_approvals", 1}},
        {{"unread", test::kNotInteger}, {"pending_approvals", test::kNotInteger}}, {});
    // The largest qint64 is 2^63 - 1, which a double can't hold: it would round to 2^63. Equality
    // here shows that the count never passes through floating point. The -1 shows that negative
    // counts decode as they are, so code that displays a count can't rely on the decoder to keep
    // it at zero or above.
    const auto huge = decodeJson<InboxCounts>(
        {{"unread", std::numeric_limits<qint64>::max()}, {"pending_approvals", -1}});
    ASSERT_TRUE(huge.ok());
    EXPECT_EQ(huge->unread, std::numeric_limits<qint64>::max());
    EXPECT_EQ(huge->pendingApprovals, -1);
    // 2^63 is one more than a qint64 can hold. The json value keeps it as an unsigned number, and
    // decoding has to fail instead of wrapping round to the lowest negative value.
    EXPECT_FALSE(
        decodeJson<InboxCounts>({{"unread", std::uint64_t(1) << 63}, {"pending_approvals", 0}})
            .ok());
    // A fraction is an error and isn't cut down to 1.
    EXPECT_FALSE(decodeJson<InboxCounts>({{"unread", 1.5}, {"pending_approvals", 0}}).ok());
}

// One row of the table below: the few notification fields that the approval state depends on, then
// the expected answers.
struct ApprovalCase
{
    const char* name;
    bool requiresApproval;
    std::optional<QString> status;
    std::optional<QString> action;
    // Three values matter here: true puts the decision on the request, false puts it on the item,
    // and no value leaves it to the action and the offboarding id.
    std::optional<bool> onItsRequest;
    bool offboard;
    bool purchaseApproval;
    // No value means that the notification has no approval state at all, which differs from a
    // state that needs nothing from this person.
    std::optional<ApprovalState> state;
    // needsMyDecision for the roles "company-admin", "user", "viewer" and none.
    bool needsAdmin, needsUser, needsViewer, needsNoRole;
};

// Covers approvalState and needsMyDecision together, because the second follows from the first. A
// decision awaited on the item is open to each role and to a person without one; a decision
// awaited on the request is open to "company-admin" and "user", and only for a purchase that has
// its approval id.
TEST(InboxRecords, ApprovalStateAndWhoDecides)
{
    using A = ApprovalState;
    const std::optional<bool> absent;
    // Rows differ in one or two fields so that each shows one rule. A pending purchase with no
    // on-request value waits on its request, but an explicit false moves it to the item. The
    // "access" row has an approval id and still needs nobody here, so the id alone isn't enough.
    // "approved" gives a state even where no approval is required, while "pending" doesn't.
    // "Pending" with a capital matches nothing.
    const ApprovalCase cases[] = {
        {"no status", true, std::nullopt, u"purchase"_s, absent, false, true, std::nullopt, false,
         false, false, false},
        {"pending, approval not required", false, u"pending"_s, std::nullopt, absent, false, false,
         std::nullopt, false, false, false, false},
        {"pending on the item", true, u"pending"_s, u"access"_s, absent, false, false, A::awaiting,
         true, true, true, true},
        {"pending purchase with approval id", true, u"pending"_s, u"purchase"_s, absent, false,
         true, A::awaitingOnRequest, true, true, false, false},
        {"pending purchase without approval id", true, u"pending"_s, u"purchase"_s, absent, false,
         false, A::awaitingOnRequest, false, false, false, false},
        {"purchase decided on the item", true, u"pending"_s, u"purchase"_s, false, false, true,
         A::awaiting, true, true, true, true},
        {"on request, not a purchase", true, u"pending"_s, u"access"_s, true, false, true,
         A::awaitingOnRequest, false, false, false, false},
        {"new user", true, u"pending"_s, u"onboard_user"_s, absent, false, false,
         A::awaitingOnRequest, false, false, false, false},
        {"offboarding", true, u"pending"_s, std::nullopt, absent, true, false, A::awaitingOnRequest,
         false, false, false, false},
        {"Pending in another case", true, u"Pending"_s, u"access"_s, absent, false, false,
         std::nullopt, false, false, false, false},
        {"approved without approval", false, u"approved"_s, std::nullopt, absent, false, false,
         A::approved, false, false, false, false},
        {"declined", true, u"declined"_s, std::nullopt, absent, false, false, A::declined, false,
         false, false, false},
        {"withdrawn", true, u"withdrawn"_s, std::nullopt, absent, false, false, A::withdrawn, false,
         false, false, false},
        {"lapsed", true, u"lapsed"_s, std::nullopt, absent, false, false, A::lapsed, false, false,
         false, false},
        {"unknown status", true, u"expired"_s, std::nullopt, absent, false, false, std::nullopt,
         false, false, false, false},
    };
    for (const ApprovalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built directly and not from JSON, so the fields not set below keep their defaults and
        // the expected state rests on the row alone.
        PlatformNotification item;
        item.requiresApproval = c.requiresApproval;
        item.approvalStatus = c.status;
        item.approvalAction = c.action;
        item.decidedOnItsRequest = c.onItsRequest;
        // Only the presence of the id varies between rows. The offboarding row has no action, so
        // this id is what puts its decision on the request.
        if (c.offboard) {
            item.offboardRequestId = u"or-1"_s;
        }
        if (c.purchaseApproval) {
            item.purchaseApprovalId = u"pa-1"_s;
        }
        EXPECT_EQ(item.approvalState(), c.state);
        EXPECT_EQ(item.needsMyDecision(u"company-admin"_s), c.needsAdmin);
        EXPECT_EQ(item.needsMyDecision(u"user"_s), c.needsUser);
        EXPECT_EQ(item.needsMyDecision(u"viewer"_s), c.needsViewer);
        // A missing role is tested apart from "viewer": both may decide on the item, and neither
        // may decide a purchase on its request.
        EXPECT_EQ(item.needsMyDecision(std::nullopt), c.needsNoRole);
    }
}

// approvedBy is true only if the status is exactly "approved" and the person's id equals the
// decider's id, ignoring letter case. The decider comes from decided_by_id when that key is
// present, and from the approver object otherwise.
TEST(InboxRecords, PurchaseDecidedNamesWhoApproved)
{
    struct Case
    {
        const char* name;
        json reply;
        std::optional<QString> person;
        bool approvedBy;
    };
    // In the third row the approver is usr-2 but decided_by_id is "Usr-1", so usr-1 counts as the
    // approver. In the second row the null also wins: it says that nobody is named, and the
    // approver isn't used as a fallback. Ids ignore case, the status doesn't.
    const Case cases[] = {
        {"approver in another case",
         {{"status", "approved"}, {"approver", {{"id", "USR-1"}}}},
         u"usr-1"_s,
         true},
        {"decided_by_id null names no decider",
         {{"status", "approved"}, {"approver", {{"id", "usr-1"}}}, {"decided_by_id", nullptr}},
         u"usr-1"_s,
         false},
        {"decided_by_id wins over approver",
         {{"status", "approved"}, {"approver", {{"id", "usr-2"}}}, {"decided_by_id", "Usr-1"}},
         u"usr-1"_s,
         true},
        {"someone else", {{"status", "approved"}, {"decided_by_id", "usr-2"}}, u"usr-1"_s, false},
        {"declined", {{"status", "declined"}, {"decided_by_id", "usr-1"}}, u"usr-1"_s, false},
        {"Approved in another case",
         {{"status", "Approved"}, {"decided_by_id", "usr-1"}},
         u"usr-1"_s,
         false},
        {"no person", {{"status", "approved"}, {"decided_by_id", "usr-1"}}, std::nullopt, false},
        {"approver without id",
         {{"status", "approved"}, {"approver", json::object()}},
         u"usr-1"_s,
         false},
        {"approver null", {{"status", "approved"}, {"approver", nullptr}}, u"usr-1"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decided = decodeJson<PurchaseDecided>(c.reply);
        // Each reply must decode, even with the approver null or without an id; those rows test
        // the answer, not the decoding. The assertion also guards the dereferences below.
        ASSERT_TRUE(decided.ok()) << decided.error().message.toStdString();
        EXPECT_EQ(decided->approvedBy(c.person), c.approvedBy);
        // isPayer gives the same answer as approvedBy in each row, so a change that lets the two
        // differ needs its own expected column.
        EXPECT_EQ(decided->isPayer(c.person), c.approvedBy);
    }
    // For decided_by_id, null and missing are different replies: null still says who decided,
    // namely nobody named, while a missing key says nothing. Decoding must keep that difference,
    // because approvedBy depends on it.
    EXPECT_TRUE(decodeJson<PurchaseDecided>({{"status", "approved"}, {"decided_by_id", nullptr}})
                    ->saysWhoDecided);
    EXPECT_FALSE(decodeJson<PurchaseDecided>({{"status", "approved"}})->saysWhoDecided);
    sweepKeys<PurchaseDecided>(
        {{"status", "approved"}, {"approver", {{"id", "u"}}}, {"decided_by_id", "u"}},
        {{"status", test::kNotText}}, {{"approver", test::kNotObject}});
    // An approver without an id is accepted, as the table shows, but an id of the wrong type fails
    // the whole reply. The same holds for decided_by_id, which isn't in either group of the sweep
    // above.
    EXPECT_FALSE(
        decodeJson<PurchaseDecided>({{"status", "approved"}, {"approver", {{"id", 7}}}}).ok());
    EXPECT_FALSE(decodeJson<PurchaseDecided>({{"status", "approved"}, {"decided_by_id", 7}}).ok());
}

} // namespace
} // namespace olvane
