// This computer's serial number, model identifier and system version as the platform receives them.
#pragma once

#include "os/MachineFacts.h"

#include <QString>

namespace olvane {

/// The firmware's serial number (DMI product_serial, readable by root only), or "Unknown".
QString readSerialNumber(const QString& root = systemRoot());

/// The firmware's model identifier (DMI product_name, the maker's type number), or "Unknown".
QString readModelIdentifier(const QString& root = systemRoot());

/// The system's name and version from os-release joined by one blank ("Debian GNU/Linux 12");
/// when either cannot be read, "Linux " and the running kernel's major, minor and patch numbers.
QString readOSVersion(const QString& root = systemRoot());

/// The same from identity values already read; the kernel release stands in for the fallback.
QString osVersionText(const HardwareIdentity& identity, const QString& kernelRelease);

} // namespace olvane
