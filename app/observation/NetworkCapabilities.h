// NetworkCapabilities: the network-interface interface the network observer watches.
#pragma once

#include "app/observation/NetworkInterface.h"
#include "base/async/AsyncStream.h"
#include "base/async/Cancellation.h"
#include "base/core/Result.h"

#include <QList>
#include <qcoro/qcorotask.h>

namespace olvane {

class NetworkCapabilities
{
public:
    virtual ~NetworkCapabilities() = default;

    /// Every interface one path update reports, active or not.
    virtual QCoro::Task<Result<QList<NetworkInterface>>>
    getActiveInterfaces(CancellationToken cancel) = 0;
    /// Interface changes until the reader stops reading.
    virtual AsyncStream<NetworkEvent> streamNetworkEvents() = 0;
};

} // namespace olvane
