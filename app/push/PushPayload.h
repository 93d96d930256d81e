// PushPayload: the checked values of a delivered notification, the person's answer to it, what
// that answer asks of the app, and the push environment of this build.
#pragma once

#include "app/core/ScreenRouter.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <variant>

namespace olvane {

/// A UUID in the hyphenated 36-character form (either letter case) as lower-case text; anything
/// else, blanks and braces included, gives nothing.
std::optional<QString> normalisedUUID(const QVariant& value);
/// 1 to 40 ASCII letters or "_".
bool isCategoryWord(const QVariant& value);
/// Text that begins with exactly one "/" and has at most 2048 characters.
bool isLinkPath(const QVariant& value);

/// Every field came from outside and passed its check; a field that failed is absent.
struct PushPayload
{
    std::optional<QString> notificationId;
    /// Lower-cased.
    std::optional<QString> category;
    std::optional<QString> liveChatId;
    /// As sent: only "APPROVAL" exactly leads to a decision.
    std::optional<QString> apsCategory;
    /// Lower-cased.
    std::optional<QString> linkKind;
    std::optional<QString> linkId;
    std::optional<QString> link;

    static PushPayload fromUserInfo(const QVariantMap& userInfo);
    /// A platform notification: anything but a link id alone.
    bool hasContent() const;

    friend bool operator==(const PushPayload&, const PushPayload&) = default;
};

enum class PushAction { open, approve, decline, dismiss };

/// "APPROVE", "DECLINE", the dismiss action; anything else (the click included) opens.
PushAction pushActionFor(const QString& actionIdentifier);

struct PushResponse
{
    PushPayload payload;
    PushAction action = PushAction::open;

    friend bool operator==(const PushResponse&, const PushResponse&) = default;
};

enum class PushDecision { approve, decline };

/// What the app does with an answer.
struct PushIntent
{
    struct OpenInbox
    {
        std::optional<QString> notificationId;
        friend bool operator==(const OpenInbox&, const OpenInbox&) = default;
    };
    struct OpenLiveChat
    {
        QString liveChatId;
        std::optional<QString> notificationId;
        friend bool operator==(const OpenLiveChat&, const OpenLiveChat&) = default;
    };
    struct OpenLink
    {
        NotificationLink link;
        std::optional<QString> notificationId;
        friend bool operator==(const OpenLink&, const OpenLink&) = default;
    };
    struct Decide
    {
        PushDecision decision = PushDecision::approve;
        QString notificationId;
        friend bool operator==(const Decide&, const Decide&) = default;
    };
    struct Nothing
    {
        friend bool operator==(const Nothing&, const Nothing&) = default;
    };
    using Value = std::variant<OpenInbox, OpenLiveChat, OpenLink, Decide, Nothing>;

    /// A dismissal does nothing; approve and decline decide only for a signed-in person on an
    /// "APPROVAL" notification with an id; a click opens the chat or the link only when signed in;
    /// everything else opens the inbox.
    static Value from(const PushResponse& response, bool signedIn);
};

/// The id of a check-in push ("olvane_action" "check_in", "device_id").
std::optional<QString> checkInDeviceId(const QVariantMap& userInfo);
/// The id of an enrolment-decided push ("olvane_action" "enrolment_decided",
/// "registered_device_id").
std::optional<QString> enrolmentDecidedDeviceId(const QVariantMap& userInfo);

enum class APNsEnvironment { sandbox, production };

QString toString(APNsEnvironment environment);
/// "development" gives sandbox, "production" production; anything else none.
std::optional<APNsEnvironment> apnsEnvironmentFor(const std::optional<QString>& entitlement);

} // namespace olvane
