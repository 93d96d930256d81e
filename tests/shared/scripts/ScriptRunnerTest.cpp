// Tests of the check-script runner on real scripts run by this machine's zsh.
#include "shared/scripts/ScriptRunner.h"

#include "tests/support/TempDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <qcoro/qcorotask.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

/// How far past its due time a run may come back on a busy machine.
constexpr double kSlack = 2.5;

// Tests that use run() share the folder below, and its state is checked after each test. The
// runner has to create the folder itself, as the fixture does not.
class ScriptRunnerTest : public ::testing::Test
{
protected:
    QString folder() const { return m_dir.file(u"checks"_s); }

    // The call blocks until the run is over. Its duration replaces the previous one in m_elapsed,
    // so a test with several runs must check the time before starting the next.
    ScriptRun run(const QString& script, double timeout = 20,
                  const ScriptRunner::Settings& settings = {})
    {
        QElapsedTimer timer;
        timer.start();
        ScriptRun result = ScriptRunner::runSynchronously(script, folder(), timeout, settings);
        m_elapsed = double(timer.nsecsElapsed()) / 1e9;
        return result;
    }

    void TearDown() override
    {
        // No run leaves its script behind.
        if (QFileInfo(folder()).isDir()) {
            // Hidden and system entries are listed as well, so a leftover dot file or pipe would
            // also be noticed. Tests that never created the folder skip this check.
            EXPECT_TRUE(QDir(folder())
                            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                       QDir::System)
                            .isEmpty());
        }
    }

    test::TempDir m_dir;
    double m_elapsed = 0;
};

/// Whether a process id still names a process that has not ended (zombies count as ended).
bool isRunning(pid_t pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        // With no entry under /proc the process is gone and already collected.
        return false;
    }
    const QByteArray text = stat.readAll();
    // The name in parentheses may itself contain spaces or brackets, so the search starts from the
    // end. In "42 (sleep) S" the bracket is at index 9 and the state letter two further, at 11. Z
    // is a zombie and X a dead process.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

/// Waits briefly for the kernel to finish a process that was just killed.
bool endsSoon(pid_t pid)
{
    // Up to 200 waits of 10 ms, about two seconds in all. A kill takes effect asynchronously, so a
    // single immediate look could still see the process alive.
    for (int i = 0; i < 200 && isRunning(pid); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    return !isRunning(pid);
}

TEST_F(ScriptRunnerTest, ReportsHowTheScriptEnded)
{
    struct Case
    {
        const char* name;
        QString script;
        std::int32_t exitCode;
        QByteArray stdout;
        QByteArray stderr;
    };
    // A death by signal is reported the shell's way, as 128 plus the signal number: 15 gives 143
    // and 9 gives 137. Output printed before the signal is kept. The read returns 1 because
    // standard input is at its end, and the last script checks that accents and backslashes reach
    // the shell unchanged.
    const Case cases[] = {
        {"empty script", u""_s, 0, "", ""},
        {"exit status", u"echo out; echo err >&2; exit 3"_s, 3, "out\n", "err\n"},
        {"signal to itself", u"print -n partial; kill -TERM $$"_s, 143, "partial", ""},
        {"killed", u"kill -KILL $$"_s, 137, "", ""},
        {"standard input at its end", u"read -r line; echo \"read $?\""_s, 0, "read 1\n", ""},
        {"text written exactly", u"print -rn -- \"é\\\\n\""_s, 0, "é\\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptRun result = run(c.script);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.stdout, c.stdout);
        EXPECT_EQ(result.stderr, c.stderr);
        EXPECT_FALSE(result.timedOut);
        EXPECT_FALSE(result.launchError);
    }
}

TEST_F(ScriptRunnerTest, KeepsTheFirstBytesOfOutputOverTheCap)
{
    // Both streams exceed the cap, and each is cut on its own. The runner must go on draining
    // after the cap is reached: otherwise the writers would block on a full pipe, or fail on a
    // closed one, and the script could not end with 0.
    const ScriptRun result =
        run(u"head -c 1048576 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2"_s);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdout, QByteArray(ScriptRunner::kOutputCap, 'a'));
    EXPECT_EQ(result.stderr, QByteArray(ScriptRunner::kOutputCap, 'b'));
}

TEST_F(ScriptRunnerTest, StopsAScriptAtTheLimitAndKeepsWhatItPrinted)
{
    const ScriptRun result = run(u"echo before; sleep 30; echo after"_s, 1);
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.exitCode);
    EXPECT_EQ(result.stdout, "before\n");
    EXPECT_GE(m_elapsed, 1.0);
    EXPECT_LT(m_elapsed, 1.0 + kSlack);
}

