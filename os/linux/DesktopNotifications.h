// DesktopNotifications: the system notifications this desktop posts, from logind and the screen
// saver over D-Bus.
#pragma once

#include "os/SystemNotifications.h"
#include "os/UserNotifications.h"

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

/// The app's notifications through org.freedesktop.Notifications on the session bus. The user
/// info of each notification stays here, under the id the server gave it; ActionInvoked and
/// NotificationClosed are taken only from the bus name that issued that id, only for ids of ours,
/// and only for actions its category offers.
class DesktopNotificationCenter final : public QObject, public UserNotificationCenter
{
    Q_OBJECT

public:
    static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
    /// Ids kept for notifications nobody answered; the oldest are forgotten first.
    static constexpr qsizetype kMaxKept = 200;

    explicit DesktopNotificationCenter(QDBusConnection sessionBus, QString appName,
                                       QObject* parent = nullptr);
    ~DesktopNotificationCenter() override;

    void setCategories(QList<UserNotificationCategory> categories) override;
    QCoro::Task<bool> add(UserNotificationRequest request) override;
    QCoro::Task<> removeAllDelivered() override;

    /// The ids the server gave to notifications still shown.
    QList<uint> shownIds() const { return m_shown.keys(); }

private Q_SLOTS:
    void actionInvoked(const QDBusMessage& message);
    void notificationClosed(const QDBusMessage& message);

private:
    struct Shown
    {
        QString sender;
        QString requestIdentifier;
        QString categoryIdentifier;
        QVariantMap userInfo;
        quint64 order = 0;
    };
    /// The shown notification a signal is about, when its sender issued it.
    std::optional<Shown> take(const QDBusMessage& message, bool remove);
    void respond(const Shown& shown, const QString& action);

    QDBusConnection m_bus;
    QString m_appName;
    QHash<QString, UserNotificationCategory> m_categories;
    QHash<uint, Shown> m_shown;
    quint64 m_order = 0;
};

} // namespace olvane
