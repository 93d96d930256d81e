// runBlocking: moves blocking work to a thread pool and resumes the caller on its own thread.
#pragma once

#include "base/async/OneShot.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <type_traits>
#include <variant>

class QThreadPool;

namespace olvane {

/// The pool for blocking system calls and tool runs.
QThreadPool& blockingPool();

namespace detail {
void startBlocking(std::function<void()> work);
} // namespace detail

/// Runs `work` on the blocking pool; the awaiting coroutine continues on its own thread with the
/// result. `work` must not throw.
template <typename F>
auto runBlocking(F work) -> QCoro::Task<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        OneShot<std::monostate> done;
        detail::startBlocking([work = std::move(work), done]() mutable {
            work();
            done.resume(std::monostate{});
        });
        co_await done;
    } else {
        OneShot<R> done;
        detail::startBlocking([work = std::move(work), done]() mutable { done.resume(work()); });
        co_return co_await done;
    }
}

} // namespace olvane
