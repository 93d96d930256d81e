// AgentAppLogSearcher: the agent first, this computer's own search when the agent is silent.
#include "app/chat/AgentAppLogSearcher.h"

#include "app/agentlink/AgentManager.h"
#include "app/assistant/LocalAppLogSearcher.h"

namespace olvane {

// Answers a log search from one of two sources. The agent is asked first, and whatever it replies,
// summary or sentence, ends the search. An empty optional alone leads on to the local search,
// whose result is returned as it is.
AgentLogSearch::~AgentLogSearch() = default;

QCoro::Task<std::optional<std::variant<AppLogSummary, QString>>>
AgentManagerLogSearch::searchAppLogs(QString app, qint64 minutes)
{
    return AgentManager::shared().searchAppLogs(std::move(app), minutes);
}

AgentAppLogSearcher::AgentAppLogSearcher()
    : AgentAppLogSearcher(std::make_shared<AgentManagerLogSearch>(),
                          std::make_shared<LocalAppLogSearcher>())
{}

AgentAppLogSearcher::AgentAppLogSearcher(std::shared_ptr<AgentLogSearch> agent,
                                         std::shared_ptr<AppLogSearching> local)
    : m_agent(std::move(agent))
    , m_local(std::move(local))
{}

QCoro::Task<AppLogSearchResult> AgentAppLogSearcher::search(QString app, std::int64_t minutes,
                                                            CancellationToken cancel)
{
    // Copied before the first suspension, so the rest of the coroutine touches no member of the
    // searcher.
    std::shared_ptr<AgentLogSearch> agent = m_agent;
    std::shared_ptr<AppLogSearching> local = m_local;
    // `app` is copied here, not moved, because the local search may still need it.
    std::optional<std::variant<AppLogSummary, QString>> answer =
        co_await agent->searchAppLogs(app, minutes);
    if (answer) {
        if (const AppLogSummary* summary = std::get_if<AppLogSummary>(&*answer)) {
            co_return AppLogSearchResult(*summary);
        }
        const QString& reason = std::get<QString>(*answer);
        // A blank sentence, such as "  ", would show as an empty error, so the fixed one replaces
        // it; others pass untrimmed.
        co_return AppLogSearchResult(
            AppLogSearchError{reason.trimmed().isEmpty() ? kCouldNotSearch : reason});
    }
    AppLogSearchResult result = co_await local->search(std::move(app), minutes, std::move(cancel));
    co_return result;
}

} // namespace olvane
