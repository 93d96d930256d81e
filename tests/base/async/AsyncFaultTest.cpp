// Faults of the async kit: throwing work, waiters whose thread goes away, streams' edges.
#include "base/async/AsyncStream.h"
#include "base/async/AwaitAll.h"
#include "base/async/Deadline.h"
#include "base/async/OneShot.h"
#include "base/async/RunBlocking.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace olvane {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using test::drive;
using test::FakeClock;
using test::LogCapture;
using test::settle;

// Puts the async helpers under failure: work that throws, waiters whose thread has ended, and
// streams that are closed or full. Small coroutines give a value or an exception after a chosen
// delay on a fake clock, and drive hands back the coroutine's result, so elapsed time can be
// compared exactly. Tests that expect a logged error create their LogCapture before the work
// starts and ask this helper about it afterwards. Where resumptions are counted, settle has to run
// before the count is read, because a resumption is posted and handled later.
bool loggedFault(const LogCapture& log)
{
    for (const auto& record : log.records()) {
        if (record.level == LogPriority::fault) {
            return true;
        }
    }
    return false;
}

// The coroutine keeps just the pointer, so the clock has to outlive the task. With 10ms and 1 it
// gives 1 once the fake clock has moved 10ms.
QCoro::Task<int> valueAfter(FakeClock* clock, Duration takes, int value)
{
    co_await clock->sleep(takes);
    co_return value;
}

// The co_await makes this a coroutine even without a co_return. The exception is therefore stored
// in the task and rises again where the task is awaited, not at the call.
QCoro::Task<int> throwsAfter(FakeClock* clock, Duration takes)
{
    co_await clock->sleep(takes);
    throw std::runtime_error("broken body");
}

/// What awaiting gave: the values, or that it threw.
QCoro::Task<std::optional<std::vector<int>>> caught(QCoro::Task<std::vector<int>> task)
{
    try {
        // The stored exception is rethrown at this await, so it must sit inside the try. A
        // runtime_error becomes nullopt; an exception of another type would still leave the
        // coroutine.
        auto values = co_await task;
        co_return values;
    } catch (const std::runtime_error&) {
        co_return std::nullopt;
    }
}

// The second task fails at 5ms, yet the error may surface only when the slowest task ends at 20ms.
// Both orders of collection must keep to that.
TEST(AwaitAllFault, AThrowingTaskEndsTheWaitWithItsErrorAfterTheOthers)
{
    LogCapture log;
    FakeClock clock;
    for (const bool inCompletionOrder : {false, true}) {
        SCOPED_TRACE(inCompletionOrder ? "completion order" : "input order");
        std::vector<QCoro::Task<int>> tasks;
        tasks.push_back(valueAfter(&clock, 10ms, 1));
        tasks.push_back(throwsAfter(&clock, 5ms));
        tasks.push_back(valueAfter(&clock, 20ms, 3));
        // Both passes share one clock, and the second begins where the first left off, so only the
        // difference from this point is meaningful.
        const auto start = clock.continuousNow();
        auto all = inCompletionOrder ? awaitAllInCompletionOrder(std::move(tasks))
                                     : awaitAll(std::move(tasks));
        EXPECT_EQ(drive(clock, caught(std::move(all))), std::nullopt);
        EXPECT_EQ(clock.continuousNow() - start, Duration(20ms)) << "the others still ran out";
        EXPECT_TRUE(loggedFault(log));
    }
}

struct DeadlineFaultCase
{
    const char* name;
    // Serves both as the delay before the throw and as the exact time the race is allowed to take,
    // 0ms or 3ms against a limit of 10s.
    Duration throwsAfter;
};

