// MockSystemProbe: canned system answers for demonstrations.
#include "app/probes/MockSystemProbe.h"

namespace olvane {

MockSystemProbe::Answers MockSystemProbe::answers() const
{
    const std::lock_guard lock(m_mutex);
    return m_answers;
}

void MockSystemProbe::change(const std::function<void(Answers&)>& edit)
{
    const std::lock_guard lock(m_mutex);
    edit(m_answers);
}

QCoro::Task<std::optional<VolumeStatus>> MockSystemProbe::bootVolume()
{
    co_return answers().volume;
}

QCoro::Task<std::optional<PendingUpdates>> MockSystemProbe::pendingUpdates()
{
    co_return answers().updates;
}

QCoro::Task<double> MockSystemProbe::uptime()
{
    co_return answers().uptimeSeconds;
}

QCoro::Task<std::optional<TopProcess>> MockSystemProbe::topCPUProcess()
{
    co_return answers().top;
}

QCoro::Task<QMap<QString, std::int64_t>> MockSystemProbe::recentCrashes(Duration)
{
    co_return answers().crashes;
}

QCoro::Task<std::optional<CrashReportSummary>> MockSystemProbe::latestCrash(Duration)
{
    co_return answers().latest;
}

} // namespace olvane
