// Fakes of the network facilities: addresses, routes and resolvers, Wi-Fi, and the metered flag.
#pragma once

#include "os/NetworkCost.h"
#include "os/NetworkState.h"
#include "os/WiFiState.h"

#include <atomic>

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

class FakeNetworkCost final : public NetworkCost
{
public:
    std::atomic<bool> metered = false;

    bool isMetered() const override { return metered; }
};

} // namespace olvane::test
