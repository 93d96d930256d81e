// The compliance service's upload through the enrolment service's compliance submission.
#pragma once

#include "app/monitoring/ComplianceService.h"

#include <memory>

namespace olvane {

class OlvaneAuthService;

/// Sends the rows with `service`; a refusal for want of a device credential keeps the service's
/// own sentence for the person.
ComplianceService::Upload complianceUpload(std::shared_ptr<OlvaneAuthService> service);

} // namespace olvane
