// OidcIssuer: the OpenID Connect issuer on 127.0.0.1 that the sign-in tests and the development
// platform start (node with this folder's provider.mjs).
#include "tools/oidc/OidcIssuer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <sys/prctl.h>

#include <csignal>

using namespace Qt::StringLiterals;

namespace olvane::tools {

OidcIssuer::~OidcIssuer()
{
    stop();
}

Result<quint16> OidcIssuer::start(const Options& options)
{
    // Lets one object be started again, as main does for its second try: an earlier process is
    // ended and the port cleared first.
    stop();
    const QString script = QDir(options.folder).filePath(u"provider.mjs"_s);
    if (!QFileInfo::exists(script)) {
        return Result<quint16>::failure(u"missing"_s, u"No provider.mjs in "_s + options.folder);
    }
    // Looked for beforehand so that the caller gets an error that names the remedy, not node's own
    // message about a module it cannot find.
    if (!QFileInfo::exists(QDir(options.folder).filePath(u"node_modules/oidc-provider"_s))) {
        return Result<quint16>::failure(
            u"packages"_s,
            u"The issuer's npm packages are missing (scripts/setup installs them)"_s);
    }
    QStringList arguments{script};
    if (options.companyDomain) {
        arguments << u"--company-domain"_s << *options.companyDomain;
    }
    // The process works in options.folder, so a relative path here would be looked up there and
    // not in the caller's folder.
    if (options.peopleFile) {
        arguments << u"--people"_s << *options.peopleFile;
    }
    if (options.stateFolder) {
        // Sessions and the signing key are secrets: the folder is the user's alone.
        if (!QDir().mkpath(*options.stateFolder) ||
            !QFile::setPermissions(*options.stateFolder,
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            return Result<quint16>::failure(u"state"_s,
                                            u"Cannot use the folder "_s + *options.stateFolder);
        }
        arguments << u"--state"_s << *options.stateFolder;
    }
    // Without the argument the script picks a free port, and the "ready" line below tells which
    // one.
    if (options.port != 0) {
        arguments << u"--port"_s << QString::number(options.port);
    }
    m_process.setWorkingDirectory(options.folder);
    // Keeps error text out of the output searched for the port, and leaves it to be read
    // separately for the failure message.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // The issuer ends with whoever started it, even when that one is killed.
    m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // The parent-death signal is tied to the thread that starts the process, so call this from a
    // thread that lives as long as the issuer is needed.
    m_process.start(u"node"_s, arguments);
    // Generous limits: they only matter on a loaded machine, where node can take many seconds.
    if (!m_process.waitForStarted(30000)) {
        return Result<quint16>::failure(u"node"_s,
                                        u"node did not start (scripts/setup installs nodejs)"_s);
    }
    QElapsedTimer timer;
    timer.start();
    QByteArray output;
    // Ends early when node exits, so a script that fails at once does not cost the full minute.
    while (timer.elapsed() < 60000 && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(100);
        // Collected across rounds, because the line may arrive in pieces; it counts only once its
        // newline is there.
        output += m_process.readAllStandardOutput();
        const qsizetype ready = output.indexOf("ready ");
        const qsizetype end = output.indexOf('\n', ready);
        if (ready >= 0 && end > ready) {
            // For "ready 41234" and a newline at index 11, this takes the 5 characters from index
            // 6. Text that is no port gives 0 and ends in the failure below.
            m_port = quint16(output.mid(ready + 6, end - ready - 6).trimmed().toUInt());
            if (m_port != 0) {
                return m_port;
            }
            break;
        }
    }
    const QString errors = QString::fromUtf8(m_process.readAllStandardError()).trimmed();
    stop();
    return Result<quint16>::failure(u"start"_s,
                                    u"The OpenID issuer did not start: "_s + errors.left(2000));
}

// May be called at any time, also before a start or twice. The port is cleared first, so
// isRunning() is false from then on. The two waits can block for about 6 s together.
void OidcIssuer::stop()
{
    m_port = 0;
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

// Only meaningful after a successful start(); before that, and after stop(), the port in it is 0.
QString OidcIssuer::issuer() const
{
    return u"http://127.0.0.1:"_s + QString::number(m_port);
}

} // namespace olvane::tools
