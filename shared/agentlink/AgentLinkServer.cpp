// The agent's socket listener and its connections.
#include "shared/agentlink/AgentLinkServer.h"

#include "base/async/HandOver.h"
#include "shared/agentlink/SocketFrames.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace olvane {

using namespace Qt::StringLiterals;

namespace {

// Pending connections the kernel keeps while the agent is busy or out of descriptors.
constexpr int kListenBacklog = 64;
// How long accepting pauses after the process ran out of descriptors or memory.
constexpr int kAcceptPauseMs = 1000;
constexpr auto kRefusalLogSpacing = std::chrono::minutes(1);
// Added to the socket's path for the name it is bound under until it listens.
constexpr const char* kBuildingSuffix = ".new";

} // namespace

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

/// One accepted socket: reads calls, hands them out, writes the answers. It stops reading while
/// its peer leaves replies unread or too many of its calls are open, and ends a peer that leaves
/// a call unfinished.
/// An answer made on another thread, on its way to the connection's thread.
class ReplyEvent final : public QEvent
{
public:
    explicit ReplyEvent(AgentResponse response)
        : QEvent(type())
        , response(std::move(response))
    {}

    static QEvent::Type type()
    {
        static const auto registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }

    AgentResponse response;
};

class AgentServerConnection final : public QObject
{
public:
    AgentServerConnection(QLocalSocket* socket, PeerCredentials peer, AgentDispatcher* dispatcher,
                          AgentLinkServer* server)
        : QObject(server)
        , m_socket(socket)
        , m_dispatcher(dispatcher)
        , m_server(server)
        , m_peer(peer)
        , m_limits(server->limits())
        , m_assembler(m_limits.requestBytes)
    {
        m_socket->setParent(this);
        limitSocketBuffer(m_socket);
        m_stall.setSingleShot(true);
        m_stall.setInterval(m_limits.frameDeadline);
        QObject::connect(&m_stall, &QTimer::timeout, this,
                         [this] { end(u"the call was not completed in time"_s); });
        // Moved by the time of each activity, not restarted by it: a timer's restart per call
        // would cost more than reading the clock.
        m_idle.setSingleShot(true);
        m_idle.setTimerType(Qt::CoarseTimer);
        QObject::connect(&m_idle, &QTimer::timeout, this, [this] { endIfIdle(); });
        QObject::connect(m_socket, &QLocalSocket::readyRead, this, [this] {
            m_lastActivity = std::chrono::steady_clock::now();
            readCalls();
        });
        QObject::connect(m_socket, &QLocalSocket::bytesWritten, this, [this] {
            m_lastActivity = std::chrono::steady_clock::now();
            readCalls();
        });
        QObject::connect(m_socket, &QLocalSocket::disconnected, this, [this] { end(QString()); });
    }

    ~AgentServerConnection() override { m_server->connectionGone(this); }

    bool event(QEvent* event) override
    {
        // Before reading even its type: a reply's event was written on another thread.
        detail::takeOver(event);
        if (event->type() != ReplyEvent::type()) {
            return QObject::event(event);
        }
        write(static_cast<ReplyEvent*>(event)->response, true);
        return true;
    }

    void start()
    {
        m_lastActivity = std::chrono::steady_clock::now();
        m_idle.start(m_limits.idleLimit);
        readCalls();
    }

    const PeerCredentials& peer() const { return m_peer; }
    qint64 heldBytes() const { return m_assembler.heldBytes(); }

    /// Writes an answer; on the connection's thread only.
    void write(const AgentResponse& response, bool answersCall)
    {
        if (answersCall && m_inFlight > 0) {
            --m_inFlight;
        }
        if (m_ended) {
            return;
        }
        // A reply made counts as a move, so that its peer has the whole limit to read it.
        m_lastActivity = std::chrono::steady_clock::now();
        QByteArray frame = encodeResponse(response);
        if (frame.size() - kAgentFrameHeaderBytes > kMaxAgentFrameBytes) {
            frame = encodeResponse(AgentResponse{response.id, {}, u"reply too large"_s});
        }
        writeFrame(m_socket, frame);
        if (m_paused && !paused()) {
            // Not from here: a reply may be written inside the dispatch of a call being read.
            QMetaObject::invokeMethod(
                this, [this] { readCalls(); }, Qt::QueuedConnection);
        }
    }

