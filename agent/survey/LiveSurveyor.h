// LiveSurveyor: the surveyor the agent program runs, over this computer below $OLVANE_ROOT.
#pragma once

#include "agent/core/AgentDaemon.h"

#include <memory>

namespace olvane::agent {

/// The surveyor of the daemon's state folder and clock, reading this computer below the system
/// root, with the administrators' group the agent's settings name.
std::unique_ptr<ManagementSurveyService>
makeLiveSurveyor(const AgentDaemon::Setup& setup, const ConsoleUser* console,
                 std::function<bool(std::uint32_t)> isAdministrator);

} // namespace olvane::agent
