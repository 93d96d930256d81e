/*
 * Plays a desktop notification server over its own bus connection. Calls from the app arrive as
 * the exported slots, which record them for the test to read; signals go the other way, built by
 * hand and sent when the test calls invokeAction() or close(). CloseNotification() joins the two,
 * since it records the id and then sends the closing signal itself.
 */
#include "tests/support/NotificationServerStandIn.h"

#include <QDBusMessage>

using namespace Qt::StringLiterals;

namespace olvane::test {

namespace {
const QString kPath = u"/org/freedesktop/Notifications"_s;
const QString kInterface = u"org.freedesktop.Notifications"_s;
} // namespace

// The object's address makes the connection name unique, so two servers in one process do not
// share a connection.
NotificationServerStandIn::NotificationServerStandIn(const QString& address)
    : m_bus(QDBusConnection::connectToBus(address, u"notification-server-standin-"_s +
                                                       QString::number(quintptr(this))))
{
    // The object is registered before the service name is taken, so a client that sees the name
    // appear can already call it.
    m_ready = m_bus.isConnected() &&
              m_bus.registerObject(kPath, this, QDBusConnection::ExportScriptableSlots) &&
              m_bus.registerService(kInterface);
}

NotificationServerStandIn::~NotificationServerStandIn()
{
    m_bus.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(m_bus.name());
}

uint NotificationServerStandIn::Notify(const QString& appName, uint, const QString&,
                                       const QString& summary, const QString& body,
                                       const QStringList& actions, const QVariantMap& hints, int)
{
    // The id to replace is ignored, so a replacing call also gets a new id. m_nextId starts at 41
    // and is incremented first, so the first id is 42.
    const uint id = ++m_nextId;
    m_calls.append(Call{appName, summary, body, actions, hints, id});
    return id;
}

void NotificationServerStandIn::CloseNotification(uint id)
{
    m_closedByCall.append(id);
    // Reason 3 is the notification specification's value for a notification closed by a
    // CloseNotification call.
    close(id, 3);
}

QStringList NotificationServerStandIn::GetCapabilities()
{
    return {u"actions"_s, u"body"_s};
}

void NotificationServerStandIn::invokeAction(uint id, const QString& key)
{
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, u"ActionInvoked"_s);
    signal << id << key;
    m_bus.send(signal);
}

void NotificationServerStandIn::close(uint id, uint reason)
{
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, u"NotificationClosed"_s);
    signal << id << reason;
    m_bus.send(signal);
}

} // namespace olvane::test
