// The process table: stat lines, shown names, and one pass over this machine's /proc.
#include "os/ProcessTable.h"

#include "tests/support/ChildProcesses.h"
#include "tests/support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Real lines of this kernel: a user process, and kthreadd.
constexpr const char* kCatLine =
    "23022 (cat) R 23020 23020 26252 0 -1 4194304 97 0 0 0 1 0 0 0 20 0 1 0 1152537 3133440 360 "
    "18446744073709551615 93951186345984 93951186365865 140733891115200 0 0 0 0 0 0 0 0 0 17 0 0 0 "
    "0 0 0 93951186381872 93951186383488 93951831584768 140733891119559 140733891119579 "
    "140733891119579 140733891121131 0\n";
// The parent is 0 and the start is 22 ticks after boot. The line ends in 0 like that of cat, yet
// no wait status is expected from either, since neither process has ended.
constexpr const char* kKthreaddLine = "2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 7 0 0 20 0 1 0 "
                                      "22 0 0 18446744073709551615 0 0 0 0 "
                                      "0 0 0 2147483647 0 1 0 0 0 2 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
// A killed process waiting for its parent (exit code 9: SIGKILL), whose name holds ") (".
constexpr const char* kZombieLine =
    "4242 (we ird) (x) Z 4000 4242 26252 0 -1 4227084 97 0 0 0 0 0 0 0 20 0 1 0 1160000 0 0 "
    "18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0 0 0 0 0 0 0 0 9\n";

// The zombie's name has to run from the first "(" to the last ")": stopping at the first ")" would
// give "we ird" and shift every field after it. A wait status is expected only for state Z.
TEST(ProcessStatTest, ReadsTheFieldsOfRealLines)
{
    struct Case
    {
        const char* name;
        const char* line;
        std::int32_t pid;
        std::int32_t parent;
        QByteArray command;
        char state;
        std::uint64_t start;
        bool kernelThread;
        // The raw status as wait() would give it, not an exit code: 9 means ended by signal 9.
        std::optional<int> waitStatus;
    };
    const Case cases[] = {
        {"user process", kCatLine, 23022, 23020, "cat", 'R', 1152537, false, std::nullopt},
        {"kernel thread", kKthreaddLine, 2, 0, "kthreadd", 'S', 22, true, std::nullopt},
        {"ended, name with parentheses", kZombieLine, 4242, 4000, "we ird) (x", 'Z', 1160000, false,
         9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entry = parseProcessStat(QByteArrayView(c.line));
        // An assertion that stops the test, because the lines below read through `entry`.
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->pid, c.pid);
        EXPECT_EQ(entry->parentPid, c.parent);
        EXPECT_EQ(entry->command, c.command);
        EXPECT_EQ(entry->state, c.state);
        EXPECT_EQ(entry->startTicks, c.start);
        EXPECT_EQ(entry->kernelThread, c.kernelThread);
        EXPECT_EQ(entry->waitStatus, c.waitStatus);
    }
}

TEST(ProcessStatTest, RefusesMalformedLines)
{
    // In turn: nothing at all, a name without parentheses, a pid that is no number, and a line
    // that ends at the state. The last goes on well past the state, so its two-letter state is
    // what must be refused.
    const char* lines[] = {"", "12 cat R 1", "x (cat) R 1 1 1 0 -1 0", "12 (cat) R",
                           "12 (cat) RR 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 5"};
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(parseProcessStat(QByteArrayView(line)));
    }
}

