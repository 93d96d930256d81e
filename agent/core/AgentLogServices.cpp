// AgentLogServices: the log search and collection the agent offers the person at the console.
#include "agent/core/AgentLogServices.h"

#include "os/MachineFacts.h"
#include "shared/ApplicationLookup.h"

namespace olvane::agent {

using namespace Qt::StringLiterals;

// Passes the agent's log requests on to two workers, one that searches application logs and one
// that collects a recipe's logs, both built from one Setup.
AgentLogServices::Setup AgentLogServices::Setup::live(const ConsoleUser* console, Clock* clock,
                                                      std::shared_ptr<const LogStore> store)
{
    Setup setup;
    setup.console = console;
    setup.clock = clock;
    setup.store = std::move(store);
    const QString root = systemRoot();
    // The agent never looks in anyone's home folder.
    setup.applicationFolders = olvane::applicationFolders(std::nullopt);
    setup.systemLogs = root + u"/var/log"_s;
    return setup;
}

// Both workers get the same console, store and clock; the folders go to the searcher, the
// catalogue and system log folder to the collector. Nothing is moved out of `setup`, because
// m_searcher is built first and the collector would then get an empty store.
AgentLogServices::AgentLogServices(Setup setup)
    : m_searcher({setup.console, setup.store, setup.clock, setup.applicationFolders})
    , m_collector({setup.console, setup.store, setup.clock, setup.catalogue, setup.systemLogs})
{}

QCoro::Task<DataAnswer> AgentLogServices::collectRecipeLogs(QString recipeID, std::uint32_t uid,
                                                            QDateTime now)
{
    return m_collector.collect(std::move(recipeID), uid, std::move(now));
}

QCoro::Task<DataAnswer> AgentLogServices::searchAppLogs(QString app, qint64 minutes,
                                                        std::uint32_t uid, QDateTime now)
{
    return m_searcher.search(std::move(app), minutes, uid, std::move(now));
}

} // namespace olvane::agent
