// AgentLinkConnection: the app's end of the agent's socket: checks the peer, sends calls and
// answers each one exactly once.
#pragma once

#include "shared/agentlink/AgentFrame.h"
#include "shared/agentlink/FrameMemory.h"
#include "shared/agentlink/PeerCredentials.h"

#include <QCborValue>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>

class QLocalSocket;

namespace olvane {

/// Whom the app accepts as the agent: a peer running as `agentUid` behind a socket whose folder
/// belongs to `folderOwner` and is writable by nobody else. Both are root in production.
struct AgentPeerPolicy
{
    quint32 agentUid = 0;
    quint32 folderOwner = 0;
};

/// One connection to the agent. It connects when created; calls made before the peer has been
/// checked wait for the check and are never written to a peer that fails it. Every call gets
/// exactly one of its two handlers, never inside `send`; once the connection has ended (closed,
/// refused, broken framing, or `invalidate`), every call still open and every later call gets
/// its error handler. Used on one thread.
class AgentLinkConnection : public QObject
{
    Q_OBJECT

public:
    using ReplyHandler = std::function<void(QList<QCborValue>)>;
    using ErrorHandler = std::function<void(QString)>;

    AgentLinkConnection(QString socketPath, AgentPeerPolicy policy, QObject* parent = nullptr);
    ~AgentLinkConnection() override;

    void send(AgentOperation operation, QList<QCborValue> arguments, ReplyHandler reply,
              ErrorHandler error);
    /// Ends the connection; open calls get their error handler.
    void invalidate();
    bool isValid() const;
    /// The agent process, once it has been checked.
    std::optional<PeerCredentials> peer() const;
    /// Why the connection ended; empty while it is valid.
    QString endReason() const;
    int pendingCalls() const;

Q_SIGNALS:
    /// The connection ended, once; emitted after the open calls have had their errors.
    void invalidated();

private:
    struct Pending
    {
        AgentOperation operation;
        ReplyHandler reply;
        ErrorHandler error;
    };

    void connected();
    void readReplies();
    bool handle(const QByteArray& body);
    void end(const QString& reason, bool notify = true);
    void failLater(ErrorHandler error, QString reason);

    QString m_socketPath;
    AgentPeerPolicy m_policy;
    QLocalSocket* m_socket = nullptr;
    // The agent is checked before anything is read, so its large replies are read in place.
    FrameAssembler m_assembler{kMaxAgentFrameBytes, FrameReserve::announced};
    // Replies of several MB come in bursts (a log read page by page); between bursts the
    // pages go back.
    FramePagesWhileBusy m_framePages;
    std::optional<PeerCredentials> m_peer;
    std::map<qint64, Pending> m_pending;
    QList<QByteArray> m_unsent;
    qint64 m_nextID = 1;
    bool m_ended = false;
    QString m_endReason;
};

} // namespace olvane
