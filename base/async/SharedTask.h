// SharedTask<T>: a background task that starts at once and whose one value many may await.
#pragma once

#include "base/async/Cancellation.h"
#include "base/async/OneShot.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace olvane {

/// Runs its body once, in the background, from the moment it is started, whether or not anybody
/// waits. Every `value()` call, before or after the body ends, yields a copy of the body's value.
/// Copies share the task. `cancel()` cancels the token the body was given; the body decides what
/// it yields then.
template <typename T>
class SharedTask
{
public:
    using Body = std::function<QCoro::Task<T>(CancellationToken)>;

    static SharedTask start(Body body)
    {
        SharedTask task;
        drive(task.m_state, std::move(body));
        return task;
    }

    /// Waits for the body's value; continues on the caller's thread.
    QCoro::Task<T> value() const
    {
        auto state = m_state;
        OneShot<T> shot;
        {
            std::lock_guard lock(state->mutex);
            if (state->value) {
                T copy = *state->value;
                co_return copy;
            }
            state->waiters.push_back(shot);
        }
        T delivered = co_await shot;
        co_return delivered;
    }

    void cancel() const { m_state->source.cancel(); }

    bool isFinished() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->value.has_value();
    }

private:
    struct State
    {
        CancellationSource source;
        std::mutex mutex;
        std::optional<T> value;
        std::vector<OneShot<T>> waiters;
    };

    SharedTask()
        : m_state(std::make_shared<State>())
    {}

    static QCoro::Task<> drive(std::shared_ptr<State> state, Body body)
    {
        T result = co_await body(state->source.token());
        std::vector<OneShot<T>> waiters;
        {
            std::lock_guard lock(state->mutex);
            state->value = result;
            waiters.swap(state->waiters);
        }
        for (const auto& waiter : waiters) {
            waiter.resume(result);
        }
    }

    std::shared_ptr<State> m_state;
};

} // namespace olvane
