// OneShot<T>: a rendezvous that delivers exactly one value to one waiting coroutine.
#pragma once

#include "base/async/Resumption.h"

// moc cannot parse the standard coroutine header; it needs nothing from it.
#ifndef Q_MOC_RUN
#include <coroutine>
#endif
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace olvane {

/// The first `resume` wins; later ones are dropped and return false. The waiter continues on its
/// own thread through that thread's event loop, never inside `resume`, so a resumer may hold locks.
/// Copies share one rendezvous; `resume` may be called from any thread.
template <typename T>
class OneShot
{
public:
    OneShot()
        : m_state(std::make_shared<State>())
    {}

    bool resume(T value) const
    {
        std::coroutine_handle<> waiter;
        ResumeContext context;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->value) {
                return false;
            }
            m_state->value.emplace(std::move(value));
            waiter = std::exchange(m_state->waiter, {});
            context = m_state->context;
        }
        if (waiter) {
            context.resume(waiter);
        }
        return true;
    }

    bool isResolved() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->value.has_value();
    }

    auto operator co_await() const noexcept
    {
        struct Awaiter
        {
            std::shared_ptr<State> state;

            bool await_ready() const
            {
                std::lock_guard lock(state->mutex);
                return state->value.has_value();
            }
            bool await_suspend(std::coroutine_handle<> handle) const
            {
                std::lock_guard lock(state->mutex);
                if (state->value) {
                    return false;
                }
                state->waiter = handle;
                state->context = ResumeContext::current();
                return true;
            }
            T await_resume() const
            {
                std::lock_guard lock(state->mutex);
                return std::move(*state->value);
            }
        };
        return Awaiter{m_state};
    }

private:
    struct State
    {
        std::mutex mutex;
        std::optional<T> value;
        std::coroutine_handle<> waiter;
        ResumeContext context;
    };
    std::shared_ptr<State> m_state;
};

} // namespace olvane
