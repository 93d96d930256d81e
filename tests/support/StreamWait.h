// Bounded real-time waits for stream values while the event loop runs.
#pragma once

#include "base/async/AsyncStream.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <qcoro/qcorotask.h>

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

} // namespace detail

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

} // namespace olvane::test
