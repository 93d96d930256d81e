// Tests of ProcessRunner against real child processes: outcomes, limits, cancellation and clean-up.
#include "os/process/ProcessRunner.h"

#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string_view>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

using Outcome = std::optional<ProcessRunner::Result>;

const QString kShell = u"/bin/sh"_s;

bool gone(pid_t id)
{
    return ::kill(id, 0) == -1 && errno == ESRCH;
}

/// Each test's tools write their shell's pid (the process group id) to a file; at the end every
/// such group must be empty and its leader reaped. Whatever is left is killed so nothing outlives
/// a failing test.
class ProcessRunnerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (pid_t group : m_groups) {
            EXPECT_TRUE(waitUntilGone(group)) << "process group " << group << " left behind";
            ::kill(-group, SIGKILL);
        }
    }

    QString pidFile() { return m_dir.file(u"pid-%1"_s.arg(m_pidFiles++)); }

    /// Remembers the group whose leader wrote `file`, waiting briefly for the write.
    pid_t recordGroup(const QString& file)
    {
        for (int i = 0; i < 500; ++i) {
            QFile f(file);
            if (f.open(QIODevice::ReadOnly)) {
                const pid_t id = f.readAll().trimmed().toInt();
                if (id > 0) {
                    m_groups.push_back(id);
                    return id;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the tool never wrote its pid";
        return -1;
    }

    /// The group is empty and its leader is no zombie of ours. Members orphaned by the kill are
    /// reaped by init, which may take a moment.
    static bool waitUntilGone(pid_t group)
    {
        for (int i = 0; i < 500; ++i) {
            if (gone(-group) && gone(group)) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    static Outcome run(const QString& script, Duration limit, CancellationToken cancel = {})
    {
        return QCoro::waitFor(ProcessRunner::run(kShell, {u"-c"_s, script}, limit, cancel));
    }

    test::TempDir m_dir;

private:
    int m_pidFiles = 0;
    std::vector<pid_t> m_groups;
};

TEST_F(ProcessRunnerTest, ToolsThatFinishWithinTheLimitGiveTheirStatusAndOutput)
{
    struct Case
    {
        const char* name;
        QString script;
        ProcessRunner::Result expected;
    };
    const Case cases[] = {
        {"lines and exit 0", u"echo one; echo two"_s, {0, u"one\ntwo\n"_s, false}},
        {"exit 2 without output", u"exit 2"_s, {2, QString(), false}},
        {"standard error is not collected",
         u"echo out; echo err >&2; exit 1"_s,
         {1, u"out\n"_s, false}},
        {"ended by a signal gives the signal number",
         u"echo before; kill -9 $$"_s,
         {9, u"before\n"_s, false}},
        {"invalid UTF-8 is repaired and said so",
         u"printf 'a\\377b'"_s,
         {0, u"a\uFFFDb"_s, false, false}},
        {"a character cut short at the end is repaired, not dropped",
         u"printf 'a\\342\\202'"_s,
         {0, u"a\uFFFD\uFFFD"_s, false, false}},
        {"a leading byte-order mark is kept",
         u"printf '\\357\\273\\277x'"_s,
         {0, u"\uFEFFx"_s, false}},
        {"tools run in the C locale", u"printf %s \"$LC_ALL\""_s, {0, u"C"_s, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run(c.script, 10s);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, c.expected);
    }
}

TEST_F(ProcessRunnerTest, ArgumentsReachTheToolWithoutAShell)
{
    const QStringList arguments = {
        u"-c"_s, u"printf '<%s>' \"$@\""_s, u"sh"_s,  u"a b"_s, u"$HOME"_s,
        u"*"_s,  u"; rm -rf /"_s,           QString()};
    const Outcome outcome = QCoro::waitFor(ProcessRunner::run(kShell, arguments, 10s, {}));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->stdout, u"<a b><$HOME><*><; rm -rf /><>"_s);
}

TEST_F(ProcessRunnerTest, ToolsThatCannotStartGiveNothingAtOnce)
{
    QFile notExecutable(m_dir.file(u"plain"_s));
    ASSERT_TRUE(notExecutable.open(QIODevice::WriteOnly));
    notExecutable.write("#!/bin/sh\necho hi\n");
    notExecutable.close();

    const auto openDescriptors = [] {
        return QDir(u"/proc/self/fd"_s)
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
            .size();
    };
    // A first run sets up what every run shares (the event loop). The watcher thread may still be
    // closing what runs of earlier tests held, so the count may fall meanwhile, never rise.
    EXPECT_FALSE(QCoro::waitFor(ProcessRunner::run(u"/nonexistent/tool"_s, {}, 10s, {})));
    const qsizetype descriptorsBefore = openDescriptors();

    const QString paths[] = {u"/nonexistent/tool"_s, notExecutable.fileName(), m_dir.path()};
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = QCoro::waitFor(ProcessRunner::run(path, {}, 10s, {}));
        EXPECT_FALSE(outcome.has_value());
        EXPECT_LT(clock.elapsed(), 2000);
    }
    // The pipe and the timer made for a run that never started are closed again.
    EXPECT_LE(openDescriptors(), descriptorsBefore);
}

TEST_F(ProcessRunnerTest, ManyMegabytesOfOutputAreReturnedWhole)
{
    // About 21 MB of numbered lines.
    const int lines = 2'800'000;
    const Outcome outcome =
        QCoro::waitFor(ProcessRunner::run(u"/usr/bin/seq"_s, {QString::number(lines)}, 60s, {}));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->status, 0);
    EXPECT_FALSE(outcome->timedOut);
    QString expected;
    expected.reserve(outcome->stdout.size());
    for (int i = 1; i <= lines; ++i) {
        expected += QString::number(i);
        expected += u'\n';
    }
    EXPECT_GT(expected.size(), 20'000'000);
    EXPECT_TRUE(outcome->stdout == expected);
}

TEST_F(ProcessRunnerTest, ToolsGetNoDescriptorButTheirStandardThree)
{
    // Descriptors other threads opened without close-on-exec (sockets, files) stay here.
    const int low = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(low, 3);
    const int high = ::fcntl(low, F_DUPFD, 700);
    ASSERT_GE(high, 700);
    const Outcome outcome =
        run(u"for f in /proc/$$/fd/*; do printf '%s ' \"${f##*/}\"; done"_s, 10s);
    ::close(low);
    ::close(high);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->status, 0);
    QStringList others = outcome->stdout.split(u' ', Qt::SkipEmptyParts);
    for (const QString& standard : {u"0"_s, u"1"_s, u"2"_s}) {
        EXPECT_TRUE(others.removeOne(standard)) << standard.toStdString();
    }
    // At most the folder the shell itself opened to list them.
    EXPECT_LE(others.size(), 1) << outcome->stdout.toStdString();
    EXPECT_FALSE(others.contains(QString::number(low)));
    EXPECT_FALSE(others.contains(QString::number(high)));
}

TEST_F(ProcessRunnerTest, OutputBeyondTheCapEndsTheToolAndKeepsTheFirstPart)
{
    const qint64 written = ProcessRunner::kMaxOutputBytes + 1024 * 1024;
    const Outcome outcome = QCoro::waitFor(ProcessRunner::run(
        u"/usr/bin/head"_s, {u"-c"_s, QString::number(written), u"/dev/zero"_s}, 60s, {}));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->outputCapped);
    EXPECT_FALSE(outcome->timedOut);
    EXPECT_EQ(outcome->status, -1);
    EXPECT_EQ(outcome->stdout.size(), ProcessRunner::kMaxOutputBytes);

    // An endless tool is ended at the cap, long before its limit.
    const QString file = pidFile();
    const Outcome endless = run(u"echo $$ > %1; exec /usr/bin/yes"_s.arg(file), 60s);
    recordGroup(file);
    ASSERT_TRUE(endless.has_value());
    EXPECT_TRUE(endless->outputCapped);
    EXPECT_EQ(endless->stdout.size(), ProcessRunner::kMaxOutputBytes);
    EXPECT_TRUE(endless->stdout.startsWith(u"y\ny\n"_s));
}

