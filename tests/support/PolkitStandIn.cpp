/*
 * Answers polkit's CheckAuthorization calls on the bus whose address the test passes in. The
 * constructor connects, serves the object path and then claims the service name; from then on
 * handleMessage records each matching call and either replies at once from the current answer or
 * queues the message. release empties that queue and builds each reply at that moment, so an
 * answer set during the hold applies to the calls already waiting.
 */
#include "tests/support/PolkitStandIn.h"

#include <QDBusArgument>

using namespace Qt::StringLiterals;

namespace olvane::test {

namespace {
const QString kPolkitPath = u"/org/freedesktop/PolicyKit1/Authority"_s;
const QString kPolkitInterface = u"org.freedesktop.PolicyKit1.Authority"_s;
} // namespace

PolkitStandIn::PolkitStandIn(const QString& address)
    : m_bus(QDBusConnection::connectToBus(address, u"polkit-standin-"_s + address))
{
    // The path is served before the name is claimed, so a caller that sees the name owned already
    // finds the object.
    m_ready = m_bus.isConnected() && m_bus.registerVirtualObject(kPolkitPath, this) &&
              m_bus.registerService(u"org.freedesktop.PolicyKit1"_s);
}

PolkitStandIn::~PolkitStandIn()
{
    m_bus.unregisterObject(kPolkitPath);
    QDBusConnection::disconnectFromBus(m_bus.name());
}

QString PolkitStandIn::introspect(const QString&) const
{
    return {};
}

void PolkitStandIn::release()
{
    m_holding = false;
    for (const QDBusMessage& message : std::exchange(m_held, {})) {
        m_bus.send(replyTo(message));
    }
}

QDBusMessage PolkitStandIn::replyTo(const QDBusMessage& message) const
{
    if (m_answer.error) {
        return message.createErrorReply(*m_answer.error, u"refused by the stand-in"_s);
    }
    QDBusArgument result;
    result.beginStructure();
    result << m_answer.authorized << m_answer.challenge << m_answer.details;
    result.endStructure();
    return message.createReply(QVariant::fromValue(result));
}

bool PolkitStandIn::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.interface() != kPolkitInterface || message.member() != u"CheckAuthorization"_s ||
        message.arguments().size() != 5) {
        return false;
    }
    const QList<QVariant> arguments = message.arguments();
    Check check;
    // The const matters: QDBusArgument reads through its const overloads and writes through the
    // others.
    const QDBusArgument subject = arguments.at(0).value<QDBusArgument>();
    subject.beginStructure();
    subject >> check.subjectKind >> check.subject;
    subject.endStructure();
    check.actionId = arguments.at(1).toString();
    check.flags = arguments.at(3).toUInt();
    m_checks.append(check);
    if (m_holding) {
        message.setDelayedReply(true);
        m_held.append(message);
        return true;
    }
    connection.send(replyTo(message));
    return true;
}

} // namespace olvane::test
