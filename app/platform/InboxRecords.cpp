// The inbox's records: notifications with their approval state, inbox counts, purchase decisions.
#include "app/platform/InboxRecords.h"

using namespace Qt::StringLiterals;

namespace olvane {

// Decodes the platform's JSON replies into inbox records and answers approval questions about
// them. Each decoder opens the value as an object, returns the reader's error if that fails, fills
// a record field by field and returns what finish() makes of it. The approval texts stay as
// received; approvalState() interprets them on each call, and needsMyDecision() builds on its
// answer. For purchases, the decoder also notes whether the reply named a decider, and
// approvedBy() depends on that flag to choose which id to compare.
std::optional<ApprovalState> PlatformNotification::approvalState() const
{
    if (!approvalStatus) {
        return std::nullopt;
    }
    const QString& status = *approvalStatus;
    if (status == u"pending"_s) {
        // A pending item that asks for no approval has no state, so needsMyDecision() answers
        // false for it.
        if (!requiresApproval) {
            return std::nullopt;
        }
        // An explicit flag wins, even when false: a "purchase" item with decidedOnItsRequest =
        // false is plain awaiting. Only when the flag is absent is the answer inferred, from an
        // offboarding request id or from the two actions that have a request of their own.
        const bool onRequest = decidedOnItsRequest.has_value()
                                   ? *decidedOnItsRequest
                                   : offboardRequestId.has_value() ||
                                         approvalAction == u"purchase"_s ||
                                         approvalAction == u"onboard_user"_s;
        return onRequest ? ApprovalState::awaitingOnRequest : ApprovalState::awaiting;
    }
    if (status == u"approved"_s) {
        return ApprovalState::approved;
    }
    if (status == u"declined"_s) {
        return ApprovalState::declined;
    }
    if (status == u"withdrawn"_s) {
        return ApprovalState::withdrawn;
    }
    if (status == u"lapsed"_s) {
        return ApprovalState::lapsed;
    }
    // Texts are matched exactly, so "Approved" or a status added later ends here with no state.
    return std::nullopt;
}

bool PlatformNotification::needsMyDecision(const std::optional<QString>& role) const
{
    const std::optional<ApprovalState> state = approvalState();
    // An empty optional never equals a state, so an item without one falls through both tests to
    // false. The role plays no part for plain awaiting items.
    if (state == ApprovalState::awaiting) {
        return true;
    }
    if (state == ApprovalState::awaitingOnRequest) {
        // An absent role becomes an empty text, which matches neither role below.
        const QString roleText = role.value_or(QString());
        // Of the items decided on their request, only purchases with an approval id qualify;
        // onboarding and offboarding items give false for every role.
        return approvalAction == u"purchase"_s && purchaseApprovalId.has_value() &&
               (roleText == u"company-admin"_s || roleText == u"user"_s);
    }
    return false;
}

bool PurchaseDecided::approvedBy(const std::optional<QString>& personId) const
{
    if (status != u"approved"_s || !personId) {
        return false;
    }
    // Once the reply names decided_by_id, the approver is no longer consulted. With decided_by_id
    // null and approver "A1", nobody matches; with the key absent, "a1" matches.
    const std::optional<QString>& decider = saysWhoDecided ? decidedById : approverId;
    return decider && decider->toLower() == personId->toLower();
}

Result<PlatformNotification> decodePlatformValue(const JsonValue& value,
                                                 std::type_identity<PlatformNotification>)
{
    auto reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    PlatformNotification item;
    reader->required("id", item.id);
    reader->required("recipient_email", item.recipientEmail);
    reader->optional("requester_email", item.requesterEmail);
    reader->optional("requester_name", item.requesterName);
    reader->required("category", item.category);
    reader->required("subject", item.subject);
    reader->optional("body", item.body);
    reader->required("requires_approval", item.requiresApproval);
    reader->optional("approval_action", item.approvalAction);
    reader->optional("approval_status", item.approvalStatus);
    reader->optional("read_at", item.readAt);
    reader->optional("dismissed_at", item.dismissedAt);
    reader->optional("decided_by_email", item.decidedByEmail);
    reader->optional("decided_by_name", item.decidedByName);
    reader->optional("decided_at", item.decidedAt);
    reader->optional("purchase_approval_id", item.purchaseApprovalId);
    reader->optional("offboard_request_id", item.offboardRequestId);
    reader->optional("decided_on_its_request", item.decidedOnItsRequest);
    reader->optional("decline_reason", item.declineReason);
    reader->required("created_at", item.createdAt);
    reader->optional("link_kind", item.linkKind);
    reader->optional("link_id", item.linkId);
    reader->optional("link", item.link);
    reader->optional("live_chat_id", item.liveChatId);
    return reader->finish(std::move(item));
}

Result<InboxCounts> decodePlatformValue(const JsonValue& value, std::type_identity<InboxCounts>)
{
    auto reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    InboxCounts counts;
    reader->required("unread", counts.unread);
    reader->required("pending_approvals", counts.pendingApprovals);
    return reader->finish(counts);
}

namespace {

/// The decider named in a purchase reply.
struct PurchasePerson
{
    std::optional<QString> id;
};

Result<PurchasePerson> decodePlatformValue(const JsonValue& value,
                                           std::type_identity<PurchasePerson>)
{
    auto reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    PurchasePerson person;
    reader->optional("id", person.id);
    return reader->finish(std::move(person));
}

} // namespace

Result<PurchaseDecided> decodePlatformValue(const JsonValue& value,
                                            std::type_identity<PurchaseDecided>)
{
    auto reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    PurchaseDecided decided;
    reader->required("status", decided.status);
    std::optional<PurchasePerson> approver;
    reader->optional("approver", approver);
    // A reply without an approver, or with one lacking an id, leaves approverId empty.
    decided.approverId = approver ? approver->id : std::nullopt;
    reader->optional("decided_by_id", decided.decidedById);
    // The optional alone can't tell a null key from a missing one, so the key's presence is
    // recorded separately for approvedBy().
    decided.saysWhoDecided = reader->contains("decided_by_id");
    return reader->finish(std::move(decided));
}

} // namespace olvane
