// CrashRecords against journal files written by systemd-journal-remote and a private crash folder.
#include "os/CrashRecords.h"

#include "os/linux/JournalLogStore.h"
#include "tests/support/JournalFiles.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using test::JournalRecord;

// Checks how crashes are gathered from systemd-coredump's journal entries, the kernel's segfault
// lines and the crash files in a folder. The helpers build the entries and file texts, the fixture
// puts them into two temporary folders, and between() returns the crashes of a time window as one
// list. The last two tests call the parsers of a kernel line and of a coredump message directly,
// with no journal. Times are in microseconds and derive from a constant, so results do not depend
// on the clock.
constexpr std::int64_t kSecond = 1'000'000;
constexpr std::int64_t kNow = 1'797'595'200'000'000; // 2026-12-18T11:20:00Z
constexpr std::int64_t kDayAgo = kNow - 86'400 * kSecond;

// Taken from CrashRecords itself, so the test entries cannot drift from its value; the journal
// fields are bytes, hence the conversion from UTF-16.
const QByteArray kCoredumpId = QString::fromUtf16(CrashRecords::coredumpMessageId).toLatin1();

/// systemd-coredump's entry for a crash at `crashed`, logged two seconds later.
JournalRecord coredump(std::int64_t crashed, const QByteArray& exe, const QByteArray& comm, int pid,
                       int signal, const QByteArray& message)
{
    // The two seconds matter at the window's edges, because a crash counts by COREDUMP_TIMESTAMP.
    // One from a second before the window is logged a second inside it and must be left out.
    JournalRecord record{crashed + 2 * kSecond, {}};
    record.with("_TRANSPORT", "journal")
        .with("_COMM", "systemd-coredum")
        .with("SYSLOG_IDENTIFIER", "systemd-coredump")
        .with("PRIORITY", "2")
        .with("MESSAGE_ID", kCoredumpId)
        .with("COREDUMP_PID", QByteArray::number(pid))
        .with("COREDUMP_UID", "1000")
        .with("COREDUMP_SIGNAL", QByteArray::number(signal))
        .with("COREDUMP_TIMESTAMP", QByteArray::number(crashed))
        .with("COREDUMP_COMM", comm)
        .with("MESSAGE", message);
    // Without a path the field is absent, not empty, and the program's name has to come from
    // COREDUMP_COMM.
    if (!exe.isEmpty()) {
        record.with("COREDUMP_EXE", exe);
    }
    return record;
}

JournalRecord kernelLine(std::int64_t at, const QByteArray& message,
                         const QByteArray& transport = "kernel")
{
    // The identifier says "kernel" whatever the transport, so _TRANSPORT alone tells a real kernel
    // line from an imitation sent through syslog.
    JournalRecord record{at, {}};
    record.with("_TRANSPORT", transport)
        .with("SYSLOG_IDENTIFIER", "kernel")
        .with("PRIORITY", "6")
        .with("MESSAGE", message);
    return record;
}

// Covers each form a frame can take: a module given by path is cut to its file name, a frame
// without a symbol leaves the module alone, and one with neither becomes "?". The second thread's
// frame must not appear in the result.
const QByteArray kTrace = "Process 4242 (frobnicator) of user 1000 dumped core.\n"
                          "\n"
                          "Module /usr/bin/frobnicator with build-id 0123456789abcdef\n"
                          "Stack trace of thread 4242:\n"
                          "#0  0x00007f3c2b2a8e2c __pthread_kill_implementation (libc.so.6 + "
                          "0x8ae2c)\n"
                          "#1  0x00007f3c2b259fb2 raise (libc.so.6 + 0x3bfb2)\n"
                          "#2  0x00005612a0b01131 frob_widget (/usr/bin/frobnicator + 0x1131)\n"
                          "#3  0x00007f3c2b7000aa n/a (libgizmo.so.2 + 0xaa)\n"
                          "#4  0x00005612a0b01200 n/a (n/a + 0x0)\n"
                          "\n"
                          "Stack trace of thread 4243:\n"
                          "#0  0x00007f3c2b2f0d3f clock_nanosleep (libc.so.6 + 0xd2d3f)\n"
                          "ELF object binary architecture: AMD x86-64";