TEST_F(ScriptRunnerTest, KillsAScriptThatIgnoresTheTerminationSignal)
{
    ScriptRunner::Settings settings;
    // One second of running plus 0.3 of grace gives the 1.3 seconds checked below. An earlier
    // return would mean the grace period was not kept.
    settings.killGrace = 300ms;
    // An ignored signal stays ignored in child processes, so the background sleep survives the
    // termination signal too. It prints its id, which lets the test check that the final kill
    // reached the whole group and not just the shell.
    const ScriptRun result =
        run(u"trap '' TERM; sleep 30 & echo $!; while true; do sleep 1; done"_s, 1, settings);
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.exitCode);
    EXPECT_GE(m_elapsed, 1.3);
    EXPECT_LT(m_elapsed, 1.3 + kSlack);
    const pid_t sleeper = result.stdout.trimmed().toInt();
    // Text that is no number converts to 0, which would make the next check meaningless.
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(endsSoon(sleeper));
}

TEST_F(ScriptRunnerTest, EndsAGrandchildThatHoldsThePipesOpen)
{
    // At the limit: the grandchild keeps both pipes open, the group kill ends it.
    const ScriptRun stopped = run(u"sleep 30 & echo $!; sleep 30"_s, 1);
    EXPECT_TRUE(stopped.timedOut);
    EXPECT_LT(m_elapsed, 1.0 + kSlack);
    const pid_t first = stopped.stdout.trimmed().toInt();
    ASSERT_GT(first, 0);
    EXPECT_TRUE(endsSoon(first));

    // When the script exits: the rest of its group goes with it at once.
    const ScriptRun exited = run(u"sleep 30 & echo $!; exit 4"_s, 20);
    EXPECT_FALSE(exited.timedOut);
    EXPECT_EQ(exited.exitCode, 4);
    // Well under both the 30-second sleep and the 20-second limit, so the run cannot have waited
    // for the grandchild to close the pipes.
    EXPECT_LT(m_elapsed, kSlack);
    const pid_t second = exited.stdout.trimmed().toInt();
    ASSERT_GT(second, 0);
    EXPECT_TRUE(endsSoon(second));
}

// setsid moves the sleeper into another session and process group, where a group kill does not
// reach it. Only the drain limit can end the reading: 0.3 seconds of script plus 0.5 of draining
// gives 0.8.
TEST_F(ScriptRunnerTest, StopsReadingSoonAfterTheExitWhenAnEscapedProcessHoldsThePipe)
{
    ScriptRunner::Settings settings;
    settings.drainAfterExit = 500ms;
    const ScriptRun result = run(u"setsid sleep 30 & echo $!; sleep 0.3; exit 0"_s, 20, settings);
    const pid_t escaped = result.stdout.trimmed().toInt();
    // The sleeper is ended before the checks so it does not linger for 30 seconds. The guard
    // matters because kill() with id 0 would signal the test's own process group.
    if (escaped > 0) {
        ::kill(escaped, SIGKILL);
    }
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(result.timedOut);
    EXPECT_GE(m_elapsed, 0.8);
    EXPECT_LT(m_elapsed, 0.8 + kSlack);
}

TEST_F(ScriptRunnerTest, EndsPromptlyWhenTheSystemCollectsTheScript)
{
    // With SIGCHLD ignored the kernel reaps the script itself: no wait status, but no hang either.
    const auto previous = ::signal(SIGCHLD, SIG_IGN);
    const ScriptRun result = run(u"echo done; exit 3"_s, 20);
    ::signal(SIGCHLD, previous);
    EXPECT_EQ(result.stdout, "done\n");
    EXPECT_FALSE(result.timedOut);
    // The script's status 3 is lost with the wait status, so the code stays unset instead of being
    // reported as success.
    EXPECT_FALSE(result.exitCode);
    EXPECT_LT(m_elapsed, kSlack);
}

