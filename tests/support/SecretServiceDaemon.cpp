// SecretServiceDaemon: a private bus with a real Secret Service (gnome-keyring) for one test.
#include "tests/support/SecretServiceDaemon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane::test {

// Each failed step adds a test failure and returns with `m_running` still false. The process's own
// bus address is changed last, once the service has been seen on the private bus.
SecretServiceDaemon::SecretServiceDaemon()
{
    if (m_bus.address().isEmpty()) {
        ADD_FAILURE() << "the private bus did not start";
        return;
    }
    const QString runtime = m_home.file(u"run"_s);
    QDir().mkpath(runtime);
    // Owner-only access (0700), as the XDG rules require of a runtime folder.
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The daemon inherits this environment except for four variables, which point it at the
    // private bus and the temporary home instead of the user's own keyrings.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_bus.address());
    environment.insert(u"HOME"_s, m_home.path());
    environment.insert(u"XDG_DATA_HOME"_s, m_home.file(u"data"_s));
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    m_daemon.setProcessEnvironment(environment);
    m_daemon.setStandardOutputFile(QProcess::nullDevice());
    m_daemon.setStandardErrorFile(QProcess::nullDevice());
    // In the foreground the daemon stays this QProcess's child, so its state can be watched below
    // and the destructor can end it.
    m_daemon.start(u"gnome-keyring-daemon"_s,
                   {u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s});
    if (!m_daemon.waitForStarted(30000)) {
        ADD_FAILURE()
            << "gnome-keyring-daemon did not start (scripts/setup installs gnome-keyring)";
        return;
    }
    // The login keyring's password, read once from standard input.
    m_daemon.write("test-only-password");
    m_daemon.waitForBytesWritten(5000);
    // End of input completes the password, which is sent without a newline.
    m_daemon.closeWriteChannel();

    // A named connection to the given address leaves Qt's shared session bus connection unopened,
    // since that would keep the address it was first opened with.
    QDBusConnection probe = QDBusConnection::connectToBus(m_bus.address(), u"secret-probe"_s);
    QElapsedTimer clock;
    clock.start();
    // Ends when the name is registered, after 30 seconds, or as soon as the daemon exits.
    while (clock.elapsed() < 30000 && m_daemon.state() == QProcess::Running) {
        if (probe.isConnected() &&
            probe.interface()->isServiceRegistered(u"org.freedesktop.secrets"_s)) {
            m_running = true;
            break;
        }
        QThread::msleep(20);
    }
    // Qt keeps a named connection until it is dropped by name, so this runs on success and on
    // failure.
    QDBusConnection::disconnectFromBus(u"secret-probe"_s);
    if (!m_running) {
        ADD_FAILURE() << "the Secret Service did not appear on the bus";
        return;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
}

SecretServiceDaemon::~SecretServiceDaemon()
{
    // Skipped when the daemon never started or has exited. Otherwise it gets three seconds to end
    // by itself before it is killed; waiting also reaps it, while its bus and home still exist.
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(3000);
        }
    }
}

QString SecretServiceDaemon::keyringFolder() const
{
    // Must match the XDG_DATA_HOME given to the daemon, under which it keeps its keyrings.
    return m_home.file(u"data/keyrings"_s);
}

} // namespace olvane::test
