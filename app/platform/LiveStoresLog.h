// The log lines of the alert and company stores.
#pragma once

#include "app/platform/PlatformFailure.h"

#include <QString>

namespace olvane::LiveStoresLog {

/// One failure: a console line with what failed (never a server message), and an error in the
/// "LiveStores" log category with the failure's sentence as a private value.
void failure(const QString& prefix, const PlatformFailure& failure);

} // namespace olvane::LiveStoresLog