/// The runner's event queues: every epoll instance open in this process.
std::vector<int> epollDescriptors()
{
    std::vector<int> found;
    const QStringList names = QDir(u"/proc/self/fd"_s).entryList(QDir::AllEntries | QDir::System);
    for (const QString& name : names) {
        char target[64] = {};
        const QByteArray path = "/proc/self/fd/" + name.toLatin1();
        const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
        if (n > 0 && std::string_view(target, std::size_t(n)) == "anon_inode:[eventpoll]") {
            found.push_back(name.toInt());
        }
    }
    return found;
}

TEST_F(ProcessRunnerTest, ARunnerWhoseEventQueueBreaksRecoversInsteadOfSpinning)
{
    // The watcher exists once a tool ran.
    ASSERT_TRUE(run(u"true"_s, 10s).has_value());
    const auto queues = epollDescriptors();
    ASSERT_FALSE(queues.empty());
    // Something else in the process closes the queue's descriptor and reuses its number.
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (const int fd : queues) {
        ::dup2(devNull, fd);
    }
    ::close(devNull);

    // The next runs must still end: the watcher makes a new queue.
    for (int i = 0; i < 3; ++i) {
        ProcessRunner::Completion completion;
        ProcessRunner::launch(completion, kShell, {u"-c"_s, u"echo %1"_s.arg(i)}, 10s, {});
        auto result = std::make_shared<std::optional<Outcome>>();
        [](ProcessRunner::Completion c,
           std::shared_ptr<std::optional<Outcome>> out) -> QCoro::Task<> {
            out->emplace(co_await c);
        }(completion, result);
        QElapsedTimer waited;
        waited.start();
        while (!result->has_value() && waited.elapsed() < 10'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(result->has_value()) << "run " << i << " never ended";
        ASSERT_TRUE(result->value().has_value());
        EXPECT_EQ(result->value()->stdout, u"%1\n"_s.arg(i));
    }
}

TEST_F(ProcessRunnerTest, TheLimitEndsTheWholeProcessGroupAtTheDeadline)
{
    struct Case
    {
        const char* name;
        QString script; // %1: the pid file
    };
    const Case cases[] = {
        {"writes, then sleeps past the limit", u"echo $$ > %1; echo partial; sleep 30"_s},
        {"ignores SIGTERM", u"trap '' TERM; echo $$ > %1; echo partial; sleep 30; sleep 30"_s},
        {"a grandchild keeps standard output open after the tool exits",
         u"echo $$ > %1; (trap '' TERM; sleep 30) & echo partial; exit 0"_s},
        {"output still streams at the limit", u"echo $$ > %1; while :; do echo more; done"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = pidFile();
        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = run(c.script.arg(file), 400ms);
        const qint64 elapsed = clock.elapsed();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, (ProcessRunner::Result{-1, QString(), true}));
        EXPECT_GE(elapsed, 390);
        // At the deadline, not when the tool ends (with room for a loaded machine).
        EXPECT_LT(elapsed, 10000);
        const pid_t group = recordGroup(file);
        EXPECT_TRUE(waitUntilGone(group));
    }
}

TEST_F(ProcessRunnerTest, ALimitBelowOneMillisecondEndsTheRunAtOnce)
{
    const QString file = pidFile();
    const Outcome outcome = run(u"echo $$ > %1; sleep 30"_s.arg(file), 500us);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->timedOut);
    // The tool may have been ended before it wrote its pid, even after its shell made the file;
    // then its group is gone already.
    QFile f(file);
    if (f.open(QIODevice::ReadOnly) && f.readAll().trimmed().toInt() > 0) {
        recordGroup(file);
    }
}

