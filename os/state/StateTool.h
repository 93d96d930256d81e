// StateTool: the state readers' own thread, where their tools start and are awaited.
#pragma once

#include "base/async/OneShot.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <utility>

namespace olvane {

namespace detail {
/// Runs `work` on the state readers' thread (started on first use, never stopped).
void postToStateThread(std::function<void()> work);

template <typename T>
QCoro::Task<> runOnStateThread(std::function<QCoro::Task<T>()> work, OneShot<T> done)
{
    T value = co_await work();
    done.resume(std::move(value));
}
} // namespace detail

/// Runs the coroutine `work` on the state readers' own thread and resumes the caller on its own
/// thread with the result. Starting a tool costs the starting thread processor time, and every
/// step between a reading's tools wakes the thread it runs on; here the caller (the app's main
/// thread, on every metrics tick) pays one hand-over per reading, however many tools it runs.
/// The thread only waits on its event loop, so readings there never hold each other up.
template <typename T>
QCoro::Task<T> onStateThread(std::function<QCoro::Task<T>()> work)
{
    OneShot<T> done;
    detail::postToStateThread(
        [work = std::move(work), done] { detail::runOnStateThread<T>(work, done); });
    T value = co_await done;
    co_return value;
}

} // namespace olvane
