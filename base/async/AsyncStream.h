// AsyncStream<T>: an unbounded stream with a writing end (yield, finish) and one reading coroutine.
#pragma once

#include "base/async/Resumption.h"

#include <QPointer>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace olvane {

template <typename T>
class AsyncStream
{
    struct State
    {
        std::mutex mutex;
        std::deque<T> buffer;
        bool finished = false;
        bool terminated = false;
        std::coroutine_handle<> waiter;
        QPointer<QObject> context;
        std::function<void()> onTermination;
    };

public:
    /// The writing end. Copies share the stream; `yield` and `finish` may be called from any
    /// thread.
    class Continuation
    {
    public:
        /// Buffers a value for the reader. Returns false, dropping the value, once the stream is
        /// finished or its reader has gone.
        bool yield(T value) const
        {
            std::unique_lock lock(m_state->mutex);
            if (m_state->finished || m_state->terminated) {
                return false;
            }
            m_state->buffer.push_back(std::move(value));
            wake(lock);
            return true;
        }

        /// Ends the stream: the reader receives what is buffered, then the end.
        void finish() const { AsyncStream::terminate(m_state, /*byReader=*/false); }

        void onTermination(std::function<void()> handler) const
        {
            std::lock_guard lock(m_state->mutex);
            m_state->onTermination = std::move(handler);
        }

    private:
        friend class AsyncStream;
        explicit Continuation(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {}

        void wake(std::unique_lock<std::mutex>& lock) const
        {
            auto waiter = std::exchange(m_state->waiter, {});
            QPointer<QObject> context = m_state->context;
            lock.unlock();
            if (waiter && context) {
                postResume(context, waiter);
            }
        }

        std::shared_ptr<State> m_state;
    };

    /// Makes a stream and its writing end.
    static std::pair<AsyncStream, Continuation> make()
    {
        auto state = std::make_shared<State>();
        return {AsyncStream(state), Continuation(state)};
    }

    AsyncStream(AsyncStream&&) noexcept = default;
    AsyncStream& operator=(AsyncStream&& other) noexcept
    {
        if (this != &other) {
            cancel();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;
    ~AsyncStream() { cancel(); }

    /// The reader gives up: buffered values are dropped, later yields fail, the termination handler
    /// runs.
    void cancel()
    {
        if (m_state) {
            terminate(m_state, /*byReader=*/true);
        }
    }

    /// `co_await stream.next()`: the next value, or nothing once the stream has ended.
    auto next()
    {
        struct Awaiter
        {
            std::shared_ptr<State> state;

            bool await_ready() const
            {
                std::lock_guard lock(state->mutex);
                return !state->buffer.empty() || state->finished || state->terminated;
            }
            bool await_suspend(std::coroutine_handle<> handle) const
            {
                std::lock_guard lock(state->mutex);
                if (!state->buffer.empty() || state->finished || state->terminated) {
                    return false;
                }
                state->waiter = handle;
                state->context = currentThreadContext();
                return true;
            }
            std::optional<T> await_resume() const
            {
                std::lock_guard lock(state->mutex);
                if (state->buffer.empty()) {
                    return std::nullopt;
                }
                T value = std::move(state->buffer.front());
                state->buffer.pop_front();
                return value;
            }
        };
        return Awaiter{m_state};
    }

private:
    explicit AsyncStream(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {}

    static void terminate(const std::shared_ptr<State>& state, bool byReader)
    {
        std::function<void()> handler;
        std::coroutine_handle<> waiter;
        QPointer<QObject> context;
        {
            std::lock_guard lock(state->mutex);
            if (byReader) {
                state->buffer.clear();
            }
            if (state->finished || state->terminated) {
                state->terminated = state->terminated || byReader;
                return;
            }
            state->finished = !byReader;
            state->terminated = byReader;
            handler = std::exchange(state->onTermination, {});
            waiter = std::exchange(state->waiter, {});
            context = state->context;
        }
        if (waiter && context) {
            postResume(context, waiter);
        }
        if (handler) {
            handler();
        }
    }

    std::shared_ptr<State> m_state;
};

} // namespace olvane
