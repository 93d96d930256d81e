/*
 * Keeps one running copy per user by way of a local socket. A new copy gets its path from
 * socketPath, tries forwardToRunning, and calls listen only if nobody took its URLs. A message is
 * one encoded URL a line, closed by an empty line, and the answer is "ok"; accept reads it on the
 * running side and emits activated when it is complete. Both sides compare the peer's uid with
 * their own before any URL is passed on.
 */
#include "app/shell/SingleInstance.h"

#include "app/core/ShellLog.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace olvane {

std::optional<QString> SingleInstance::socketPath(const QString& applicationId)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A slash in the id would place the socket in some other folder.
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime) || applicationId.isEmpty() ||
        applicationId.contains(u'/')) {
        return std::nullopt;
    }
    struct stat info = {};
    // The mask keeps the group and other bits: 0700 leaves 0 and passes, 0750 leaves 0050 and is
    // turned down.
    if (::stat(QFile::encodeName(runtime).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid() || (info.st_mode & 0077) != 0) {
        return std::nullopt;
    }
    return QDir::cleanPath(runtime) + u'/' + applicationId + u".sock"_s;
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent)
    , m_path(std::move(socketPath))
{
    // Takes effect when the server starts listening, so it has to be set before listen.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

// The timeout applies to each wait on its own, so the whole exchange can take longer than
// timeoutMs.
bool SingleInstance::forwardToRunning(const QList<QUrl>& urls, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    // The running copy must be ours too: a socket of another user is not trusted with links.
    if (!acceptsPeer(peerUid(socket.socketDescriptor()), ::getuid())) {
        return false;
    }
    QByteArray message;
    int count = 0;
    for (const QUrl& url : urls) {
        const QByteArray line = url.toEncoded();
        // The count comes last, so a skipped line uses up no place: after 16 good URLs the next
        // one raises it to 17 and is left out. An empty line must not be sent, as it would end the
        // message early.
        if (line.isEmpty() || line.size() > kMaxLineBytes || line.contains('\n') ||
            ++count > kMaxURLs) {
            continue;
        }
        message += line + '\n';
    }
    message += '\n'; // an empty line ends the message
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    // The running copy answers "ok" once it has taken the message.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            return false;
        }
    }
    return socket.readLine().trimmed() == "ok";
}

bool SingleInstance::listen()
{
    if (m_server.listen(m_path)) {
        return true;
    }
    // A socket left behind by a copy that ended: nobody answers on it.
    QLocalSocket probe;
    // Asked before the file is removed: deleting the socket of a live copy would cut it off from
    // later starts.
    probe.connectToServer(m_path);
    if (probe.waitForConnected(500)) {
        return false;
    }
    QLocalServer::removeServer(m_path);
    return m_server.listen(m_path);
}

bool SingleInstance::acceptsPeer(std::optional<uid_t> peerUid, uid_t ownUid)
{
    return peerUid && *peerUid == ownUid;
}

std::optional<uid_t> SingleInstance::peerUid(qintptr descriptor)
{
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (descriptor < 0 ||
        ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        return std::nullopt;
    }
    return credentials.uid;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        if (!acceptsPeer(readPeerUid(socket->socketDescriptor()), ::getuid())) {
            shellLog().notice("Refused a start request from another user");
            socket->abort();
            socket->deleteLater();
            Q_EMIT refused();
            continue;
        }
        // Shared, because one message may arrive over several readyRead signals and the list has
        // to last between them.
        auto urls = std::make_shared<QList<QUrl>>();
        auto bytes = std::make_shared<qsizetype>(0);
        QPointer<QLocalSocket> guard(socket);
        auto read = [this, guard, urls, bytes] {
            while (guard && guard->canReadLine()) {
                // A line of 4096 bytes and its newline make 4097 and fit in the 4098 read here; a
                // line too long for that comes back without a newline.
                const QByteArray raw = guard->readLine(kMaxLineBytes + 2);
                if (!raw.endsWith('\n')) {
                    guard->abort(); // a line over the limit
                    return;
                }
                const QByteArray line = raw.trimmed();
                if (line.isEmpty()) {
                    // The socket closes only after the pending answer is written.
                    guard->write("ok\n");
                    guard->disconnectFromServer();
                    Q_EMIT activated(*urls);
                    return;
                }
                const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
                // URLs past the sixteenth are dropped, but the message is still read to its end
                // and answered.
                if (url.isValid() && urls->size() < kMaxURLs) {
                    urls->append(url);
                }
            }
            // A peer that sends an endless line is cut off.
            *bytes = guard ? guard->bytesAvailable() : 0;
            // Only bytes without a newline are left here; the cap is 4096 * 17 = 69632.
            if (guard && *bytes > kMaxLineBytes * (kMaxURLs + 1)) {
                guard->abort();
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The message may have arrived before readyRead was connected; without this call it could
        // wait for a signal that never comes.
        read();
    }
}

} // namespace olvane
