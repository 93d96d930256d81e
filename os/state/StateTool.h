// StateTool: one tool run of the state readers, started away from the calling thread.
#pragma once

#include "base/async/Clock.h"
#include "os/ToolTable.h"
#include "os/process/ProcessRunner.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace olvane {

/// Runs `command` as ProcessRunner::run does, but the process is started on the blocking pool:
/// starting one costs the starting thread milliseconds of processor time, which the app's main
/// thread must not pay on every metrics tick. `limit` counts from this call, so time spent
/// waiting for a free pool thread is part of it, and a tool whose limit passed in that wait is not
/// started but answers as one that timed out. The caller resumes on its own thread.
QCoro::Task<std::optional<ProcessRunner::Result>> runStateTool(ToolCommand command, Duration limit);

} // namespace olvane
