// Deadline::run: races an asynchronous operation against a time limit.
#pragma once

#include "base/async/Cancellation.h"
#include "base/async/Clock.h"
#include "base/async/OneShot.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace olvane {

namespace detail {

template <typename T>
struct DeadlineRace
{
    std::mutex slotLock;
    std::optional<OneShot<std::optional<T>>> slot;
    std::mutex tasksLock;
    std::vector<CancellationSource> tasks;

    /// The first resolver resumes the caller; every resolver cancels the racing tasks.
    void resolve(std::optional<T> value)
    {
        std::optional<OneShot<std::optional<T>>> taken;
        {
            std::lock_guard lock(slotLock);
            taken.swap(slot);
        }
        if (taken) {
            taken->resume(std::move(value));
        }
        std::lock_guard lock(tasksLock);
        for (const auto& task : tasks) {
            task.cancel();
        }
    }
};

template <typename T, typename Operation>
QCoro::Task<> deadlineOperation(std::shared_ptr<DeadlineRace<T>> race, Operation operation,
                                CancellationToken token)
{
    T value = co_await operation(token);
    race->resolve(std::move(value));
}

template <typename T>
QCoro::Task<> deadlineTimer(std::shared_ptr<DeadlineRace<T>> race, Clock* clock, Duration limit,
                            CancellationToken token)
{
    co_await clock->sleep(limit, token, ClockKind::continuous);
    race->resolve(std::nullopt);
}

template <typename Operation>
using OperationValue = typename std::invoke_result_t<Operation, CancellationToken>::value_type;

} // namespace detail

namespace Deadline {

/// Runs `operation` (called with its own cancellation token, returning a QCoro::Task<T>) against a
/// time limit on the continuous clock. Yields the operation's value, or nothing when the limit
/// passes first or `caller` is cancelled (at once, without starting the operation, when it already
/// is). The loser is cancelled and never waited for; a late value is dropped. The caller continues
/// on its own thread.
template <typename Operation, typename T = detail::OperationValue<Operation>>
QCoro::Task<std::optional<T>> run(Duration limit, Operation operation,
                                  CancellationToken caller = {}, Clock& clock = Clock::system())
{
    auto race = std::make_shared<detail::DeadlineRace<T>>();
    OneShot<std::optional<T>> shot;
    race->slot = shot;

    CancellationHandler onCancel(caller, [race] { race->resolve(std::nullopt); });
    if (!caller.isCancelled()) {
        CancellationSource operationSource;
        CancellationSource timerSource;
        {
            std::lock_guard lock(race->tasksLock);
            race->tasks = {operationSource, timerSource};
        }
        // Both tasks are independent of the caller; a resolve that happens while they start still
        // cancels them because the task list is set first.
        detail::deadlineOperation<T>(race, std::move(operation), operationSource.token());
        detail::deadlineTimer<T>(race, &clock, limit, timerSource.token());
    }

    auto value = co_await shot;
    onCancel.reset();
    co_return value;
}

} // namespace Deadline
} // namespace olvane
