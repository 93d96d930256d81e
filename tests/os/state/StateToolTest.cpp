// The state readers' own thread: readings run there, their answers come back to the asking
// thread, and a reading whose tool hangs holds up no other.
#include "os/state/StateTool.h"

#include "os/process/ProcessRunner.h"
#include "tests/support/EventLoopWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

// Runs small command-line tools through onStateThread and checks on which thread each half of a
// reading happens. ask wraps toolThere in a closure and awaits it, then marks the same Reading
// once it has resumed, so one value carries the run's result and a thread observation from either
// side. Both observations compare with the application object's thread, so a QCoreApplication must
// exist.
struct Reading
{
    std::optional<ProcessRunner::Result> run;
    bool ranOnAnotherThread = false;
    bool answeredOnAskingThread = false;
};

bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

QCoro::Task<Reading> toolThere(QString program, QStringList arguments, Duration limit)
{
    Reading reading;
    reading.ranOnAnotherThread = !onMainThread();
    reading.run = co_await ProcessRunner::run(std::move(program), std::move(arguments), limit,
                                              CancellationToken());
    co_return reading;
}

QCoro::Task<Reading> ask(QString program, QStringList arguments, Duration limit)
{
    // toolThere takes its parameters by value, so its coroutine frame owns its own copies and does
    // not depend on this closure or on ask's frame.
    const std::function<QCoro::Task<Reading>()> work = [program, arguments, limit] {
        return toolThere(program, arguments, limit);
    };
    Reading reading = co_await onStateThread(work);
    reading.answeredOnAskingThread = onMainThread();
    co_return reading;
}

TEST(StateToolTest, AReadingRunsOnItsOwnThreadAndAnswersTheAskingOne)
{
    const auto reading = test::finish(ask(u"/bin/echo"_s, {u"active"_s}, 10s), 10s);
    ASSERT_TRUE(reading && reading->run);
    EXPECT_TRUE(reading->ranOnAnotherThread);
    EXPECT_TRUE(reading->answeredOnAskingThread);
    EXPECT_EQ(reading->run->status, 0);
    EXPECT_EQ(reading->run->stdout, u"active\n"_s);
}

TEST(StateToolTest, AHungToolHoldsUpNoOtherReading)
{
    QElapsedTimer since;
    since.start();
    auto hung = test::start(ask(u"/bin/sleep"_s, {u"30"_s}, 2s));
    const auto quick = test::finish(ask(u"/bin/echo"_s, {u"quick"_s}, 10s), 10s);
    ASSERT_TRUE(quick && quick->run);
    EXPECT_EQ(quick->run->stdout, u"quick\n"_s);
    // The hung tool may take 2 s, so an answer within 1.5 s shows that the quick reading did not
    // wait for that limit to pass.
    EXPECT_LT(since.elapsed(), 1500);
    EXPECT_FALSE(hung.done());
    const auto ended = test::finish(hung, 10s);
    ASSERT_TRUE(ended && ended->run);
    // sleep would need 30 s, so the run can end inside the 10 s wait only through its 2 s limit.
    EXPECT_TRUE(ended->run->timedOut);
    EXPECT_TRUE(ended->answeredOnAskingThread);
}

} // namespace
} // namespace olvane
