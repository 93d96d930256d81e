// DiagnosticsLog: the log subsystem, read once from the main bundle.
#include "app/diagnostics/DiagnosticsLog.h"

#include "os/MainBundle.h"

using namespace Qt::StringLiterals;

namespace olvane {

const QString& DiagnosticsLog::subsystem()
{
    static const QString value = [] {
        const auto identifier = MainBundle::identifier();
        return identifier.value_or(u"net.olvane.mac"_s);
    }();
    return value;
}

} // namespace olvane
