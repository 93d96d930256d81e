// MockSystemProbe: the demonstration system probe, answering from settable canned values.
#pragma once

#include "app/probes/SystemProbe.h"

#include <functional>
#include <mutex>

namespace olvane {

/// Answers every operation at once from `Answers`, whatever the window, without touching the
/// computer. The answers are kept under a lock, so calls may come from several tasks at once.
class MockSystemProbe final : public SystemProbeCapabilities
{
public:
    /// The canned values. The defaults describe a healthy Mac up for three days.
    struct Answers
    {
        std::optional<VolumeStatus> volume = VolumeStatus{500'000'000'000, 200'000'000'000};
        std::optional<PendingUpdates> updates = PendingUpdates{0, std::nullopt};
        double uptimeSeconds = 259'200.0;
        std::optional<TopProcess> top = TopProcess{QStringLiteral("WindowServer"), 12.0};
        QMap<QString, std::int64_t> crashes;
        std::optional<CrashReportSummary> latest;
    };

    Answers answers() const;
    void change(const std::function<void(Answers&)>& edit);

    QCoro::Task<std::optional<VolumeStatus>> bootVolume(CancellationToken cancel) override;
    QCoro::Task<std::optional<PendingUpdates>> pendingUpdates(CancellationToken cancel) override;
    QCoro::Task<double> uptime(CancellationToken cancel) override;
    QCoro::Task<std::optional<TopProcess>> topCPUProcess(CancellationToken cancel) override;
    QCoro::Task<std::optional<QMap<QString, std::int64_t>>>
    recentCrashes(Duration within, CancellationToken cancel) override;
    QCoro::Task<std::optional<CrashReportSummary>> latestCrash(Duration within,
                                                               CancellationToken cancel) override;

private:
    mutable std::mutex m_mutex;
    Answers m_answers;
};

} // namespace olvane
