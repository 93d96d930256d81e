// The log subsystem of the device capabilities and observers.
#include "app/observation/ObservationLog.h"

#include "os/MainBundle.h"

namespace olvane::ObservationLog {

const QString& subsystem()
{
    static const QString value =
        MainBundle::identifier().value_or(QStringLiteral("net.olvane.mac"));
    return value;
}

} // namespace olvane::ObservationLog
