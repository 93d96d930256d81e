// Awaiting several tasks at once.
#pragma once

#include "base/async/Fault.h"
#include "base/async/OneShot.h"

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace olvane {

namespace detail {

template <typename T>
struct Gather
{
    std::vector<std::optional<T>> byIndex;
    std::vector<T> byCompletion;
    std::size_t remaining = 0;
    std::exception_ptr failure;
    OneShot<std::monostate> done;

    /// Every task counts down once, whether it returned or threw, so the gather always ends.
    void countDown()
    {
        if (--remaining == 0) {
            done.resume(std::monostate{});
        }
    }
};

template <typename T>
QCoro::Task<> gatherOne(std::shared_ptr<Gather<T>> gather, std::size_t index, QCoro::Task<T> task)
{
    try {
        T value = co_await task;
        gather->byIndex[index] = value;
        gather->byCompletion.push_back(std::move(value));
    } catch (...) {
        reportFault("a task awaited together with others", std::current_exception());
        if (!gather->failure) {
            gather->failure = std::current_exception();
        }
    }
    gather->countDown();
}

template <typename T>
QCoro::Task<std::shared_ptr<Gather<T>>> gatherAll(std::vector<QCoro::Task<T>> tasks)
{
    auto gather = std::make_shared<Gather<T>>();
    gather->byIndex.resize(tasks.size());
    gather->remaining = tasks.size();
    if (tasks.empty()) {
        co_return gather;
    }
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        gatherOne(gather, i, std::move(tasks[i]));
    }
    co_await gather->done;
    if (gather->failure) {
        std::rethrow_exception(gather->failure);
    }
    co_return gather;
}

} // namespace detail

/// Waits for every task (they already run concurrently) and returns their values in the tasks'
/// order. The coroutines that produce the tasks must be resumed on the awaiting thread. A task that
/// throws is logged as a fault; once every task has ended, the first such exception is rethrown to
/// the awaiter.
template <typename T>
QCoro::Task<std::vector<T>> awaitAll(std::vector<QCoro::Task<T>> tasks)
{
    auto gather = co_await detail::gatherAll(std::move(tasks));
    std::vector<T> values;
    values.reserve(gather->byIndex.size());
    for (auto& v : gather->byIndex) {
        values.push_back(std::move(*v));
    }
    co_return values;
}

/// Waits for every task and returns their values in the order in which they finished.
template <typename T>
QCoro::Task<std::vector<T>> awaitAllInCompletionOrder(std::vector<QCoro::Task<T>> tasks)
{
    auto gather = co_await detail::gatherAll(std::move(tasks));
    co_return std::move(gather->byCompletion);
}

/// Waits for every task that yields nothing.
QCoro::Task<> awaitAll(std::vector<QCoro::Task<>> tasks);

} // namespace olvane
