// LiveProcessCapabilities: process snapshots, application launches and exits by comparing the
// process table, and recording streams of the sound server.
#include "app/observation/LiveProcessCapabilities.h"

#include "app/observation/ObserverError.h"
#include "app/observation/PulseConnection.h"
#include "base/async/Resumption.h"
#include "base/async/RunBlocking.h"
#include "base/async/TaskHandle.h"
#include "os/MachineFacts.h"

#include <QFileInfo>
#include <QHash>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>

namespace olvane {

namespace {

using namespace Qt::StringLiterals;

// A local server answers in milliseconds; the limit only guards against one that hangs.
constexpr Duration kSoundServerLimit = std::chrono::seconds(2);

// The one error both calls return whenever they notice cancellation, so callers meet the same code
// before and after the read.
Error processCancelledError()
{
    return Error{kCancelledErrorCode.toString(), u"cancelled"_s};
}

// Without a detailsFor setting, the real user id of this program decides whose processes can be
// applications.
uid_t sessionUser(const ProcessSources& sources)
{
    return sources.table.detailsFor.value_or(::getuid());
}

/// The executable, without the mark the kernel adds once the file was replaced (an upgrade).
QString executableOf(const ProcessEntry& process)
{
    static const QString kDeleted = u" (deleted)"_s;
    QString path = process.executable;
    // "/usr/bin/foo (deleted)" becomes "/usr/bin/foo", so a program still running after its
    // upgrade keeps matching its entry.
    if (path.endsWith(kDeleted)) {
        path.chop(kDeleted.size());
    }
    return path;
}

/// The entry of the program `process` runs: its executable, or, for an interpreter, the script
/// named by its first or second argument.
const DesktopEntry* entryOf(const ProcessEntry& process,
                            const QHash<QString, const DesktopEntry*>& byProgram)
{
    const QString executable = executableOf(process);
    if (executable.isEmpty()) {
        return nullptr;
    }
    // The direct match comes first: an entry that starts an interpreter itself claims the process
    // before any argument is looked at.
    if (const auto* entry = byProgram.value(executable)) {
        return entry;
    }
    if (!isCommandInterpreter(executable)) {
        return nullptr;
    }
    for (const auto& argument : process.arguments) {
        // Only absolute paths count, since a relative one would depend on the process's own
        // working folder. Links are resolved before the lookup, so /usr/bin/foo pointing to
        // /usr/share/foo/foo.py is looked up as the latter.
        if (argument.startsWith('/')) {
            const QString script = QFileInfo(QFile::decodeName(argument)).canonicalFilePath();
            if (const auto* entry = byProgram.value(script)) {
                return entry;
            }
        }
    }
    return nullptr;
}

// The map holds pointers into `entries`, so that list must outlive the map and stay unchanged
// meanwhile.
QHash<QString, const DesktopEntry*> entriesByProgram(const QList<DesktopEntry>& entries)
{
    // Several entries may start one program (settings panels); the entry named after the program
    // speaks for it, else the first.
    QHash<QString, const DesktopEntry*> byProgram;
    for (const auto& entry : entries) {
        const QString file = QFileInfo(entry.program).fileName();
        // For the program /usr/bin/foo both "foo" and "org.example.foo" count as named after it;
        // "foo-panel" does not.
        const bool named = entry.id == file || entry.id.endsWith(u'.' + file);
        auto existing = byProgram.find(entry.program);
        if (existing == byProgram.end()) {
            byProgram.insert(entry.program, &entry);
        } else if (named) {
            const QString existingFile = QFileInfo((*existing)->program).fileName();
            // A named entry displaces only an unnamed one. With "foo-panel", "org.example.foo" and
            // "foo" in that order, the second replaces the first and the third changes nothing.
            if ((*existing)->id != existingFile && !(*existing)->id.endsWith(u'.' + existingFile)) {
                *existing = &entry;
            }
        }
    }
    return byProgram;
}

bool isRunning(const ProcessEntry& process)
{
    // 'Z' is a process that ended and waits for its parent, 'X' a dead one. Both stay in the raw
    // table, where pollProcesses still looks up how an application ended.
    return process.pid > 0 && !process.kernelThread && process.state != 'Z' && process.state != 'X';
}

// Carries both results of the stream's first read back from a single trip to the blocking pool.
struct TableReading
{
    QList<ProcessEntry> table;
    QList<DesktopEntry> entries;
};

// Blocks while it talks to the server, so getMicrophoneUsers runs it on the pool. A failed
// connection and a failed listing both give an empty list, not an error.
QStringList readMicrophoneUsers(const QString& server)
{
    int status = 0;
    auto connection = PulseConnection::open(server, kSoundServerLimit, &status);
    if (!connection) {
        return {};
    }
    const auto recordings = connection->sourceOutputs();
    if (!recordings || recordings->isEmpty()) {
        return {};
    }
    // Streams refer to their source by index, so the indexes of output mirrors are gathered first.
    // A program recording what the speakers play is thereby not taken for a microphone user.
    QSet<std::uint32_t> monitors;
    for (const auto& source : connection->sources()) {
        if (source.isMonitor) {
            monitors.insert(source.index);
        }
    }
    QStringList users;
    for (const auto& recording : *recordings) {
        if (monitors.contains(recording.source)) {
            continue;
        }
        const QString name = !recording.processBinary.isEmpty()     ? recording.processBinary
                             : !recording.applicationName.isEmpty() ? recording.applicationName
                                                                    : u"unknown"_s;
        // A program with several recording streams is listed once, at the place of its first
        // stream.
        if (!users.contains(name)) {
            users.append(name);
        }
    }
    return users;
}

// ---- Event stream -----------------------------------------------------------------------------

bool watched(const QSet<QString>& watchList, const ProcessSnapshot& process)
{
    // An empty list lets every application through; otherwise either the display name or the
    // bundle identifier is enough.
    return watchList.isEmpty() || watchList.contains(process.name) ||
           watchList.contains(process.bundleIdentifier.value_or(QString()));
}

using ApplicationsByPid = QHash<std::int32_t, RunningApplication>;

// Copies the applications, so the map stays valid after the table it came from is gone. That lets
// pollProcesses carry it from one round to the next.
ApplicationsByPid byPid(const QList<RunningApplication>& applications)
{
    ApplicationsByPid map;
    for (const auto& application : applications) {
        map.insert(application.process.pid, application);
    }
    return map;
}

/// Compares the table every interval and yields what changed, until cancelled.
QCoro::Task<> pollProcesses(ProcessSources sources, QSet<QString> watchList,
                            AsyncStream<ProcessEvent>::Continuation continuation,
                            CancellationToken token)
{
    const uid_t user = sessionUser(sources);
    // The entries are read once per stream: an application installed later counts from the next
    // stream on.
    // Named first: g++ 12 destroys a capturing temporary inside co_await twice.
    auto readFirst = [sources] {
        return TableReading{readProcessTable(sources.table), readDesktopEntries(sources.desktop)};
    };
    // This first reading is only the baseline: applications already running when the stream starts
    // yield no launch event.
    TableReading first = co_await runBlocking(std::move(readFirst));
    const QList<DesktopEntry> entries = std::move(first.entries);
    ApplicationsByPid known = byPid(runningApplications(first.table, entries, user));

    for (;;) {
        const bool slept =
            co_await sources.clock->sleep(sources.pollInterval, token, ClockKind::continuous);
        if (!slept || token.isCancelled()) {
            break;
        }
        auto readTable = [reading = sources.table] { return readProcessTable(reading); };
        const QList<ProcessEntry> table = co_await runBlocking(std::move(readTable));
        // Cancellation can arrive while the table is being read; checking again here keeps a late
        // reading from yielding events.
        if (token.isCancelled()) {
            break;
        }
        // Built from the whole table, ended processes included, whereas `current` holds running
        // applications only. The pointers refer to `table`, which lives until the end of this
        // round.
        QHash<std::int32_t, const ProcessEntry*> tableByPid;
        for (const auto& process : table) {
            tableByPid.insert(process.pid, &process);
        }
        ApplicationsByPid current = byPid(runningApplications(table, entries, user));
        const QDateTime now = sources.clock->wallNow();

        QList<std::int32_t> ended;
        for (auto it = known.cbegin(); it != known.cend(); ++it) {
            const auto still = current.constFind(it.key());
            // A pid alone is not enough, as the kernel reuses them. If pid 4200 had start ticks
            // 100 and now has 900, the old application ended and another began: it lands in both
            // lists, and the exit is yielded before the launch.
            if (still == current.cend() || still->startTicks != it->startTicks) {
                ended.append(it.key());
            }
        }
        // Hash order is arbitrary; sorting makes the events of one round come in pid order.
        std::sort(ended.begin(), ended.end());
        for (const auto pid : ended) {
            const RunningApplication& application = known[pid];
            // Stays empty when the process has left the table or its pid now belongs to a process
            // with other start ticks, so a stranger's status is never used. endingKind then
            // reports a plain exit.
            std::optional<int> status;
            // Still in the table as ended and not yet collected by its parent: how it ended shows.
            if (const auto* process = tableByPid.value(pid);
                process && process->startTicks == application.startTicks) {
                status = process->waitStatus;
            }
            if (watched(watchList, application.process)) {
                continuation.yield(
                    ProcessEvent{endingKind(status), application.process, std::nullopt, now});
            }
        }
        QList<std::int32_t> launched;
        for (auto it = current.cbegin(); it != current.cend(); ++it) {
            const auto before = known.constFind(it.key());
            if (before == known.cend() || before->startTicks != it->startTicks) {
                launched.append(it.key());
            }
        }
        std::sort(launched.begin(), launched.end());
        for (const auto pid : launched) {
            const ProcessSnapshot& process = current[pid].process;
            if (watched(watchList, process)) {
                continuation.yield(
                    ProcessEvent{ProcessEvent::Kind::launched, process, std::nullopt, now});
            }
        }
        // Replaced only after both passes, since each of them compares against the previous round.
        known = std::move(current);
    }
    continuation.finish();
}

/// Owns one stream's poll loop; the stream's end stops it on the main thread.
class ProcessEventPoller
{
public:
    void start(ProcessSources sources, QSet<QString> watchList,
               AsyncStream<ProcessEvent>::Continuation continuation)
    {
        // pollProcesses takes its parameters by value, so the coroutine owns its copies and does
        // not depend on this closure's captures.
        m_task.start([sources = std::move(sources), watchList = std::move(watchList),
                      continuation = std::move(continuation)](CancellationToken token) {
            return pollProcesses(sources, watchList, continuation, std::move(token));
        });
    }

