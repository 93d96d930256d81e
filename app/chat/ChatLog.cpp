// The chat's log.
#include "app/chat/ChatLog.h"

#include "app/diagnostics/DiagnosticsLog.h"

#include <QStringList>

namespace olvane::ChatLog {

// Gives the chat code one shared logger, built on first use, and turns module lists into text.
const Logger& logger()
{
    static const Logger value(DiagnosticsLog::subsystem(), QStringLiteral("chat"));
    return value;
}

// Keeps the order given, and an empty list gives an empty string.
QString moduleNames(const QList<ModuleID>& modules)
{
    QStringList names;
    for (ModuleID module : modules) {
        names.append(toString(module));
    }
    return names.join(u',');
}

} // namespace olvane::ChatLog