TEST_F(ScriptRunnerTest, GivesTheScriptNothingOfTheParentButPath)
{
    // A descriptor without close-on-exec, a variable, a blocked and an ignored signal.
    const QString marker = m_dir.file(u"parent-secret"_s);
    QFile(marker).open(QIODevice::WriteOnly);
    // Opened without O_CLOEXEC, so an ordinary exec would hand it on to the script.
    const int leaked = ::open(QFile::encodeName(marker).constData(), O_RDONLY);
    ASSERT_GE(leaked, 0);
    ::setenv("OLVANE_PARENT_SECRET", "hunter2", 1);
    // Blocked and ignored signals both survive an exec, unlike handlers, so the runner has to
    // reset them itself. The old mask and action are kept for putting back after the two runs.
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const auto previousAction = ::signal(SIGUSR2, SIG_IGN);

    // Prints three parts split by dashes: the environment with one variable per line, the open
    // descriptors, and the group id followed by the process id.
    const ScriptRun result = run(u"tr '\\0' '\\n' < /proc/$$/environ; echo ---; ls -l /proc/$$/fd; "
                                 u"echo ---; ps -o pgid= -p $$; echo $$"_s);
    // zsh blocks and ignores signals of its own; a plain shell shows what the spawn set.
    ScriptRunner::Settings plainShell;
    plainShell.interpreter = u"/bin/sh"_s;
    // exec replaces the shell with grep, so /proc/self shows the masks that grep inherited.
    const ScriptRun signals =
        run(u"exec grep -E '^(SigBlk|SigIgn)' /proc/self/status"_s, 20, plainShell);

    ::signal(SIGUSR2, previousAction);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::unsetenv("OLVANE_PARENT_SECRET");
    ::close(leaked);

    // Checks begin only after the parent's signals, variable and descriptor are restored, because
    // a failed ASSERT leaves the test at once.
    ASSERT_EQ(result.exitCode, 0) << result.stderr.toStdString();
    // split() takes a single character, so each separator line is first turned into one control
    // character. Matching the line feed too keeps the dashes in the permission columns of ls
    // intact.
    const QList<QByteArray> sections =
        QByteArray(result.stdout).replace("---\n", "\x1e").split('\x1e');
    ASSERT_EQ(sections.size(), 3) << result.stdout.toStdString();
    EXPECT_EQ(sections[0], "PATH=/usr/bin:/bin:/usr/sbin:/sbin\n");
    EXPECT_FALSE(sections[1].contains("parent-secret")) << sections[1].toStdString();
    EXPECT_TRUE(sections[1].contains(" 0 -> /dev/null")) << sections[1].toStdString();
    // ps pads its number with spaces; simplified() reduces padding and line feeds to single
    // spaces, leaving two ids.
    const auto ids = sections[2].simplified().split(' ');
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(ids[0], ids[1]) << "the script leads a process group of its own";
    // Of the ignored ones, only the C library's own real-time signals (32 and up), which no spawn
    // can reset, may pass.
    const auto masks = QString::fromUtf8(signals.stdout).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(masks.size(), 2) << signals.stdout.toStdString();
    EXPECT_EQ(masks[0], u"SigBlk:\t0000000000000000");
    ASSERT_TRUE(masks[1].startsWith(u"SigIgn:\t"));
    // Eight characters of label are skipped before the hexadecimal mask. Bit n-1 stands for signal
    // n, so 0x7fffffff covers signals 1 to 31, SIGUSR2 among them.
    EXPECT_EQ(masks[1].mid(8).toULongLong(nullptr, 16) & 0x7fffffffu, 0u) << masks[1].toStdString();
}

