// MockDeviceFacts: canned display and hardware answers for demonstrations.
#include "app/probes/MockDeviceFacts.h"

namespace olvane {

MockDeviceFacts::Answers MockDeviceFacts::answers() const
{
    // The copy is made under the lock, so callers hold no reference into guarded data.
    const std::lock_guard lock(m_mutex);
    return m_answers;
}

void MockDeviceFacts::change(const std::function<void(Answers&)>& edit)
{
    const std::lock_guard lock(m_mutex);
    // Runs with the lock held; the mutex is not recursive, so `edit` must not call `answers()` or
    // `change()`.
    edit(m_answers);
}

QCoro::Task<std::optional<QList<DisplayInfo>>> MockDeviceFacts::displays(CancellationToken)
{
    co_return answers().displayList;
}

QCoro::Task<std::optional<HardwareInfo>> MockDeviceFacts::hardware(CancellationToken)
{
    co_return answers().hardwareInfo;
}

} // namespace olvane
