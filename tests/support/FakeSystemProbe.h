// FakeSystemProbe: a programmable system probe with a call log.
#pragma once

#include "app/probes/SystemProbe.h"

#include <QList>
#include <QMap>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <type_traits>

namespace olvane::test {

// Answers are returned as copies: g++ 12 moves a member named in co_return, emptying it.

/// Answers at once with what the test set; by default like a Mac that can read nothing (absent,
/// empty, zero uptime). Logs every call by operation name, and the windows it was asked for. For
/// the test's thread only.
class FakeSystemProbe final : public SystemProbeCapabilities
{
public:
    std::optional<VolumeStatus> volume;
    std::optional<PendingUpdates> updates;
    double uptimeSeconds = 0;
    std::optional<TopProcess> topProcess;
    std::optional<QMap<QString, std::int64_t>> crashCounts = QMap<QString, std::int64_t>();
    std::optional<CrashReportSummary> latest;

    QStringList calls;
    QList<Duration> windows;

    QCoro::Task<std::optional<VolumeStatus>> bootVolume(CancellationToken) override
    {
        calls.append(QStringLiteral("bootVolume"));
        co_return std::decay_t<decltype(volume)>(volume);
    }
    QCoro::Task<std::optional<PendingUpdates>> pendingUpdates(CancellationToken) override
    {
        calls.append(QStringLiteral("pendingUpdates"));
        co_return std::decay_t<decltype(updates)>(updates);
    }
    QCoro::Task<double> uptime(CancellationToken) override
    {
        calls.append(QStringLiteral("uptime"));
        co_return std::decay_t<decltype(uptimeSeconds)>(uptimeSeconds);
    }
    QCoro::Task<std::optional<TopProcess>> topCPUProcess(CancellationToken) override
    {
        calls.append(QStringLiteral("topCPUProcess"));
        co_return std::decay_t<decltype(topProcess)>(topProcess);
    }
    QCoro::Task<std::optional<QMap<QString, std::int64_t>>>
    recentCrashes(Duration within, CancellationToken) override
    {
        calls.append(QStringLiteral("recentCrashes"));
        windows.append(within);
        co_return std::decay_t<decltype(crashCounts)>(crashCounts);
    }
    QCoro::Task<std::optional<CrashReportSummary>> latestCrash(Duration within,
                                                               CancellationToken) override
    {
        calls.append(QStringLiteral("latestCrash"));
        windows.append(within);
        co_return std::decay_t<decltype(latest)>(latest);
    }
};

} // namespace olvane::test
