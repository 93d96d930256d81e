// LoginItems: whether the app starts when the person logs in, and changing that.
#pragma once

#include "base/core/Result.h"

#include <QString>

namespace olvane {

/// The main app's login item.
class LoginItems
{
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    virtual ~LoginItems();

    virtual Status status() const = 0;
    virtual Result<void> registerItem() = 0;
    virtual Result<void> unregisterItem() = 0;
};

QString toString(LoginItems::Status status);

} // namespace olvane
