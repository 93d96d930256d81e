// The system probe interface's out-of-line anchor.
#include "app/probes/SystemProbe.h"

namespace olvane {

SystemProbeCapabilities::~SystemProbeCapabilities() = default;

} // namespace olvane
