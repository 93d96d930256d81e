// SecretServiceDaemon: a private bus with a real Secret Service (gnome-keyring) for one test.
#pragma once

#include "tests/support/PrivateDBus.h"
#include "tests/support/TempDir.h"

#include <QProcess>
#include <QString>

namespace olvane::test {

/// Starts gnome-keyring's Secret Service, with an unlocked login keyring in a temporary home,
/// on a private bus, and makes that bus this process's session bus. Call before anything uses
/// the session bus. Both daemons are direct children, stopped and reaped in the destructor.
class SecretServiceDaemon
{
public:
    SecretServiceDaemon();
    SecretServiceDaemon(const SecretServiceDaemon&) = delete;
    SecretServiceDaemon& operator=(const SecretServiceDaemon&) = delete;
    ~SecretServiceDaemon();

    bool isRunning() const { return m_running; }
    /// The private bus's address.
    QString address() const { return m_bus.address(); }
    /// The folder the keyring files live in.
    QString keyringFolder() const;

private:
    TempDir m_home;
    PrivateDBus m_bus;
    QProcess m_daemon;
    bool m_running = false;
};

} // namespace olvane::test
