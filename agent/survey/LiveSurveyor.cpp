// LiveSurveyor: the surveyor the agent program runs.
#include "agent/survey/LiveSurveyor.h"

#include "agent/core/AgentConfig.h"
#include "agent/survey/ManagementSurveyor.h"
#include "os/MachineFacts.h"

namespace olvane::agent {

std::unique_ptr<ManagementSurveyService> makeLiveSurveyor(const AgentDaemon::Setup& setup,
                                                          const ConsoleUser* console)
{
    ManagementSurveyor::Setup surveying;
    surveying.stateFolder = setup.stateFolder;
    surveying.clock = setup.clock;
    surveying.console = console;
    const QString configFile = setup.configFile;
    surveying.collect =
        ManagementSurveyor::liveCollector(systemRoot(), setup.clock, console, [configFile] {
            return readAgentConfig(configFile).administratorsGroup;
        });
    return std::make_unique<ManagementSurveyor>(std::move(surveying));
}

} // namespace olvane::agent
