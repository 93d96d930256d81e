// AgentLinkServer: the agent's end of the socket: listener, framing, the peer of each connection
// and one reply per call, with the operations themselves left to a dispatcher.
#pragma once

#include "base/core/Result.h"
#include "base/log/Logger.h"
#include "shared/agentlink/AgentFrame.h"
#include "shared/agentlink/PeerCredentials.h"

#include <QCborValue>
#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;

namespace olvane {

class AgentServerConnection;

/// Answers one call exactly once. Copies share the call; the first answer wins and later ones
/// are dropped. A call whose last copy goes away unanswered is answered with an error, so the
/// caller never waits for ever. May be used from any thread.
class AgentReplier
{
public:
    /// The reply's values; values that do not fit the operation go out as an error instead.
    bool reply(QList<QCborValue> values) const;
    /// Fails the call as the transport would (the caller takes its fallback).
    bool fail(QString reason) const;
    bool answered() const;

private:
    friend class AgentServerConnection;
    struct State;
    explicit AgentReplier(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

/// One call as the agent receives it.
struct AgentCall
{
    AgentRequest request;
    /// The connection's peer, read from the kernel when it connected.
    PeerCredentials peer;
    AgentReplier replier;
};

/// What serves the operations. `dispatch` runs on the server's thread.
class AgentDispatcher
{
public:
    virtual ~AgentDispatcher();
    virtual void dispatch(AgentCall call) = 0;
};

/// What any local account may make the agent hold. Every account may connect, so each bound
/// keeps one account from taking the socket away from the others or filling the agent's memory.
struct AgentLinkLimits
{
    /// Connections of one user id held at once (root's are not counted); the newest is refused.
    int connectionsPerUser = 16;
    /// Connections of all users other than root held at once.
    int connections = 128;
    /// Of `connections`, those that only privileged accounts (see `setPrivileged`) may take, so
    /// that strangers holding all they may cannot shut the person at the console out.
    int reservedConnections = 32;
    /// A connection on which no byte moved either way for this long is ended, whatever waits
    /// unread on it, unless a reply to one of its calls is still being made.
    std::chrono::milliseconds idleLimit{120000};
    /// The largest call body.
    qint64 requestBytes = kMaxAgentRequestBytes;
    /// A call's frame must be complete this long after its first byte arrived.
    std::chrono::milliseconds frameDeadline{10000};
    /// Bytes of unfinished calls held across all connections; above it the connection holding
    /// the most is ended.
    qint64 bufferedBytes = 8 * kMaxAgentRequestBytes;
    /// A connection's calls are not read while its unsent replies exceed this...
    qint64 unsentReplyBytes = kMaxAgentRequestBytes;
    /// ...or while this many of its calls await their replies.
    int callsInFlight = 32;
};

/// Listens on a socket path and serves each connection's calls through the dispatcher.
class AgentLinkServer : public QObject
{
    Q_OBJECT

public:
    explicit AgentLinkServer(AgentDispatcher* dispatcher, QObject* parent = nullptr);
    ~AgentLinkServer() override;

    /// Listens on `socketPath` (absolute); anyone may connect, and the dispatcher decides per
    /// call whom it serves. A missing folder is made (0755); one that this process's user does
    /// not own, or that others may write to, is refused. The socket is touched only after a lock
    /// on the pid file beside it ("agent.pid" for "agent.sock") is taken, so a second server
    /// fails here instead of taking the socket from the first; a stale socket is then replaced.
    Result<void> listen(const QString& socketPath);
    /// Stops listening, ends every connection, removes the socket and the pid file and releases
    /// the lock.
    void close();
    int connectionCount() const;
    /// Takes effect for connections accepted later.
    void setLimits(const AgentLinkLimits& limits) { m_limits = limits; }
    const AgentLinkLimits& limits() const { return m_limits; }
    /// Which accounts may take the reserved connections (root always may). Asked once per
    /// connection of an account other than root, while the shared room is full.
    void setPrivileged(std::function<bool(quint32 uid)> privileged)
    {
        m_privileged = std::move(privileged);
    }

    /// The pid file that guards a socket path.
    static QString lockPath(const QString& socketPath);

Q_SIGNALS:
    /// A connection ended; `reason` is empty when the peer simply closed it.
    void connectionEnded(QString reason);
    /// A connection was refused for the caps, at once after accepting it.
    void connectionRefused(quint32 uid);

private:
    friend class AgentServerConnection;

    Result<void> openListener();
    void closeListener();
    void accept();
    void admit(int descriptor);
    void connectionGone(AgentServerConnection* connection);
    /// Ends the connection holding the most unfinished bytes while the total is over the cap.
    void boundBuffered();
    /// One line per user id and minute, so a flood cannot flood the log.
    void noteRefusal(quint32 uid, const char* what, int held, int cap);

    AgentDispatcher* m_dispatcher;
    AgentLinkLimits m_limits;
    std::function<bool(quint32 uid)> m_privileged;
    Logger m_log;
    QString m_socketPath;
    int m_listener = -1;
    int m_lock = -1;
    QSocketNotifier* m_notifier = nullptr;
    QList<QPointer<AgentServerConnection>> m_connections;
    std::map<quint32, int> m_perUser;
    int m_counted = 0;
    std::map<quint32, std::chrono::steady_clock::time_point> m_lastRefusalLog;
    std::chrono::steady_clock::time_point m_lastAcceptErrorLog;
};

} // namespace olvane
