// AgentManagerRecipeLogs: the agent's part of a recipe's logs, through the app's agent client.
#include "app/bundles/AgentManagerRecipeLogs.h"

#include "app/agentlink/AgentManager.h"

namespace olvane {

AgentManagerRecipeLogs::AgentManagerRecipeLogs(AgentManager* manager)
    : m_manager(manager)
    , m_shared(manager == nullptr)
{}

QCoro::Task<std::optional<AgentRecipeLogs>>
AgentManagerRecipeLogs::collectRecipeLogs(QString recipeId)
{
    AgentManager* manager = m_shared ? &AgentManager::shared() : m_manager.data();
    if (!manager) {
        co_return std::nullopt;
    }
    std::optional<AgentRecipeLogs> logs = co_await manager->collectRecipeLogs(std::move(recipeId));
    co_return logs;
}

} // namespace olvane
