// The chat's log.
#include "app/chat/ChatLog.h"

#include "app/diagnostics/DiagnosticsLog.h"

namespace olvane::ChatLog {

const Logger& logger()
{
    static const Logger value(DiagnosticsLog::subsystem(), QStringLiteral("chat"));
    return value;
}

} // namespace olvane::ChatLog
