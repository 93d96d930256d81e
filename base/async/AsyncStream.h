// AsyncStream<T>: a stream with a writing end (yield, finish) and one reading coroutine.
#pragma once

#include "base/async/Resumption.h"

// moc cannot parse the standard coroutine header; it needs nothing from it.
#ifndef Q_MOC_RUN
#include <coroutine>
#endif
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace olvane {

/// How many values a stream holds for a reader that has not taken them yet, and which go when it is
/// full. A producer outside our control (an observer of the computer) gets a bound, so a flood of
/// events cannot grow memory without limit while the reader is busy.
struct StreamBuffering
{
    enum class Keep { all, oldest, newest };

    Keep keep = Keep::all;
    std::size_t limit = 0;

    /// Every value is kept (the producer is ours and bounded by its own logic).
    static StreamBuffering unbounded() { return {}; }
    /// At most `limit` values; when full, new values are refused (yield returns false).
    static StreamBuffering oldest(std::size_t limit) { return {Keep::oldest, limit}; }
    /// At most `limit` values; when full, the oldest buffered value makes room for the new one.
    static StreamBuffering newest(std::size_t limit) { return {Keep::newest, limit}; }
};

template <typename T>
class AsyncStream
{
    struct State
    {
        std::mutex mutex;
        StreamBuffering buffering;
        std::deque<T> buffer;
        std::size_t dropped = 0;
        bool finished = false;
        bool terminated = false;
        std::coroutine_handle<> waiter;
        ResumeContext context;
        std::function<void()> onTermination;
    };

public:
    /// The writing end. Copies share the stream; `yield` and `finish` may be called from any
    /// thread.
    class Continuation
    {
    public:
        /// Buffers a value for the reader. Returns false, dropping the value, once the stream is
        /// finished or its reader has gone, or when a full buffer keeps its oldest values.
        bool yield(T value) const
        {
            std::unique_lock lock(m_state->mutex);
            if (m_state->finished || m_state->terminated) {
                return false;
            }
            const auto& buffering = m_state->buffering;
            if (buffering.keep != StreamBuffering::Keep::all &&
                m_state->buffer.size() >= buffering.limit) {
                ++m_state->dropped;
                if (buffering.keep == StreamBuffering::Keep::oldest || buffering.limit == 0) {
                    return false;
                }
                m_state->buffer.pop_front();
            }
            m_state->buffer.push_back(std::move(value));
            wake(lock);
            return true;
        }

        /// Ends the stream: the reader receives what is buffered, then the end.
        void finish() const { AsyncStream::terminate(m_state, /*byReader=*/false); }

        /// Runs `handler` once when the stream ends, by `finish` or by the reader going away; at
        /// once, on the calling thread, when it has already ended.
        void onTermination(std::function<void()> handler) const
        {
            {
                std::lock_guard lock(m_state->mutex);
                if (!m_state->finished && !m_state->terminated) {
                    m_state->onTermination = std::move(handler);
                    return;
                }
            }
            if (handler) {
                handler();
            }
        }

        /// How many values a full buffer has dropped so far.
        std::size_t droppedCount() const
        {
            std::lock_guard lock(m_state->mutex);
            return m_state->dropped;
        }

    private:
        friend class AsyncStream;
        explicit Continuation(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {}

        void wake(std::unique_lock<std::mutex>& lock) const
        {
            auto waiter = std::exchange(m_state->waiter, {});
            const ResumeContext context = m_state->context;
            lock.unlock();
            if (waiter) {
                context.resume(waiter);
            }
        }

        std::shared_ptr<State> m_state;
    };

    /// Makes a stream and its writing end.
    static std::pair<AsyncStream, Continuation>
    make(StreamBuffering buffering = StreamBuffering::unbounded())
    {
        auto state = std::make_shared<State>();
        state->buffering = buffering;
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
                state->context = ResumeContext::current();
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
        ResumeContext context;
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
        if (waiter) {
            context.resume(waiter);
        }
        if (handler) {
            handler();
        }
    }

    std::shared_ptr<State> m_state;
};

} // namespace olvane
