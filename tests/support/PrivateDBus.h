// PrivateDBus: a private dbus-daemon started by a test, with no service activation.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace olvane::test {

/// Starts its own bus daemon as a direct child and stops and reaps it on destruction. Names that
/// nobody owns give ServiceUnknown at once (nothing is ever activated).
class PrivateDBus
{
public:
    PrivateDBus();
    PrivateDBus(const PrivateDBus&) = delete;
    PrivateDBus& operator=(const PrivateDBus&) = delete;
    ~PrivateDBus();

    /// Empty when the daemon could not be started.
    QString address() const { return m_address; }

    /// Stops the daemon without ending it (SIGSTOP): it answers nothing until `resume`.
    void pause();
    void resume();

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

} // namespace olvane::test
