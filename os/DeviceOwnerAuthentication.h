// DeviceOwnerAuthentication: asks the person at this computer to prove they own it before a
// decision leaves it.
#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace olvane {

enum class DeviceOwnerCheck {
    passed,
    /// The person dismissed the prompt, or it was cancelled.
    cancelled,
    failed,
    /// This computer cannot run the check (no authority, nobody to ask).
    unavailable,
};

class DeviceOwnerAuthenticating
{
public:
    virtual ~DeviceOwnerAuthenticating();
    /// Never fails: every problem is a check value.
    virtual QCoro::Task<DeviceOwnerCheck> confirm(QString reason) = 0;
};

} // namespace olvane
