/*
 * Asks polkit over D-Bus to confirm the device owner and reduces its answer to a DeviceOwnerCheck.
 * The public constructors fix the bus, pid and start time that each later check uses. From these,
 * confirm builds one CheckAuthorization message, awaits the reply without blocking the thread, and
 * hands it to checkOf. The message builder and the reply reader are static and need no bus, so
 * each can be exercised separately. PolkitSubject and its stream operators exist to give the
 * process identity the structure form polkit expects on the wire.
 */
#include "os/linux/PolkitDeviceOwner.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QFile>
#include <qcoro/qcorodbuspendingcall.h>

#include <climits>

using namespace Qt::StringLiterals;

namespace olvane {

DeviceOwnerAuthenticating::~DeviceOwnerAuthenticating() = default;

namespace {

/// polkit's subject: a kind and its details.
struct PolkitSubject
{
    QString kind;
    QVariantMap details;
};

// Writing order sets the D-Bus signature: a string, then a string-to-variant map, giving (sa{sv}).
QDBusArgument& operator<<(QDBusArgument& out, const PolkitSubject& subject)
{
    out.beginStructure();
    out << subject.kind << subject.details;
    out.endStructure();
    return out;
}

// Nothing here reads a subject back, but qDBusRegisterMetaType needs both operators to compile.
const QDBusArgument& operator>>(const QDBusArgument& in, PolkitSubject& subject)
{
    in.beginStructure();
    in >> subject.kind >> subject.details;
    in.endStructure();
    return in;
}

/// CheckAuthorizationFlags: AllowUserInteraction.
constexpr uint kAllowUserInteraction = 1;

} // namespace

} // namespace olvane

Q_DECLARE_METATYPE(olvane::PolkitSubject)

namespace olvane {

// The start time goes with the pid because pids are reused: together they name this process, not a
// later one with the same number.
PolkitDeviceOwnerAuthenticator::PolkitDeviceOwnerAuthenticator()
    : PolkitDeviceOwnerAuthenticator(QDBusConnection::systemBus(),
                                     QCoreApplication::applicationPid(),
                                     processStartTime(QCoreApplication::applicationPid()))
{}

PolkitDeviceOwnerAuthenticator::PolkitDeviceOwnerAuthenticator(QDBusConnection bus, qint64 pid,
                                                               quint64 startTime)
    : m_bus(std::move(bus))
    , m_pid(pid)
    , m_startTime(startTime)
{}

// Yields 0 when the file cannot be opened, has no ")" or holds too few fields.
quint64 PolkitDeviceOwnerAuthenticator::processStartTime(qint64 pid)
{
    QFile file(u"/proc/%1/stat"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray stat = file.readAll();
    // The command name may hold blanks and parentheses: count fields after its last ")".
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) {
        return 0;
    }
    // Skipping two characters passes the ")" and the blank after it, so index is field number
    // minus 3. For "7 (a b) S 1 ...", index 0 is "S" and field 22 sits at index 19.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // Field 3 (the state) comes first here; the start time is field 22.
    return fields.size() > 19 ? fields.at(19).toULongLong() : 0;
}

QDBusMessage PolkitDeviceOwnerAuthenticator::checkAuthorization(qint64 pid, quint64 startTime,
                                                                const QString& reason)
{
    // Registration must precede sending, or QtDBus cannot marshal these types; repeating it on
    // later calls is harmless.
    qDBusRegisterMetaType<PolkitSubject>();
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, u"CheckAuthorization"_s);
    // The casts choose the wire types: polkit expects a 32-bit unsigned pid and a 64-bit unsigned
    // start time.
    const PolkitSubject subject{u"unix-process"_s,
                                {{u"pid"_s, QVariant::fromValue(uint(pid))},
                                 {u"start-time"_s, QVariant::fromValue(quint64(startTime))}}};
    QMap<QString, QString> details;
    if (!reason.isEmpty()) {
        details.insert(u"reason"_s, reason);
    }
    // Argument order follows polkit's signature: subject, action, details, flags, cancellation id.
    call << QVariant::fromValue(subject) << kAction << QVariant::fromValue(details)
         << kAllowUserInteraction << QString();
    // This sets a flag in the message header, separate from the polkit flag passed as an argument
    // above.
    call.setInteractiveAuthorizationAllowed(true);
    return call;
}

DeviceOwnerCheck PolkitDeviceOwnerAuthenticator::checkOf(const QDBusMessage& reply)
{
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QString name = reply.errorName();
        if (name == u"org.freedesktop.DBus.Error.ServiceUnknown"_s ||
            name == u"org.freedesktop.DBus.Error.NameHasNoOwner"_s ||
            name == u"org.freedesktop.DBus.Error.NoServer"_s ||
            name == u"org.freedesktop.DBus.Error.Disconnected"_s ||
            name == u"org.freedesktop.DBus.Error.UnknownMethod"_s ||
            name == u"org.freedesktop.DBus.Error.UnknownObject"_s) {
            return DeviceOwnerCheck::unavailable;
        }
        if (name == u"org.freedesktop.PolicyKit1.Error.Cancelled"_s) {
            return DeviceOwnerCheck::cancelled;
        }
        return DeviceOwnerCheck::failed;
    }
    const QList<QVariant> arguments = reply.arguments();
    // The result arrives as one structure, which QtDBus leaves as an undecoded QDBusArgument;
    // another shape counts as failed.
    if (arguments.size() != 1 || !arguments.at(0).canConvert<QDBusArgument>()) {
        return DeviceOwnerCheck::failed;
    }
    // Being const selects the reading overloads of beginStructure and endStructure; the non-const
    // ones write.
    const QDBusArgument result = arguments.at(0).value<QDBusArgument>();
    bool authorized = false;
    bool challenge = false;
    QMap<QString, QString> details;
    result.beginStructure();
    result >> authorized >> challenge >> details;
    result.endStructure();
    if (authorized) {
        return DeviceOwnerCheck::passed;
    }
    // Tested before the challenge flag: a reply of (false, true, dismissed) must count as
    // cancelled, not unavailable.
    if (details.value(u"polkit.dismissed"_s) == u"true"_s) {
        return DeviceOwnerCheck::cancelled;
    }
    // With interaction allowed, a challenge left standing means nobody could be asked.
    if (challenge) {
        return DeviceOwnerCheck::unavailable;
    }
    return DeviceOwnerCheck::failed;
}

QCoro::Task<DeviceOwnerCheck> PolkitDeviceOwnerAuthenticator::confirm(QString reason)
{
    if (!m_bus.isConnected()) {
        co_return DeviceOwnerCheck::unavailable;
    }
    const QDBusMessage call = checkAuthorization(m_pid, m_startTime, reason);
    // The person may take their time at the prompt.
    const QDBusMessage reply = co_await m_bus.asyncCall(call, INT_MAX);
    co_return checkOf(reply);
}

} // namespace olvane
