// CheckInFactsReader: the facts of this computer that a check-in sends, as far as they are read
// here so far (memory, disk, processors, host and system version, processor load).
#pragma once

#include "agent/core/AgentReporter.h"

namespace olvane::agent {

/// Reads this computer's facts; the processor load is sampled over one second of `clock`.
QCoro::Task<CheckInFacts> readCheckInFacts(Clock* clock);

} // namespace olvane::agent
