/*
 * Turns the untyped dictionary of a notification into checked optional values, and decides what an
 * answer to that notification leads to. Each value is tested for type and shape by itself, so a
 * bad one goes missing without spoiling the rest. PushPayload::fromUserInfo gathers the values,
 * pushActionFor maps the pressed button, and PushIntent::from combines both with the sign-in
 * state. The two silent-push readers use the same UUID check but bypass PushPayload. Nothing is
 * kept between calls except the compiled patterns.
 */
#include "app/push/PushPayload.h"

#include "base/text/TextUnits.h"
#include "os/UserNotifications.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// QVariant would turn a number or a byte array into text on request; testing the stored type first
// refuses those values instead of converting them.
bool isPayloadText(const QVariant& value)
{
    return value.typeId() == QMetaType::QString;
}

// Keeps the sender's letter case, which the exact comparison with "APPROVAL" in PushIntent::from
// depends on.
std::optional<QString> categoryWord(const QVariant& value)
{
    if (!isCategoryWord(value)) {
        return std::nullopt;
    }
    return value.toString();
}

std::optional<QString> lowerWord(const QVariant& value)
{
    if (std::optional<QString> word = categoryWord(value)) {
        return word->toLower();
    }
    return std::nullopt;
}

// The action must match exactly, case included, before the id is looked at, so an id in a push of
// another kind is not picked up.
std::optional<QString> silentPushId(const QVariantMap& userInfo, const QString& action,
                                    const QString& key)
{
    const QVariant named = userInfo.value(u"olvane_action"_s);
    if (!isPayloadText(named) || named.toString() != action) {
        return std::nullopt;
    }
    return normalisedUUID(userInfo.value(key));
}

} // namespace

std::optional<QString> normalisedUUID(const QVariant& value)
{
    // \A and \z tie the match to the whole text; "$" in place of \z would also accept a trailing
    // line break.
    static const QRegularExpression pattern(
        u"\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"_s);
    if (!isPayloadText(value) || !pattern.match(value.toString()).hasMatch()) {
        return std::nullopt;
    }
    // After this, two spellings of one id that differ just in letter case compare equal as plain
    // strings.
    return value.toString().toLower();
}

bool isCategoryWord(const QVariant& value)
{
    static const QRegularExpression word(u"\\A[A-Za-z_]{1,40}\\z"_s);
    return isPayloadText(value) && word.match(value.toString()).hasMatch();
}

bool isLinkPath(const QVariant& value)
{
    if (!isPayloadText(value)) {
        return false;
    }
    const QString path = value.toString();
    // "/chats/7" passes. "//host/x" does not, because a URL resolver reads what follows two
    // slashes as a host.
    return path.startsWith(u'/') && !path.startsWith(u"//"_s) && unicodeScalarCount(path) <= 2048;
}

PushPayload PushPayload::fromUserInfo(const QVariantMap& userInfo)
{
    PushPayload payload;
    payload.notificationId = normalisedUUID(userInfo.value(u"notification_id"_s));
    payload.category = lowerWord(userInfo.value(u"category"_s));
    payload.liveChatId = normalisedUUID(userInfo.value(u"live_chat_id"_s));
    const QVariant aps = userInfo.value(u"aps"_s);
    // A missing key gives an invalid QVariant, which fails this test like any other wrong type and
    // leaves apsCategory empty.
    if (aps.typeId() == QMetaType::QVariantMap) {
        payload.apsCategory = categoryWord(aps.toMap().value(u"category"_s));
    }
    payload.linkKind = lowerWord(userInfo.value(u"link_kind"_s));
    payload.linkId = normalisedUUID(userInfo.value(u"link_id"_s));
    const QVariant link = userInfo.value(u"link"_s);
    if (isLinkPath(link)) {
        payload.link = link.toString();
    }
    return payload;
}

bool PushPayload::hasContent() const
{
    // linkId is left out on purpose of the rule in PushIntent::from, where an id without a kind or
    // a path opens no link either.
    return notificationId || category || liveChatId || apsCategory || linkKind || link;
}

PushAction pushActionFor(const QString& actionIdentifier)
{
    if (actionIdentifier == u"APPROVE"_s) {
        return PushAction::approve;
    }
    if (actionIdentifier == u"DECLINE"_s) {
        return PushAction::decline;
    }
    if (actionIdentifier == UserNotificationResponse::kDismissAction) {
        return PushAction::dismiss;
    }
    return PushAction::open;
}

PushIntent::Value PushIntent::from(const PushResponse& response, bool signedIn)
{
    const PushPayload& payload = response.payload;
    switch (response.action) {
    case PushAction::dismiss:
        return Nothing{};
    case PushAction::approve:
    case PushAction::decline:
        // When one of the three conditions fails, the break leads to the inbox: Approve pressed
        // while signed out shows the notification there and decides nothing.
        if (signedIn && payload.apsCategory == u"APPROVAL"_s && payload.notificationId) {
            return Decide{response.action == PushAction::approve ? PushDecision::approve
                                                                 : PushDecision::decline,
                          *payload.notificationId};
        }
        break;
    case PushAction::open:
        // Tested before the link, so a payload that carries both opens the chat.
        if (signedIn && payload.liveChatId) {
            return OpenLiveChat{*payload.liveChatId, payload.notificationId};
        }
        if (signedIn && (payload.linkKind || payload.link)) {
            return OpenLink{{payload.linkKind, payload.linkId, payload.link, std::nullopt},
                            payload.notificationId};
        }
        break;
    }
    return OpenInbox{payload.notificationId};
}

std::optional<QString> checkInDeviceId(const QVariantMap& userInfo)
{
    return silentPushId(userInfo, u"check_in"_s, u"device_id"_s);
}

std::optional<QString> enrolmentDecidedDeviceId(const QVariantMap& userInfo)
{
    return silentPushId(userInfo, u"enrolment_decided"_s, u"registered_device_id"_s);
}

QString toString(APNsEnvironment environment)
{
    return environment == APNsEnvironment::sandbox ? u"sandbox"_s : u"production"_s;
}

std::optional<APNsEnvironment> apnsEnvironmentFor(const std::optional<QString>& entitlement)
{
    // An empty optional equals no string, so a missing entitlement falls through both tests to the
    // empty result.
    if (entitlement == u"development"_s) {
        return APNsEnvironment::sandbox;
    }
    if (entitlement == u"production"_s) {
        return APNsEnvironment::production;
    }
    return std::nullopt;
}

} // namespace olvane
