// NetworkCost: whether the current network path is metered.
#pragma once

namespace olvane {

/// Tells whether the current path costs money or is limited. Called on the main thread.
class NetworkCost
{
public:
    virtual ~NetworkCost() = default;

    /// False when the facility cannot tell.
    virtual bool isMetered() const = 0;

protected:
    NetworkCost() = default;
    NetworkCost(const NetworkCost&) = default;
    NetworkCost& operator=(const NetworkCost&) = default;
};

/// Qt's network information (NetworkManager's metered flag here).
class QtNetworkCost final : public NetworkCost
{
public:
    bool isMetered() const override;
};

} // namespace olvane
