// ProcessRunner: a system tool as the agent's child, with a time limit and an output cap.
#include "agent/core/ProcessRunner.h"

#include "base/async/RunBlocking.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

// Runs a tool as the leader of its own process group and reads its standard output through a pipe
// until the output ends, the cap is reached or the deadline passes. runTool moves the blocking
// work to another thread and turns its Outcome into text or nothing. A tool that was started is
// waited for on every path: by the read loop once its output has ended, otherwise by endGroup. The
// deadline covers both reading and waiting for the exit, while the grace is extra time after it.
extern char** environ;

namespace olvane::agent {

namespace {

using Steady = std::chrono::steady_clock;

constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr auto kReapPoll = std::chrono::milliseconds(10);

struct Outcome
{
    bool started = false;
    bool timedOut = false;
    bool capped = false;
    // With -1 the low seven bits are all set, so WIFEXITED is false. If waitpid never fills the
    // status in, the run can't pass for an exit with 0.
    int status = -1;
    QByteArray output;
};

int millisecondsUntil(Steady::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    // Bounded so that the cast to int can't overflow: with two hours left, 7,200,000 ms becomes
    // 1,000,000, and the read loop simply polls again.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000 * 1000));
}

/// Waits for the child until `until`; true when it was reaped.
bool reapBy(pid_t pid, Steady::time_point until, int& status)
{
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // Any error but EINTR also ends the wait, because no child is left to wait for; `status`
        // then keeps its earlier value.
        if (done == pid || (done < 0 && errno != EINTR)) {
            return true;
        }
        // Tested after waitpid, so a child that has already ended is collected even when `until`
        // has passed.
        if (Steady::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(kReapPoll);
    }
}

/// TERM to the whole group, then KILL after the grace; always reaps.
void endGroup(pid_t pid, std::chrono::milliseconds grace, int& status)
{
    ::kill(-pid, SIGTERM);
    if (!reapBy(pid, Steady::now() + grace, status)) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Anything the tool left behind in its group goes too.
    ::kill(-pid, SIGKILL);
}

Outcome runBlockingTool(const ToolRun& run)
{
    Outcome outcome;
    int pipeFds[2];
    // Close-on-exec keeps both ends out of the tool; the dup2 action below gives it a copy on
    // standard output without that flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // A spawned child inherits blocked and ignored signals. Clearing the mask and restoring the
    // default actions lets SIGTERM work whatever the agent has set for itself.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Group 0 means a new group numbered like the child's pid, which is what makes kill(-pid) in
    // endGroup reach the tool and not the agent.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);

    const QByteArray path = QFile::encodeName(run.executable);
    std::vector<QByteArray> storage{path};
    for (const QString& argument : run.arguments) {
        storage.push_back(argument.toUtf8());
    }
    // These pointers lead into `storage`, which must neither grow nor go away before the spawn.
    std::vector<char*> argv;
    for (QByteArray& item : storage) {
        argv.push_back(item.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn returns its error instead of setting errno, so a path that isn't absolute can
    // take the same failure branch with ENOENT.
    const int spawned =
        run.executable.startsWith(QLatin1Char('/'))
            ? ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), environ)
            : ENOENT;
    // The parent's write end is closed here too; while it stayed open, read would never report the
    // end of the output.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return outcome;
    }
    outcome.started = true;

    const Steady::time_point deadline = Steady::now() + run.timeout;
    int readFd = pipeFds[0];
    std::vector<char> chunk(kChunkBytes);
    bool reaped = false;
    while (!reaped) {
        if (Steady::now() >= deadline) {
            outcome.timedOut = true;
            break;
        }
        // Output has ended but the tool may still be running. If reapBy gives up at the deadline,
        // the next turn of the loop records the timeout.
        if (readFd < 0) {
            reaped = reapBy(pid, deadline, outcome.status);
            continue;
        }
        pollfd watch{readFd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t got = ::read(readFd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ::close(readFd);
            readFd = -1;
            continue;
        }
        outcome.output.append(chunk.data(), got);
        // Checked after a whole chunk is added, so the output can overshoot: with a cap of
        // 100,000, two full reads leave 131,072 bytes, which runTool cuts back.
        if (run.maxBytes && outcome.output.size() >= *run.maxBytes) {
            outcome.capped = true;
            break;
        }
    }
    if (readFd >= 0) {
        ::close(readFd);
    }
    if (!reaped) {
        endGroup(pid, run.grace, outcome.status);
    }
    return outcome;
}

} // namespace

QCoro::Task<std::optional<QString>> runTool(ToolRun run)
{
    const auto work = [run] { return runBlockingTool(run); };
    const Outcome outcome = co_await runBlocking(work);
    // The timeout is tested before the status, since a tool may answer SIGTERM by exiting with 0
    // although its output is incomplete.
    if (!outcome.started || outcome.timedOut) {
        co_return std::nullopt;
    }
    const bool exitedCleanly = WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0;
    // A capped tool was usually ended by a signal, so its status doesn't count against it.
    if (!exitedCleanly && !outcome.capped) {
        co_return std::nullopt;
    }
    QByteArray output = outcome.output;
    if (run.maxBytes && output.size() > *run.maxBytes) {
        output.truncate(*run.maxBytes);
    }
    co_return QString::fromUtf8(output);
}

} // namespace olvane::agent
