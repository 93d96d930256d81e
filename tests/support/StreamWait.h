// Bounded real-time waits for tasks and stream values while the event loop runs.
#pragma once

#include "base/async/AsyncStream.h"
#include "base/core/Result.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace olvane::test {

namespace detail {

template <typename T, typename Awaiter>
QCoro::Task<> awaitNext(Awaiter awaiter, std::shared_ptr<std::optional<std::optional<T>>> out)
{
    std::optional<T> value = co_await awaiter;
    out->emplace(std::move(value));
}

template <typename T>
QCoro::Task<> awaitTask(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out)
{
    T value = co_await task;
    out->emplace(std::move(value));
}

} // namespace detail

/// Runs a task giving a Result to its end in real time while the event loop runs; a test failure
/// and an error when it did not end within `limit`.
template <typename T>
T finish(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto out = std::make_shared<std::optional<T>>();
    detail::awaitTask<T>(std::move(task), out);
    const QDeadlineTimer deadline(limit);
    while (!out->has_value() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    if (!out->has_value()) {
        ADD_FAILURE() << "the task did not finish in time";
        return T(Error{QStringLiteral("test"), QStringLiteral("the task did not finish in time")});
    }
    return std::move(**out);
}

/// The stream's next value, or an empty inner value when the stream ended. Nothing when neither
/// happened within `limit` (the wait is then abandoned; the stream must not be read again).
template <typename T>
std::optional<std::optional<T>> nextWithin(AsyncStream<T>& stream, std::chrono::milliseconds limit)
{
    auto out = std::make_shared<std::optional<std::optional<T>>>();
    detail::awaitNext<T>(stream.next(), out);
    const QDeadlineTimer deadline(limit);
    while (!out->has_value() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return *out;
}

/// Runs the event loop for `period`, so posted work and server callbacks can arrive.
inline void pumpFor(std::chrono::milliseconds period)
{
    const QDeadlineTimer deadline(period);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

/// Runs the event loop until `done` holds or `limit` passes; gives `done()`'s last answer.
template <typename Predicate>
bool pumpUntil(Predicate done, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

} // namespace olvane::test
