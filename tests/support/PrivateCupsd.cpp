// A private cupsd per test, started by socket activation and always stopped and reaped.
#include "tests/support/PrivateCupsd.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <vector>

namespace olvane::test {
namespace {

using namespace Qt::StringLiterals;

constexpr auto kCupsd = "/usr/sbin/cupsd";

/// A listening socket on 127.0.0.1 with a port the kernel chose.
int listenOnLoopback(quint16* port)
{
    // Close-on-exec keeps the descriptor from leaking into other programs this process starts.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port is still 0 from the zero initialisation, so bind takes a free one and getsockname
    // writes the real number back into address. Listening this early lets connections queue in the
    // backlog instead of being refused while cupsd starts.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

bool writeFile(const QString& path, const QString& text)
{
    QFile file(path);
    // The sizes are compared in UTF-8 bytes, since a QString counts UTF-16 units. The file closes
    // on return, which flushes the text before cupsd reads it.
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
}

} // namespace

PrivateCupsd::PrivateCupsd()
{
    const auto d = m_dir.path();
    for (const auto& sub : {u"etc"_s, u"spool/tmp"_s, u"cache"_s, u"state"_s, u"log"_s}) {
        QDir().mkpath(d + u'/' + sub);
    }
    const auto files = u"ServerRoot %1/etc\nStateDir %1/state\nCacheDir %1/cache\n"
                       u"RequestRoot %1/spool\nTempDir %1/spool/tmp\nAccessLog %1/log/access_log\n"
                       u"ErrorLog %1/log/error_log\nPageLog %1/log/page_log\n"
                       u"Printcap %1/printcap\nFileDevice Yes\n"_s.arg(d);
    // The open default policy lets lpadmin and the other tools work without a password, and the
    // zero idle timeout keeps a scheduler started on demand from ending itself between requests.
    const auto conf = u"LogLevel info\nBrowsing Off\nDefaultAuthType None\nWebInterface No\n"
                      u"IdleExitTimeout 0\n"
                      u"<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                      u"<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n"
                      u"  </Limit>\n</Policy>\n"_s;
    if (!writeFile(d + u"/etc/cups-files.conf"_s, files) ||
        !writeFile(d + u"/etc/cupsd.conf"_s, conf)) {
        ADD_FAILURE() << "cannot write the cupsd configuration";
        return;
    }
    const int listener = listenOnLoopback(&m_port);
    if (listener < 0) {
        ADD_FAILURE() << "cannot listen on the loopback";
        return;
    }
    // m_port is known by now, so server() gives the final address. Tools started later inherit
    // both variables, and the C locale keeps lpstat's text in the English that the loop below
    // matches.
    qputenv("CUPS_SERVER", server().toUtf8());
    qputenv("LC_ALL", "C");

    // Everything the child needs is made before fork: only async-signal-safe calls follow.
    const auto command = u"LISTEN_PID=$$ LISTEN_FDS=1 exec %1 -f -l -c %2/etc/cupsd.conf "
                         u"-s %2/etc/cups-files.conf"_s.arg(QString::fromUtf8(kCupsd), d)
                             .toUtf8();
    // In the command, $$ is the shell's own pid and exec keeps that pid, so LISTEN_PID names cupsd
    // itself and m_pid can be used to signal it. Socket activation hands descriptors over from
    // number 3 upwards, hence the dup2 target.
    const QByteArray shell = "/bin/sh";
    std::vector<char*> argv = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                               const_cast<char*>(command.constData()), nullptr};
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(listener, 3);
        ::execv(shell.constData(), argv.data());
        ::_exit(127);
    }
    ::close(listener);
    if (m_pid < 0) {
        ADD_FAILURE() << "cannot fork cupsd";
        return;
    }
    const QDeadlineTimer limit(30'000);
    while (!limit.hasExpired()) {
        QProcess lpstat;
        lpstat.start(u"lpstat"_s, {u"-r"_s});
        lpstat.waitForFinished(5000);
        // The text is checked as well as the exit code, so an lpstat that could not start or
        // reports a stopped scheduler does not count as an answer.
        if (lpstat.exitCode() == 0 &&
            lpstat.readAllStandardOutput().startsWith("scheduler is running")) {
            m_ready = true;
            return;
        }
        QThread::msleep(20);
    }
    ADD_FAILURE() << "cupsd did not answer on " << server().toStdString();
}

PrivateCupsd::~PrivateCupsd()
{
    // The guard matters because m_pid is -1 when setup ended before the fork or the fork failed,
    // and kill with -1 would signal every process this user may signal.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // A scheduler with a job on a silent socket takes about a second to end.
        const QDeadlineTimer limit(30'000);
        // With WNOHANG, waitpid gives 0 while the child still runs. The child's pid or an error
        // ends the loop, and after SIGKILL a blocking wait does the reaping.
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (limit.hasExpired()) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            QThread::msleep(10);
        }
    }
}

QString PrivateCupsd::server() const
{
    return u"127.0.0.1:%1"_s.arg(m_port);
}

bool PrivateCupsd::run(const QString& program, const QStringList& arguments) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // waitForFinished is also false when the program could not start. The exit status comes before
    // the exit code because the code means nothing after a crash.
    if (!process.waitForFinished(15'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(u' ').toStdString()
                      << " failed: " << process.readAll().toStdString();
        return false;
    }
    return true;
}

bool PrivateCupsd::addPrinter(const QString& name) const
{
    // The place of -E matters: after -p it enables the queue and makes it accept jobs, while
    // before -p it would ask for encryption.
    return run(u"lpadmin"_s, {u"-p"_s, name, u"-E"_s, u"-v"_s, u"file:///dev/null"_s});
}

SilentListener::SilentListener()
{
    // The kernel completes connections from the backlog without an accept, so a client connects
    // normally and then waits for an answer that does not come.
    m_fd = listenOnLoopback(&m_port);
    if (m_fd < 0) {
        ADD_FAILURE() << "cannot listen on the loopback";
    }
}

SilentListener::~SilentListener()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

} // namespace olvane::test
