// NetworkStatusReader: this computer's main connection, addresses, router, DNS, VPN and Wi-Fi as
// short lines.
#pragma once

#include "app/probes/NetworkProbe.h"
#include "base/async/Cancellation.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace olvane {

/// Reads the probe's IP configuration, Wi-Fi state and tunnels at once and writes them one line
/// each, at most 1000 characters. The network name and noise are never written. Stateless.
struct NetworkStatusReader
{
    NetworkStatusReader() = delete;

    static constexpr qsizetype maxCharacters = 1000;
    static constexpr qsizetype maxDnsServers = 4;

    static QCoro::Task<QString> summary(std::shared_ptr<NetworkProbeCapabilities> probe,
                                        CancellationToken cancel);
    /// The text for what the probe answered.
    static QString text(const IPConfiguration& configuration, const std::optional<WiFiStatus>& wifi,
                        const QStringList& vpnInterfaces);
};

} // namespace olvane