// Sends the same failure through both entry points. Deadline::race reports the exception's text
// beside an empty value, while Deadline::run has just the empty value to give.
TEST(DeadlineFault, AThrowingOperationDecidesTheRaceAtOnceAsAFault)
{
    const DeadlineFaultCase cases[] = {{"throws at once", 0ms}, {"throws while running", 3ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        FakeClock clock;
        const auto start = clock.continuousNow();
        // A named object, because it is used for two races and each call must make a fresh task.
        // It ignores its token, so the throw is what ends it.
        auto operation = [&clock, takes = c.throwsAfter](CancellationToken) {
            return throwsAfter(&clock, takes);
        };
        const auto outcome = drive(clock, Deadline::race(10s, operation, {}, clock));
        EXPECT_EQ(clock.continuousNow() - start, c.throwsAfter) << "no waiting out the limit";
        EXPECT_EQ(outcome.value, std::nullopt);
        EXPECT_EQ(outcome.fault, u"broken body"_s);
        EXPECT_TRUE(loggedFault(log));
        EXPECT_EQ(drive(clock, Deadline::run(10s, operation, {}, clock)), std::nullopt);
    }
}

// An empty value alone could mean a time-out or a throw, and the fault field separates the two.
// Against the 10ms limit the 20ms operation leaves both fields empty, and the 1ms one sets the
// value alone.
TEST(DeadlineFault, TimeOutAndValueCarryNoFault)
{
    FakeClock clock;
    auto slow = [&clock](CancellationToken) { return valueAfter(&clock, 20ms, 1); };
    auto quick = [&clock](CancellationToken) { return valueAfter(&clock, 1ms, 2); };
    const auto late = drive(clock, Deadline::race(10ms, slow, {}, clock));
    EXPECT_EQ(late.value, std::nullopt);
    EXPECT_EQ(late.fault, std::nullopt);
    const auto early = drive(clock, Deadline::race(10ms, quick, {}, clock));
    EXPECT_EQ(early.value, 2);
    EXPECT_EQ(early.fault, std::nullopt);
}

QCoro::Task<std::optional<int>> blockingThatThrows()
{
    try {
        // The exception crosses from the pool thread and is rethrown at the co_await, inside this
        // try. The lambda needs its written return type, since a body that just throws would be
        // deduced as void.
        co_return co_await runBlocking([]() -> int { throw std::runtime_error("disk gone"); });
    } catch (const std::runtime_error&) {
        co_return std::nullopt;
    }
}

// Needs no try: when the work's return type is a Result, the exception comes back as an error
// inside it with the code "fault".
QCoro::Task<Result<int>> blockingResultThatThrows()
{
    co_return co_await runBlocking([]() -> Result<int> { throw std::runtime_error("disk gone"); });
}

// Turns the question whether runBlocking accepts a callable into a compile-time bool. The refusal
// has to come from the constraints on runBlocking; an error raised inside its body would not make
// this false.
template <typename F>
concept Blockable = requires(F work)
{
    runBlocking(std::move(work));
};

struct ThrowsWhenDestroyed
{
    // Destructors are noexcept by default, so the noexcept(false) is what marks the type as one
    // that may throw. The body can stay empty because the compile-time check looks at the
    // declaration.
    ~ThrowsWhenDestroyed() noexcept(false) {}
};

TEST(RunBlockingFault, WorkWhoseThrowNothingCouldCatchDoesNotCompile)
{
    struct Work
    {
        int operator()() const { return 1; }
    };
    struct WorkThatThrowsWhenDestroyed : Work
    {
        // One such member makes the implicit destructor of the whole struct noexcept(false), while
        // the call operator inherited from Work is unchanged. The destructor is thus the sole
        // reason for the refusal.
        ThrowsWhenDestroyed member;
    };
    struct HandsBackAThrowingValue
    {
        ThrowsWhenDestroyed operator()() const { return {}; }
    };
    // Static, because a member function of a local struct cannot use an automatic variable of the
    // enclosing function.
    static int shared = 0;
    struct HandsBackAReference
    {
        int& operator()() const { return shared; }
    };
    static_assert(Blockable<Work>);
    // A plain function pointer that returns void is accepted too, so neither a class type nor a
    // result is required.
    static_assert(Blockable<void (*)()>);
    static_assert(!Blockable<WorkThatThrowsWhenDestroyed>);
    static_assert(!Blockable<HandsBackAThrowingValue>);
    static_assert(!Blockable<HandsBackAReference>);
}

TEST(RunBlockingFault, AThrowOnThePoolReachesTheAwaiterInsteadOfEndingTheProgram)
{
    LogCapture log;
    FakeClock clock;
    EXPECT_EQ(drive(clock, blockingThatThrows()), std::nullopt);
    const auto result = drive(clock, blockingResultThatThrows());
    // Stops the test if the result holds a value, since the next check reads its error.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, u"fault"_s);
    EXPECT_TRUE(loggedFault(log));
    settle();
    // Both jobs threw, and still no resumption may be left counted once the queue has been worked
    // off.
    EXPECT_EQ(pendingResumptions(), 0);
}

// The copy of the shot shares state with the caller's, which is how a resume there reaches this
// waiter. Callers drop the returned task and the coroutine goes on detached, so both pointers must
// stay valid until it ends. They are atomics because the part after the await may run on another
// thread.
QCoro::Task<> awaitOn(OneShot<int> shot, std::atomic<int>* got, std::atomic<Qt::HANDLE>* where)
{
    *got = co_await shot;
    *where = QThread::currentThreadId();
}

/// Starts a waiter on a thread of its own with no event loop, then lets that thread end, before or
/// after the resumption is posted to it.
struct GoneThreadCase
{
    const char* name;
    // When true, the waiter's own thread calls resume and ends with the resumption still queued.
    // When false, the main thread resumes after the join, when the target thread no longer exists.
    bool resumeBeforeTheThreadEnds;
};

TEST(ResumptionFault, AWaiterWhoseThreadEndedStillContinuesAndTheCountStaysExact)
{
    const GoneThreadCase cases[] = {{"thread gone before the resume", false},
                                    {"thread gone with the resume queued", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Works off resumptions left by earlier tests, so that the count taken next is a steady
        // baseline.
        settle();
        const auto before = pendingResumptions();
        OneShot<int> shot;
        std::atomic<int> got = 0;
        std::atomic<Qt::HANDLE> where = nullptr;
        std::thread waiterThread([&] {
            // No value is there yet, so this call returns at the co_await with the waiter tied to
            // this thread.
            awaitOn(shot, &got, &where);
            if (c.resumeBeforeTheThreadEnds) {
                shot.resume(5);
            }
        });
        waiterThread.join();
        if (!c.resumeBeforeTheThreadEnds) {
            shot.resume(5);
        }
        settle();
        EXPECT_EQ(got, 5) << "the waiter was never resumed";
        EXPECT_EQ(where, QThread::currentThreadId()) << "it continues on the main thread";
        EXPECT_EQ(pendingResumptions(), before);
        EXPECT_TRUE(loggedFault(log));
    }
}

// Sets 32 waiters against 32 resumers. Depending on timing, a value arrives before the await,
// during the wait, or after the waiter's thread has ended, and it must be delivered each time. The
// thread ids are not compared, because a waiter that finds its value ready goes on without leaving
// its own thread.
TEST(ResumptionFault, ResumersRacingThreadsThatEndLoseNothing)
{
    settle();
    const auto before = pendingResumptions();
    constexpr int kWaiters = 32;
    std::vector<OneShot<int>> shots(kWaiters);
    std::atomic<int> got[kWaiters] = {};
    std::atomic<Qt::HANDLE> where[kWaiters] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i) {
        threads.emplace_back([&, i] { awaitOn(shots[std::size_t(i)], &got[i], &where[i]); });
        // Adding 1 keeps each expected value apart from the initial 0, so a lost resume for waiter
        // 0 is noticed too.
        threads.emplace_back([&, i] { shots[std::size_t(i)].resume(i + 1); });
    }
    for (auto& t : threads) {
        t.join();
    }
    settle();
    for (int i = 0; i < kWaiters; ++i) {
        EXPECT_EQ(got[i], i + 1) << "waiter " << i;
    }
    EXPECT_EQ(pendingResumptions(), before);
}

TEST(AsyncStreamEdges, ATerminationHandlerSetAfterTheEndRunsAtOnce)
{
    for (const bool byReader : {true, false}) {
        SCOPED_TRACE(byReader ? "reader gone" : "finished");
        auto [stream, continuation] = AsyncStream<int>::make();
        if (byReader) {
            // The local takes over the reading side and destroys it at the end of this block,
            // which counts as the reader leaving.
            auto gone = std::move(stream);
        } else {
            continuation.finish();
        }
        int ran = 0;
        // The end has already passed, so a handler that was merely stored would wait for an event
        // that cannot come again.
        continuation.onTermination([&] { ++ran; });
        EXPECT_EQ(ran, 1);
    }
}

// An empty result from next means that the stream has ended and its buffer is used up. On a stream
// that is not finished this keeps waiting for more.
QCoro::Task<std::vector<int>> drain(AsyncStream<int> stream)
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

struct BufferingCase
{
    const char* name;
    StreamBuffering buffering;
    // What the yields of 1 to 4 returned, in order. With oldest(2) the third and fourth are
    // refused; with newest(2) all are taken, because older values make room.
    std::vector<bool> accepted;
    std::vector<int> read;
    // Counts values refused on arrival as well as those pushed out later: newest(2) accepts all
    // four and still drops 1 and 2.
    std::size_t dropped;
};

TEST(AsyncStreamEdges, ABoundedBufferKeepsWhatItsPolicySays)
{
    const BufferingCase cases[] = {
        {"unbounded", StreamBuffering::unbounded(), {true, true, true, true}, {1, 2, 3, 4}, 0},
        {"oldest", StreamBuffering::oldest(2), {true, true, false, false}, {1, 2}, 2},
        {"newest", StreamBuffering::newest(2), {true, true, true, true}, {3, 4}, 2},
        {"nothing kept", StreamBuffering::newest(0), {false, false, false, false}, {}, 4},
    };
    FakeClock clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [stream, continuation] = AsyncStream<int>::make(c.buffering);
        std::vector<bool> accepted;
        for (int v = 1; v <= 4; ++v) {
            accepted.push_back(continuation.yield(v));
        }
        // Must come before the drain, which would otherwise wait for a further value. What is
        // already buffered stays readable.
        continuation.finish();
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(continuation.droppedCount(), c.dropped);
        EXPECT_EQ(drive(clock, drain(std::move(stream))), c.read);
    }
}

} // namespace
} // namespace olvane
