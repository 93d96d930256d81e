// LiveProcessCapabilities on this machine's /proc with programs started by the test, and a
// private PulseAudio server with recording clients.
#include "app/observation/LiveProcessCapabilities.h"

#include "tests/support/ChildProcesses.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/PulseServer.h"
#include "tests/support/StreamWait.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {

// GoogleTest finds this through the namespace of ProcessSnapshot, so it has to stay outside the
// unnamed namespace below. It prints three fields, so two processes that differ elsewhere look
// alike in a failure message.
void PrintTo(const ProcessSnapshot& process, std::ostream* out)
{
    *out << "{" << process.pid << ", " << process.name.toStdString() << ", "
         << process.bundleIdentifier.value_or(u"-"_s).toStdString() << "}";
}

namespace {

using test::ChildProcesses;

// Real time allowed for each single event, not for a whole group of them.
constexpr auto kProcessEventLimit = 5s;

// Builds a sleeping process from a few values. The start time is ten times the pid, so pid 20
// starts at tick 200 and expected values can be computed from the pid alone.
ProcessEntry entry(std::int32_t pid, std::int32_t parent, const QString& executable,
                   uid_t user = 1000, QList<QByteArray> arguments = {})
{
    ProcessEntry process;
    process.pid = pid;
    process.parentPid = parent;
    process.user = user;
    // Linux keeps at most 15 bytes of a command name, and the same cut is made here: "settings
    // (deleted)" becomes "settings (delet".
    process.command = QFileInfo(executable).fileName().toUtf8().left(15);
    process.state = 'S';
    process.startTicks = std::uint64_t(pid) * 10;
    process.arguments = std::move(arguments);
    process.executable = executable;
    return process;
}

TEST(RunningApplicationsTest, MatchesProcessesToTheEntriesOfTheirPrograms)
{
    test::TempDir dir;
    const QString script = dir.file(u"notes.py"_s);
    // Creates an empty file. It has to exist before the entries are built, because
    // canonicalFilePath() returns an empty string for a missing file.
    QFile(script).open(QIODevice::WriteOnly);
    const QList<DesktopEntry> entries{
        {u"org.example.Editor"_s, u"Editor"_s, u"editor"_s, u"/usr/bin/editor"_s},
        // Two entries start the settings program: the one named after it speaks for it.
        {u"settings-network-panel"_s, u"Network"_s, u"settings"_s, u"/usr/bin/settings"_s},
        {u"org.example.settings"_s, u"Settings"_s, u"settings"_s, u"/usr/bin/settings"_s},
        {u"notes"_s, u"Notes"_s, script, QFileInfo(script).canonicalFilePath()},
    };
    // A kernel thread has no executable and no arguments, so its name and the flag are set by
    // hand.
    ProcessEntry kernel = entry(2, 0, {});
    kernel.kernelThread = true;
    kernel.command = "kthreadd";
    ProcessEntry ended = entry(60, 1, u"/usr/bin/editor"_s);
    // State Z marks a process that has ended but has not been collected yet. In all else it looks
    // like a second editor, so the state alone has to keep it out of both lists.
    ended.state = 'Z';
    const QList<ProcessEntry> table{
        kernel,
        entry(10, 1, u"/usr/bin/editor"_s),
        // The editor's helper, running the same program.
        entry(11, 10, u"/usr/bin/editor"_s),
        // Someone else's editor is not this session's application.
        entry(12, 1, u"/usr/bin/editor"_s, 1001),
        entry(20, 1, u"/usr/bin/settings (deleted)"_s),
        entry(30, 1, u"/usr/bin/python3.11"_s, 1000, {"python3", script.toUtf8()}),
        // Another python program is no application.
        entry(31, 1, u"/usr/bin/python3.11"_s, 1000, {"python3", "/usr/bin/other.py"}),
        entry(40, 10, u"/usr/bin/true"_s),
        ended,
    };

    // Pid 20 still matches because " (deleted)" is what Linux adds to the path of a running
    // program whose file was removed or replaced. Pid 30 runs python, so it is its script argument
    // that leads to the Notes entry. Pid 40 has an editor as parent but runs a program without an
    // entry.
    const auto applications = runningApplications(table, entries, 1000);
    // Repeats the rule of entry() for the start time, ten times the pid, so the whole application
    // can be compared, not just its name.
    const auto app = [](std::int32_t pid, const char* name, const char* id) {
        return RunningApplication{ProcessSnapshot{pid, QString::fromUtf8(name),
                                                  QString::fromUtf8(id), std::nullopt, 0, 0},
                                  std::uint64_t(pid) * 10};
    };
    EXPECT_EQ(applications, (QList<RunningApplication>{
                                app(10, "Editor", "org.example.Editor"),
                                app(20, "Settings", "org.example.settings"),
                                app(30, "Notes", "notes"),
                            }));

    // Applications first, then every other running process under its kernel name.
    QList<std::int32_t> pids;
    for (const auto& process : processSnapshots(table, entries, 1000)) {
        pids.append(process.pid);
    }
    // The helper, the other user's editor and the second python program are missing from the
    // applications but are still processes, so they follow here. Pids 2 and 60, the kernel thread
    // and the ended editor, appear in neither part.
    EXPECT_EQ(pids, (QList<std::int32_t>{10, 20, 30, 11, 12, 31, 40}));
}

TEST(EndingKindTest, OnlyAnUnaskedSignalIsACrash)
{
    struct Case
    {
        const char* name;
        // The raw status as wait() reports it, or empty when nobody could read it.
        std::optional<int> status;
        ProcessEvent::Kind kind;
    };
    // In a wait status the low seven bits hold the signal and the next byte holds the exit code,
    // so an exit with 3 is 3 << 8, or 768. The bit 0x80 reports a core dump and has to be masked
    // off: SIGSEGV with it is 139, and 139 & 0x7F gives 11 again. An exit code other than 0 is
    // still no crash.
    const Case cases[] = {
        {"unknown", std::nullopt, ProcessEvent::Kind::exited},
        {"exit 0", 0, ProcessEvent::Kind::exited},
        {"exit 3", 3 << 8, ProcessEvent::Kind::exited},
        {"SIGTERM", SIGTERM, ProcessEvent::Kind::exited},
        {"SIGINT", SIGINT, ProcessEvent::Kind::exited},
        {"SIGHUP", SIGHUP, ProcessEvent::Kind::exited},
        {"SIGKILL", SIGKILL, ProcessEvent::Kind::crashed},
        {"SIGSEGV with a core", SIGSEGV | 0x80, ProcessEvent::Kind::crashed},
        {"SIGABRT", SIGABRT, ProcessEvent::Kind::crashed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(endingKind(c.status), c.kind);
    }
}

/// A desktop entry "Example Tool" whose program is a copy of sleep, in a data folder of its own.
class LiveProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString bin = dir.file(u"bin"_s);
        const QString applications = dir.file(u"data/applications"_s);
        ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(applications));
        tool = bin + u"/olvane-example-tool"_s;
        plain = bin + u"/olvane-plain-child-with-a-long-name"_s;
        // Each program is a copy, not a link, so that the executable path in /proc is the one in
        // this folder and cannot be confused with a sleep that someone else is running.
        ASSERT_TRUE(QFile::copy(u"/usr/bin/sleep"_s, tool));
        ASSERT_TRUE(QFile::copy(u"/usr/bin/sleep"_s, plain));
        // The identifier of an application is its desktop file name without the ending, here
        // org.example.Tool. The "%U" in the command is a placeholder for addresses and must not
        // hinder finding the program.
        QFile desktop(applications + u"/org.example.Tool.desktop"_s);
        ASSERT_TRUE(desktop.open(QIODevice::WriteOnly));
        desktop.write("[Desktop Entry]\nType=Application\nName=Example Tool\nExec=" +
                      tool.toUtf8() + " %U\n");
        desktop.close();