TEST_F(ScriptRunnerTest, HandsTheProgramsRootToTheScript)
{
    // A check of a program under a private root reads below that root too.
    struct Case
    {
        const char* name;
        QString root;
        QByteArray printed;
    };
    // A relative root is dropped without failing the run, with the same result as no root.
    const Case cases[] = {
        {"a private root", m_dir.path(), QFile::encodeName(m_dir.path()) + "\n"},
        {"this computer's", QString(), "unset\n"},
        {"a root that is not absolute", u"relative/root"_s, "unset\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptRunner::Settings settings;
        settings.root = c.root;
        // The dash form prints "unset" only if the variable does not exist. One that is set but
        // empty would print an empty line, so the two are told apart.
        const ScriptRun result = run(u"print -r -- ${OLVANE_ROOT-unset}"_s, 20, settings);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.stdout, c.printed);
    }
}

TEST_F(ScriptRunnerTest, PreparesAPrivateFolderAndRemovesTheScript)
{
    const QString nested = m_dir.file(u"a/b/checks"_s);
    // The script reports on itself: its file name, the mode of its folder and its own mode. It has
    // to do so while running, since the file is gone afterwards.
    const ScriptRun result = ScriptRunner::runSynchronously(
        u"print -r -- ${0:t}; ls -ld ${0:h} | cut -c1-10; stat -c %a $0"_s, nested, 20);
    ASSERT_EQ(result.exitCode, 0) << result.stderr.toStdString();
    const auto lines = result.stdout.split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(QRegularExpression(u"^check-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.zsh$"_s)
                    .match(QString::fromUtf8(lines[0]))
                    .hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], "drwx------");
    EXPECT_EQ(lines[2], "600");
    // TearDown looks only at the usual folder, so this nested one is checked here.
    EXPECT_TRUE(QDir(nested).isEmpty());

    // An existing folder is tightened too.
    QDir().mkpath(folder());
    ::chmod(QFile::encodeName(folder()).constData(), 0755);
    EXPECT_EQ(run(u"exit 0"_s).exitCode, 0);
    struct stat info
    {};
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &info), 0);
    // The mask strips the file type but keeps the special bits, so a sticky or set-id bit would
    // also fail the comparison.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(ScriptRunnerTest, SaysWhyAScriptCouldNotStart)
{
    const QString file = m_dir.file(u"plain-file"_s);
    QFile(file).open(QIODevice::WriteOnly);
    // A plain file stands where the folder should be, so preparing it fails before any shell is
    // started.
    const ScriptRun noFolder = ScriptRunner::runSynchronously(u"exit 0"_s, file, 20);
    ASSERT_TRUE(noFolder.launchError);
    EXPECT_TRUE(noFolder.launchError->startsWith(u"couldn't prepare the check directory: "))
        << noFolder.launchError->toStdString();
    // Comparing the whole result shows that the other fields stay empty. The error text is
    // borrowed from the result because its ending comes from the system; its beginning was checked
    // above.
    const ScriptRun expected{{}, {}, std::nullopt, false, noFolder.launchError};
    EXPECT_EQ(noFolder, expected);

    ScriptRunner::Settings missing;
    missing.interpreter = m_dir.file(u"no-such-shell"_s);
    // Goes through the usual folder, so TearDown also checks that the script is removed when its
    // shell could not start.
    const ScriptRun noShell = run(u"exit 0"_s, 20, missing);
    EXPECT_EQ(noShell.launchError, u"couldn't start "_s + missing.interpreter + u" (error "_s +
                                       QString::number(ENOENT) + u")"_s);
    EXPECT_FALSE(noShell.exitCode);
}

TEST_F(ScriptRunnerTest, RunsOffTheCallersThreadAndResumesOnIt)
{
    QThread* resumedOn = nullptr;
    // The folder and the result pointer are parameters, which are copied into the coroutine's
    // frame and stay valid across the suspension.
    auto task = [](QString dir, QThread** thread) -> QCoro::Task<ScriptRun> {
        ScriptRun result = co_await ScriptRunner::run(u"echo $$"_s, dir, 20);
        *thread = QThread::currentThread();
        co_return result;
    };
    // waitFor() runs an event loop on this thread until the task ends; the coroutine needs that
    // loop to be resumed here.
    const ScriptRun result = QCoro::waitFor(task(folder(), &resumedOn));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.stdout.trimmed().toInt(), ::getpid());
    EXPECT_EQ(resumedOn, QThread::currentThread());
}

