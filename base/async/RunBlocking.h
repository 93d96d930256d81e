// runBlocking: moves blocking work to a thread pool and resumes the caller on its own thread.
#pragma once

#include "base/async/Fault.h"
#include "base/async/OneShot.h"
#include "base/core/Result.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <type_traits>
#include <variant>

class QThreadPool;

namespace olvane {

/// The pool for blocking system calls and tool runs.
QThreadPool& blockingPool();

namespace detail {
void startBlocking(std::function<void()> work);

template <typename R>
inline constexpr bool isResult = false;
template <typename U>
inline constexpr bool isResult<Result<U>> = true;

/// Work the pool can run: what it throws is caught on the pool thread, but a destructor that
/// throws (of the work, or of the value it hands back) would run where nothing catches it and end
/// the program, so such work does not compile. It hands back a value, not a reference.
template <typename F>
concept BlockingWork = std::is_invocable_v<F&> && std::is_nothrow_destructible_v<F> &&
                       !std::is_reference_v<std::invoke_result_t<F&>> &&
                       (std::is_void_v<std::invoke_result_t<F&>> ||
                        std::is_nothrow_destructible_v<std::invoke_result_t<F&>>);

/// What the pool thread hands back: the work's value, or what it threw.
template <typename R>
using BlockingOutcome =
    std::variant<std::conditional_t<std::is_void_v<R>, std::monostate, R>, std::exception_ptr>;
} // namespace detail

/// Runs `work` on the blocking pool; the awaiting coroutine continues on its own thread with the
/// result. A throw on the pool thread is caught there and logged as a fault: work that returns a
/// Result yields an Error with code "fault"; other work rethrows the exception to the awaiter.
template <typename F>
requires detail::BlockingWork<F>
auto runBlocking(F work) -> QCoro::Task<std::invoke_result_t<F&>>
{
    using R = std::invoke_result_t<F&>;
    OneShot<detail::BlockingOutcome<R>> done;
    detail::startBlocking([work = std::move(work), done]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                work();
                done.resume(std::monostate{});
            } else {
                done.resume(detail::BlockingOutcome<R>(std::in_place_index<0>, work()));
            }
        } catch (...) {
            reportFault("blocking work", std::current_exception());
            done.resume(std::current_exception());
        }
    });
    auto outcome = co_await done;
    if (auto* failure = std::get_if<std::exception_ptr>(&outcome)) {
        if constexpr (detail::isResult<R>) {
            co_return R(
                Error{QString::fromUtf16(kFaultCode), QStringLiteral("the blocking work threw")});
        } else {
            std::rethrow_exception(*failure);
        }
    }
    if constexpr (!std::is_void_v<R>) {
        co_return std::move(std::get<0>(outcome));
    }
}

} // namespace olvane
