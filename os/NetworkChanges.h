// NetworkChanges: word that the computer's interfaces, addresses or routes changed.
#pragma once

#include <functional>
#include <memory>

namespace olvane {

/// Tells a watcher that the network changed; the watcher then reads what it needs afresh.
class NetworkChanges
{
public:
    /// Changes of this computer's routing table.
    static std::shared_ptr<NetworkChanges> thisMachine();
    virtual ~NetworkChanges() = default;

    /// Calls `changed` on the calling thread (which runs an event loop) after each change, until
    /// the returned handle is dropped; nothing when changes cannot be watched.
    virtual std::shared_ptr<void> watch(std::function<void()> changed) = 0;

protected:
    NetworkChanges() = default;
    NetworkChanges(const NetworkChanges&) = default;
    NetworkChanges& operator=(const NetworkChanges&) = default;
};

} // namespace olvane