TEST_F(ScriptRunnerTest, RunsAProgramWithItsOwnArgumentsEnvironmentAndInput)
{
    // printf repeats its format for each argument, so every bracket pair shows one argument as
    // received. The shell cases get an empty environment and therefore use built-in commands only.
    // In the last case the program may end before its 4000 bytes are taken, and that must count
    // neither as a launch error nor as a failed run.
    const struct
    {
        const char* name;
        ProgramCall call;
        QByteArray stdout;
        QByteArray stderr;
        std::optional<std::int32_t> exitCode;
    } cases[] = {
        {"arguments are never split or expanded",
         {u"/usr/bin/printf"_s, {u"[%s]"_s, u"a b"_s, u"$HOME"_s, u";id"_s}, {}, {}, false},
         "[a b][$HOME][;id]",
         {},
         0},
        {"exactly the environment given",
         {u"/usr/bin/env"_s, {}, {u"ONE=1"_s, u"TWO=x y"_s}, {}, false},
         "ONE=1\nTWO=x y\n",
         {},
         0},
        {"input, then its end",
         {u"/bin/cat"_s, {}, {}, "secret line\n", false},
         "secret line\n",
         {},
         0},
        {"no input: an empty standard input", {u"/bin/cat"_s, {}, {}, {}, false}, {}, {}, 0},
        {"errors apart",
         {u"/bin/sh"_s, {u"-c"_s, u"echo out; echo err >&2; exit 3"_s}, {}, {}, false},
         "out\n",
         "err\n",
         3},
        {"errors merged in order",
         {u"/bin/sh"_s, {u"-c"_s, u"echo out; echo err >&2; echo again"_s}, {}, {}, true},
         "out\nerr\nagain\n",
         {},
         0},
        {"a program that reads nothing of its input",
         {u"/bin/true"_s, {}, {}, QByteArray(4000, 'k'), false},
         {},
         {},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptRun result = ScriptRunner::runProgramSynchronously(c.call, 20);
        EXPECT_EQ(result.launchError, std::nullopt);
        EXPECT_EQ(result.stdout, c.stdout);
        EXPECT_EQ(result.stderr, c.stderr);
        EXPECT_EQ(result.exitCode, c.exitCode);
    }

    // One byte over the input limit is refused through launchError, not shortened. The relative
    // name after it is refused likewise, with no search along PATH.
    ProgramCall tooMuch{u"/bin/cat"_s, {}, {}, QByteArray(ScriptRunner::kMaxInput + 1, 'k'), false};
    EXPECT_TRUE(ScriptRunner::runProgramSynchronously(tooMuch, 20).launchError.has_value());
    ProgramCall relative{u"cat"_s, {}, {}, {}, false};
    EXPECT_TRUE(ScriptRunner::runProgramSynchronously(relative, 20).launchError.has_value());
}

TEST_F(ScriptRunnerTest, EndsAProgramAndTheHelperHoldingItsOutputAtTheLimit)
{
    ScriptRunner::Settings settings;
    settings.killGrace = 200ms;
    // Both sleeps inherit the ignored termination signal, so only the kill after the 200 ms grace
    // ends them, about 1.2 seconds in. PATH is given because sleep, unlike the built-ins above,
    // has to be found.
    const ProgramCall call{u"/bin/sh"_s,
                           {u"-c"_s, u"trap '' TERM; sleep 30 & echo $!; sleep 30"_s},
                           {u"PATH=/usr/bin:/bin"_s},
                           {},
                           true};
    // Timed here because run() handles scripts only and m_elapsed is not set by a program call.
    QElapsedTimer timer;
    timer.start();
    const ScriptRun result = ScriptRunner::runProgramSynchronously(call, 1, settings);
    EXPECT_LT(double(timer.nsecsElapsed()) / 1e9, 1.0 + kSlack);
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.exitCode.has_value());
    const pid_t helper = result.stdout.trimmed().toInt();
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(endsSoon(helper));
}

} // namespace
} // namespace olvane
