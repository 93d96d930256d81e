// UserNotifications: notifications the app shows on the desktop, with actions, and the person's
// answers to them.
#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <functional>

namespace olvane {

struct UserNotificationAction
{
    QString identifier;
    QString title;

    friend bool operator==(const UserNotificationAction&, const UserNotificationAction&) = default;
};

/// A kind of notification and the actions it offers.
struct UserNotificationCategory
{
    QString identifier;
    QList<UserNotificationAction> actions;

    friend bool operator==(const UserNotificationCategory&,
                           const UserNotificationCategory&) = default;
};

struct UserNotificationRequest
{
    QString identifier;
    QString title;
    QString body;
    QString categoryIdentifier;
    QVariantMap userInfo;
};

/// The person's answer: the request, the action chosen and the notification's user info.
struct UserNotificationResponse
{
    /// Clicking the notification itself.
    static inline const QString kDefaultAction =
        QStringLiteral("com.apple.UNNotificationDefaultActionIdentifier");
    /// Dismissing it.
    static inline const QString kDismissAction =
        QStringLiteral("com.apple.UNNotificationDismissActionIdentifier");

    QString requestIdentifier;
    QString actionIdentifier;
    QVariantMap userInfo;
};

/// The desktop's notification service. Responses arrive on the main thread.
class UserNotificationCenter
{
public:
    virtual ~UserNotificationCenter();

    virtual void setCategories(QList<UserNotificationCategory> categories) = 0;
    /// Shows the notification; false when the desktop has no notification service or refused it.
    virtual QCoro::Task<bool> add(UserNotificationRequest request) = 0;
    /// Removes every notification this app has shown.
    virtual QCoro::Task<> removeAllDelivered() = 0;

    std::function<void(const UserNotificationResponse&)> onResponse;
};

} // namespace olvane
