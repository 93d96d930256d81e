// ChatNotifications: the chat window's local notifications (a verdict on a forwarded e-mail, an
// engineer asking to call), posted only while the app is in the background.
#pragma once

#include "os/UserNotifications.h"

#include <QObject>
#include <QString>

#include <functional>

namespace olvane {

/// Posts through the desktop's notification centre, which must outlive it. Each notification
/// opens the chat screen when clicked (user info `olvane_screen` = "chat"); nothing is posted
/// while the app is the active application, and a refusal is dropped. Main thread only.
class ChatNotifications : public QObject
{
    Q_OBJECT

public:
    static inline const QString kScreenKey = QStringLiteral("olvane_screen");

    /// `appIsActive` answers whether the app is the active application at the moment of
    /// posting; by default, the application state of the running Qt application.
    explicit ChatNotifications(UserNotificationCenter& center,
                               std::function<bool()> appIsActive = {}, QObject* parent = nullptr);

    static bool applicationIsActive();

    /// Adds the notification under `identifier` (one with the same identifier replaces it)
    /// unless the app is active. True when it was handed to the centre.
    bool post(const QString& identifier, const QString& title, const QString& body);

private:
    UserNotificationCenter& m_center;
    std::function<bool()> m_appIsActive;
};

} // namespace olvane
