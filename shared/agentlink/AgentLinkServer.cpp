// The agent's socket listener and its connections.
#include "shared/agentlink/AgentLinkServer.h"

#include "shared/agentlink/SocketFrames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace olvane {

using namespace Qt::StringLiterals;

struct AgentReplier::State
{
    State(QPointer<AgentServerConnection> conn, qint64 callID, AgentOperation op)
        : connection(std::move(conn))
        , id(callID)
        , operation(op)
    {}
    ~State();

    bool send(AgentResponse response);

    QPointer<AgentServerConnection> connection;
    qint64 id;
    AgentOperation operation;
    std::atomic<bool> done = false;
};

/// One accepted socket: reads calls, hands them out, writes the answers.
class AgentServerConnection final : public QObject
{
public:
    AgentServerConnection(QLocalSocket* socket, AgentDispatcher* dispatcher,
                          AgentLinkServer* server)
        : QObject(server)
        , m_socket(socket)
        , m_dispatcher(dispatcher)
        , m_server(server)
    {
        m_socket->setParent(this);
        limitSocketBuffer(m_socket);
        m_peer = peerCredentials(m_socket->socketDescriptor());
        QObject::connect(m_socket, &QLocalSocket::readyRead, this, [this] { readCalls(); });
        QObject::connect(m_socket, &QLocalSocket::disconnected, this, [this] { end(QString()); });
    }

    void start()
    {
        if (!m_peer) {
            end(u"the peer's credentials could not be read"_s);
            return;
        }
        readCalls();
    }

    /// Writes an answer; on the connection's thread only.
    void write(const AgentResponse& response)
    {
        if (m_ended) {
            return;
        }
        QByteArray frame = encodeResponse(response);
        if (frame.size() - kAgentFrameHeaderBytes > kMaxAgentFrameBytes) {
            frame = encodeResponse(AgentResponse{response.id, {}, u"reply too large"_s});
        }
        m_socket->write(frame);
    }

private:
    void readCalls()
    {
        if (m_ended) {
            return;
        }
        QPointer<AgentServerConnection> alive(this);
        auto onFrame = [this, alive](QByteArray body) {
            handle(body);
            return !alive.isNull() && !m_ended;
        };
        Result<void> drained = drainFrames(m_socket, m_assembler, onFrame);
        if (alive && !drained) {
            end(drained.error().message);
        }
    }

    void handle(const QByteArray& body)
    {
        Result<AgentRequest> request = decodeRequest(body);
        if (!request) {
            const std::optional<qint64> id = requestID(body);
            if (!id) {
                end(u"unreadable call: "_s + request.error().message);
                return;
            }
            write(AgentResponse{*id, {}, request.error().message});
            return;
        }
        auto state =
            std::make_shared<AgentReplier::State>(QPointer(this), request->id, request->operation);
        m_dispatcher->dispatch(AgentCall{*request, *m_peer, AgentReplier(state)});
    }

    void end(const QString& reason)
    {
        if (m_ended) {
            return;
        }
        m_ended = true;
        m_socket->abort();
        Q_EMIT m_server->connectionEnded(reason);
        deleteLater();
    }

    QLocalSocket* m_socket;
    AgentDispatcher* m_dispatcher;
    AgentLinkServer* m_server;
    std::optional<PeerCredentials> m_peer;
    FrameAssembler m_assembler;
    bool m_ended = false;
};

AgentReplier::State::~State()
{
    send(AgentResponse{id, {}, u"the agent did not answer"_s});
}

bool AgentReplier::State::send(AgentResponse response)
{
    if (done.exchange(true)) {
        return false;
    }
    if (!response.error && !valuesMatch(response.values, signature(operation).reply)) {
        response = AgentResponse{id, {}, u"the agent's reply did not fit the operation"_s};
    }
    QPointer<AgentServerConnection> target = connection;
    if (target.isNull()) {
        return true;
    }
    if (QThread::currentThread() == target->thread()) {
        target->write(response);
    } else {
        QMetaObject::invokeMethod(
            target,
            [target, response] {
                if (target) {
                    target->write(response);
                }
            },
            Qt::QueuedConnection);
    }
    return true;
}

AgentReplier::AgentReplier(std::shared_ptr<State> state)
    : m_state(std::move(state))
{}

bool AgentReplier::reply(QList<QCborValue> values) const
{
    return m_state->send(AgentResponse{m_state->id, std::move(values), std::nullopt});
}

bool AgentReplier::fail(QString reason) const
{
    return m_state->send(AgentResponse{m_state->id, {}, std::move(reason)});
}

bool AgentReplier::answered() const
{
    return m_state->done.load();
}

AgentDispatcher::~AgentDispatcher() = default;

AgentLinkServer::AgentLinkServer(AgentDispatcher* dispatcher, QObject* parent)
    : QObject(parent)
    , m_dispatcher(dispatcher)
    , m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::WorldAccessOption);
    QObject::connect(m_server, &QLocalServer::newConnection, this, [this] { accept(); });
}

AgentLinkServer::~AgentLinkServer()
{
    close();
}

Result<void> AgentLinkServer::listen(const QString& socketPath)
{
    close();
    if (!socketPath.startsWith(u'/')) {
        return Error{u"listen"_s, u"the socket path must be absolute"_s};
    }
    // The folder must be this process's alone, or another user could replace the socket.
    const QString folder = QFileInfo(socketPath).absolutePath();
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    }
    Result<void> safe = checkSocketFolder(folder, static_cast<quint32>(::geteuid()));
    if (!safe) {
        return safe;
    }
    // A socket left by an earlier run would make the bind fail; only a socket is replaced.
    struct stat info = {};
    const QByteArray path = socketPath.toLocal8Bit();
    if (lstat(path.constData(), &info) == 0 && S_ISSOCK(info.st_mode)) {
        ::unlink(path.constData());
    }
    if (!m_server->listen(socketPath)) {
        return Error{u"listen"_s, m_server->errorString()};
    }
    return {};
}

void AgentLinkServer::close()
{
    m_server->close();
    for (const QPointer<AgentServerConnection>& connection : std::as_const(m_connections)) {
        delete connection.data();
    }
    m_connections.clear();
}

int AgentLinkServer::connectionCount() const
{
    int count = 0;
    for (const QPointer<AgentServerConnection>& connection : m_connections) {
        count += connection.isNull() ? 0 : 1;
    }
    return count;
}

void AgentLinkServer::accept()
{
    m_connections.removeIf([](const QPointer<AgentServerConnection>& c) { return c.isNull(); });
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        auto* connection = new AgentServerConnection(socket, m_dispatcher, this);
        m_connections.append(connection);
        connection->start();
    }
}

} // namespace olvane
