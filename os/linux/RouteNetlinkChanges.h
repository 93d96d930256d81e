// RouteNetlinkChanges: network changes from the kernel's routing socket.
#pragma once

#include "os/NetworkChanges.h"

namespace olvane {

/// Listens on a netlink routing socket for link, address and route changes.
class RouteNetlinkChanges final : public NetworkChanges
{
public:
    std::shared_ptr<void> watch(std::function<void()> changed) override;
};

} // namespace olvane
