// NoLoginItems: a login item nobody registers, for tests that build the app without touching the
// person's autostart folder.
#pragma once

#include "os/LoginItems.h"

namespace olvane::test {

class NoLoginItems final : public LoginItems
{
public:
    Status status() const override { return Status::notRegistered; }
    Result<void> registerItem() override { return {}; }
    Result<void> unregisterItem() override { return {}; }
};

} // namespace olvane::test
