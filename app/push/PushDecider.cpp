/*
 * Confirms the owner, sends one decision and sorts what happened into an Outcome, which
 * pushNoticeFor puts into words. A request that fails leads to one read of the inbox, to tell a
 * request that was settled some other way from a plain failure. If the reply was lost and the
 * inbox shows the status that was sent, the outcome is left unconfirmed instead of being claimed
 * as a success.
 */
#include "app/push/PushDecider.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace PushDecider {

namespace {

/// The platform never answered, or answered that it failed: it may have taken the decision.
bool replyWasLost(const PlatformFailure& failure)
{
    // Other failures count as a refusal, so a matching status found afterwards is taken for an
    // earlier decision.
    return failure.isNetwork() || failure.isPlatform(PlatformAPIError::Kind::serverError);
}

QString statusSetBy(PushDecision decision)
{
    // Must match the platform's approvalStatus spelling exactly, since decide compares the two
    // strings.
    return decision == PushDecision::approve ? u"approved"_s : u"declined"_s;
}

} // namespace

QString reasonFor(PushDecision decision)
{
    return decision == PushDecision::approve ? u"approve this request"_s
                                             : u"decline this request"_s;
}

QCoro::Task<Outcome> decide(PushDecision decision, QString notificationId, PlatformAPIClient client,
                            DeviceOwnerAuthenticating& authenticator,
                            std::function<bool()> sessionUnchanged)
{
    // Nothing is sent until this passes. Any other result is kept in NotConfirmed so that the
    // notice can tell a cancelled prompt from an unavailable check.
    const DeviceOwnerCheck check = co_await authenticator.confirm(reasonFor(decision));
    if (check != DeviceOwnerCheck::passed) {
        co_return NotConfirmed{check};
    }
    // The person may have signed out or switched accounts while the prompt was open.
    if (!sessionUnchanged || !sessionUnchanged()) {
        co_return SessionChanged{};
    }
    // One await per branch: g++ 12 mishandles awaits inside a conditional expression.
    std::optional<PlatformResult<PlatformNotification>> answer;
    if (decision == PushDecision::approve) {
        PlatformResult<PlatformNotification> approved =
            co_await client.approveNotification(notificationId, {});
        answer.emplace(std::move(approved));
    } else {
        PlatformResult<PlatformNotification> declined =
            co_await client.declineNotification(notificationId, std::nullopt, {});
        answer.emplace(std::move(declined));
    }
    const PlatformResult<PlatformNotification>& sent = *answer;
    if (sent) {
        co_return Decided{sent.value().approvalStatus};
    }
    // Kept from before the reload, so the message describes the decision that failed and not the
    // read after it.
    const PlatformFailure failure = sent.failure();
    PlatformResult<std::vector<PlatformNotification>> reloaded =
        co_await client.notifications(100, {});
    if (!reloaded) {
        co_return Failed{failure.userText()};
    }
    for (const PlatformNotification& item : reloaded.value()) {
        // Only the platform's id is lowered, so callers must pass notificationId in lower case:
        // "AB12" from the platform matches "ab12".
        if (item.id.toLower() != notificationId) {
            continue;
        }
        // A missing or pending status means the request is still open, so the loop ends and the
        // original failure is reported.
        if (item.approvalStatus && *item.approvalStatus != u"pending"_s) {
            // An approval whose reply was lost gives Unconfirmed if the inbox says "approved", but
            // AlreadyDecided if it says "declined". After a refusal, "approved" gives
            // AlreadyDecided as well.
            if (replyWasLost(failure) && *item.approvalStatus == statusSetBy(decision)) {
                co_return Unconfirmed{*item.approvalStatus};
            }
            co_return AlreadyDecided{*item.approvalStatus};
        }
        break;
    }
    // Reached when the request is still open or isn't among the notifications read.
    co_return Failed{failure.userText()};
}

} // namespace PushDecider

std::optional<PushNotice> pushNoticeFor(const PushDecider::Outcome& outcome)
{
    using namespace PushDecider;
    const QString nothingDecided = u"Nothing decided"_s;
    if (std::holds_alternative<Decided>(outcome)) {
        return std::nullopt;
    }
    if (const auto* notConfirmed = std::get_if<NotConfirmed>(&outcome)) {
        switch (notConfirmed->check) {
        case DeviceOwnerCheck::cancelled:
            return PushNotice{nothingDecided,
                              u"You cancelled, so nothing was sent. You can decide here."_s};
        case DeviceOwnerCheck::unavailable:
            return PushNotice{nothingDecided, u"This computer can't confirm it's you, so nothing "
                                              u"was sent. You can decide here."_s};
        // decide never puts passed into NotConfirmed; it is listed so that the switch names it,
        // and it shares the general text with failed.
        case DeviceOwnerCheck::passed:
        case DeviceOwnerCheck::failed:
            break;
        }
        return PushNotice{nothingDecided, u"Olvane couldn't confirm it's you, so nothing was "
                                          u"sent. You can decide here."_s};
    }
    if (const auto* already = std::get_if<AlreadyDecided>(&outcome)) {
        const QString& status = already->approvalStatus;
        if (status == u"approved"_s) {
            return PushNotice{u"Already decided"_s, u"This request was already approved."_s};
        }
        if (status == u"declined"_s) {
            return PushNotice{u"Already decided"_s, u"This request was already declined."_s};
        }
        // Withdrawn and lapsed requests ended without a decision, so they keep the "Nothing
        // decided" title.
        if (status == u"withdrawn"_s) {
            return PushNotice{nothingDecided, u"This request was withdrawn."_s};
        }
        if (status == u"lapsed"_s) {
            return PushNotice{nothingDecided, u"This request lapsed."_s};
        }
        // Catches any status not named above, so an unfamiliar one still gets a notice.
        return PushNotice{nothingDecided,
                          u"This request has changed. Open it in Notifications to see where "
                          u"it is."_s};
    }
    if (std::holds_alternative<Unconfirmed>(outcome)) {
        return PushNotice{u"Not confirmed"_s,
                          u"Olvane's answer didn't arrive, so your decision isn't confirmed. "
                          u"Check the request here."_s};
    }
    if (const auto* failed = std::get_if<Failed>(&outcome)) {
        return PushNotice{u"Couldn't update"_s, u"The decision wasn't saved: "_s + failed->message};
    }
    // Only SessionChanged is left here. A new Outcome alternative needs its own branch above, or
    // it would show this text.
    return PushNotice{nothingDecided,
                      u"The person signed in to Olvane changed, so nothing was sent."_s};
}

} // namespace olvane
