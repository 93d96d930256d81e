// The state readers' tool runs: started on the blocking pool, answered on the asking thread, the
// limit counted from the ask.
#include "os/state/StateTool.h"

#include "base/async/RunBlocking.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QFile>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

struct Answered
{
    std::optional<ProcessRunner::Result> run;
    bool onAskingThread = false;
};

QCoro::Task<Answered> askTool(ToolCommand command, Duration limit)
{
    Answered answered;
    answered.run = co_await runStateTool(std::move(command), limit);
    answered.onAskingThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    co_return answered;
}

TEST(StateToolTest, TheAnswerComesBackToTheAskingThread)
{
    const auto answered = test::finish(askTool({u"/bin/echo"_s, {u"active"_s}}, 10s), 10s);
    ASSERT_TRUE(answered && answered->run);
    EXPECT_TRUE(answered->onAskingThread);
    EXPECT_EQ(answered->run->status, 0);
    EXPECT_EQ(answered->run->stdout, u"active\n"_s);
    EXPECT_FALSE(answered->run->timedOut);

    const auto missing = test::finish(askTool({u"/nonexistent/tool"_s, {}}, 10s), 10s);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->onAskingThread);
    EXPECT_EQ(missing->run, std::nullopt);
}

TEST(StateToolTest, TheLimitCountsTheWaitForAPoolThread)
{
    // Every pool thread busy for longer than the tool's limit: by the time one is free the limit
    // has passed, and the tool is not started at all.
    test::TempDir dir;
    const QString marker = dir.file(u"started"_s);
    QSemaphore release;
    QThreadPool& pool = blockingPool();
    const int busy = pool.maxThreadCount();
    for (int i = 0; i < busy; ++i) {
        pool.start([&release] { release.acquire(); });
    }
    auto asked = test::start(askTool({u"/usr/bin/touch"_s, {marker}}, 300ms));
    test::settleEvents(600ms);
    EXPECT_FALSE(asked.done());
    release.release(busy);
    ASSERT_TRUE(test::runEventsUntil([&] { return asked.done(); }, 10s));
    pool.waitForDone(10000);
    const Answered& late = **asked.result;
    ASSERT_TRUE(late.run);
    EXPECT_TRUE(late.run->timedOut);
    EXPECT_TRUE(late.onAskingThread);
    test::settleEvents(300ms);
    EXPECT_FALSE(QFile::exists(marker));
}

} // namespace
} // namespace olvane
