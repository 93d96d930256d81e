// PolkitDeviceOwner: the device-owner check through polkit's authority on the system bus.
#pragma once

#include "os/DeviceOwnerAuthentication.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMap>
#include <QString>

namespace olvane {

/// Asks polkit whether this process may take our own action, whose policy asks for the person's
/// own password (auth_self) and lets the authentication agent prompt them.
class PolkitDeviceOwnerAuthenticator final : public DeviceOwnerAuthenticating
{
public:
    static inline const QString kAction = QStringLiteral("net.olvane.app.confirm-device-owner");
    static inline const QString kService = QStringLiteral("org.freedesktop.PolicyKit1");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
    static inline const QString kInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");

    /// This process on the system bus.
    PolkitDeviceOwnerAuthenticator();
    PolkitDeviceOwnerAuthenticator(QDBusConnection bus, qint64 pid, quint64 startTime);

    QCoro::Task<DeviceOwnerCheck> confirm(QString reason) override;

    /// The CheckAuthorization call for a process, with user interaction allowed.
    static QDBusMessage checkAuthorization(qint64 pid, quint64 startTime, const QString& reason);
    /// The reply's (is_authorized, is_challenge, details), or the bus's error.
    static DeviceOwnerCheck checkOf(const QDBusMessage& reply);
    /// The process's start time in clock ticks since boot (field 22 of /proc/<pid>/stat).
    static quint64 processStartTime(qint64 pid);

private:
    QDBusConnection m_bus;
    qint64 m_pid;
    quint64 m_startTime;
};

} // namespace olvane