TEST_F(ProcessRunnerTest, CancellingTheCallerEndsTheToolWithoutLeavingAZombie)
{
    const QString file = pidFile();
    CancellationSource source;
    QTimer::singleShot(200ms, [source] { source.cancel(); });
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome =
        run(u"trap '' TERM; echo $$ > %1; sleep 30"_s.arg(file), 60s, source.token());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, (ProcessRunner::Result{-1, QString(), true}));
    EXPECT_LT(clock.elapsed(), 5000);
    const pid_t group = recordGroup(file);
    EXPECT_TRUE(waitUntilGone(group));
}

TEST_F(ProcessRunnerTest, AnAlreadyCancelledCallerStartsNothing)
{
    const QString file = pidFile();
    CancellationSource source;
    source.cancel();
    const Outcome outcome = run(u"echo $$ > %1"_s.arg(file), 10s, source.token());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->timedOut);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(ProcessRunnerTest, ConcurrentRunsKeepTheirOwnOutput)
{
    std::vector<ProcessRunner::Completion> completions(12);
    for (std::size_t i = 0; i < completions.size(); ++i) {
        ProcessRunner::launch(completions[i], kShell,
                              {u"-c"_s, u"sleep 0.0%1; echo %1"_s.arg(i % 5) + QString::number(i)},
                              10s, {});
    }
    for (std::size_t i = 0; i < completions.size(); ++i) {
        SCOPED_TRACE(i);
        const Outcome outcome =
            QCoro::waitFor([](ProcessRunner::Completion c) -> QCoro::Task<Outcome> {
                co_return co_await c;
            }(completions[i]));
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->stdout, QString::number(i % 5) + QString::number(i) + u'\n');
    }
}

} // namespace
} // namespace olvane
