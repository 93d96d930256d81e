// The log subsystem of the device capabilities and observers.
#pragma once

#include <QString>

namespace olvane::ObservationLog {

/// The main bundle's identifier, else "net.olvane.mac".
const QString& subsystem();

} // namespace olvane::ObservationLog
