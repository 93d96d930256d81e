// AgentService: the agent's side of the socket protocol: who may call each operation, and the
// operation's body on the main thread with exactly one reply.
#pragma once

#include "agent/core/AgentReporter.h"
#include "agent/core/AgentServices.h"
#include "agent/core/ConsoleUser.h"
#include "agent/core/UserRateLimiter.h"
#include "shared/agentlink/AgentLinkServer.h"

#include <QCborValue>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <map>
#include <optional>

namespace olvane::agent {

/// Who may call an operation. Every local account can reach the socket and nothing vouches for
/// the calling program, so each operation names the accounts it serves.
enum class CallerCheck {
    anyone,                 ///< reads what every local account may know: the status, whose
                            ///< details are kept for those below
    consoleOrAdministrator, ///< acts on the computer or shows its details: the person at the
                            ///< console, an administrator or root
    administrator,          ///< installs or removes Level: an administrator or root
    caller,                 ///< acts for a person: the person at the console only
};

/// An operation's caller check and the sentence a refused caller gets, where the reply has one.
struct CallerRule
{
    CallerCheck check = CallerCheck::consoleOrAdministrator;
    QString refusal;
};

/// The one table of caller rules. A new operation adds its row here (the compiler names an
/// operation without one); the check runs before the operation's body, with the refusal in the
/// reply's own shape: false, zero bytes, or no bytes and the sentence.
const CallerRule& callerRule(AgentOperation operation);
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
    /// This computer's serial number, or this installation's identifier (read at start).
    std::optional<QString> serialNumber;
    /// Whether the user belongs to the administrators' group of the agent's settings.
    std::function<bool(std::uint32_t uid)> isAdministrator;

    /// The services that bring a part to the status reply.
    QList<StatusPart*> statusParts() const;
};

class AgentService final : public QObject, public AgentDispatcher
{
    Q_OBJECT

public:
    using Reply = std::function<void(QList<QCborValue>)>;

    explicit AgentService(const AgentServiceParts* parts, QObject* parent = nullptr);

    void dispatch(AgentCall call) override;
    /// Checks the caller at once (a refusal is answered before this returns); otherwise runs the
    /// body as a task on this object's thread, which replies once. Accounts take turns: each
    /// turn starts one waiting call of the next account that has one, so however many calls
    /// one account queues, another's waits for at most one call of each account.
    void handle(AgentRequest request, PeerCredentials peer, Reply reply);

    /// Root, or a member of the administrators' group.
    bool isAdministrator(std::uint32_t uid) const;
    bool mayChangeState(std::uint32_t uid) const;
    /// Whether `uid` passes the check.
    bool passes(CallerCheck check, std::uint32_t uid) const;

    static const QString kStateRefusal;
    /// How old Level's probed state may be before a status reply is followed by a new probe.
    static constexpr auto kLevelFreshness = std::chrono::seconds(2);

private:
    struct Waiting
    {
        AgentRequest request;
        PeerCredentials peer;
        Reply reply;
    };

    void startNextTurn();
    /// After a status reply: probes Level again when its state is older than `kLevelFreshness`,
    /// after the calls already queued, so no caller waits for the probe's tools.
    void keepLevelFresh();

    static QCoro::Task<> run(QPointer<AgentService> self, AgentRequest request,
                             PeerCredentials peer, Reply reply);
    /// The status as `uid` may see it.
    QByteArray statusBytes(std::uint32_t uid);

    const AgentServiceParts* m_parts;
    /// Each account's immediate check-ins are spaced as the check-in-now gate spaces them.
    UserRateLimiter m_checkInNowSpacing;
    // Read once: each is a system call, and a status reply would make two.
    std::int32_t m_pid;
    std::uint32_t m_uid;
    std::map<std::uint32_t, std::deque<Waiting>> m_waiting;
    /// Accounts with waiting calls, in the order of their turns.
    std::deque<std::uint32_t> m_turns;
    bool m_turnQueued = false;
    std::optional<Duration> m_levelProbedAt;
    bool m_levelProbeQueued = false;
};

} // namespace olvane::agent
