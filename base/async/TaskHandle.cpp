// TaskHandle: one owned background loop.
#include "base/async/TaskHandle.h"

namespace olvane {

TaskHandle::~TaskHandle()
{
    cancel();
}

void TaskHandle::start(Body body)
{
    cancel();
    m_run = std::make_shared<Run>();
    // The coroutine holds its own reference to the Run and owns the body, so a replaced loop can
    // still finish and resolve its own `done`.
    drive(m_run, std::move(body));
}

void TaskHandle::cancel()
{
    if (m_run) {
        m_run->source.cancel();
    }
}

bool TaskHandle::isRunning() const
{
    return m_run && !m_run->done.isResolved();
}

bool TaskHandle::isActive() const
{
    return isRunning() && !m_run->source.isCancelled();
}

QCoro::Task<> TaskHandle::finished() const
{
    // The local copy keeps this wait on the same run even if start() replaces m_run meanwhile.
    if (auto run = m_run) {
        co_await run->done;
    }
}

QCoro::Task<> TaskHandle::drive(std::shared_ptr<Run> run, Body body)
{
    co_await body(run->source.token());
    run->done.resume(std::monostate{});
}

} // namespace olvane
