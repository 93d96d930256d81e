// AgentLogServices: the application-log search and the recipe log collection behind the agent's
// socket.
#pragma once

#include "agent/core/AgentServices.h"
#include "agent/core/AppLogSearcher.h"
#include "agent/core/RecipeLogCollector.h"

#include <memory>

namespace olvane::agent {

class AgentLogServices final : public LogServices
{
public:
    struct Setup
    {
        const ConsoleUser* console = nullptr;
        std::shared_ptr<const LogStore> store;
        Clock* clock = &Clock::system();
        /// Where applications are looked up.
        QStringList applicationFolders;
        /// The system-wide log folder.
        QString systemLogs;
        AppRecipeCatalogue catalogue = AppRecipeCatalogue::builtIn();

        /// `store`, and the system's application folders and log folder below $OLVANE_ROOT.
        static Setup live(const ConsoleUser* console, Clock* clock,
                          std::shared_ptr<const LogStore> store);
    };

    explicit AgentLogServices(Setup setup);

    QCoro::Task<DataAnswer> collectRecipeLogs(QString recipeID, std::uint32_t uid,
                                              QDateTime now) override;
    QCoro::Task<DataAnswer> searchAppLogs(QString app, qint64 minutes, std::uint32_t uid,
                                          QDateTime now) override;

    AppLogSearcher& searcher() { return m_searcher; }
    RecipeLogCollector& collector() { return m_collector; }

private:
    AppLogSearcher m_searcher;
    RecipeLogCollector m_collector;
};

} // namespace olvane::agent
