// DBusStandIn: starting the stand-in service on a private bus, and scripting it.
#include "tests/support/DBusStandIn.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace olvane::test {

namespace {

// Starts a private bus, then a helper process on it, and scripts that process over its standard
// input and output: one line of compact JSON out, one line of text back. The constructor goes from
// bus to process to client connection and stops at the first that fails, leaving the reason in
// m_log and m_ready false. The scripting methods each build a JSON object for command(), which
// blocks until an answer comes or the limit passes.
constexpr int kStandInReadyLimitMs = 30000;

void stop(QProcess* process)
{
    // Null and already ended processes are skipped, so the destructor can call this again after
    // stopService(). A process that ignores terminate gets killed after 5 s.
    if (process && process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

/// Reads one line within the limit; empty when none came.
QString readLine(QProcess& process, int limitMs)
{
    // The deadline starts before the wait for the process to start, so a start that takes 10 s of
    // a 30 s limit leaves 20 s for the line.
    const QDeadlineTimer deadline(limitMs);
    if (process.state() == QProcess::Starting && !process.waitForStarted(limitMs)) {
        return {};
    }
    while (!process.canReadLine()) {
        if (deadline.hasExpired() || process.state() != QProcess::Running ||
            !process.waitForReadyRead(int(deadline.remainingTime()))) {
            // The wait can fail just as the process exits, with its last line already buffered;
            // that line still counts.
            if (!process.canReadLine()) {
                return {};
            }
        }
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

} // namespace

DBusStandIn::DBusStandIn()
{
    m_address = m_bus.address();
    if (m_address.isEmpty()) {
        m_log = u"the private bus did not start"_s;
        return;
    }

    m_service = std::make_unique<QProcess>();
    m_service->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_service->start(QStringLiteral(OLVANE_DBUS_STANDIN), {m_address});
    // The name is set after this handshake, so a failure here leaves it empty and the destructor
    // has no connection to drop.
    if (readLine(*m_service, kStandInReadyLimitMs) != u"ready") {
        m_log = u"the stand-in service did not start"_s;
        return;
    }
    m_connectionName = u"test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // This first call opens the connection; later calls with the same name get the same one back
    // from Qt.
    m_ready = connection().isConnected();
    if (!m_ready) {
        m_log = u"cannot connect to the private bus"_s;
    }
}

DBusStandIn::~DBusStandIn()
{
    if (!m_connectionName.isEmpty()) {
        QDBusConnection::disconnectFromBus(m_connectionName);
    }
    // Closing the channel gives the service end of input before stop() asks it to terminate.
    if (m_service) {
        m_service->closeWriteChannel();
    }
    stop(m_service.get());
}

QDBusConnection DBusStandIn::connection() const
{
    return QDBusConnection::connectToBus(m_address, m_connectionName);
}

bool DBusStandIn::command(const QJsonObject& command)
{
    if (!m_service || m_service->state() != QProcess::Running) {
        m_log = u"the stand-in service is not running"_s;
        return false;
    }
    // Compact JSON contains no raw line breaks, so the newline marks the end of the command.
    m_service->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    const QString answer = readLine(*m_service, kStandInReadyLimitMs);
    if (answer != u"ok") {
        m_log = u"stand-in answered: "_s + answer;
        return false;
    }
    return true;
}

bool DBusStandIn::own(const QString& name)
{
    return command({{u"own"_s, name}});
}

bool DBusStandIn::set(const QString& path, const QString& interface, const QJsonObject& properties,
                      bool signal)
{
    return command({{u"set"_s, path},
                    {u"interface"_s, interface},
                    {u"properties"_s, properties},
                    {u"signal"_s, signal}});
}

bool DBusStandIn::remove(const QString& path)
{
    return command({{u"remove"_s, path}});
}

bool DBusStandIn::emitSignal(const QString& path, const QString& interface, const QString& member,
                             const QJsonArray& arguments)
{
    return command({{u"emit"_s, path},
                    {u"interface"_s, interface},
                    {u"member"_s, member},
                    {u"arguments"_s, arguments}});
}

bool DBusStandIn::answer(const QString& interface, const QString& method, const QJsonObject& value)
{
    return command({{u"answer"_s, method}, {u"interface"_s, interface}, {u"value"_s, value}});
}

void DBusStandIn::stopService()
{
    stop(m_service.get());
}

} // namespace olvane::test
