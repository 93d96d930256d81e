// The app's compliance service as the program runs it: the local checks of this computer, the
// enrolment service's upload and the agent's compliance switch.
#pragma once

#include "app/monitoring/ComplianceService.h"

#include <memory>

namespace olvane {

class OlvaneApp;

/// The service over this computer's state readers and the app's agent client; uploads go through
/// an enrolment service of its own (none when the bundle has no platform settings, so syncing
/// reports the computer as not enrolled). Follows the agent's compliance switch when the app
/// talks to the real agent client.
std::unique_ptr<ComplianceService> makeLiveComplianceService(OlvaneApp& app);

} // namespace olvane
