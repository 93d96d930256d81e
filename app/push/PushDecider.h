// PushDecider: approve or decline from a notification, after the device-owner check and a check
// that the same person is still signed in; and PushNotice, the notice each outcome leaves.
#pragma once

#include "app/core/ScreenRouter.h"
#include "app/platform/PlatformAPIClient.h"
#include "app/push/PushPayload.h"
#include "os/DeviceOwnerAuthentication.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <variant>

namespace olvane {

namespace PushDecider {

struct Decided
{
    /// The notification's status as the platform returned it afterwards.
    std::optional<QString> approvalStatus;
    friend bool operator==(const Decided&, const Decided&) = default;
};
struct NotConfirmed
{
    /// Never `passed`.
    DeviceOwnerCheck check = DeviceOwnerCheck::failed;
    friend bool operator==(const NotConfirmed&, const NotConfirmed&) = default;
};
struct AlreadyDecided
{
    QString approvalStatus;
    friend bool operator==(const AlreadyDecided&, const AlreadyDecided&) = default;
};
/// The answer to the decision was lost, and the request now shows the status this decision would
/// have set: most likely taken, but not confirmed.
struct Unconfirmed
{
    QString approvalStatus;
    friend bool operator==(const Unconfirmed&, const Unconfirmed&) = default;
};
struct Failed
{
    QString message;
    friend bool operator==(const Failed&, const Failed&) = default;
};
struct SessionChanged
{
    friend bool operator==(const SessionChanged&, const SessionChanged&) = default;
};

using Outcome =
    std::variant<Decided, NotConfirmed, AlreadyDecided, Unconfirmed, Failed, SessionChanged>;

/// "approve this request" or "decline this request".
QString reasonFor(PushDecision decision);

/// Confirms the owner, checks the session after the prompt, sends the decision and, when it
/// fails, reads the inbox once (100 items) to tell a request that has moved on from a failure.
/// Never fails.
QCoro::Task<Outcome> decide(PushDecision decision, QString notificationId, PlatformAPIClient client,
                            DeviceOwnerAuthenticating& authenticator,
                            std::function<bool()> sessionUnchanged);

} // namespace PushDecider

/// None for a decision that went through, so that it clears an earlier notice.
std::optional<PushNotice> pushNoticeFor(const PushDecider::Outcome& outcome);

} // namespace olvane