// Linux writes four ids on each line: real, effective, saved and file system. The expected values
// hold the first three, in that order.
TEST(ProcessIdsTest, ReadsTheIdsOfTheStatusAndTellsAMixFromOneUser)
{
    // The head of a real status text (a person's cat), and the forms around it.
    const QByteArray person = "Name:\tcat\nUmask:\t0022\nState:\tR (running)\nPid:\t14461\n"
                              "Uid:\t65534\t65534\t65534\t65534\nGid:\t65534\t65534\t65534\t65534\n"
                              "Groups:\t \n";
    const struct
    {
        const char* name;
        QByteArray status;
        std::optional<ProcessIds> ids;
        // Compared only when ids were parsed; for the cases that expect none, this and `root` play
        // no part.
        bool uniform;
        bool root;
    } cases[] = {
        {"a person's", person, ProcessIds{{65534, 65534, 65534}, {65534, 65534, 65534}}, true,
         false},
        {"root's", "Uid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n", ProcessIds{}, true, true},
        {"a set-user-id program run by a person",
         "Uid:\t1000\t0\t0\t0\nGid:\t1000\t1000\t1000\t1000\n",
         ProcessIds{{1000, 0, 0}, {1000, 1000, 1000}}, false, false},
        {"no group line", "Uid:\t0\t0\t0\t0\n", std::nullopt, false, false},
        {"a short id line", "Uid:\t0\t0\nGid:\t0\t0\t0\t0\n", std::nullopt, false, false},
        {"words for ids", "Uid:\troot\t0\t0\t0\nGid:\t0\t0\t0\t0\n", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ids = parseProcessIds(c.status);
        EXPECT_EQ(ids, c.ids);
        if (ids) {
            EXPECT_EQ(ids->uniform(), c.uniform);
            EXPECT_EQ(ids->allRoot(), c.root);
        }
    }
    // The texts above go through the parser alone; this reads the running test's own entry under
    // /proc.
    const auto mine = readProcessIds(u"/proc"_s, ::getpid());
    ASSERT_TRUE(mine.has_value());
    // Index 1 is the effective id, the second number on the Uid line.
    EXPECT_EQ(mine->users[1], ::geteuid());
}

// Linux keeps at most 15 bytes of a process name. "gnome-shell-cal" is exactly 15 long, so it may
// have been cut and the arguments are consulted; "bash" is not, so it stays even though
// "bash-wrapper" begins with it. A longer name counts only if it begins with the kernel's, which
// "sshd: someone@pts/0" does not.
TEST(ProcessNameTest, TakesTheLongNameOnlyWhereTheKernelCutIt)
{
    struct Case
    {
        const char* name;
        QByteArray command;
        QList<QByteArray> arguments;
        QString expected;
    };
    const Case cases[] = {
        {"short name stays", "bash", {"/usr/bin/bash-wrapper"}, u"bash"_s},
        {"cut name from the program path",
         "gnome-shell-cal",
         {"/usr/libexec/gnome-shell-calendar-server"},
         u"gnome-shell-calendar-server"_s},
        {"cut name of a script from the second argument",
         "update-notifier",
         {"/usr/bin/python3", "/usr/bin/update-notifier-helper"},
         u"update-notifier-helper"_s},
        {"a retitled process keeps the kernel name",
         "systemd-journal",
         {"sshd: someone@pts/0"},
         u"systemd-journal"_s},
        {"no command line", "kworker/0:1-eve", {}, u"kworker/0:1-eve"_s},
        {"not UTF-8", QByteArray("bad\xff name"), {}, u"unknown"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(processDisplayName(c.command, c.arguments), c.expected);
    }
}

TEST(ProcessTableTest, ListsThisMachinesProcessesWithTheirDetails)
{
    test::TempDir dir;
    // The kernel cuts this name to "olvane-table-ch".
    const QString program = dir.file(u"olvane-table-child-with-a-long-name"_s);
    // A copy under a long name gives a real process whose kernel name is cut. QFile::copy carries
    // the permissions over, so the copy can be run.
    ASSERT_TRUE(QFile::copy(u"/usr/bin/sleep"_s, program));
    test::ChildProcesses children;
    // Thirty seconds only has to outlast the first reading; the test kills the child itself.
    const auto child = children.start(program, {program, u"30"_s});
    ASSERT_TRUE(child);

    const auto table = readProcessTable(ProcessTableReading{u"/proc"_s, ::getuid()});
    ASSERT_FALSE(table.isEmpty());
    // Strictly rising pids prove two things at once: the table is sorted, and no process appears
    // twice.
    for (qsizetype i = 1; i < table.size(); ++i) {
        ASSERT_LT(table[i - 1].pid, table[i].pid);
    }
    // The result points into `table`, so it holds only while that list is neither changed nor
    // destroyed.
    const auto find = [&table](std::int32_t pid) -> const ProcessEntry* {
        for (const auto& entry : table) {
            if (entry.pid == pid) {
                return &entry;
            }
        }
        return nullptr;
    };
    const auto* self = find(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parentPid, ::getppid());
    EXPECT_EQ(self->user, ::geteuid());
    EXPECT_FALSE(self->kernelThread);
    EXPECT_EQ(self->executable, QFileInfo(u"/proc/self/exe"_s).symLinkTarget());

    const auto* started = find(*child);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->parentPid, ::getpid());
    EXPECT_EQ(started->command, "olvane-table-ch");
    EXPECT_EQ(processDisplayName(started->command, started->arguments),
              u"olvane-table-child-with-a-long-name"_s);
    // The kernel's link names the resolved path, so the temporary path is resolved too, in case a
    // folder on the way to it is a symbolic link.
    EXPECT_EQ(started->executable, QFileInfo(program).canonicalFilePath());

    ::kill(*child, SIGKILL);
    // The child must have ended but not been reaped: once its parent collects the status, its
    // entry leaves /proc and the search below finds nothing.
    ASSERT_TRUE(test::ChildProcesses::waitUntilEnded(*child));
    const auto afterKill = readProcessTable(ProcessTableReading{u"/proc"_s, ::getuid()});
    const auto ended = std::find_if(afterKill.begin(), afterKill.end(),
                                    [&](const ProcessEntry& e) { return e.pid == *child; });
    ASSERT_NE(ended, afterKill.end());
    EXPECT_EQ(ended->state, 'Z');
    // Present now that the process has ended. The wait macros take the raw status apart, so it
    // must not have been turned into an exit code.
    ASSERT_TRUE(ended->waitStatus);
    EXPECT_TRUE(WIFSIGNALED(*ended->waitStatus));
    EXPECT_EQ(WTERMSIG(*ended->waitStatus), SIGKILL);
    // Pids are reused, so pid and start time together identify a process. The same start time
    // shows that the zombie is the child from the first table.
    EXPECT_EQ(ended->startTicks, started->startTicks);
}

// A folder that does not exist gives an empty table, the same as one without processes; callers
// cannot tell the two apart from the result.
TEST(ProcessTableTest, AMissingFolderGivesNoProcesses)
{
    test::TempDir dir;
    EXPECT_TRUE(readProcessTable(ProcessTableReading{dir.file(u"none"_s), std::nullopt}).isEmpty());
}

} // namespace
} // namespace olvane
