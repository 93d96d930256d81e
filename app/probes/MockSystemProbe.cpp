// MockSystemProbe: canned system answers for demonstrations.
#include "app/probes/MockSystemProbe.h"

namespace olvane {

// The copy is made while the lock is held, so a caller keeps a consistent snapshot even if
// change() runs right after.
MockSystemProbe::Answers MockSystemProbe::answers() const
{
    const std::lock_guard lock(m_mutex);
    return m_answers;
}

// `edit` runs with the mutex held, and the mutex is not recursive: calling answers(), change() or
// an operation of this same probe from inside it would deadlock.
void MockSystemProbe::change(const std::function<void(Answers&)>& edit)
{
    const std::lock_guard lock(m_mutex);
    edit(m_answers);
}

QCoro::Task<std::optional<VolumeStatus>> MockSystemProbe::bootVolume(CancellationToken)
{
    co_return answers().volume;
}

QCoro::Task<std::optional<PendingUpdates>> MockSystemProbe::pendingUpdates(CancellationToken)
{
    co_return answers().updates;
}

QCoro::Task<double> MockSystemProbe::uptime(CancellationToken)
{
    co_return answers().uptimeSeconds;
}

QCoro::Task<std::optional<TopProcess>> MockSystemProbe::topCPUProcess(CancellationToken)
{
    co_return answers().top;
}

// The duration is ignored; the default empty map reads as no crashes, not as unreadable records.
QCoro::Task<std::optional<QMap<QString, std::int64_t>>>
MockSystemProbe::recentCrashes(Duration, CancellationToken)
{
    co_return answers().crashes;
}

QCoro::Task<std::optional<CrashReportSummary>> MockSystemProbe::latestCrash(Duration,
                                                                            CancellationToken)
{
    co_return answers().latest;
}

} // namespace olvane
