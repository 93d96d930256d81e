// Fakes of the network facilities: addresses, routes and resolvers, Wi-Fi, change word, and the
// metered flag.
#pragma once

#include "os/NetworkChanges.h"
#include "os/NetworkCost.h"
#include "os/NetworkState.h"
#include "os/WiFiState.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace olvane::test {

/// Answers what the test set; set everything before handing it to a probe.
class FakeNetworkState final : public NetworkState
{
public:
    QList<InterfaceAddress> addressList;
    std::optional<QList<DefaultRoute>> routes = QList<DefaultRoute>{};
    QStringList servers;

    QList<InterfaceAddress> addresses() const override { return addressList; }
    std::optional<QList<DefaultRoute>> defaultRoutes() const override { return routes; }
    QStringList dnsServers() const override { return servers; }
};

class FakeWiFiState final : public WiFiState
{
public:
    std::optional<WiFiReading> reading;

    std::optional<WiFiReading> defaultInterface() const override { return reading; }
};

/// `fire()` tells every live watcher that the network changed.
class FakeNetworkChanges final : public NetworkChanges
{
public:
    std::shared_ptr<void> watch(std::function<void()> changed) override
    {
        auto handle = std::make_shared<std::function<void()>>(std::move(changed));
        m_watchers.push_back(handle);
        return handle;
    }
    void fire()
    {
        for (const auto& watcher : m_watchers) {
            if (const auto live = watcher.lock()) {
                (*live)();
            }
        }
    }
    /// Watchers whose handle is still held.
    int liveWatchers() const
    {
        int live = 0;
        for (const auto& watcher : m_watchers) {
            live += watcher.expired() ? 0 : 1;
        }
        return live;
    }

private:
    std::vector<std::weak_ptr<std::function<void()>>> m_watchers;
};

class FakeNetworkCost final : public NetworkCost
{
public:
    std::atomic<bool> metered = false;

    bool isMetered() const override { return metered; }
};

} // namespace olvane::test
