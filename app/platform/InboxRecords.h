// The inbox's records: notifications with their approval state, inbox counts, purchase decisions.
#pragma once

#include "app/platform/PlatformDecoder.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace olvane {

/// The approval state of an inbox item. `awaitingOnRequest` is decided on the underlying request
/// (a purchase, a new user, an offboarding) rather than on the item itself.
enum class ApprovalState { awaiting, awaitingOnRequest, approved, declined, withdrawn, lapsed };

/// One inbox item; its identity is `id`.
struct PlatformNotification
{
    QString id;
    QString recipientEmail;
    std::optional<QString> requesterEmail;
    std::optional<QString> requesterName;
    QString category;
    QString subject;
    std::optional<QString> body;
    bool requiresApproval = false;
    std::optional<QString> approvalAction;
    std::optional<QString> approvalStatus;
    std::optional<QDateTime> readAt;
    std::optional<QDateTime> dismissedAt;
    std::optional<QString> decidedByEmail;
    std::optional<QString> decidedByName;
    std::optional<QDateTime> decidedAt;
    std::optional<QString> purchaseApprovalId;
    std::optional<QString> offboardRequestId;
    std::optional<bool> decidedOnItsRequest;
    std::optional<QString> declineReason;
    QDateTime createdAt;
    std::optional<QString> linkKind;
    std::optional<QString> linkId;
    std::optional<QString> link;
    std::optional<QString> liveChatId;

    bool isUnread() const { return !readAt.has_value(); }
    std::optional<ApprovalState> approvalState() const;
    /// Whether the signed-in person, with the role the platform reports, decides this item in the
    /// app.
    bool needsMyDecision(const std::optional<QString>& role) const;

    friend bool operator==(const PlatformNotification&, const PlatformNotification&) = default;
};

/// The totals shown above the inbox.
struct InboxCounts
{
    qint64 unread = 0;
    qint64 pendingApprovals = 0;

    friend bool operator==(const InboxCounts&, const InboxCounts&) = default;
};

/// The reply of a purchase approval or decline on the marketplace.
struct PurchaseDecided
{
    QString status;
    /// The `id` of the reply's `approver` object.
    std::optional<QString> approverId;
    std::optional<QString> decidedById;
    /// The reply named `decided_by_id` at all, even as null.
    bool saysWhoDecided = false;

    /// Whether the purchase stands approved by that person (ids compared ignoring case).
    bool approvedBy(const std::optional<QString>& personId) const;
    /// The same: the person who approved is the one who pays next.
    bool isPayer(const std::optional<QString>& personId) const { return approvedBy(personId); }

    friend bool operator==(const PurchaseDecided&, const PurchaseDecided&) = default;
};

Result<PlatformNotification> decodePlatformValue(const JsonValue& value,
                                                 std::type_identity<PlatformNotification>);
Result<InboxCounts> decodePlatformValue(const JsonValue& value, std::type_identity<InboxCounts>);
Result<PurchaseDecided> decodePlatformValue(const JsonValue& value,
                                            std::type_identity<PurchaseDecided>);

} // namespace olvane
