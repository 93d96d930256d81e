// Deadline::run races and the clocks' sleeps.
#include "base/async/Deadline.h"

#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace std::chrono_literals;
using test::drive;
using test::FakeClock;
using test::settle;

/// An operation that sleeps on the fake clock, noting whether it finished or saw its cancellation.
struct Probe
{
    // Stays false when the race never calls the operation, which is how a test tells "not started"
    // from "started and cancelled".
    bool started = false;
    // Set when the body reaches its end, and in sleepy that includes the cancelled case, so on its
    // own it does not mean that the full time was slept.
    bool finished = false;
    bool cancelled = false;
};

// The sleep answers true after the full delay and false when the token ended it early. The value
// is returned either way, so dropping a late one is the race's task. The clock and the probe must
// outlive this coroutine, which can go on after the race is over.
QCoro::Task<int> sleepy(FakeClock* clock, Duration takes, int value, Probe* probe,
                        CancellationToken token)
{
    probe->started = true;
    const bool slept = co_await clock->sleep(takes, token);
    probe->cancelled = !slept;
    probe->finished = true;
    co_return value;
}

/// Ignores its cancellation, like a body that never looks.
QCoro::Task<int> stubborn(FakeClock* clock, Duration takes, int value, Probe* probe)
{
    probe->started = true;
    co_await clock->sleep(takes);
    probe->finished = true;
    co_return value;
}

// The operation needs 2s of a 5s limit, so the clock may move by 2s and no sleeper may remain from
// the timer.
TEST(Deadline, OperationWinsAndTheTimerStops)
{
    FakeClock clock;
    Probe probe;
    auto op = [&](CancellationToken t) { return sleepy(&clock, 2s, 42, &probe, t); };
    const auto start = clock.continuousNow();
    EXPECT_EQ(drive(clock, Deadline::run(5s, op, {}, clock)), std::optional<int>(42));
    EXPECT_EQ(clock.continuousNow() - start, 2s);
    EXPECT_EQ(clock.sleeperCount(), 0u) << "the timer was cancelled, not left to run out";
}

TEST(Deadline, TimerWinsTheOperationIsCancelledAndItsLateValueDropped)
{
    FakeClock clock;
    Probe probe;
    // Ignores its token, so when the timer wins at 3s it still has 7s of sleep ahead of it.
    auto op = [&](CancellationToken) { return stubborn(&clock, 10s, 7, &probe); };
    const auto start = clock.continuousNow();
    EXPECT_EQ(drive(clock, Deadline::run(3s, op, {}, clock)), std::nullopt);
    EXPECT_EQ(clock.continuousNow() - start, 3s) << "the caller does not wait for the loser";
    EXPECT_FALSE(probe.finished);
    // Takes the clock from 3s to 13s, past the loser's end at 10s. The loser writes to the probe
    // then, so both have to be alive still.
    clock.advance(10s);
    EXPECT_TRUE(probe.finished) << "the loser outlives the call and ends on its own";

    Probe polite;
    auto cancellable = [&](CancellationToken t) { return sleepy(&clock, 10s, 7, &polite, t); };
    EXPECT_EQ(drive(clock, Deadline::run(1s, cancellable, {}, clock)), std::nullopt);
    // The race can be over before the operation has dealt with its cancellation; this lets the
    // queued remainder run before the probe is read.
    settle();
    EXPECT_TRUE(polite.cancelled) << "the operation sees its cancellation when the timer wins";
}

// With the token cancelled before the call, the race ends without calling the operation at all,
// and the clock does not move.
TEST(Deadline, CallerCancelledBeforeNeverStartsTheOperation)
{
    FakeClock clock;
    Probe probe;
    CancellationSource caller;
    caller.cancel();
    auto op = [&](CancellationToken t) { return sleepy(&clock, 1s, 1, &probe, t); };
    const auto start = clock.continuousNow();
    EXPECT_EQ(drive(clock, Deadline::run(5s, op, caller.token(), clock)), std::nullopt);
    EXPECT_FALSE(probe.started);
    EXPECT_EQ(clock.continuousNow(), start);
}

TEST(Deadline, CallerCancelledDuringTheRaceGetsNothingAtOnce)
{
    FakeClock clock;
    Probe probe;
    CancellationSource caller;
    auto op = [&](CancellationToken t) { return sleepy(&clock, 10s, 1, &probe, t); };
    // The outer level tells whether the call has returned, the inner one what it gave. A single
    // optional could not tell "still running" from "returned nothing".
    std::optional<std::optional<int>> got;
    auto run = [](auto o, CancellationToken t, FakeClock* c,
                  std::optional<std::optional<int>>* out) -> QCoro::Task<> {
        out->emplace(co_await Deadline::run(20s, o, t, *c));
    };
    run(op, caller.token(), &clock, &got);
    // Stops short of both the operation's 10s and the 20s limit, so the cancellation below is the
    // one thing that can end the race.
    clock.advance(2s);
    EXPECT_FALSE(got.has_value());
    caller.cancel();
    settle();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, std::nullopt);
    EXPECT_TRUE(probe.cancelled);
    // Neither the operation's sleep nor the timer of the limit may be left on the clock.
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