    void end(const QString& reason)
    {
        if (m_ended) {
            return;
        }
        m_ended = true;
        m_stall.stop();
        m_idle.stop();
        m_socket->abort();
        Q_EMIT m_server->connectionEnded(reason);
        deleteLater();
    }

private:
    /// Held connections are a shared room: one on which no byte moved either way for the limit
    /// gives its place back, whatever waits unread on it. Calls or replies left waiting do not
    /// keep it: a peer that stops reading its replies makes this end stop reading its calls,
    /// and both then wait for good. Only a reply this agent still owes keeps it.
    void endIfIdle()
    {
        const auto idleFor = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - m_lastActivity);
        if (idleFor < m_limits.idleLimit) {
            m_idle.start(m_limits.idleLimit - idleFor);
            return;
        }
        if (m_inFlight > 0) {
            m_idle.start(m_limits.idleLimit);
            return;
        }
        end(u"the connection was idle"_s);
    }

    bool paused() const
    {
        return m_inFlight >= m_limits.callsInFlight ||
               m_socket->bytesToWrite() > m_limits.unsentReplyBytes;
    }

    void readCalls()
    {
        if (m_ended || m_reading) {
            return;
        }
        m_paused = paused();
        if (m_paused) {
            // The peer's own bytes wait in the kernel; its time runs again once it is read.
            m_stall.stop();
            return;
        }
        m_reading = true;
        const qint64 completedBefore = m_assembler.completedFrames();
        QPointer<AgentServerConnection> alive(this);
        auto onFrame = [this, alive](QByteArray body) {
            handle(body);
            if (alive.isNull() || m_ended) {
                return false;
            }
            m_paused = paused();
            return !m_paused;
        };
        Result<void> drained = drainFrames(m_socket, m_assembler, onFrame);
        if (!alive) {
            return;
        }
        m_reading = false;
        if (!drained) {
            end(drained.error().message);
            return;
        }
        if (m_ended) {
            return;
        }
        if (!m_assembler.midFrame() || m_paused) {
            m_stall.stop();
        } else if (!m_stall.isActive() || m_assembler.completedFrames() != completedBefore) {
            m_stall.start();
        }
        m_server->boundBuffered();
    }

    void handle(const QByteArray& body)
    {
        std::optional<qint64> id;
        Result<AgentRequest> request = decodeRequest(body, &id);
        if (!request) {
            if (!id) {
                end(u"unreadable call: "_s + request.error().message);
                return;
            }
            write(AgentResponse{*id, {}, request.error().message}, false);
            return;
        }
        ++m_inFlight;
        auto state =
            std::make_shared<AgentReplier::State>(QPointer(this), request->id, request->operation);
        m_dispatcher->dispatch(AgentCall{std::move(*request), m_peer, AgentReplier(state)});
    }

    QLocalSocket* m_socket;
    AgentDispatcher* m_dispatcher;
    AgentLinkServer* m_server;
    PeerCredentials m_peer;
    AgentLinkLimits m_limits;
    FrameAssembler m_assembler;
    QTimer m_stall;
    QTimer m_idle;
    std::chrono::steady_clock::time_point m_lastActivity;
    int m_inFlight = 0;
    bool m_paused = false;
    bool m_reading = false;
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
        target->write(response, true);
    } else {
        // Qt's queue orders the hand-over, out of ThreadSanitizer's sight: said to it here.
        auto* event = new ReplyEvent(std::move(response));
        detail::handOver(event);
        QCoreApplication::postEvent(target, event);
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
    , m_log(u"com.olvane.agent"_s, u"socket"_s)
{}

AgentLinkServer::~AgentLinkServer()
{
    close();
}

QString AgentLinkServer::lockPath(const QString& socketPath)
{
    const QFileInfo socket(socketPath);
    return socket.absolutePath() + u'/' + socket.completeBaseName() + u".pid"_s;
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
    if (QFile::encodeName(socketPath).size() + qsizetype(std::strlen(kBuildingSuffix)) >=
        qsizetype(sizeof(sockaddr_un::sun_path))) {
        return Error{u"listen"_s, u"the socket path is too long"_s};
    }

    const QByteArray pidPath = QFile::encodeName(lockPath(socketPath));
    int lock = -1;
    // The holder removes the file as it stops: a lock taken on a file already removed guards
    // nothing, so the lock counts only on the file still at the path.
    for (int attempt = 0; lock < 0; ++attempt) {
        lock = ::open(pidPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (lock < 0) {
            return Error{u"listen"_s, u"the pid file could not be opened: "_s +
                                          QString::fromLocal8Bit(std::strerror(errno))};
        }
        if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            char text[32] = {};
            const ssize_t n = ::pread(lock, text, sizeof(text) - 1, 0);
            ::close(lock);
            const QString pid = QString::fromLatin1(text, n > 0 ? n : 0).trimmed();
            return Error{u"locked"_s, u"another agent is already serving this socket (pid "_s +
                                          (pid.isEmpty() ? u"unknown"_s : pid) + u")"_s};
        }
        struct stat held = {};
        struct stat named = {};
        if (::fstat(lock, &held) != 0 || ::lstat(pidPath.constData(), &named) != 0 ||
            held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
            ::close(lock);
            lock = -1;
            if (attempt >= 3) {
                return Error{u"listen"_s, u"the pid file keeps being replaced"_s};
            }
        }
    }
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    if (::ftruncate(lock, 0) != 0 || ::pwrite(lock, pid.constData(), pid.size(), 0) != pid.size()) {
        ::close(lock);
        return Error{u"listen"_s, u"the pid file could not be written"_s};
    }
    m_lock = lock;
    m_socketPath = socketPath;
    Result<void> opened = openListener();
    if (!opened) {
        close();
    }
    return opened;
}

Result<void> AgentLinkServer::openListener()
{
    // The socket is bound under a name of its own and moved into place once it listens: a
    // client that finds the path bound but not yet listening is refused, and the app then asks
    // again only minutes later. Only a socket is replaced, and only by the holder of the lock.
    const QByteArray path = QFile::encodeName(m_socketPath);
    const QByteArray building = path + kBuildingSuffix;
    struct stat info = {};
    if (::lstat(path.constData(), &info) == 0 && !S_ISSOCK(info.st_mode)) {
        return Error{u"listen"_s, QString::fromLocal8Bit(std::strerror(EADDRINUSE))};
    }
    if (::lstat(building.constData(), &info) == 0 && S_ISSOCK(info.st_mode)) {
        ::unlink(building.constData());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return Error{u"listen"_s, QString::fromLocal8Bit(std::strerror(errno))};
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, building.constData(), static_cast<size_t>(building.size()));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return Error{u"listen"_s, why};
    }
    if (::chmod(building.constData(), 0666) != 0 || ::listen(fd, kListenBacklog) != 0 ||
        ::rename(building.constData(), path.constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(building.constData());
        ::close(fd);
        return Error{u"listen"_s, why};
    }
    m_listener = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { accept(); });
    return {};
}

