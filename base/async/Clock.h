// Clock: injectable monotonic, continuous and wall clocks that also own sleeping.
#pragma once

#include "base/async/Cancellation.h"

#include <QDateTime>
#include <qcoro/qcorotask.h>

#include <chrono>

namespace olvane {

using Duration = std::chrono::nanoseconds;

/// Seconds (with a fraction) as a Duration, for limits written in seconds.
constexpr Duration seconds(double s)
{
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

enum class ClockKind {
    monotonic,  ///< stops while the computer sleeps
    continuous, ///< keeps counting while the computer sleeps
};

class Clock
{
public:
    virtual ~Clock() = default;

    /// Time since an arbitrary fixed point; never goes back; pauses while the computer sleeps.
    virtual Duration monotonicNow() const = 0;
    /// Time since an arbitrary fixed point; never goes back; counts while the computer sleeps.
    virtual Duration continuousNow() const = 0;
    /// The calendar time, in UTC.
    virtual QDateTime wallNow() const = 0;

    /// Sleeps for `duration` on the given clock. Yields true when the time passed, false when the
    /// token was cancelled first (at once when already cancelled). A duration of zero or less ends
    /// at once. The caller continues on its own thread.
    virtual QCoro::Task<bool> sleep(Duration duration, CancellationToken token = {},
                                    ClockKind kind = ClockKind::continuous) = 0;

    Duration now(ClockKind kind) const
    {
        return kind == ClockKind::continuous ? continuousNow() : monotonicNow();
    }

    /// The machine's clocks. Sleeps use timer descriptors on CLOCK_BOOTTIME or CLOCK_MONOTONIC.
    static Clock& system();
};

} // namespace olvane
