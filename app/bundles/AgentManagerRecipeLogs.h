// AgentManagerRecipeLogs: the agent's part of a recipe's logs, through the app's agent client.
#pragma once

#include "app/bundles/LogBundleSharing.h"

#include <QPointer>

namespace olvane {

class AgentManager;

/// Asks the agent over its socket while the agent runs. Nothing when it is not running, does not
/// answer, or answers with a sentence (which the agent client writes to the console).
class AgentManagerRecipeLogs final : public AgentRecipeLogsSource
{
public:
    /// Through `manager`, or the app's own agent client (made on first use) when none is given.
    explicit AgentManagerRecipeLogs(AgentManager* manager = nullptr);

    QCoro::Task<std::optional<AgentRecipeLogs>> collectRecipeLogs(QString recipeId) override;

private:
    QPointer<AgentManager> m_manager;
    bool m_shared = false;
};

} // namespace olvane