void AgentLinkServer::closeListener()
{
    delete m_notifier;
    m_notifier = nullptr;
    if (m_listener >= 0) {
        ::close(m_listener);
        m_listener = -1;
    }
}

void AgentLinkServer::close()
{
    const bool wasListening = m_listener >= 0;
    closeListener();
    const QList<QPointer<AgentServerConnection>> connections = std::exchange(m_connections, {});
    for (const QPointer<AgentServerConnection>& connection : connections) {
        delete connection.data();
    }
    m_perUser.clear();
    m_counted = 0;
    if (wasListening) {
        ::unlink(QFile::encodeName(m_socketPath).constData());
    }
    if (m_lock >= 0) {
        // Removed while still locked; a start that opened it meanwhile sees it gone and opens
        // a new one (see listen).
        ::unlink(QFile::encodeName(lockPath(m_socketPath)).constData());
        ::close(m_lock);
        m_lock = -1;
    }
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
    // A bounded batch per turn, so a flood of connections cannot hold the main thread.
    for (int i = 0; i < kListenBacklog && m_listener >= 0; ++i) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            admit(fd);
            continue;
        }
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            return;
        }
        if (error == EINTR || error == ECONNABORTED || error == EPROTO) {
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        const bool logIt = now - m_lastAcceptErrorLog >= kRefusalLogSpacing;
        if (logIt) {
            m_lastAcceptErrorLog = now;
        }
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            // Out of descriptors or memory: the callers wait in the backlog until some are free.
            if (logIt) {
                m_log.error("couldn't accept a connection: %1; trying again in 1 s",
                            pub(QString::fromLocal8Bit(std::strerror(error))));
            }
            m_notifier->setEnabled(false);
            QPointer<QSocketNotifier> notifier(m_notifier);
            QTimer::singleShot(kAcceptPauseMs, this, [notifier] {
                if (notifier) {
                    notifier->setEnabled(true);
                }
            });
            return;
        }
        // The listening socket itself failed: listen again rather than serve nobody.
        m_log.error("the agent's socket failed: %1; listening again",
                    pub(QString::fromLocal8Bit(std::strerror(error))));
        closeListener();
        const Result<void> reopened = openListener();
        if (!reopened) {
            m_log.fault("couldn't listen again: %1", pub(reopened.error().message));
        }
        return;
    }
}

