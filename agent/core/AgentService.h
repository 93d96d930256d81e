// AgentService: the agent's side of the socket protocol: who may call each operation, and the
// operation's body on the main thread with exactly one reply.
#pragma once

#include "agent/core/AgentReporter.h"
#include "agent/core/AgentServices.h"
#include "agent/core/ConsoleUser.h"
#include "shared/agentlink/AgentLinkServer.h"

#include <QCborValue>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

namespace olvane::agent {

/// Who may call an operation.
enum class CallerCheck {
    none,                   ///< any connection
    consoleOrAdministrator, ///< changes the computer's state or credential
    administrator,          ///< installs or removes Level
    caller,                 ///< acts for a person: the service compares the caller with the console
};

CallerCheck callerCheck(AgentOperation operation);

/// The long-lived services the operations reach; set before the first call is served.
struct AgentServiceParts
{
    AgentReporter* reporter = nullptr;
    ComplianceEngine* compliance = nullptr;
    AgentUpdater* updater = nullptr;
    LevelService* level = nullptr;
    ManagementSurveyService* surveyor = nullptr;
    LogServices* logs = nullptr;
    const ConsoleUser* console = nullptr;
    Clock* clock = &Clock::system();
    QDateTime startedAt;
    /// Whether the user belongs to the administrators' group of the agent's settings.
    std::function<bool(std::uint32_t uid)> isAdministrator;
};

class AgentService final : public QObject, public AgentDispatcher
{
    Q_OBJECT

public:
    using Reply = std::function<void(QList<QCborValue>)>;

    explicit AgentService(const AgentServiceParts* parts, QObject* parent = nullptr);

    void dispatch(AgentCall call) override;
    /// Checks the caller at once (a refusal is answered before this returns); otherwise runs the
    /// body as a task on this object's thread, which replies once.
    void handle(AgentRequest request, PeerCredentials peer, Reply reply);

    /// Root, or a member of the administrators' group.
    bool isAdministrator(std::uint32_t uid) const;
    bool mayChangeState(std::uint32_t uid) const;

    static const QString kStateRefusal;

private:
    static QCoro::Task<> run(QPointer<AgentService> self, AgentRequest request,
                             PeerCredentials peer, Reply reply);
    QByteArray statusBytes();

    const AgentServiceParts* m_parts;
};

} // namespace olvane::agent
