// DesktopNotifications: the system notifications this desktop posts, from logind and the screen
// saver over D-Bus.
#pragma once

#include "os/SystemNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QString>

#include <mutex>
#include <optional>

namespace olvane {

/// Turns the desktop's D-Bus signals into the system notification names:
/// - logind's PrepareForSleep(true) and (false) into "com.apple.system.sleep" and
///   "com.apple.system.wake";
/// - Lock and Unlock of this user's logind session into "com.apple.screenIsLocked" and
///   "com.apple.screenIsUnlocked";
/// - the screen saver's ActiveChanged(true) and (false) (freedesktop or GNOME interface) into
///   "com.apple.screensaver.didstart" and "com.apple.screensaver.didstop".
/// Other names have no source here. The buses are listened to from the first registration on,
/// on the thread that owns this object (the main thread).
class DesktopNotifications final : public QObject, public SystemNotifications
{
    Q_OBJECT

public:
    /// The system bus (logind) and the session bus (screen saver).
    DesktopNotifications();
    DesktopNotifications(QDBusConnection systemBus, QDBusConnection sessionBus);
    ~DesktopNotifications() override;

    bool canPost(const QString& name) const override;
    Token addObserver(const QString& name, std::function<void()> received) override;
    void removeObserver(Token token) override;

private Q_SLOTS:
    void prepareForSleep(bool starting);
    void sessionLock(const QDBusMessage& message);
    void sessionUnlock(const QDBusMessage& message);
    void screenSaverActiveChanged(bool active);
    void sessionFound(const QDBusMessage& reply);

private:
    void listen();
    /// Connects (or disconnects) every signal this object turns into notifications.
    void subscribe(bool on);
    void post(const QString& name);
    bool fromOwnSession(const QDBusMessage& message) const;

    QDBusConnection m_system;
    QDBusConnection m_session;
    bool m_listening = false;
    /// This user's logind session object, once logind has named it.
    QString m_sessionPath;
    /// The screen saver's last state: GNOME may announce a change on two interfaces.
    std::optional<bool> m_screenSaverActive;

    struct Registration
    {
        QString name;
        std::function<void()> received;
    };
    mutable std::mutex m_mutex;
    QHash<Token, Registration> m_registrations;
    Token m_nextToken = 1;
};

} // namespace olvane
