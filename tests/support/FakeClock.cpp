// Virtual time for tests.
#include "tests/support/FakeClock.h"

#include "base/async/Resumption.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <algorithm>

namespace olvane::test {

// Keeps three readings, monotonic, continuous and wall, that move when a test calls a method here,
// and a list of sleepers with absolute deadlines on one of the first two. A sleep registers itself
// and suspends on its one-shot; advancing steps the clocks to each deadline in turn and wakeDue()
// resolves what has fallen due. settle() runs the posted coroutine work between wakes, so it must
// be called on the thread whose event loop the coroutines use.
FakeClock::FakeClock(QDateTime wallStart)
    : m_wallStart(std::move(wallStart))
{}

FakeClock::~FakeClock()
{
    // Let every sleeper end so no coroutine is left suspended for ever.
    auto sleepers = std::move(m_sleepers);
    // The walk is over a moved-out list because a sleep that resumes removes itself from
    // m_sleepers. Settling afterwards lets those coroutines finish while the members they touch
    // still exist.
    for (auto& s : sleepers) {
        s->shot.resume(false);
    }
    settle();
}

QDateTime FakeClock::wallNow() const
{
    return m_wallStart.addMSecs(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_wallOffset).count());
}

QCoro::Task<bool> FakeClock::sleep(Duration duration, CancellationToken token, ClockKind kind)
{
    // Cancellation is checked before the duration, so a cancelled token gives false even for a
    // zero sleep.
    if (token.isCancelled()) {
        co_return false;
    }
    if (duration <= Duration::zero()) {
        co_return true;
    }
    auto sleeper = std::make_shared<Sleeper>(
        Sleeper{kind, clockOf(kind) + duration, m_nextOrder++, OneShot<bool>()});
    m_sleepers.push_back(sleeper);
    OneShot<bool> shot = sleeper->shot;
    bool woke = false;
    {
        CancellationHandler onCancel(token, [shot] { shot.resume(false); });
        woke = co_await shot;
    }
    m_sleepers.remove(sleeper);
    co_return woke;
}

std::optional<Duration> FakeClock::timeUntilNextWake() const
{
    std::optional<Duration> best;
    for (const auto& s : m_sleepers) {
        // A resolved sleeper stays listed until its coroutine runs on and removes it, so it must
        // not count as a future wake.
        if (s->shot.isResolved()) {
            continue;
        }
        const Duration now = s->kind == ClockKind::continuous ? m_continuous : m_monotonic;
        const Duration delta = std::max(s->deadline - now, Duration::zero());
        if (!best || delta < *best) {
            best = delta;
        }
    }
    return best;
}

void FakeClock::wakeDue()
{
    // The search starts afresh after each wake, since settling may add, cancel or remove sleepers
    // and would invalidate an iterator kept across it.
    for (;;) {
        std::shared_ptr<Sleeper> due;
        for (const auto& s : m_sleepers) {
            if (s->shot.isResolved() || s->deadline > clockOf(s->kind)) {
                continue;
            }
            if (!due || s->deadline < due->deadline ||
                (s->deadline == due->deadline && s->order < due->order)) {
                due = s;
            }
        }
        if (!due) {
            return;
        }
        due->shot.resume(true);
        settle();
    }
}

void FakeClock::advance(Duration by)
{
    settle();
    advanceWhileBusy(by);
    settle();
}

void FakeClock::advanceWhileBusy(Duration by)
{
    const Duration monotonicTarget = m_monotonic + by;
    const Duration continuousTarget = m_continuous + by;
    for (;;) {
        // Step to the earliest pending deadline within the window, so sleepers wake in time order
        // and see the clock reading of their own deadline.
        std::optional<Duration> step;
        // With sleepers due in 2 s and 5 s, advancing by 10 s steps 2 s, then 3 s, and leaves 5 s
        // for after the loop. A sleep begun by a woken coroutine is found on the next pass if it
        // ends within the window.
        for (const auto& s : m_sleepers) {
            if (s->shot.isResolved()) {
                continue;
            }
            const Duration target =
                s->kind == ClockKind::continuous ? continuousTarget : monotonicTarget;
            if (s->deadline > target) {
                continue;
            }
            const Duration delta = s->deadline - clockOf(s->kind);
            if (!step || delta < *step) {
                step = delta;
            }
        }
        if (!step) {
            break;
        }
        const Duration d = std::max(*step, Duration::zero());
        m_monotonic += d;
        m_continuous += d;
        m_wallOffset += d;
        wakeDue();
    }
    // The wall clock takes the rest of the window from the continuous clock, so this must come
    // before m_continuous is set to its target.
    m_wallOffset += continuousTarget - m_continuous;
    m_monotonic = monotonicTarget;
    m_continuous = continuousTarget;
    wakeDue();
}

void FakeClock::suspend(Duration by)
{
    // The time passes in one jump: sleepers that fall due still wake in deadline order, but they
    // read the time after the whole suspension.
    m_continuous += by;
    m_wallOffset += by;
    wakeDue();
    settle();
}

void settle()
{
    // Posted resumptions may post further ones, and blocking work posts when it ends: run until
    // dry.
    QDeadlineTimer limit(std::chrono::seconds(30));
    while (!limit.hasExpired()) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (pendingResumptions() == 0) {
            // Delivering posted events can start new resumptions, so the count must still be zero
            // after one more round.
            QCoreApplication::sendPostedEvents();
            if (pendingResumptions() == 0) {
                return;
            }
        } else {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
    }
    ADD_FAILURE() << "asynchronous work still in flight after 30 s";
}

bool detail::driveUntil(FakeClock& clock, const bool& done)
{
    // The cap ends a task that keeps sleeping in a loop, which virtual time would otherwise run
    // without end.
    for (int steps = 0; steps < 100000; ++steps) {
        settle();
        if (done) {
            return true;
        }
        const auto next = clock.timeUntilNextWake();
        // The task is unfinished and no sleeper is left, so advancing the clock cannot help it.
        if (!next) {
            return false;
        }
        clock.advance(*next);
    }
    return false;
}

} // namespace olvane::test
