// The chat's log: category "chat" under the app's log subsystem.
#pragma once

#include "base/log/Logger.h"

namespace olvane::ChatLog {

const Logger& logger();

} // namespace olvane::ChatLog
