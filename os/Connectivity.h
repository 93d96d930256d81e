// Connectivity: whether the computer has a usable network path, as a stream of values.
#pragma once

#include "base/async/AsyncStream.h"
#include "base/async/Clock.h"

#include <memory>

namespace olvane {

/// Each call to updates() makes its own watch: the current state first, at once, then one value
/// per reported change (values may repeat). The watch stops when the reader cancels the stream.
class ConnectivitySource
{
public:
    virtual ~ConnectivitySource() = default;
    virtual AsyncStream<bool> updates() = 0;
};

/// This machine's: QNetworkInformation's reachability (online counts as usable) where a back end
/// loads; otherwise the network interfaces are polled on the clock (an interface that is up,
/// running, not loopback and has an address counts as usable).
class LiveConnectivity final : public ConnectivitySource
{
public:
    explicit LiveConnectivity(Clock* clock = &Clock::system(), Duration pollInterval = seconds(10));

    AsyncStream<bool> updates() override;

    /// The interfaces' answer, as the poll reads it.
    static bool interfacesLookUsable();

    static std::shared_ptr<ConnectivitySource> shared();

private:
    Clock* m_clock;
    Duration m_pollInterval;
};

} // namespace olvane