        // The process table is the real one, but the desktop entries come from the temporary
        // folders alone. Programs installed on the machine therefore cannot show up as
        // applications in these tests.
        sources.table = ProcessTableReading{u"/proc"_s, ::getuid()};
        sources.desktop = DesktopEntrySearch{{dir.file(u"data"_s)}, {bin}, u"en_US"_s};
        sources.clock = &clock;
        // One step of the fake clock by this second triggers one comparison of the process table,
        // so the tests decide when it happens.
        sources.pollInterval = 1s;
    }

    pid_t startTool()
    {
        const auto pid = children.start(tool, {tool, u"30"_s});
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_TRUE(pid);
        return pid.value_or(0);
    }

    /// Lets a stream read the table it compares against.
    void waitForFirstReading(std::size_t streams = 1)
    {
        // A stream goes to sleep on the clock after its first reading, so the number of sleepers
        // tells how many have one. A program started earlier could be part of that reading and
        // would then not be reported as launched.
        ASSERT_TRUE(test::runEventsUntil([&] { return clock.sleeperCount() == streams; }));
    }

    // Collects events one by one and sorts them by pid, because events of the same comparison have
    // no order that the tests rely on. After a failure the list is shorter than asked for, so
    // callers check its size before they index into it.
    QList<ProcessEvent> events(AsyncStream<ProcessEvent>& stream, int count)
    {
        QList<ProcessEvent> all;
        while (all.size() < count) {
            const auto next = test::nextWithin(stream, kProcessEventLimit);
            // The outer value is empty when time runs out and the inner one when the stream has
            // ended. Both stop the collecting.
            if (!next || !*next) {
                ADD_FAILURE() << "only " << all.size() << " of " << count << " events came";
                break;
            }
            all.append(**next);
        }
        std::sort(all.begin(), all.end(), [](const ProcessEvent& a, const ProcessEvent& b) {
            return a.process.pid < b.process.pid;
        });
        return all;
    }

    test::TempDir dir;
    QString tool;
    QString plain;
    test::FakeClock clock;
    ChildProcesses children;
    ProcessSources sources;
};

