// Cancellation, one-shot and posted work, stream, blocking work, task groups and the task handle.
#include "base/async/AsyncStream.h"
#include "base/async/AwaitAll.h"
#include "base/async/Cancellation.h"
#include "base/async/OneShot.h"
#include "base/async/RunBlocking.h"
#include "base/async/TaskHandle.h"
#include "tests/support/FakeClock.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace olvane {
namespace {

using test::drive;
using test::FakeClock;
using test::settle;

// Checks the everyday contract of the async helpers, from cancellation and one-shot values to
// streams, pool work, task groups and a handle that owns a loop. Where a test has to look at a
// coroutine while it is suspended, it starts it, drops the task and lets it report through
// pointers to local variables. Such a coroutine moves on when settle runs posted work or when the
// FakeClock is advanced past its sleep. Where just the end result matters, drive does both the
// waiting and the clock.
TEST(Cancellation, ChildFollowsParentButNotTheOtherWay)
{
    CancellationSource parent;
    CancellationSource child(parent.token());
    CancellationSource grandchild(child.token());

    // A separate pair, so that cancelling a child here leaves the three linked sources above
    // untouched for the checks that follow.
    CancellationSource lonelyParent;
    CancellationSource lonelyChild(lonelyParent.token());
    lonelyChild.cancel();
    EXPECT_FALSE(lonelyParent.isCancelled());

    EXPECT_FALSE(grandchild.isCancelled());
    EXPECT_TRUE(parent.cancel());
    EXPECT_FALSE(parent.cancel()) << "only the first request reports true";
    EXPECT_TRUE(child.isCancelled());
    // The request travelled through the child to reach this source, and it shows in the token as
    // well as in the source.
    EXPECT_TRUE(grandchild.token().isCancelled());

    CancellationSource late(parent.token());
    EXPECT_TRUE(late.isCancelled()) << "a child of a cancelled parent starts cancelled";
}

TEST(Cancellation, HandlerRunsOnceAtCancelOrAtOnceAndNotAfterReset)
{
    CancellationSource source;
    int calls = 0;
    CancellationHandler handler(source.token(), [&] { ++calls; });
    EXPECT_EQ(calls, 0);
    source.cancel();
    source.cancel();
    EXPECT_EQ(calls, 1);

    int immediate = 0;
    // The source is already cancelled, so the handler runs during construction; otherwise it would
    // miss a request that is not repeated.
    CancellationHandler already(source.token(), [&] { ++immediate; });
    EXPECT_EQ(immediate, 1);

    // A fresh source is needed, because a handler attached to the cancelled one would run before
    // it could be reset.
    CancellationSource other;
    int removed = 0;
    CancellationHandler gone(other.token(), [&] { ++removed; });
    // The handler object itself lives on until the test ends, so it is the reset and not
    // destruction that keeps the count at 0.
    gone.reset();
    other.cancel();
    EXPECT_EQ(removed, 0);

    int never = 0;
    CancellationHandler onDefault(CancellationToken{}, [&] { ++never; });
    EXPECT_EQ(never, 0) << "a default token can never be cancelled";
}

QCoro::Task<int> awaitShot(OneShot<int> shot)
{
    co_return co_await shot;
}

TEST(OneShot, FirstResumeWinsAndTheWaiterContinuesOnItsOwnThread)
{
    OneShot<int> shot;
    bool done = false;
    int got = 0;
    Qt::HANDLE resumedOn = nullptr;
    // Captures nothing and takes all it needs as parameters: those are copied into the coroutine
    // frame, whereas captures would stay in the lambda object.
    auto waiter = [](OneShot<int> s, bool* d, int* g, Qt::HANDLE* t) -> QCoro::Task<> {
        *g = co_await s;
        *t = QThread::currentThreadId();
        *d = true;
    };
    waiter(shot, &done, &got, &resumedOn);
    EXPECT_FALSE(done);

    std::atomic<int> wins = 0;
    std::vector<std::thread> threads;
    for (int i = 1; i <= 8; ++i) {
        // Eight threads offer the values 1 to 8, and the sum of the true answers shows how many
        // offers were taken.
        threads.emplace_back([&, i] { wins += shot.resume(i) ? 1 : 0; });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(wins, 1);
    EXPECT_FALSE(done) << "the waiter never runs inside resume";
    // The posted waiter runs here, on this thread, which is why done, got and resumedOn can be
    // plain variables.
    settle();
    EXPECT_TRUE(done);
    // Which of the eight values wins depends on timing, so the check is just that got has left its
    // initial 0.
    EXPECT_GE(got, 1);
    EXPECT_EQ(resumedOn, QThread::currentThreadId());
}

// Each hop queues the rest of the coroutine again, so a single pass over the queue would not
// finish it. With a resume of 3 and 5 hops, reached goes from 0 to 3 and becomes -1 after the last
// hop.
QCoro::Task<> hopThrough(OneShot<int> shot, int hops, int* reached)
{
    *reached = co_await shot;
    for (int i = 0; i < hops; ++i) {
        co_await yieldToEventLoop();
    }
    *reached = -1;
}

// The quit path, where no event loop runs any more: work posted to the main thread, and what it
// posts in turn, still runs to its end.
TEST(OneShot, PostedMainThreadWorkRunsWithoutTheEventLoop)
{
    OneShot<int> shot;
    int reached = 0;
    hopThrough(shot, 5, &reached);
    shot.resume(3);
    EXPECT_EQ(reached, 0);
    runPostedMainThreadWork();
    EXPECT_EQ(reached, -1);
    runPostedMainThreadWork(); // nothing queued: returns at once
}

TEST(OneShot, ValueResumedBeforeAwaitIsTakenWithoutSuspending)
{
    OneShot<int> shot;
    // Nobody waits yet, so the shot has to keep the 7 for the later await; no second resume will
    // come.
    shot.resume(7);
    FakeClock clock;
    EXPECT_EQ(drive(clock, awaitShot(shot)), 7);
}

QCoro::Task<std::vector<int>> readAll(AsyncStream<int> stream)
{
    std::vector<int> values;
    for (;;) {
        auto v = co_await stream.next();
        if (!v) {
            co_return values;
        }
        values.push_back(*v);
    }
}

TEST(AsyncStream, DeliversBufferedValuesThenEndsAndDropsLateYields)
{
    auto [stream, continuation] = AsyncStream<int>::make();
    int terminated = 0;
    continuation.onTermination([&] { ++terminated; });
    EXPECT_TRUE(continuation.yield(1));
    EXPECT_TRUE(continuation.yield(2));
    FakeClock clock;
    std::optional<std::vector<int>> result;
    bool done = false;
    auto reader = [](AsyncStream<int> s, std::optional<std::vector<int>>* out,
                     bool* d) -> QCoro::Task<> {
        out->emplace(co_await readAll(std::move(s)));
        *d = true;
    };
    // Finds 1 and 2 in the buffer, takes them and then waits in next, since the stream is still
    // open. That is why done stays false after the first settle.
    reader(std::move(stream), &result, &done);
    settle();
    EXPECT_FALSE(done);
    // Unlike 1 and 2, this value arrives while the reader is already waiting, and the finish right
    // after it must not overtake it.
    EXPECT_TRUE(continuation.yield(3));
    continuation.finish();
    EXPECT_FALSE(continuation.yield(4)) << "a yield after finish is dropped";
    settle();
    ASSERT_TRUE(done);
    EXPECT_EQ(*result, (std::vector<int>{1, 2, 3}));
    // The stream is finished and its reader goes away as well, and still the handler may run just
    // once.
    EXPECT_EQ(terminated, 1);
}

TEST(AsyncStream, ReaderGoingAwayTerminatesTheStream)
{
    auto [stream, continuation] = AsyncStream<int>::make();
    int terminated = 0;
    continuation.onTermination([&] { ++terminated; });
    {
        auto gone = std::move(stream);
    }
    EXPECT_EQ(terminated, 1);
    EXPECT_FALSE(continuation.yield(1));
    // A second way of ending a stream that the reader has already ended.
    continuation.finish();
    EXPECT_EQ(terminated, 1) << "the handler runs once";
}

TEST(RunBlocking, RunsOffTheCallingThreadAndResumesOnIt)
{
    FakeClock clock;
    const auto caller = QThread::currentThreadId();
    auto task = [](Qt::HANDLE callerThread) -> QCoro::Task<std::pair<bool, bool>> {
        // The worker's id travels back as the result of the blocking call. The code after this
        // await must be on the calling thread again, which the second half of the pair records.
        const auto workerThread = co_await runBlocking([] { return QThread::currentThreadId(); });
        co_return std::pair{workerThread != callerThread,
                            QThread::currentThreadId() == callerThread};
    };
    const auto [ranElsewhere, backHome] = drive(clock, task(caller));
    EXPECT_TRUE(ranElsewhere);
    EXPECT_TRUE(backHome);
}

QCoro::Task<int> after(FakeClock& clock, int ms, int value)
{
    co_await clock.sleep(std::chrono::milliseconds(ms));
    co_return value;
}

TEST(AwaitAll, GivesInputOrderOrCompletionOrder)
{
    FakeClock clock;
    // Builds a new set for each call, because tasks start when they are made and the wait takes
    // them over. The delays of 30, 10 and 20 make the values finish in the order 2, 3, 1, which
    // differs from the input order.
    auto make = [&] {
        std::vector<QCoro::Task<int>> tasks;
        tasks.push_back(after(clock, 30, 1));
        tasks.push_back(after(clock, 10, 2));
        tasks.push_back(after(clock, 20, 3));
        return tasks;
    };
    EXPECT_EQ(drive(clock, awaitAll(make())), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(drive(clock, awaitAllInCompletionOrder(make())), (std::vector<int>{2, 3, 1}));
    // With no task to report its completion, the empty group has to finish by itself.
    EXPECT_EQ(drive(clock, awaitAll(std::vector<QCoro::Task<int>>{})), std::vector<int>{});
}

QCoro::Task<> tickUntilCancelled(FakeClock* clock, int* ticks, CancellationToken token)
{
    for (;;) {
        const bool woke = co_await clock->sleep(std::chrono::seconds(1), token);
        // A false answer means the token cut the sleep short. Testing it before the count keeps a
        // cancelled sleep from adding a tick.
        if (!woke) {
            co_return;
        }
        ++*ticks;
    }
}

TEST(TaskHandle, ReplacingOrDestroyingCancelsTheOwnedLoop)
{
    FakeClock clock;
    int first = 0;
    int second = 0;
    {
        TaskHandle handle;
        handle.start([&](CancellationToken t) { return tickUntilCancelled(&clock, &first, t); });
        // Wakes the loop at 1s and 2s and leaves its third sleep half done, so the replacement
        // below hits a loop that is waiting.
        clock.advance(std::chrono::milliseconds(2500));
        EXPECT_EQ(first, 2);
        EXPECT_TRUE(handle.isRunning());

        handle.start([&](CancellationToken t) { return tickUntilCancelled(&clock, &second, t); });
        // The new loop began at 2.5s and wakes at 3.5s, 4.5s and 5.5s, giving three ticks. The old
        // one would have ticked at 3s had it survived.
        clock.advance(std::chrono::seconds(3));
        EXPECT_EQ(first, 2) << "the replaced loop stopped";
        EXPECT_EQ(second, 3);
        EXPECT_TRUE(handle.isActive());

        // Asked to end, it is no longer active though it runs until it sees the request.
        handle.cancel();
        EXPECT_FALSE(handle.isActive());
        EXPECT_TRUE(handle.isRunning());
        settle();
        EXPECT_FALSE(handle.isRunning());
        // A handle can be started again after a cancel. The new loop shares the counter, which
        // goes on from 3.
        handle.start([&](CancellationToken t) { return tickUntilCancelled(&clock, &second, t); });
        clock.advance(std::chrono::seconds(1));
        EXPECT_EQ(second, 4);
    }
    settle();
    // A surviving loop would add five ticks here. The sleeper count below also shows that its
    // pending sleep has gone from the clock.
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(second, 4) << "destroying the handle stopped its loop";
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

} // namespace
} // namespace olvane
