// DBusStandIn: a private D-Bus bus with a scriptable stand-in service, started by one test.
#pragma once

#include "tests/support/PrivateDBus.h"

#include <QDBusConnection>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <memory>

namespace olvane::test {

/// A bus daemon of its own (no service activation) and the stand-in service program on it, both
/// direct children of the test, stopped and reaped by the destructor whatever the test did.
/// `connection()` is the test's own client connection to the bus, used in place of the system
/// bus.
class DBusStandIn
{
public:
    DBusStandIn();
    ~DBusStandIn();
    DBusStandIn(const DBusStandIn&) = delete;
    DBusStandIn& operator=(const DBusStandIn&) = delete;

    bool isReady() const { return m_ready; }
    QString setupLog() const { return m_log; }
    QString address() const { return m_address; }
    QDBusConnection connection() const;

    /// Sends one command to the stand-in and waits for its answer; false with the answer in the
    /// setup log when it failed.
    bool command(const QJsonObject& command);
    /// The stand-in takes a bus name ("org.bluez").
    bool own(const QString& name);
    /// Sets typed properties ({"Name": {"s": "Desk"}}) of one object's interface; with `signal`,
    /// emits PropertiesChanged for them.
    bool set(const QString& path, const QString& interface, const QJsonObject& properties,
             bool signal = false);
    bool remove(const QString& path);
    /// Sends a signal with typed arguments ([{"b": true}]) from the stand-in.
    bool emitSignal(const QString& path, const QString& interface, const QString& member,
                    const QJsonArray& arguments = {});
    /// Answers every call of `method` on `interface` with one typed value ({"o": "/path"}).
    bool answer(const QString& interface, const QString& method, const QJsonObject& value);

    /// Ends the stand-in service, which gives up its names.
    void stopService();
    /// Stops the bus daemon until `resumeBus`, as a bus that hangs.
    void pauseBus() { m_bus.pause(); }
    void resumeBus() { m_bus.resume(); }

private:
    PrivateDBus m_bus;
    std::unique_ptr<QProcess> m_service;
    QString m_address;
    QString m_connectionName;
    bool m_ready = false;
    QString m_log;
};

} // namespace olvane::test
