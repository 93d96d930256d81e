// Whether a host names this computer's loopback interface.
#pragma once

#include <QString>

namespace olvane {

/// "localhost" (any case) or a literal loopback address (127.0.0.0/8, ::1); never looked up, so a
/// name that merely resolves to loopback does not count.
bool isLoopbackHost(const QString& host);

} // namespace olvane
