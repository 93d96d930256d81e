// FakeClock: virtual time for tests; sleepers wake in deadline order when the test advances the
// clock.
#pragma once

#include "base/async/Clock.h"
#include "base/async/OneShot.h"

#include <cstdint>
#include <list>
#include <memory>
#include <optional>

namespace olvane::test {

class FakeClock final : public Clock
{
public:
    explicit FakeClock(QDateTime wallStart = QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC));
    ~FakeClock() override;

    Duration monotonicNow() const override { return m_monotonic; }
    Duration continuousNow() const override { return m_continuous; }
    QDateTime wallNow() const override;
    QCoro::Task<bool> sleep(Duration duration, CancellationToken token = {},
                            ClockKind kind = ClockKind::continuous) override;

    /// Moves every clock forward by `by`, waking each sleeper that falls due in deadline order
    /// (ties in the order they began) and letting the work it starts run before the next wakes.
    void advance(Duration by);
    /// As advance, without first waiting for the work in flight: for blocking work that runs
    /// until the time passes.
    void advanceWhileBusy(Duration by);
    /// The computer sleeps for `by`: the continuous and wall clocks move, the monotonic clock does
    /// not.
    void suspend(Duration by);
    /// Someone sets the calendar clock: only the wall clock moves (backwards for a negative
    /// `by`); no sleeper wakes.
    void setWallBy(Duration by) { m_wallOffset += by; }
    /// How long until the next sleeper is due, if any sleeps.
    std::optional<Duration> timeUntilNextWake() const;
    std::size_t sleeperCount() const { return m_sleepers.size(); }

private:
    struct Sleeper
    {
        ClockKind kind;
        Duration deadline;
        std::uint64_t order;
        OneShot<bool> shot;
    };
    void wakeDue();
    Duration& clockOf(ClockKind kind)
    {
        return kind == ClockKind::continuous ? m_continuous : m_monotonic;
    }

    Duration m_monotonic{std::chrono::hours(1)};
    Duration m_continuous{std::chrono::hours(1)};
    Duration m_wallOffset{};
    QDateTime m_wallStart;
    std::list<std::shared_ptr<Sleeper>> m_sleepers;
    std::uint64_t m_nextOrder = 0;
};

/// Runs posted work (resumptions of coroutines in particular) until none is left.
void settle();

/// Runs `task` to completion in virtual time: settles, and while the task is waiting on a sleeper,
/// advances the clock to the next deadline. Fails the test when the task waits on something else
/// forever.
template <typename T>
T drive(FakeClock& clock, QCoro::Task<T> task);

} // namespace olvane::test

#include "tests/support/FakeClockDrive.h"
