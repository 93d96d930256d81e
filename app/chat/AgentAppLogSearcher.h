// AgentAppLogSearcher: the assistant's application-log search, asked of the privileged agent
// first and run on this computer only when the agent gives no answer at all.
#pragma once

#include "app/assistant/AppLogSearching.h"
#include "shared/AppLogSummary.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <variant>

namespace olvane {

/// The agent's side of the search.
class AgentLogSearch
{
public:
    virtual ~AgentLogSearch();

    /// The summary or the agent's sentence; nothing when the agent is not running or did not
    /// reply.
    virtual QCoro::Task<std::optional<std::variant<AppLogSummary, QString>>>
    searchAppLogs(QString app, qint64 minutes) = 0;
};

/// AgentLogSearch through AgentManager::shared(), made on first use.
class AgentManagerLogSearch final : public AgentLogSearch
{
public:
    QCoro::Task<std::optional<std::variant<AppLogSummary, QString>>>
    searchAppLogs(QString app, qint64 minutes) override;
};

class AgentAppLogSearcher final : public AppLogSearching
{
public:
    static inline const QString kCouldNotSearch =
        QStringLiteral("The agent couldn't search the logs.");

    /// The shared agent manager and this computer's own search.
    AgentAppLogSearcher();
    AgentAppLogSearcher(std::shared_ptr<AgentLogSearch> agent,
                        std::shared_ptr<AppLogSearching> local);

    /// The agent's answer unchanged, its sentence being final; the local search only when the
    /// agent gave none.
    QCoro::Task<AppLogSearchResult> search(QString app, std::int64_t minutes,
                                           CancellationToken cancel) override;

private:
    std::shared_ptr<AgentLogSearch> m_agent;
    std::shared_ptr<AppLogSearching> m_local;
};

} // namespace olvane