TEST_F(LiveProcessTest, ListsApplicationsFirstThenEveryOtherProcessOnce)
{
    const pid_t app = startTool();
    const auto other = children.start(plain, {plain, u"30"_s});
    ASSERT_TRUE(other);
    LiveProcessCapabilities capabilities(sources);

    const auto processes = test::finish(capabilities.getRunningProcesses({})).value();
    ASSERT_TRUE(processes);
    ASSERT_FALSE(processes->isEmpty());
    // The tool is the one program with a desktop entry here, so it has to come first however many
    // other processes the machine runs.
    EXPECT_EQ(processes->first(),
              (ProcessSnapshot{app, u"Example Tool"_s, u"org.example.Tool"_s, std::nullopt, 0, 0}));
    QSet<std::int32_t> seen;
    std::optional<ProcessSnapshot> otherSeen;
    bool selfSeen = false;
    for (const auto& process : *processes) {
        EXPECT_FALSE(seen.contains(process.pid)) << process.pid;
        seen.insert(process.pid);
        EXPECT_GT(process.pid, 0);
        selfSeen = selfSeen || process.pid == ::getpid();
        if (process.pid == *other) {
            otherSeen = process;
        }
    }
    EXPECT_TRUE(selfSeen);
    // Kernel threads (kthreadd is pid 2) are no programs.
    EXPECT_FALSE(seen.contains(2));
    ASSERT_TRUE(otherSeen);
    // The kernel's command name would be cut to "olvane-plain-ch", so the full name shows that it
    // was taken from a longer source.
    EXPECT_EQ(otherSeen->name, u"olvane-plain-child-with-a-long-name"_s);
    EXPECT_FALSE(otherSeen->bundleIdentifier);

    CancellationSource cancelled;
    cancelled.cancel();
    // A cancelled token makes the call fail instead of returning an empty or partial list.
    EXPECT_FALSE(test::finish(capabilities.getRunningProcesses(cancelled.token())).value());
}

