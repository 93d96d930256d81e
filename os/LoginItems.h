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

/// The login item of a program started from its build folder: there is none to register, so a
/// development run never leaves an entry that starts a build at every login.
class AbsentLoginItems final : public LoginItems
{
public:
    Status status() const override { return Status::notFound; }
    Result<void> registerItem() override;
    Result<void> unregisterItem() override { return {}; }
};

QString toString(LoginItems::Status status);

} // namespace olvane