/// A crash file as a crash reporter writes it: fields, the process status, then the core.
QByteArray crashFile(const QByteArray& executable)
{
    // Lines that begin with a blank continue the field above them, so the process id has to be
    // found inside ProcStatus. Package holds name and version together, and "gizmo 2.1-1" yields
    // the version "2.1-1".
    return "ProblemType: Crash\n"
           "Architecture: amd64\n"
           "Date: Fri Dec 18 10:00:00 2026\n"
           "ExecutablePath: " +
           executable +
           "\n"
           "Package: gizmo 2.1-1\n"
           "ProcStatus:\n"
           " Name:\tgizmo\n"
           " Pid:\t5151\n"
           "Signal: 6\n"
           "CoreDump: base64\n"
           " H4sICAAAAAAC/0NvcmVEdW1wAA==\n";
}

// Keeps the journal and the crash files in separate folders, so that a test can take away either
// source without touching the other.
class CrashRecordsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(m_journal.path()));
        ASSERT_TRUE(QDir().mkpath(m_crash.path()));
    }

    /// Writes a crash file modified at `at`.
    void writeCrashFile(const QString& name, const QByteArray& content, std::int64_t at)
    {
        QFile file(m_crash.file(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        // The file must be closed before its time is set, since a later write of buffered data
        // would move the modification time to the present.
        file.close();
        setTime(m_crash.file(name), at);
    }

    static void setTime(const QString& path, std::int64_t at, int flags = 0)
    {
        // Access and modification time get the same value. 1,500,000 microseconds become 1 second
        // and 500,000,000 nanoseconds; a negative time would give a negative remainder, which
        // utimensat rejects.
        const timespec times[2] = {{at / kSecond, long(at % kSecond) * 1000},
                                   {at / kSecond, long(at % kSecond) * 1000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, flags), 0);
    }

    // A journal left out is a null store, while a folder left out is a path that does not exist.
    CrashRecords records(bool journal = true, bool folder = true) const
    {
        return CrashRecords(
            {journal ? std::make_shared<JournalLogStore>(m_journal.path()) : nullptr,
             folder ? m_crash.path() : m_crash.file(u"missing"_s)});
    }

    test::TempDir m_journal;
    test::TempDir m_crash;
};

TEST_F(CrashRecordsTest, readsCoredumpsKernelSegfaultsAndCrashFilesOfTheWindow)
{
    // The crashes lie apart in time and ascend, which is also the order of the expected list.
    const std::int64_t frob = kNow - 3600 * kSecond;
    const std::int64_t web = kNow - 1800 * kSecond;
    const std::int64_t abort = kNow - 600 * kSecond;
    ASSERT_TRUE(test::writeJournal(
        m_journal.path(),
        {
            // Before the window: not counted.
            coredump(kDayAgo - kSecond, "/usr/bin/old", "old", 11, 11, "Process 11 (old)"),
            // The kernel's line and the coredump of one crash count once, as the coredump.
            kernelLine(frob, "frobnicator[4242]: segfault at 0 ip 00005612a0b01131 sp "
                             "00007ffd1c9b0f40 error 6 in frobnicator[5612a0b00000+2000] likely "
                             "on CPU 3 (core 3, socket 0)"),
            coredump(frob, "/usr/bin/frobnicator", "frobnicator", 4242, 11, kTrace),
            // A name with brackets and blanks of its own, and no coredump.
            kernelLine(web, "Web [Content][777]: segfault at 8 ip 00007f00 sp 00007ffd error 4 "
                            "in libxul.so[7f0000000000+5000000]"),
            kernelLine(web + kSecond, "usb 1-1: new high-speed USB device number 2 using xhci"),
            // A program that writes the kernel's words through syslog is no kernel.
            kernelLine(web + 2 * kSecond,
                       "fake[999]: segfault at 0 ip 0 sp 0 error 6 in fake[1000+1000]", "syslog"),
            // Only the kernel's name and the signal's number.
            coredump(abort, "", "an-overly-long-", 31337, 6, "Process 31337 dumped core."),
        }));
    // The record takes its time from the file's modification time, not from the Date field in the
    // text, which is the same in each of these files.
    writeCrashFile(u"_usr_bin_gizmo.1000.crash"_s, crashFile("/usr/bin/gizmo"), kNow - kSecond);
    // Differs from the file above in its program and its time, one second before the window opens.
    writeCrashFile(u"_usr_bin_stale.1000.crash"_s, crashFile("/usr/bin/stale"), kDayAgo - kSecond);
    // The content is complete and the time fits, so the file name's ending alone keeps it out.
    writeCrashFile(u"_usr_bin_other.1000.txt"_s, crashFile("/usr/bin/other"), kNow - kSecond);
    // With no ExecutablePath there is no program to name, and the file gives no record.
    writeCrashFile(u"unnamed.crash"_s, "ProblemType: Crash\nSignal: 11\n", kNow - kSecond);
    // A link planted in the folder is never followed.
    test::TempDir elsewhere;
    QFile outside(elsewhere.file(u"outside.crash"_s));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write(crashFile("/usr/bin/outside"));
    outside.close();
    ASSERT_EQ(::symlink(QFile::encodeName(outside.fileName()).constData(),
                        QFile::encodeName(m_crash.file(u"link.crash"_s)).constData()),
              0);

    const auto found = records().between(kDayAgo, kNow);
    ASSERT_TRUE(found);
    // Signal numbers come back as names, 11 as SIGSEGV and 6 as SIGABRT, and only the crash file
    // supplies a version. In "Web [Content][777]" the last pair of brackets holds the process id
    // and the rest is the name. "an-overly-long-" has 15 characters, the most the kernel keeps of
    // a process name.
    const QList<CrashRecord> expected{
        {u"frobnicator"_s,
         frob,
         4242,
         u"SIGSEGV"_s,
         std::nullopt,
         {u"libc.so.6: __pthread_kill_implementation"_s, u"libc.so.6: raise"_s,
          u"frobnicator: frob_widget"_s, u"libgizmo.so.2"_s, u"?"_s},
         CrashRecord::Source::coredump},
        {u"Web [Content]"_s,
         web,
         777,
         u"SIGSEGV"_s,
         std::nullopt,
         {u"libxul.so"_s},
         CrashRecord::Source::kernel},
        {u"an-overly-long-"_s,
         abort,
         31337,
         u"SIGABRT"_s,
         std::nullopt,
         {},
         CrashRecord::Source::coredump},
        {u"gizmo"_s,
         kNow - kSecond,
         5151,
         u"SIGABRT"_s,
         u"2.1-1"_s,
         {},
         CrashRecord::Source::crashFile},
    };
    // The loop below indexes both lists by position, so a different size has to end the test here.
    ASSERT_EQ(found->size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found->at(i).app, expected[i].app);
        EXPECT_EQ(found->at(i).timeUsec, expected[i].timeUsec);
        EXPECT_EQ(found->at(i).pid, expected[i].pid);
        EXPECT_EQ(found->at(i).signal, expected[i].signal);
        EXPECT_EQ(found->at(i).version, expected[i].version);
        EXPECT_EQ(found->at(i).frames, expected[i].frames);
        EXPECT_EQ(found->at(i).source, expected[i].source);
    }
    // The window's end counts too: the crash file is the newest crash.
    EXPECT_EQ(records().between(kDayAgo, kNow - 2 * kSecond)->size(), 3);
}