TEST_F(LiveProcessTest, ReportsLaunchesExitsAndCrashes)
{
    LiveProcessCapabilities capabilities(sources);
    // The empty watch list does not restrict anything, as the launches below show.
    auto stream = capabilities.streamProcessEvents({});
    waitForFirstReading();
    const pid_t asked = startTool();
    const pid_t killed = startTool();
    const pid_t collected = startTool();
    clock.advance(1s);

    const auto launches = events(stream, 3);
    ASSERT_EQ(launches.size(), 3);
    // The events are sorted by pid, so comparing them by position assumes that the three programs
    // received rising pids.
    const QList<pid_t> pids{asked, killed, collected};
    for (qsizetype i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(launches[i].kind, ProcessEvent::Kind::launched);
        EXPECT_EQ(launches[i].process,
                  (ProcessSnapshot{pids[i], u"Example Tool"_s, u"org.example.Tool"_s, std::nullopt,
                                   0, 0}));
        // The time comes from the injected clock, which has not moved since the comparison, so it
        // can be compared exactly.
        EXPECT_EQ(launches[i].timestamp, clock.wallNow());
    }

    // Asked to end: an exit. Killed: a crash. Killed and collected before the comparison: how it
    // ended is no longer known, so an exit.
    ::kill(asked, SIGTERM);
    ::kill(killed, SIGKILL);
    ::kill(collected, SIGKILL);
    for (const pid_t pid : pids) {
        // An ended child stays in /proc with its status until its parent collects it. Waiting
        // without collecting keeps that status readable, which is how the comparison can tell
        // SIGKILL from SIGTERM.
        ASSERT_TRUE(ChildProcesses::waitUntilEnded(pid));
    }
    // Collecting removes the process and its status from /proc. The fake clock stands still
    // meanwhile, so no comparison can slip in between and see the status first.
    ASSERT_TRUE(children.collect(collected));
    clock.advance(1s);

    const auto ends = events(stream, 3);
    ASSERT_EQ(ends.size(), 3);
    const ProcessEvent::Kind kinds[] = {ProcessEvent::Kind::exited, ProcessEvent::Kind::crashed,
                                        ProcessEvent::Kind::exited};
    for (qsizetype i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ends[i].process.pid, pids[i]);
        EXPECT_EQ(ends[i].kind, kinds[i]);
        // No exit code is reported for any of the three, not even where the ending was recognised
        // as a crash.
        EXPECT_FALSE(ends[i].exitCode);
    }

    // Giving the stream up ends its polling.
    stream.cancel();
    EXPECT_TRUE(test::runEventsUntil([&] { return clock.sleeperCount() == 0; }));
}

TEST_F(LiveProcessTest, ReportsOnlyTheWatchedApplications)
{
    struct Case
    {
        const char* name;
        QSet<QString> watchList;
        bool reported;
    };
    const Case cases[] = {
        {"by name", {u"Example Tool"_s}, true},
        {"by bundle identifier", {u"org.example.Tool"_s}, true},
        {"letter case matters", {u"example tool"_s}, false},
        {"another application", {u"Safari"_s}, false},
    };
    LiveProcessCapabilities capabilities(sources);
    std::vector<AsyncStream<ProcessEvent>> streams;
    for (const auto& c : cases) {
        // Each case gets its own stream from the same capabilities, so all of them watch the same
        // launch and differ in the watch list alone.
        streams.push_back(capabilities.streamProcessEvents(c.watchList));
    }
    // All four streams need their first reading before the tool starts, or one of them might take
    // it for a program that was already there.
    waitForFirstReading(std::size(cases));
    const pid_t app = startTool();
    clock.advance(1s);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        if (!c.reported) {
            continue;
        }
        const auto launch = events(streams[i], 1);
        ASSERT_EQ(launch.size(), 1);
        EXPECT_EQ(launch[0].process.pid, app);
    }
    test::settleEvents();
    // Silence is checked after the other streams have delivered and the loop has settled, so the
    // comparison has already taken place. An empty result here means that time ran out without an
    // event.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        if (!c.reported) {
            EXPECT_FALSE(test::nextWithin(streams[i], 200ms));
        }
    }
}

