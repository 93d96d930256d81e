// PrivateDBus: starting and stopping a private bus daemon.
#include "tests/support/PrivateDBus.h"

#include <QElapsedTimer>
#include <QFile>

#include <csignal>

using namespace Qt::StringLiterals;

namespace olvane::test {
namespace {

// The listen element is only a fallback, because the --address option overrides it. Having no
// service folders listed is what rules out activation.
constexpr char kConfig[] =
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

} // namespace

PrivateDBus::PrivateDBus()
{
    const QString config = m_dir.filePath(u"bus.conf"_s);
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(kConfig) < 0) {
        return;
    }
    file.close();
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    // Discarding errors leaves standard output for the address alone and avoids a pipe that nobody
    // drains.
    m_daemon.setStandardErrorFile(QProcess::nullDevice());
    m_daemon.start(u"dbus-daemon"_s,
                   {u"--config-file="_s + config, u"--nofork"_s, u"--nopidfile"_s,
                    u"--address=unix:path="_s + m_dir.filePath(u"bus"_s), u"--print-address=1"_s});
    QElapsedTimer clock;
    clock.start();
    QByteArray output;
    // The address may arrive in pieces, so output is gathered up to the first newline. Each wait
    // gets only what is left of the 30 seconds: after 12 seconds, 18000 ms.
    while (!output.contains('\n') && clock.elapsed() < 30000) {
        if (!m_daemon.waitForReadyRead(int(30000 - clock.elapsed()))) {
            break;
        }
        output += m_daemon.readAllStandardOutput();
    }
    if (output.contains('\n')) {
        m_address = QString::fromUtf8(output.left(output.indexOf('\n')).trimmed());
    }
}

PrivateDBus::~PrivateDBus()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        // A daemon that is still paused leaves SIGTERM pending, so this wait runs out and SIGKILL,
        // which also ends a stopped process, finishes the job.
        if (!m_daemon.waitForFinished(3000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(3000);
        }
    }
}

void PrivateDBus::pause()
{
    // Without a running process processId() is 0, and kill with 0 would stop the test's own
    // process group.
    if (m_daemon.state() == QProcess::Running) {
        ::kill(pid_t(m_daemon.processId()), SIGSTOP);
    }
}

void PrivateDBus::resume()
{
    if (m_daemon.state() == QProcess::Running) {
        ::kill(pid_t(m_daemon.processId()), SIGCONT);
    }
}

} // namespace olvane::test
