// Resuming coroutines on the thread they belong to, through that thread's event loop.
#pragma once

#include <QPointer>

#include <coroutine>
#include <cstdint>
#include <functional>

class QObject;

namespace olvane {

/// An object living in the calling thread, usable as the target of posted work. The thread must run
/// an event loop for posted work to run.
QObject* currentThreadContext();

/// Runs `work` later on the thread of `context`, through its event loop. Work posted to a context
/// that is gone is dropped.
void postTo(QObject* context, std::function<void()> work);

/// Resumes `handle` later on the thread of `context`.
void postResume(QObject* context, std::coroutine_handle<> handle);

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

/// `co_await resumeOn(context)`: continues on the thread of `context` (at once when that is the
/// current thread). Used to go back to the caller's thread after a hop to the main thread.
struct ThreadHop
{
    QPointer<QObject> context;
    bool await_ready() const noexcept { return context == currentThreadContext(); }
    void await_suspend(std::coroutine_handle<> handle) const { postResume(context, handle); }
    void await_resume() const noexcept {}
};

inline ThreadHop resumeOn(QObject* context)
{
    return {context};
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