// Has nothing to await, and QCoro starts a task at once, so it is complete by the time the call
// returns. That lets it win even against a limit of zero.
QCoro::Task<int> immediate(int value)
{
    co_return value;
}

TEST(Deadline, LimitOfZeroOrLessGivesNothingUnlessTheOperationIsAlreadyDone)
{
    FakeClock clock;
    for (const Duration limit : {Duration::zero(), Duration(-1s)}) {
        SCOPED_TRACE(limit.count());
        Probe probe;
        // The sleep is just 1ms, but having to wait at all is enough to lose against a limit of 0
        // or -1s.
        auto slow = [&](CancellationToken t) { return sleepy(&clock, 1ms, 1, &probe, t); };
        EXPECT_EQ(drive(clock, Deadline::run(limit, slow, {}, clock)), std::nullopt);
        auto quick = [](CancellationToken) { return immediate(5); };
        EXPECT_EQ(drive(clock, Deadline::run(limit, quick, {}, clock)), std::optional<int>(5));
    }
}

TEST(Deadline, OptionalValuesNestWithoutConfusion)
{
    FakeClock clock;
    // The operation's own type is an optional, so the result has two levels: the outer one is
    // empty on a time-out, the inner one holds the operation's nullopt.
    auto none = [](CancellationToken) -> QCoro::Task<std::optional<int>> {
        co_return std::nullopt;
    };
    const auto result = drive(clock, Deadline::run(1s, none, {}, clock));
    ASSERT_TRUE(result.has_value()) << "the operation answered, with nothing";
    EXPECT_EQ(*result, std::nullopt);
}

TEST(FakeClock, SuspensionMovesTheContinuousClockOnly)
{
    FakeClock clock;
    const auto mono = clock.monotonicNow();
    const auto cont = clock.continuousNow();
    const auto wall = clock.wallNow();
    bool continuousWoke = false;
    bool monotonicWoke = false;
    auto sleeper = [](FakeClock* c, ClockKind kind, bool* woke) -> QCoro::Task<> {
        *woke = co_await c->sleep(5s, {}, kind);
    };
    sleeper(&clock, ClockKind::continuous, &continuousWoke);
    sleeper(&clock, ClockKind::monotonic, &monotonicWoke);
    // Both sleepers want 5s. The 10s of suspension count on the continuous clock and wake the
    // first, while the monotonic one stands still, so the second needs the advance further down.
    clock.suspend(10s);
    EXPECT_TRUE(continuousWoke);
    EXPECT_FALSE(monotonicWoke);
    EXPECT_EQ(clock.monotonicNow(), mono);
    EXPECT_EQ(clock.continuousNow() - cont, 10s);
    EXPECT_EQ(wall.secsTo(clock.wallNow()), 10);
    clock.advance(5s);
    EXPECT_TRUE(monotonicWoke);
}

// Returns whether the full sleep was completed, with the time it took. That time is measured on
// the continuous clock for real and fake clocks alike.
QCoro::Task<std::pair<bool, Duration>> timedSleep(Clock* clock, Duration d, CancellationToken t)
{
    const auto start = clock->continuousNow();
    const bool woke = co_await clock->sleep(d, t);
    co_return std::pair{woke, clock->continuousNow() - start};
}

TEST(SystemClock, SleepsForRealAndEndsEarlyWhenCancelled)
{
    auto& clock = Clock::system();
    // Real time has to pass here, so the event loop is run until the task is done; there is no
    // fake clock to move forward.
    const auto [woke, took] = QCoro::waitFor(timedSleep(&clock, 30ms, {}));
    EXPECT_TRUE(woke);
    EXPECT_GE(took, 30ms);
    // The lower bound is the actual rule. The upper one is wide, so that a busy machine does not
    // fail the test.
    EXPECT_LT(took, 2s);

    CancellationSource source;
    bool done = false;
    std::pair<bool, Duration> result;
    auto run = [](Clock* c, CancellationToken t, std::pair<bool, Duration>* out,
                  bool* d) -> QCoro::Task<> {
        *out = co_await timedSleep(c, std::chrono::hours(1), t);
        *d = true;
    };
    run(&clock, source.token(), &result, &done);
    // The call above returned with the coroutine suspended in its one-hour sleep, so the
    // cancellation meets a sleep in progress.
    source.cancel();
    settle();
    ASSERT_TRUE(done);
    EXPECT_FALSE(result.first);
    EXPECT_LT(result.second, 2s);

    EXPECT_GE(clock.continuousNow(), clock.monotonicNow()) << "boot time includes time asleep";
}

} // namespace
} // namespace olvane
