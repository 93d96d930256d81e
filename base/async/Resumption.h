// Resuming coroutines on the thread they belong to, through that thread's event loop.
#pragma once

// moc cannot parse the standard coroutine header; it needs nothing from it.
#ifndef Q_MOC_RUN
#include <coroutine>
#endif
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

class QObject;

namespace olvane {

namespace detail {
struct ContextState;
} // namespace detail

/// Where a suspended coroutine continues: the event loop of the thread it suspended on. Copies
/// share it and may be used from any thread. Work that can no longer reach that thread (the thread
/// ended, or its event loop dropped the work) runs on the main thread instead and is logged as a
/// fault; with no main event loop left it is logged as dropped. Nothing posted goes unaccounted.
class ResumeContext
{
public:
    /// No thread: work posted here takes the main-thread path at once.
    ResumeContext() = default;

    /// The calling thread's context. The thread must run an event loop for posted work to run.
    static ResumeContext current();
    /// The application's main thread.
    static ResumeContext mainThread();

    /// Runs `work` later on this context's thread, never inside this call.
    void post(std::function<void()> work) const;
    /// Resumes `handle` later on this context's thread, never inside this call.
    void resume(std::coroutine_handle<> handle) const;

private:
    explicit ResumeContext(std::shared_ptr<detail::ContextState> state)
        : m_state(std::move(state))
    {}

    std::shared_ptr<detail::ContextState> m_state;
};

/// An object living in the calling thread, usable as the target of posted work. The thread must run
/// an event loop for posted work to run.
QObject* currentThreadContext();

/// Runs `work` later on the thread of `context`, through its event loop. Work posted to a context
/// that is gone is dropped.
void postTo(QObject* context, std::function<void()> work);

/// Runs `work` on the main thread: at once when called there (or when no application is left to
/// run it), otherwise posted to the main event loop. Never waits for the work: the main thread may
/// itself be waiting on the calling thread.
void runOnMainThread(std::function<void()> work);

/// Runs on the main thread the work already posted to it, and the work that posts in turn, until
/// none is queued (at most a bounded number of rounds). For the quit path: once the event loop has
/// stopped, coroutines woken by the last cancellations would otherwise never continue. Work still
/// running elsewhere (the blocking pool, timers) is not waited for.
void runPostedMainThreadWork();

/// How much asynchronous work is still in flight, process-wide: posted resumptions that have not
/// run yet and blocking work that has not finished. Lets tests run work until none is left.
std::int64_t pendingResumptions();

/// Marks work in flight for `pendingResumptions` (blocking work counts from start until its result
/// is posted back).
void noteWorkStarted();
void noteWorkEnded();

/// `co_await resumeOnMainThread()`: continues on the application's main thread.
struct MainThreadHop
{
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle) const;
    void await_resume() const noexcept {}
};
inline MainThreadHop resumeOnMainThread()
{
    return {};
}

/// `co_await resumeOn(context)`: continues on the thread of `context`, through its event loop.
/// Used to go back to the caller's thread after a hop to the main thread.
struct ThreadHop
{
    ResumeContext context;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { context.resume(handle); }
    void await_resume() const noexcept {}
};

inline ThreadHop resumeOn(ResumeContext context)
{
    return {std::move(context)};
}

/// `co_await yieldToEventLoop()`: lets other posted work run before continuing on the same thread.
struct EventLoopYield
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const;
    void await_resume() const noexcept {}
};
inline EventLoopYield yieldToEventLoop()
{
    return {};
}

} // namespace olvane