    // Only requests the end: the loop leaves at its next check of the token and then finishes the
    // stream.
    void stop() { m_task.cancel(); }

private:
    TaskHandle m_task;
};

} // namespace

ProcessSources ProcessSources::thisSession()
{
    ProcessSources sources;
    sources.table.procFolder = systemRoot() + u"/proc"_s;
    // The same id later selects the applications, through sessionUser.
    sources.table.detailsFor = ::getuid();
    sources.desktop = desktopEntrySearch();
    return sources;
}

QList<RunningApplication> runningApplications(const QList<ProcessEntry>& table,
                                              const QList<DesktopEntry>& entries, uid_t user)
{
    const auto byProgram = entriesByProgram(entries);
    // Matching is a pass of its own because a parent may stand after its child in the table; the
    // helper test below needs every match to be known.
    QHash<std::int32_t, const DesktopEntry*> matched;
    for (const auto& process : table) {
        if (process.user != user || !isRunning(process)) {
            continue;
        }
        if (const auto* entry = entryOf(process, byProgram)) {
            matched.insert(process.pid, entry);
        }
    }
    QList<RunningApplication> applications;
    for (const auto& process : table) {
        const auto* entry = matched.value(process.pid);
        // Entries are compared by address, which works because all matches point into one list. If
        // pid 100 and its child 120 both match the same entry, only 100 is an application. Only
        // the direct parent counts: with an unmatched shell between them, both would be listed.
        if (!entry || matched.value(process.parentPid) == entry) {
            continue;
        }
        applications.append(RunningApplication{
            ProcessSnapshot{process.pid, entry->name, entry->id, std::nullopt, 0, 0},
            process.startTicks});
    }
    return applications;
}

QList<ProcessSnapshot> processSnapshots(const QList<ProcessEntry>& table,
                                        const QList<DesktopEntry>& entries, uid_t user)
{
    QList<ProcessSnapshot> snapshots;
    QSet<std::int32_t> applicationPids;
    for (auto& application : runningApplications(table, entries, user)) {
        // The pid is noted before the snapshot is moved away, so the second loop can skip it.
        applicationPids.insert(application.process.pid);
        snapshots.append(std::move(application.process));
    }
    // Here the user is not checked, so other users' processes are listed too, as are the helpers
    // that runningApplications left out.
    for (const auto& process : table) {
        if (!isRunning(process) || applicationPids.contains(process.pid)) {
            continue;
        }
        snapshots.append(ProcessSnapshot{process.pid,
                                         processDisplayName(process.command, process.arguments),
                                         std::nullopt, std::nullopt, 0, 0});
    }
    return snapshots;
}

// A normal exit counts as exited whatever its code: status 256 is exit code 1, so exited, while
// status 11 is death by SIGSEGV, so crashed. SIGKILL also falls to the default and counts as
// crashed.
ProcessEvent::Kind endingKind(std::optional<int> waitStatus)
{
    if (!waitStatus || !WIFSIGNALED(*waitStatus)) {
        return ProcessEvent::Kind::exited;
    }
    switch (WTERMSIG(*waitStatus)) {
    case SIGHUP:
    case SIGINT:
    case SIGTERM:
        return ProcessEvent::Kind::exited;
    default:
        return ProcessEvent::Kind::crashed;
    }
}

LiveProcessCapabilities::LiveProcessCapabilities()
    : LiveProcessCapabilities(ProcessSources::thisSession())
{}

LiveProcessCapabilities::LiveProcessCapabilities(ProcessSources sources)
    : m_sources(std::move(sources))
{}

QCoro::Task<Result<QList<ProcessSnapshot>>>
LiveProcessCapabilities::getRunningProcesses(CancellationToken cancel)
{
    if (cancel.isCancelled()) {
        co_return processCancelledError();
    }
    // The closure gets its own copy, so the pool thread never touches this object.
    const ProcessSources sources = m_sources;
    auto read = [sources] {
        return processSnapshots(readProcessTable(sources.table),
                                readDesktopEntries(sources.desktop), sessionUser(sources));
    };
    QList<ProcessSnapshot> snapshots = co_await runBlocking(std::move(read));
    // A reading finished after cancellation is dropped in favour of the error.
    if (cancel.isCancelled()) {
        co_return processCancelledError();
    }
    co_return snapshots;
}

QCoro::Task<Result<QStringList>>
LiveProcessCapabilities::getMicrophoneUsers(CancellationToken cancel)
{
    if (cancel.isCancelled()) {
        co_return processCancelledError();
    }
    auto read = [server = m_sources.soundServer] { return readMicrophoneUsers(server); };
    QStringList users = co_await runBlocking(std::move(read));
    if (cancel.isCancelled()) {
        co_return processCancelledError();
    }
    co_return users;
}

AsyncStream<ProcessEvent> LiveProcessCapabilities::streamProcessEvents(QSet<QString> watchList)
{
    auto [stream, continuation] = AsyncStream<ProcessEvent>::make();
    auto poller = std::make_shared<ProcessEventPoller>();
    // The handler's reference keeps the poller alive after this function returns. It is registered
    // before the loop starts, and stop() is sent to the main thread whichever thread ends the
    // stream.
    continuation.onTermination([poller] { runOnMainThread([poller] { poller->stop(); }); });
    poller->start(m_sources, std::move(watchList), continuation);
    return std::move(stream);
}

} // namespace olvane
