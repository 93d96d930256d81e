// DiagnosticsLog: the log subsystem every logger of the diagnostics writes under.
#pragma once

#include <QString>

namespace olvane::DiagnosticsLog {

/// The log subsystem of every logger of the app: the main bundle's identifier, else
/// "net.olvane.mac".
const QString& subsystem();

} // namespace olvane::DiagnosticsLog
