// NetworkChecks: the network module's read-only checks and the limits they judge by.
#pragma once

#include "app/diagnostics/checks/CheckModel.h"
#include "app/probes/DiagnosticEndpoints.h"
#include "app/probes/NetworkProbe.h"
#include "base/async/Clock.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace olvane {

/// The fourteen network checks. Each factory builds a new check whose body holds its own share
/// of the probe; no body ever fails: what the probe cannot tell becomes a status.
struct NetworkChecks
{
    NetworkChecks() = delete;

    using Probe = std::shared_ptr<NetworkProbeCapabilities>;

    /// dBm; a weaker signal warns (-75 passes, -76 warns).
    static constexpr std::int64_t weakRSSI = -75;
    /// Seconds of clock skew tolerated either way.
    static constexpr double maxSkewSeconds = 300;
    static constexpr std::int64_t pingCount = 5;
    /// Average round trips above these (milliseconds) warn; equal passes.
    static constexpr double slowRouterMs = 30;
    static constexpr double slowInternetMs = 100;
    /// Loss from this percent up warns.
    static constexpr std::int64_t lossWarnPercent = 40;
    static constexpr std::int64_t slowLookupMs = 500;
    /// The lookup time recorded when the lookup did not finish within the probe's 2 s.
    static constexpr std::int64_t lookupLimitMs = 2000;
    static constexpr std::int64_t slowFetchMs = 2000;
    /// Megabits per second below which a speed warns; equal passes.
    static constexpr double slowDownloadMbps = 10;
    static constexpr double slowUploadMbps = 2;
    static constexpr std::int64_t throughputSeconds = 8;

    /// The fourteen checks in their fixed order; a new list on every call. `wallClock` is the
    /// time the server's clock is compared with.
    static QList<DiagnosticCheck> all(Probe probe, DiagnosticEndpoints endpoints = {},
                                      Clock* wallClock = &Clock::system());

    static DiagnosticCheck interface(Probe probe);
    static DiagnosticCheck wifi(Probe probe);
    static DiagnosticCheck ip(Probe probe);
    static DiagnosticCheck gateway(Probe probe);
    static DiagnosticCheck dns(Probe probe, DiagnosticEndpoints endpoints = {});
    static DiagnosticCheck internet(Probe probe, DiagnosticEndpoints endpoints = {},
                                    Clock* wallClock = &Clock::system());
    static DiagnosticCheck captivePortal(Probe probe);
    static DiagnosticCheck proxy(Probe probe);
    static DiagnosticCheck vpn(Probe probe);
    /// Reads only net.internet's result; calls no probe operation.
    static DiagnosticCheck clock();
    static DiagnosticCheck routerLatency(Probe probe);
    static DiagnosticCheck internetLatency(Probe probe, DiagnosticEndpoints endpoints = {});
    static DiagnosticCheck webTiming(Probe probe, DiagnosticEndpoints endpoints = {});
    static DiagnosticCheck throughput(Probe probe);

    /// The outcome of a latency check: "<prefix>_loss_pct", "<prefix>_ms", "<prefix>_max_ms".
    /// Unknown without statistics, or with detail "no replies" without a readable average.
    static CheckOutcome pingOutcome(const std::optional<PingStats>& stats, const QString& prefix,
                                    double slowMs);
};

} // namespace olvane