void AgentLinkServer::admit(int descriptor)
{
    const std::optional<PeerCredentials> peer = peerCredentials(descriptor);
    if (!peer) {
        ::close(descriptor);
        Q_EMIT connectionEnded(u"the peer's credentials could not be read"_s);
        return;
    }
    // Root's own connections are never refused; everyone else shares the caps, and only
    // privileged accounts reach into the reserved part.
    if (peer->uid != 0) {
        const int mine = m_perUser[peer->uid];
        const int shared = std::max(0, m_limits.connections - m_limits.reservedConnections);
        const bool full = m_counted >= m_limits.connections ||
                          (m_counted >= shared && !(m_privileged && m_privileged(peer->uid)));
        if (mine >= m_limits.connectionsPerUser || full) {
            ::close(descriptor);
            if (mine >= m_limits.connectionsPerUser) {
                noteRefusal(peer->uid, "connections of this user", mine,
                            m_limits.connectionsPerUser);
            } else {
                noteRefusal(peer->uid, "connections in all", m_counted,
                            m_counted >= m_limits.connections ? m_limits.connections : shared);
            }
            Q_EMIT connectionRefused(peer->uid);
            return;
        }
        m_perUser[peer->uid] = mine + 1;
        ++m_counted;
    }
    auto* socket = new QLocalSocket();
    if (!socket->setSocketDescriptor(descriptor, QLocalSocket::ConnectedState,
                                     QIODevice::ReadWrite)) {
        ::close(descriptor);
        delete socket;
        if (peer->uid != 0) {
            --m_perUser[peer->uid];
            --m_counted;
        }
        return;
    }
    auto* connection = new AgentServerConnection(socket, *peer, m_dispatcher, this);
    m_connections.append(connection);
    connection->start();
}

void AgentLinkServer::connectionGone(AgentServerConnection* connection)
{
    const qsizetype index = m_connections.indexOf(connection);
    if (index < 0) {
        return;
    }
    m_connections.removeAt(index);
    const quint32 uid = connection->peer().uid;
    if (uid != 0) {
        if (--m_perUser[uid] <= 0) {
            m_perUser.erase(uid);
        }
        --m_counted;
    }
}

void AgentLinkServer::boundBuffered()
{
    for (;;) {
        qint64 total = 0;
        AgentServerConnection* largest = nullptr;
        for (const QPointer<AgentServerConnection>& connection : std::as_const(m_connections)) {
            if (connection.isNull()) {
                continue;
            }
            total += connection->heldBytes();
            if (largest == nullptr || connection->heldBytes() > largest->heldBytes()) {
                largest = connection.data();
            }
        }
        if (total <= m_limits.bufferedBytes || largest == nullptr) {
            return;
        }
        const quint32 uid = largest->peer().uid;
        noteRefusal(uid, "KiB of unfinished calls", static_cast<int>(total >> 10),
                    static_cast<int>(m_limits.bufferedBytes >> 10));
        // Ending it removes it from the list at once (its held bytes no longer count).
        m_connections.removeOne(largest);
        if (uid != 0) {
            if (--m_perUser[uid] <= 0) {
                m_perUser.erase(uid);
            }
            --m_counted;
        }
        largest->end(u"too many unfinished calls are held"_s);
    }
}

void AgentLinkServer::noteRefusal(quint32 uid, const char* why, int held, int cap)
{
    const auto now = std::chrono::steady_clock::now();
    const auto last = m_lastRefusalLog.find(uid);
    if (last != m_lastRefusalLog.end() && now - last->second < kRefusalLogSpacing) {
        return;
    }
    m_lastRefusalLog[uid] = now;
    m_log.error("connection of uid %1 refused: %2 %3 held (at most %4)", uid, held, pub(why), cap);
}

} // namespace olvane
