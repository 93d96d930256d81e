// SaveFailures: one log line when a file that holds data could not be saved.
#pragma once

#include "base/core/Result.h"
#include "base/log/Logger.h"

#include <QString>

namespace olvane {

/// Says at error level that `what` could not be saved to `file`, once until a save of that file
/// succeeds again: a full disk fails every save, and a line for each would flood the log.
/// Answers whether it was saved. May be used from any thread.
bool noteSave(const Logger& log, const QString& what, const QString& file,
              const Result<void>& saved);

} // namespace olvane
