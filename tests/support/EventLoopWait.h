// Running started coroutines to their end on the real event loop, with a time limit.
#pragma once

#include "base/async/Resumption.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace olvane::test {

/// A coroutine already running; `result` is filled when it ends.
template <typename T>
struct Running
{
    std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();
    bool done() const { return result->has_value(); }
};

namespace detail {
template <typename T>
QCoro::Task<> keepResult(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out)
{
    out->emplace(co_await task);
}
} // namespace detail

/// Keeps a started coroutine going in the background.
template <typename T>
Running<T> start(QCoro::Task<T> task)
{
    Running<T> running;
    detail::keepResult(std::move(task), running.result);
    return running;
}

/// Runs the event loop until `condition` holds or `limit` passes; true when it held.
template <typename Condition>
bool runEventsUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

/// Runs the event loop until no posted resumption or blocking work is left (cancelled timers
/// and watchdogs end through it), at most `limit`.
inline void settleEvents(std::chrono::milliseconds limit = std::chrono::seconds(2))
{
    runEventsUntil([] { return pendingResumptions() == 0; }, limit);
    QCoreApplication::processEvents();
}

/// Runs the event loop until the coroutine ends, then settles; fails the test after `limit`.
template <typename T>
std::optional<T> finish(Running<T> running,
                        std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    EXPECT_TRUE(runEventsUntil([&] { return running.done(); }, limit))
        << "the operation did not end in time";
    settleEvents();
    return *running.result;
}

template <typename T>
std::optional<T> finish(QCoro::Task<T> task,
                        std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    return finish(start(std::move(task)), limit);
}

} // namespace olvane::test
