// chatWord: the word the chat uses for a diagnostic module.
#pragma once

#include "app/diagnostics/checks/CheckModel.h"

#include <QString>

namespace olvane {

/// "network", "printing", "sound", ... as people read them in the chat.
QString chatWord(ModuleID module);

} // namespace olvane
