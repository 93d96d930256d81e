// drive(): runs a coroutine to completion in virtual time.
#pragma once

#include "base/core/Result.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace olvane::test {

namespace detail {

// Wraps a task in a coroutine that stores its result in a shared Outcome, then lets driveUntil()
// settle and advance the clock until the done flag is set. The template drive() picks the wrapper
// by whether the task returns a value.
template <typename T>
struct Outcome
{
    std::optional<T> value;
    bool done = false;
};

// The outcome is shared so a task that ends after a failed drive writes nowhere harmful.
template <typename T>
QCoro::Task<> captureInto(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out)
{
    out->value.emplace(co_await task);
    // The flag is set last, so a reader that sees it finds the value in place.
    out->done = true;
}

inline QCoro::Task<> captureVoid(QCoro::Task<> task, std::shared_ptr<Outcome<bool>> out)
{
    co_await task;
    out->done = true;
}

bool driveUntil(FakeClock& clock, const bool& done);

} // namespace detail

template <typename T>
T drive(FakeClock& clock, QCoro::Task<T> task)
{
    if constexpr (std::is_void_v<T>) {
        auto out = std::make_shared<detail::Outcome<bool>>();
        detail::captureVoid(std::move(task), out);
        EXPECT_TRUE(detail::driveUntil(clock, out->done)) << "the task never finished";
    } else {
        auto out = std::make_shared<detail::Outcome<T>>();
        detail::captureInto(std::move(task), out);
        EXPECT_TRUE(detail::driveUntil(clock, out->done)) << "the task never finished";
        // EXPECT_TRUE records a failure without leaving the function, so an unfinished task still
        // needs a return value: an Error where T can be built from one, otherwise a default T.
        if (out->value) {
            return std::move(*out->value);
        }
        if constexpr (std::is_constructible_v<T, Error>) {
            return T(Error{QStringLiteral("test"), QStringLiteral("the task never finished")});
        } else {
            return T{};
        }
    }
}

} // namespace olvane::test
