// SignInLog: the log of the sign-in components (category "sign-in").
#pragma once

#include "base/log/Logger.h"

namespace olvane {

const Logger& signInLog();

} // namespace olvane
