// NotificationServerStandIn: a desktop notification server on a test's private bus.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace olvane::test {

/// Owns org.freedesktop.Notifications on its own connection to the bus at `address`, answers
/// Notify with increasing ids, records each call, and sends ActionInvoked and NotificationClosed
/// when the test asks. Main thread only.
class NotificationServerStandIn final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call
    {
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        uint id = 0;
    };

    explicit NotificationServerStandIn(const QString& address);
    ~NotificationServerStandIn() override;

    bool isReady() const { return m_ready; }
    /// The server's unique bus name.
    QString uniqueName() const { return m_bus.baseService(); }
    const QList<Call>& calls() const { return m_calls; }
    QList<uint> closedByCall() const { return m_closedByCall; }

    void invokeAction(uint id, const QString& key);
    void close(uint id, uint reason);

public Q_SLOTS:
    Q_SCRIPTABLE uint Notify(const QString& appName, uint replacesId, const QString& icon,
                             const QString& summary, const QString& body,
                             const QStringList& actions, const QVariantMap& hints, int timeout);
    Q_SCRIPTABLE void CloseNotification(uint id);
    Q_SCRIPTABLE QStringList GetCapabilities();

private:
    QDBusConnection m_bus;
    bool m_ready = false;
    QList<Call> m_calls;
    QList<uint> m_closedByCall;
    uint m_nextId = 41;
};

} // namespace olvane::test
