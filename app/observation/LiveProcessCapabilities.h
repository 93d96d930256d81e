// LiveProcessCapabilities: this computer's processes from /proc, its applications from the
// desktop's application entries, and the microphone's users from the sound server.
#pragma once

#include "app/observation/ProcessCapabilities.h"
#include "base/async/Clock.h"
#include "os/DesktopEntries.h"
#include "os/ProcessTable.h"

#include <sys/types.h>

namespace olvane {

/// Where the process capability reads from; the defaults are this session's.
struct ProcessSources
{
    ProcessTableReading table;
    DesktopEntrySearch desktop;
    /// A libpulse server address; empty means this user's usual sound server.
    QString soundServer;
    Clock* clock = &Clock::system();
    /// How often the event stream compares the process table.
    Duration pollInterval = std::chrono::seconds(1);

    /// /proc (under $OLVANE_ROOT), this user's processes, this session's XDG folders.
    static ProcessSources thisSession();
};

/// An application is a process of this session's user running the program that one of the
/// desktop's application entries starts (its executable, or the script an interpreter runs), named
/// after the entry with the entry's id as its bundle identifier; a process whose parent runs the
/// same application is one of its helpers, not another application. Everything else is listed
/// under the kernel's name. Kernel threads and processes that have already ended are not listed.
///
/// Launches and exits come from comparing the table every poll interval, so an application that
/// starts and ends between two comparisons is not seen. An application that ended through a
/// signal other than a request to end (SIGHUP, SIGINT, SIGTERM) is reported as crashed; how it
/// ended is known only while it waits for its parent to collect it (always for the children of
/// this program until they are collected), otherwise it is reported as exited.
///
/// The microphone's users are the programs with a recording stream on a sound server source that
/// is not a mirror of an output; with no sound server nobody is listed.
///
/// Used from the main thread; reading happens on the blocking pool. Keeps no state between calls.
class LiveProcessCapabilities final : public ProcessCapabilities
{
public:
    LiveProcessCapabilities();
    explicit LiveProcessCapabilities(ProcessSources sources);

    QCoro::Task<Result<QList<ProcessSnapshot>>>
    getRunningProcesses(CancellationToken cancel) override;
    QCoro::Task<Result<QStringList>> getMicrophoneUsers(CancellationToken cancel) override;
    AsyncStream<ProcessEvent> streamProcessEvents(QSet<QString> watchList) override;

private:
    ProcessSources m_sources;
};

/// A process that runs an application, with what tells its pid apart from a reused one.
struct RunningApplication
{
    ProcessSnapshot process;
    std::uint64_t startTicks = 0;

    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

/// The applications among `table`'s processes of `user`, in pid order.
QList<RunningApplication> runningApplications(const QList<ProcessEntry>& table,
                                              const QList<DesktopEntry>& entries, uid_t user);

/// The applications first, then every other process that still runs, in pid order.
QList<ProcessSnapshot> processSnapshots(const QList<ProcessEntry>& table,
                                        const QList<DesktopEntry>& entries, uid_t user);

/// How a process that ended with `waitStatus` (when known) is reported.
ProcessEvent::Kind endingKind(std::optional<int> waitStatus);

} // namespace olvane