TEST_F(CrashRecordsTest, unknownOnlyWhenNeitherTheJournalNorTheFolderCanBeRead)
{
    struct Case
    {
        const char* name;
        bool journalFiles;
        bool journal;
        bool folder;
        // No value means that neither source could be read; 0 means that at least one was read and
        // held no crash.
        std::optional<qsizetype> crashes;
    };
    const Case cases[] = {
        {"no journal, no folder", false, false, false, std::nullopt},
        {"a journal folder without journal files, no crash folder", false, true, false,
         std::nullopt},
        {"an empty crash folder is known to hold nothing", false, true, true, 0},
        {"a journal without crashes is known to hold nothing", true, true, false, 0},
        {"a journal with a crash", true, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row keeps one row's entries out of the next.
        test::TempDir journal;
        if (c.journalFiles) {
            // A harmless line gives the journal something to read, so a count of 0 comes from
            // reading it and not from finding it empty.
            QList<JournalRecord> entries{kernelLine(kNow - kSecond, "eth0: link up")};
            if (c.crashes == 1) {
                // This crash lies a second before the window's end but is logged a second after
                // it, and must still be counted. Its message has no stack trace, which does not
                // cost it the record.
                entries.append(coredump(kNow - kSecond, "/usr/bin/a", "a", 7, 11, "x"));
            }
            ASSERT_TRUE(test::writeJournal(journal.path(), entries));
        }
        const CrashRecords crashes(
            {c.journal ? std::make_shared<JournalLogStore>(journal.path()) : nullptr,
             c.folder ? m_crash.path() : m_crash.file(u"missing"_s)});
        const auto found = crashes.between(kDayAgo, kNow);
        // Compares counts while keeping "unknown" apart from 0.
        EXPECT_EQ(found ? std::optional(found->size()) : std::nullopt, c.crashes);
    }
}

// A line has to name the process, carry a numeric id in brackets and report a segfault; failing
// one of these gives no record.
TEST(CrashRecordsKernel, onlySegfaultLinesThatNameAProcess)
{
    struct Case
    {
        const char* line;
        std::optional<CrashRecord> expected;
    };
    const auto segv = [](const char* app, std::int64_t pid, QStringList frames) {
        return CrashRecord{
            QString::fromUtf8(app),     kNow, pid, u"SIGSEGV"_s, std::nullopt, std::move(frames),
            CrashRecord::Source::kernel};
    };
    // The module after "in" becomes the single frame, cut before its bracket, so
    // "null-reader[1139,55b7e6479000+1000]" gives "null-reader". A line that ends before "in" is
    // still a crash, with no frames.
    const Case cases[] = {
        // As this computer's kernel wrote it for a program that read address 0.
        {"null-reader[27735]: segfault at 0 ip 000055b7e6479139 sp 00007ffc57a3f6d0 error 4 in "
         "null-reader[1139,55b7e6479000+1000] likely on CPU 7 (core 7, socket 0)",
         segv("null-reader", 27735, {u"null-reader"_s})},
        {"a.out[12]: segfault at 0 ip 0 sp 0 error 4", segv("a.out", 12, {})},
        {"traps: a.out[12] general protection fault ip:401000 sp:7ffd error:0", std::nullopt},
        {"[12]: segfault at 0 ip 0 sp 0 error 4", std::nullopt},
        {"a.out[x12]: segfault at 0 ip 0 sp 0 error 4", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LogStoreEntry entry;
        // The line itself carries no time of day, so the record's time comes from the entry.
        entry.realtimeUsec = kNow;
        entry.message = QString::fromUtf8(c.line);
        EXPECT_EQ(CrashRecords::fromKernelLine(entry), c.expected);
    }
}

TEST(CrashRecordsFrames, firstThreadOfTheCoredumpMessage)
{
    // The trace has six frames in two threads, and the five of thread 4242 are the ones returned.
    EXPECT_EQ(CrashRecords::coredumpFrames(QString::fromUtf8(kTrace)).size(), 5);
    EXPECT_EQ(CrashRecords::coredumpFrames(u"Process 1 (x) dumped core."_s), QStringList());
    // A line that is no frame ends the thread.
    EXPECT_EQ(CrashRecords::coredumpFrames(
                  u"Stack trace of thread 9:\n#0  0x0000000000401000 main (/tmp/a.out + 0x1000)\n"
                  "#1  garbage\n#2  0x0000000000401000 more (/tmp/a.out + 0x1000)"_s),
              QStringList{u"a.out: main"_s});
}

} // namespace
} // namespace olvane
