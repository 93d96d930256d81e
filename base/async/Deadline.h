// Deadline::run: races an asynchronous operation against a time limit.
#pragma once

#include "base/async/Cancellation.h"
#include "base/async/Clock.h"
#include "base/async/Fault.h"
#include "base/async/OneShot.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace olvane {

/// How one race ended, for callers that tell a fault from a time-out.
template <typename T>
struct DeadlineOutcome
{
    /// The operation's value; nothing when the limit passed, the caller was cancelled or the
    /// operation threw.
    std::optional<T> value;
    /// What the operation threw, when it threw before the race was decided.
    std::optional<QString> fault;
};

namespace detail {

template <typename T>
struct DeadlineRace
{
    std::mutex slotLock;
    std::optional<OneShot<DeadlineOutcome<T>>> slot;
    std::mutex tasksLock;
    std::vector<CancellationSource> tasks;

    /// The first resolver resumes the caller; every resolver cancels the racing tasks.
    void resolve(DeadlineOutcome<T> outcome)
    {
        std::optional<OneShot<DeadlineOutcome<T>>> taken;
        {
            std::lock_guard lock(slotLock);
            taken.swap(slot);
        }
        if (taken) {
            taken->resume(std::move(outcome));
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
    std::optional<T> value;
    std::optional<QString> fault;
    try {
        T returned = co_await operation(token);
        value.emplace(std::move(returned));
    } catch (...) {
        // Decides the race at once: waiting out the limit would hide the fault as a time-out.
        fault = reportFault("an operation under a time limit", std::current_exception());
    }
    race->resolve(DeadlineOutcome<T>{std::move(value), std::move(fault)});
}

template <typename T>
QCoro::Task<> deadlineTimer(std::shared_ptr<DeadlineRace<T>> race, Clock* clock, Duration limit,
                            CancellationToken token)
{
    co_await clock->sleep(limit, token, ClockKind::continuous);
    race->resolve({});
}

template <typename Operation>
using OperationValue = typename std::invoke_result_t<Operation, CancellationToken>::value_type;

} // namespace detail

namespace Deadline {

/// Runs `operation` (called with its own cancellation token, returning a QCoro::Task<T>) against a
/// time limit on the continuous clock, and tells how the race ended: the operation's value, or
/// nothing when the limit passes first or `caller` is cancelled (at once, without starting the
/// operation, when it already is), or the fault when the operation throws (at once, logged). The
/// loser is cancelled and never waited for; a late value is dropped. The caller continues on its
/// own thread.
template <typename Operation, typename T = detail::OperationValue<Operation>>
QCoro::Task<DeadlineOutcome<T>> race(Duration limit, Operation operation,
                                     CancellationToken caller = {}, Clock& clock = Clock::system())
{
    static_assert(std::is_invocable_v<Operation, CancellationToken>,
                  "the operation takes the cancellation token of its race");
    auto state = std::make_shared<detail::DeadlineRace<T>>();
    OneShot<DeadlineOutcome<T>> shot;
    state->slot = shot;

    CancellationHandler onCancel(caller, [state] { state->resolve({}); });
    if (!caller.isCancelled()) {
        CancellationSource operationSource;
        CancellationSource timerSource;
        {
            std::lock_guard lock(state->tasksLock);
            state->tasks = {operationSource, timerSource};
        }
        // Both tasks are independent of the caller; a resolve that happens while they start still
        // cancels them because the task list is set first.
        detail::deadlineOperation<T>(state, std::move(operation), operationSource.token());
        detail::deadlineTimer<T>(state, &clock, limit, timerSource.token());
    }

    auto outcome = co_await shot;
    onCancel.reset();
    co_return outcome;
}

/// `race`, reduced to the value: nothing when the limit passes first, the caller is cancelled or
/// the operation throws. Never fails.
template <typename Operation, typename T = detail::OperationValue<Operation>>
QCoro::Task<std::optional<T>> run(Duration limit, Operation operation,
                                  CancellationToken caller = {}, Clock& clock = Clock::system())
{
    auto outcome = co_await race(limit, std::move(operation), std::move(caller), clock);
    co_return std::move(outcome.value);
}

} // namespace Deadline
} // namespace olvane
