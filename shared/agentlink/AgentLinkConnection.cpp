// The app's connection to the agent's socket.
#include "shared/agentlink/AgentLinkConnection.h"

#include "shared/agentlink/SocketFrames.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMetaObject>
#include <QPointer>

namespace olvane {

using namespace Qt::StringLiterals;

// Carries calls to the agent over one local socket and matches each reply to its caller by id. A
// call is checked against its operation's signature, recorded as pending and written, or queued
// until the peer's uid has been checked. Incoming bytes pass through the frame assembler to
// `handle`, which runs one of the call's two handlers. Failures of the connection itself meet in
// `end`, which takes effect once and fails whatever is still open. Handlers may delete this
// object, so the code around them holds a guard pointer.
AgentLinkConnection::AgentLinkConnection(QString socketPath, AgentPeerPolicy policy,
                                         QObject* parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
    , m_policy(policy)
{
    // Started from the event loop, so that even an immediate failure reaches the owner's
    // handlers, which it can only connect after construction.
    QMetaObject::invokeMethod(
        this,
        [this] {
            Result<void> folder =
                checkSocketFolder(QFileInfo(m_socketPath).absolutePath(), m_policy.folderOwner);
            if (!folder) {
                end(folder.error().message);
                return;
            }
            m_socket = new QLocalSocket(this);
            limitSocketBuffer(m_socket);
            QObject::connect(m_socket, &QLocalSocket::connected, this, [this] { connected(); });
            QObject::connect(m_socket, &QLocalSocket::readyRead, this, [this] { readReplies(); });
            QObject::connect(m_socket, &QLocalSocket::disconnected, this,
                             [this] { end(u"the agent closed the connection"_s); });
            // One failure can raise both this signal and `disconnected`; `end` keeps the reason
            // that comes first.
            QObject::connect(m_socket, &QLocalSocket::errorOccurred, this,
                             [this] { end(m_socket->errorString()); });
            m_socket->connectToServer(m_socketPath);
        },
        Qt::QueuedConnection);
}

AgentLinkConnection::~AgentLinkConnection()
{
    // Open calls still get their errors, but no signal is emitted from an object being destroyed.
    end(u"the connection was closed"_s, false);
}

void AgentLinkConnection::send(AgentOperation operation, QList<QCborValue> arguments,
                               ReplyHandler reply, ErrorHandler error)
{
    if (m_ended) {
        failLater(std::move(error), m_endReason);
        return;
    }
    if (!valuesMatch(arguments, signature(operation).arguments)) {
        failLater(std::move(error), u"wrong arguments for "_s + selector(operation));
        return;
    }
    // Ids only rise, so a repeated reply cannot match a newer call.
    const qint64 id = m_nextID++;
    const QByteArray frame = encodeRequest(AgentRequest{id, operation, std::move(arguments)});
    // The cap counts the body alone: a frame of 1,048,580 bytes, four of them header, still
    // passes.
    if (frame.size() - kAgentFrameHeaderBytes > kMaxAgentRequestBytes) {
        failLater(std::move(error), u"the call is too large to send"_s);
        return;
    }
    // Recorded before the write, so that `end` finds the call if writing fails.
    m_pending.emplace(id, Pending{operation, std::move(reply), std::move(error)});
    if (m_peer) {
        writeFrame(m_socket, frame);
    } else {
        m_unsent.append(frame);
    }
}

void AgentLinkConnection::invalidate()
{
    end(u"the connection was invalidated"_s);
}

bool AgentLinkConnection::isValid() const
{
    return !m_ended;
}

std::optional<PeerCredentials> AgentLinkConnection::peer() const
{
    return m_peer;
}

QString AgentLinkConnection::endReason() const
{
    return m_endReason;
}

int AgentLinkConnection::pendingCalls() const
{
    return static_cast<int>(m_pending.size());
}

void AgentLinkConnection::connected()
{
    const std::optional<PeerCredentials> peer = peerCredentials(m_socket->socketDescriptor());
    if (!peer) {
        end(u"the agent's credentials could not be read"_s);
        return;
    }
    if (peer->uid != m_policy.agentUid) {
        end(u"the process at the agent's socket is not the agent (uid "_s +
            QString::number(peer->uid) + u")"_s);
        return;
    }
    m_peer = peer;
    for (const QByteArray& frame : std::as_const(m_unsent)) {
        writeFrame(m_socket, frame);
    }
    m_unsent.clear();
    // Replies are not read until the peer is known, and bytes that came earlier may raise no
    // further signal, so they are picked up here.
    readReplies();
}

void AgentLinkConnection::readReplies()
{
    if (m_ended || !m_peer) {
        return;
    }
    QPointer<AgentLinkConnection> alive(this);
    auto onFrame = [this, alive](QByteArray body) {
        // The order matters: a handler may have deleted this object, so `m_ended` is read only
        // after `alive`.
        return handle(body) && !alive.isNull() && !m_ended;
    };
    Result<void> drained = drainFrames(m_socket, m_assembler, onFrame);
    if (alive && !drained) {
        end(drained.error().message);
    }
}

bool AgentLinkConnection::handle(const QByteArray& body)
{
    if (body.size() > kSocketReadBuffer) {
        // Before the reply's values are copied out of the body, so that their buffers, and the
        // next reply's, come from pages kept warm.
        m_framePages.keep();
    }
    Result<AgentResponse> response = decodeResponse(body);
    if (!response) {
        end(u"unreadable reply: "_s + response.error().message);
        return false;
    }
    // A second reply to the same call also lands here, since its entry went with the first.
    auto found = m_pending.find(response->id);
    if (found == m_pending.end()) {
        end(u"a reply to no open call"_s);
        return false;
    }
    // Taken out before a handler runs; otherwise a handler that calls `invalidate` would have its
    // own call failed as well.
    Pending call = std::move(found->second);
    m_pending.erase(found);
    if (response->error) {
        // From here on an error or a misfit costs only this call; the framing is intact and the
        // connection goes on.
        call.error(*response->error);
    } else if (!valuesMatch(response->values, signature(call.operation).reply)) {
        call.error(u"the agent's reply did not fit "_s + selector(call.operation));
    } else {
        call.reply(std::move(response->values));
    }
    return true;
}

void AgentLinkConnection::end(const QString& reason, bool notify)
{
    if (m_ended) {
        return;
    }
    // Set before any callback, so that a handler calling `send` or `invalidate` finds the
    // connection already ended.
    m_ended = true;
    m_endReason = reason;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    m_unsent.clear();
    // Moved to a local map, which stays intact even if a handler deletes this object; calls fail
    // in the order they were made.
    const std::map<qint64, Pending> open = std::exchange(m_pending, {});
    QPointer<AgentLinkConnection> alive(this);
    for (const auto& [id, call] : open) {
        call.error(reason);
    }
    if (alive && notify) {
        Q_EMIT invalidated();
    }
}

void AgentLinkConnection::failLater(ErrorHandler error, QString reason)
{
    // The application object outlives this connection, so the error still comes when the
    // connection is gone by then.
    QObject* context =
        QCoreApplication::instance() ? static_cast<QObject*>(QCoreApplication::instance()) : this;
    // Queued, so the handler runs on a later turn of the event loop and never inside `send`.
    QMetaObject::invokeMethod(
        context, [error = std::move(error), reason = std::move(reason)] { error(reason); },
        Qt::QueuedConnection);
}

} // namespace olvane
