// LocalNotificationDelegate: routes the person's answers to the app's notifications.
#pragma once

#include "app/core/ScreenRouter.h"
#include "os/UserNotifications.h"

#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace olvane {

/// Registers the notification categories and takes every answer: a platform notification goes
/// to `platformResponse`; a click on one of the app's own opens the screen its "olvane_screen"
/// names ("chat", "alerts", "device", exactly) and brings the main window forward.
class LocalNotificationDelegate final : public QObject
{
    Q_OBJECT

public:
    struct Parts
    {
        QPointer<ScreenRouter> router;
        std::function<void()> showMainWindow;
        std::function<void(const UserNotificationResponse&)> platformResponse;
    };

    explicit LocalNotificationDelegate(Parts parts, QObject* parent = nullptr);

    /// "APPROVAL" with "APPROVE" and "DECLINE"; "DEVICE", "MESSAGE", "CHAT", "SYSTEM".
    static QList<UserNotificationCategory> pushNotificationCategories();
    /// The user info holds a platform field that passes its check (a link id alone does not).
    static bool isPlatformNotification(const QVariantMap& userInfo);
    static std::optional<AppScreen> screenNamed(const QVariant& value);

    void install(UserNotificationCenter& center);
    void handle(const UserNotificationResponse& response);

private:
    Parts m_parts;
};

} // namespace olvane
