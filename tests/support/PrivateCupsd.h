// PrivateCupsd: a CUPS scheduler of the test's own, on a loopback port, in a temporary folder.
#pragma once

#include "tests/support/TempDir.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace olvane::test {

/// Starts cupsd as a direct child on a listening socket the test bound to 127.0.0.1:0 (handed
/// over as a socket-activation descriptor, so no port can be taken in between), and points
/// CUPS_SERVER at it for this process and its children. The destructor stops and reaps it.
class PrivateCupsd
{
public:
    PrivateCupsd();
    ~PrivateCupsd();
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    /// True once the scheduler answered.
    bool isRunning() const { return m_ready; }
    quint16 port() const { return m_port; }
    /// "127.0.0.1:<port>".
    QString server() const;

    /// Runs a CUPS command-line tool (lpadmin, lp, cupsdisable ...) against this scheduler;
    /// fails the test when it does not exit with 0.
    bool run(const QString& program, const QStringList& arguments) const;
    /// A raw queue that discards what it prints.
    bool addPrinter(const QString& name) const;

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    quint16 m_port = 0;
    bool m_ready = false;
};

/// A TCP listener on 127.0.0.1 that never accepts: a print job sent to it stays "printing".
class SilentListener
{
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

} // namespace olvane::test
