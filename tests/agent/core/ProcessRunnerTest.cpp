// Tests of the agent's tool runner on real child processes.
#include "agent/core/ProcessRunner.h"

#include "tests/support/EventLoopWait.h"
#include "tests/support/TempDir.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>
#include <signal.h>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The outer optional is empty when no answer came within 20 s, the inner one is the runner's own
// answer. Both end as nullopt here, so the check records a failure for the first; otherwise a test
// that expects nullopt would pass on a run that hangs.
std::optional<QString> runNow(ToolRun run)
{
    const auto result = olvane::test::finish(runTool(std::move(run)), 20s);
    EXPECT_TRUE(result.has_value()) << "the run never answered";
    return result ? *result : std::nullopt;
}

ToolRun shell(const QString& script, std::optional<qint64> maxBytes = std::nullopt)
{
    return ToolRun{u"/bin/sh"_s, {u"-c"_s, script}, 10s, maxBytes, 2s};
}

TEST(AgentProcessRunnerTest, AnswersWithTheOutputOnlyForASuccessOrTheCap)
{
    // The capped cases show that the answer doesn't wait for the tool's exit: abcd fills the cap
    // of 4 while the shell still sleeps, and the endless lines of ab are cut at 7 bytes, 3 + 3 +
    // 1. Byte 0377 is never valid in UTF-8 and becomes one replacement character.
    const struct
    {
        const char* name;
        ToolRun run;
        std::optional<QString> expected;
    } cases[] = {
        {"silent success", shell(u"exit 0"_s), u""_s},
        {"output then failure", shell(u"echo hi; exit 1"_s), std::nullopt},
        {"output and success", shell(u"echo hi; echo oops >&2"_s), u"hi\n"_s},
        {"exactly the cap", shell(u"printf abcd; sleep 5"_s, 4), u"abcd"_s},
        {"past the cap", ToolRun{u"/usr/bin/yes"_s, {u"ab"_s}, 10s, 7, 2s}, u"ab\nab\na"_s},
        {"invalid UTF-8", shell(u"printf 'a\\377b'"_s), u"a\uFFFDb"_s},
        {"missing tool", ToolRun{u"/nonexistent/tool"_s, {}, 10s, {}, 2s}, std::nullopt},
        {"relative path", ToolRun{u"sh"_s, {u"-c"_s, u"echo hi"_s}, 10s, {}, 2s}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runNow(c.run), c.expected);
    }
}

TEST(AgentProcessRunnerTest, ReadsMoreThanAPipeHoldsWithoutACap)
{
    // More than the 64 KiB a Linux pipe holds by default: tr would block on the full pipe if its
    // output were read only after its exit.
    const auto output = runNow(shell(u"head -c 300000 /dev/zero | tr '\\0' x"_s));
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->size(), 300000);
}

TEST(AgentProcessRunnerTest, KillsAToolThatIgnoresTheRequestToEndAtTheLimit)
{
    olvane::test::TempDir dir;
    const QString pidFile = dir.file(u"pid"_s);
    // The loop uses only shell builtins, so $$ names the one process there is to kill.
    ToolRun run =
        shell(u"trap '' TERM; echo $$ > '%1'; echo started; while :; do :; done"_s.arg(pidFile));
    run.timeout = 300ms;
    run.grace = 200ms;
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(runNow(run), std::nullopt);
    EXPECT_LT(elapsed.elapsed(), 5000);
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t pid = file.readAll().trimmed().toInt();
    // Text that is no number gives 0, and kill with pid 0 would address the test's own process
    // group.
    ASSERT_GT(pid, 0);
    // Reaped by the runner: the process no longer exists at all.
    EXPECT_EQ(::kill(pid, 0), -1);
}

TEST(AgentProcessRunnerTest, ATimedOutToolAnswersNothing)
{
    ToolRun run = shell(u"echo partial; sleep 30"_s);
    run.timeout = 200ms;
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(runNow(run), std::nullopt);
    EXPECT_LT(elapsed.elapsed(), 5000);
}

} // namespace
} // namespace olvane::agent
