// DBusStandIn: starting the bus daemon and the stand-in service, and scripting the service.
#include "tests/support/DBusStandIn.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace olvane::test {

namespace {

constexpr int kReadyLimitMs = 10000;

// Nothing is activated: a name nobody owns gives ServiceUnknown at once.
constexpr auto kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

void stop(QProcess* process)
{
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
    const QDeadlineTimer deadline(limitMs);
    if (process.state() == QProcess::Starting && !process.waitForStarted(limitMs)) {
        return {};
    }
    while (!process.canReadLine()) {
        if (deadline.hasExpired() || process.state() != QProcess::Running ||
            !process.waitForReadyRead(int(deadline.remainingTime()))) {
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
    const QString config = m_dir.file(u"bus.conf"_s);
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(kBusConfig) < 0) {
        m_log = u"cannot write the bus configuration"_s;
        return;
    }
    file.close();

    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon->start(u"dbus-daemon"_s,
                    {u"--config-file="_s + config, u"--nofork"_s, u"--nopidfile"_s,
                     u"--address=unix:path="_s + m_dir.file(u"bus"_s), u"--print-address=1"_s});
    m_address = readLine(*m_daemon, kReadyLimitMs);
    if (m_address.isEmpty()) {
        m_log = u"dbus-daemon gave no address: "_s +
                QString::fromUtf8(m_daemon->readAllStandardError());
        return;
    }

    m_service = std::make_unique<QProcess>();
    m_service->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_service->start(QStringLiteral(OLVANE_DBUS_STANDIN), {m_address});
    if (readLine(*m_service, kReadyLimitMs) != u"ready") {
        m_log = u"the stand-in service did not start"_s;
        return;
    }
    m_connectionName = u"test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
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
    if (m_service) {
        m_service->closeWriteChannel();
    }
    stop(m_service.get());
    stop(m_daemon.get());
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
    m_service->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    const QString answer = readLine(*m_service, kReadyLimitMs);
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

void DBusStandIn::stopService()
{
    stop(m_service.get());
}

} // namespace olvane::test
