// ShellLog: the app shell's log (categories "launch" and "shell").
#pragma once

#include "base/log/Logger.h"

namespace olvane {

const Logger& launchLog();
const Logger& shellLog();

} // namespace olvane
