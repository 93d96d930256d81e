// AgentLinkServer: the agent's end of the socket: listener, framing, the peer of each connection
// and one reply per call, with the operations themselves left to a dispatcher.
#pragma once

#include "base/core/Result.h"
#include "shared/agentlink/AgentFrame.h"
#include "shared/agentlink/PeerCredentials.h"

#include <QCborValue>
#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class QLocalServer;
class QLocalSocket;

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

/// Listens on a socket path and serves each connection's calls through the dispatcher.
class AgentLinkServer : public QObject
{
    Q_OBJECT

public:
    explicit AgentLinkServer(AgentDispatcher* dispatcher, QObject* parent = nullptr);
    ~AgentLinkServer() override;

    /// Listens on `socketPath` (absolute), replacing a stale socket there; anyone may connect,
    /// and the dispatcher decides per call whom it serves. A missing folder is made (0755); one
    /// that this process's user does not own, or that others may write to, is refused.
    Result<void> listen(const QString& socketPath);
    void close();
    int connectionCount() const;

Q_SIGNALS:
    /// A connection ended; `reason` is empty when the peer simply closed it.
    void connectionEnded(QString reason);

private:
    void accept();

    AgentDispatcher* m_dispatcher;
    QLocalServer* m_server;
    QList<QPointer<AgentServerConnection>> m_connections;
};

} // namespace olvane