// ---- Microphone -------------------------------------------------------------------------------

class LiveMicrophoneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isReady()) << server.setupLog().toStdString();
        // A source of its own that mirrors no output, as a microphone is.
        ASSERT_TRUE(
            server.pactl({u"load-module"_s, u"module-null-source"_s, u"source_name=microphone"_s}));
        // The remaining sources keep their defaults; these tests replace just the sound server.
        sources.soundServer = server.address();
    }

    // Records into a file named after the source, so two recordings do not overwrite each other.
    // The environment variable directs the client to the private server instead of the one of the
    // session.
    std::optional<pid_t> record(const QString& source)
    {
        return children.start(u"/usr/bin/parec"_s,
                              {u"parec"_s, u"-d"_s, source, u"--rate=8000"_s, u"--channels=1"_s,
                               u"--format=u8"_s, u"--file-format=wav"_s,
                               dir.file(source + u".wav"_s)},
                              {u"PULSE_SERVER="_s + server.address()});
    }

    // A recording appears on the server some time after its program starts and leaves some time
    // after it ends, so the count is polled. Each line is one recording, and an empty output
    // counts as 0. A failed pactl call just leads to another try.
    bool recordingsAre(int count)
    {
        return test::runEventsUntil(
            [&] {
                const auto list = server.pactl({u"list"_s, u"short"_s, u"source-outputs"_s});
                return list && list->split(u'\n', Qt::SkipEmptyParts).size() == count;
            },
            10s);
    }

    QStringList users()
    {
        LiveProcessCapabilities capabilities(sources);
        const auto result = test::finish(capabilities.getMicrophoneUsers({})).value();
        EXPECT_TRUE(result);
        // The text "failed" keeps a failed call from looking like an empty list, which several
        // checks expect.
        return result.valueOr(QStringList{u"failed"_s});
    }

    test::PulseServer server;
    test::TempDir dir;
    ChildProcesses children;
    ProcessSources sources;
};

TEST_F(LiveMicrophoneTest, ListsProgramsRecordingFromAnInputButNotFromAnOutputsMirror)
{
    EXPECT_EQ(users(), QStringList());

    ASSERT_TRUE(record(u"test.monitor"_s));
    ASSERT_TRUE(recordingsAre(1));
    EXPECT_EQ(users(), QStringList());

    const auto microphone = record(u"microphone"_s);
    ASSERT_TRUE(microphone);
    ASSERT_TRUE(recordingsAre(2));
    // The program is started under the name parec but listed as pacat, the program that parec is a
    // link to. The recording from the monitor is still running and adds nothing to the list.
    EXPECT_EQ(users(), QStringList{u"pacat"_s});

    ::kill(*microphone, SIGTERM);
    ASSERT_TRUE(children.collect(*microphone));
    // The server has to drop the recording before the users are read again. The one that remains
    // is the recording from the monitor.
    ASSERT_TRUE(recordingsAre(1));
    EXPECT_EQ(users(), QStringList());
}

TEST(LiveMicrophoneWithoutServerTest, NobodyHoldsTheMicrophone)
{
    test::TempDir dir;
    ProcessSources sources;
    // The socket path lies in a new empty folder, so connecting must fail. That counts as a
    // successful answer with no users, not as an error.
    sources.soundServer = u"unix:"_s + dir.file(u"no-server"_s);
    LiveProcessCapabilities capabilities(sources);
    const auto result = test::finish(capabilities.getMicrophoneUsers({})).value();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->isEmpty());
}

} // namespace
} // namespace olvane
