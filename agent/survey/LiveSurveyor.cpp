// LiveSurveyor: the surveyor the agent program runs.
#include "agent/survey/LiveSurveyor.h"

#include "agent/core/AgentConfig.h"
#include "agent/survey/ManagementSurveyor.h"
#include "os/MachineFacts.h"

namespace olvane::agent {

// Fills a surveyor's setup from the daemon's and returns it behind the service interface;
// `console` is passed on as a bare pointer, to the setup and to the collector.
std::unique_ptr<ManagementSurveyService>
makeLiveSurveyor(const AgentDaemon::Setup& setup, const ConsoleUser* console,
                 std::function<bool(std::uint32_t)> isAdministrator)
{
    ManagementSurveyor::Setup surveying;
    surveying.stateFolder = setup.stateFolder;
    surveying.clock = setup.clock;
    surveying.console = console;
    surveying.isAdministrator = std::move(isAdministrator);
    // Copied so that the lambda doesn't refer to `setup`; the settings are read when it is called,
    // not here.
    const QString configFile = setup.configFile;
    surveying.collect =
        ManagementSurveyor::liveCollector(systemRoot(), setup.clock, console, [configFile] {
            return readAgentConfig(configFile).administratorsGroup;
        });
    return std::make_unique<ManagementSurveyor>(std::move(surveying));
}

} // namespace olvane::agent
