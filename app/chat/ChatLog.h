// The chat's log: category "chat" under the app's log subsystem.
#pragma once

#include "app/diagnostics/checks/CheckModel.h"
#include "base/log/Logger.h"

#include <QList>

namespace olvane::ChatLog {

const Logger& logger();

/// Modules as the log lines name them: "network,system".
QString moduleNames(const QList<ModuleID>& modules);

} // namespace olvane::ChatLog
