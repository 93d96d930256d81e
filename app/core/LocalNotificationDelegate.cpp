/*
 * Sorts each answered notification into one of two routes by looking at its user info. install()
 * registers the categories and hands the center a callback that leads to handle(). There, a
 * payload with a recognised platform field goes whole to the platform handler, while any other can
 * request a screen from the router and bring the main window forward. Payload values are checked
 * for type and form before they are used.
 */
#include "app/core/LocalNotificationDelegate.h"

#include "app/core/NotificationDestination.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Compares the stored type exactly, because toString() would also convert other types: the number
// 5 would become "5".
bool isText(const QVariant& value)
{
    return value.typeId() == QMetaType::QString;
}

/// 1 to 40 letters or "_".
bool isCategoryWord(const QVariant& value)
{
    // The anchors make the whole value match, so "DEVICE" passes while an empty string, "a1" or a
    // word with a trailing newline fails.
    static const QRegularExpression word(u"\\A[A-Za-z_]{1,40}\\z"_s);
    return isText(value) && word.match(value.toString()).hasMatch();
}

bool isUUIDText(const QVariant& value)
{
    return isText(value) && NotificationDestination::uuid(value.toString()).has_value();
}

} // namespace

LocalNotificationDelegate::LocalNotificationDelegate(Parts parts, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
{}

QList<UserNotificationCategory> LocalNotificationDelegate::pushNotificationCategories()
{
    return {{u"APPROVAL"_s, {{u"APPROVE"_s, u"Approve"_s}, {u"DECLINE"_s, u"Decline"_s}}},
            {u"DEVICE"_s, {}},
            {u"MESSAGE"_s, {}},
            {u"CHAT"_s, {}},
            {u"SYSTEM"_s, {}}};
}

// One valid field is enough. A missing key gives an invalid variant, which fails the type test,
// and "aps" must be a map before its own category is read.
bool LocalNotificationDelegate::isPlatformNotification(const QVariantMap& userInfo)
{
    const QVariant aps = userInfo.value(u"aps"_s);
    const QVariant link = userInfo.value(u"link"_s);
    return isUUIDText(userInfo.value(u"notification_id"_s)) ||
           isCategoryWord(userInfo.value(u"category"_s)) ||
           isUUIDText(userInfo.value(u"live_chat_id"_s)) ||
           (aps.typeId() == QMetaType::QVariantMap &&
            isCategoryWord(aps.toMap().value(u"category"_s))) ||
           isCategoryWord(userInfo.value(u"link_kind"_s)) ||
           (isText(link) && NotificationDestination::isSafePath(link.toString()));
}

// The comparison is case-sensitive: "chat" gives a screen, "Chat" gives none.
std::optional<AppScreen> LocalNotificationDelegate::screenNamed(const QVariant& value)
{
    if (!isText(value)) {
        return std::nullopt;
    }
    const QString name = value.toString();
    if (name == u"chat"_s) {
        return AppScreen::chat;
    }
    if (name == u"alerts"_s) {
        return AppScreen::alerts;
    }
    if (name == u"device"_s) {
        return AppScreen::device;
    }
    return std::nullopt;
}

void LocalNotificationDelegate::install(UserNotificationCenter& center)
{
    center.setCategories(pushNotificationCategories());
    // The center may keep the callback longer than this object lives; an answer arriving after
    // that is dropped.
    QPointer<LocalNotificationDelegate> self(this);
    center.onResponse = [self](const UserNotificationResponse& response) {
        if (self) {
            self->handle(response);
        }
    };
}

void LocalNotificationDelegate::handle(const UserNotificationResponse& response)
{
    // Tested first, so a payload that also names an "olvane_screen" still goes to the platform
    // side alone. It stops here even when no platform handler is set.
    if (isPlatformNotification(response.userInfo)) {
        if (m_parts.platformResponse) {
            m_parts.platformResponse(response);
        }
        return;
    }
    // For the app's own notifications only the plain click counts; other actions do nothing.
    if (response.actionIdentifier != UserNotificationResponse::kDefaultAction) {
        return;
    }
    const std::optional<AppScreen> screen =
        screenNamed(response.userInfo.value(u"olvane_screen"_s));
    // The screen is requested before the window is shown. An unknown or missing name leaves the
    // router alone, yet the window still comes forward.
    if (screen && m_parts.router) {
        m_parts.router->requested.set(*screen);
    }
    if (m_parts.showMainWindow) {
        m_parts.showMainWindow();
    }
}

} // namespace olvane
