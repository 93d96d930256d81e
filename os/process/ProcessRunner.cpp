// ProcessRunner: posix_spawn into a process group of its own, one epoll thread watching every run.
#include "os/process/ProcessRunner.h"

#include "base/log/Logger.h"
#include "base/text/Utf8Stream.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

extern char** environ;

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Result = ProcessRunner::Result;

// Reads land in one buffer of the watcher thread and are decoded from there while still in cache.
constexpr std::size_t kReadChunk = 256 * 1024;
// A larger pipe means fewer wake-ups for tools with much output; the kernel may refuse it.
constexpr int kPipeSize = 1024 * 1024;
// Reads per readiness event, so one busy tool cannot starve the other runs.
constexpr int kReadsPerEvent = 16;

Result timedOutResult()
{
    return Result{-1, QString(), true, true};
}

const Logger& runnerLog()
{
    static const Logger logger(u"net.olvane.mac"_s, u"ProcessRunner"_s);
    return logger;
}

void closeFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

/// A watched descriptor. Events carry the key, never the descriptor number, so an event for a
/// descriptor closed earlier in the same batch cannot reach one that reused its number.
struct Slot
{
    int fd = -1;
    std::uint64_t key = 0;
};

/// Whole milliseconds of the limit, truncated; a limit below 1 ms fires at once.
itimerspec timerIn(Duration limit)
{
    const auto ms = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
    itimerspec expiry{};
    expiry.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    expiry.it_value.tv_nsec = static_cast<long>((ms % 1000) * 1'000'000);
    if (ms == 0) {
        expiry.it_value.tv_nsec = 1; // zero would disarm the timer
    }
    return expiry;
}

int armedTimer(Duration limit)
{
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd >= 0) {
        const itimerspec expiry = timerIn(limit);
        ::timerfd_settime(fd, 0, &expiry, nullptr);
    }
    return fd;
}

/// The caller's environment with LC_ALL=C, so tools write the output their parsers read.
std::vector<QByteArray> toolEnvironment()
{
    std::vector<QByteArray> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, "LC_ALL=", 7) != 0) {
            entries.emplace_back(*entry);
        }
    }
    entries.emplace_back("LC_ALL=C");
    return entries;
}

std::vector<char*> pointers(std::vector<QByteArray>& strings)
{
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

/// One tool run. Filled by `launch`, then touched only on the watcher thread.
struct Run
{
    ProcessRunner::Completion completion;
    pid_t pid = -1;
    Slot pidFd;
    Slot outputFd;
    Slot deadlineFd;
    Slot graceFd;
    Utf8Stream output;
    qsizetype outputBytes = 0;
    int status = 0;
    bool exited = false;
    /// The outcome was handed over.
    bool resumed = false;
    /// SIGKILL went to the group; the leader may be reaped once it has exited.
    bool killed = false;
    bool registered = false;
    bool cancelRequested = false;
    CancellationHandler onCancel;
};

enum class Watch { output, exit, deadline, grace };

/// The thread that watches every run's output, exit and timers. The leader of a run is reaped only
/// when the run is over, so its process group id cannot be reused while signals may still go to it.
class Watcher
{
public:
    static Watcher& instance()
    {
        // Deliberately never destroyed: runs may still be watched while the program exits.
        static Watcher* watcher = new Watcher;
        return *watcher;
    }

    void post(std::function<void()> work)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(work));
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
    }

    void add(const std::shared_ptr<Run>& run)
    {
        run->registered = true;
        watch(run, run->outputFd, Watch::output);
        watch(run, run->pidFd, Watch::exit);
        watch(run, run->deadlineFd, Watch::deadline);
        if (run->cancelRequested) {
            end(run);
        }
    }

    void cancel(const std::shared_ptr<Run>& run)
    {
        if (!run->registered) {
            run->cancelRequested = true;
            return;
        }
        end(run);
    }

private:
    Watcher()
        : m_epollFd(::epoll_create1(EPOLL_CLOEXEC))
        , m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kWakeKey;
        ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_wakeFd, &event);
        std::thread([this] { loop(); }).detach();
    }

    void loop()
    {
        std::vector<epoll_event> events(64);
        for (;;) {
            const int count = ::epoll_wait(m_epollFd, events.data(), int(events.size()), -1);
            if (count < 0) {
                if (errno != EINTR) {
                    rebuild();
                }
                continue;
            }
            for (int i = 0; i < count; ++i) {
                const std::uint64_t key = events[std::size_t(i)].data.u64;
                if (key == kWakeKey) {
                    drainQueue();
                    continue;
                }
                // An earlier event of this batch may have closed the descriptor already.
                const auto found = m_watches.find(key);
                if (found == m_watches.end()) {
                    continue;
                }
                const std::shared_ptr<Run> run = found->second.first;
                switch (found->second.second) {
                case Watch::output:
                    readOutput(run);
                    break;
                case Watch::exit:
                    leaderExited(run);
                    break;
                case Watch::deadline:
                    end(run);
                    break;
                case Watch::grace:
                    graceOver(run);
                    break;
                }
            }
        }
    }

    void drainQueue()
    {
        std::uint64_t value = 0;
        [[maybe_unused]] const auto read = ::read(m_wakeFd, &value, sizeof value);
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(m_mutex);
            work.swap(m_queue);
        }
        for (auto& item : work) {
            item();
        }
    }

    void watch(const std::shared_ptr<Run>& run, Slot& slot, Watch kind)
    {
        if (slot.fd < 0) {
            return;
        }
        slot.key = ++m_lastKey;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = slot.key;
        ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, slot.fd, &event);
        m_watches[slot.key] = {run, kind};
    }

    /// Stops watching; the descriptor stays open.
    void ignore(Slot& slot)
    {
        if (slot.key == 0) {
            return;
        }
        ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, slot.fd, nullptr);
        m_watches.erase(slot.key);
        slot.key = 0;
    }

    void unwatch(Slot& slot)
    {
        ignore(slot);
        closeFd(slot.fd);
    }

    void readOutput(const std::shared_ptr<Run>& run)
    {
        if (!m_readBuffer) {
            m_readBuffer = std::make_unique<char[]>(kReadChunk);
        }
        for (int i = 0; i < kReadsPerEvent; ++i) {
            const ssize_t n = ::read(run->outputFd.fd, m_readBuffer.get(), kReadChunk);
            if (n > 0) {
                const qsizetype room = ProcessRunner::kMaxOutputBytes - run->outputBytes;
                run->output.append(
                    QByteArrayView(m_readBuffer.get(), std::min<qsizetype>(n, room)));
                run->outputBytes += std::min<qsizetype>(n, room);
                if (n > room) {
                    capOutput(run);
                    return;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                return;
            }
            unwatch(run->outputFd); // end of output (or a read error, which ends it as well)
            finishIfDone(run);
            return;
        }
    }

    void leaderExited(const std::shared_ptr<Run>& run)
    {
        siginfo_t info{};
        // WNOWAIT leaves the leader a zombie, keeping its pid and process group id reserved.
        if (::waitid(P_PIDFD, id_t(run->pidFd.fd), &info, WEXITED | WNOWAIT) == 0) {
            run->status = info.si_status; // the exit status, or the signal that ended the tool
        } else {
            run->status = -1;
        }
        run->exited = true;
        ignore(run->pidFd);
        if (run->resumed) {
            if (run->killed) {
                retire(run);
            }
            return;
        }
        finishIfDone(run);
    }

    void finishIfDone(const std::shared_ptr<Run>& run)
    {
        if (run->resumed || !run->exited || run->outputFd.fd >= 0) {
            return;
        }
        run->resumed = true;
        bool valid = true;
        QString text = run->output.finish(&valid);
        run->completion.resume(Result{run->status, std::move(text), false, valid});
        retire(run);
    }

    /// The limit passed or the caller cancelled: hand over the timed-out result at once, stop
    /// reading, and end the whole process group.
    void end(const std::shared_ptr<Run>& run)
    {
        if (run->resumed) {
            return;
        }
        run->resumed = true;
        run->completion.resume(timedOutResult());
        run->output.clear();
        endGroup(run);
    }

    /// The tool wrote more than the cap: hand over what was kept and end the process group.
    void capOutput(const std::shared_ptr<Run>& run)
    {
        run->resumed = true;
        Result capped;
        capped.status = -1;
        capped.stdout = run->output.finish(&capped.validUtf8);
        capped.outputCapped = true;
        run->completion.resume(std::move(capped));
        endGroup(run);
    }

    void endGroup(const std::shared_ptr<Run>& run)
    {
        unwatch(run->outputFd);
        unwatch(run->deadlineFd);
        ::kill(-run->pid, SIGTERM);
        run->graceFd.fd = armedTimer(ProcessRunner::kKillGrace);
        if (run->graceFd.fd < 0) {
            graceOver(run);
            return;
        }
        watch(run, run->graceFd, Watch::grace);
    }

    void graceOver(const std::shared_ptr<Run>& run)
    {
        unwatch(run->graceFd);
        // Members that ignored SIGTERM, or a grandchild still holding the pipe, end here.
        ::kill(-run->pid, SIGKILL);
        run->killed = true;
        if (run->exited) {
            retire(run);
        }
    }

    /// epoll_wait failed other than by a signal: the queue's descriptor was closed or replaced by
    /// someone else. Waiting on it again would fail at once, forever; a new queue with every
    /// watch again takes its place. The old number is no longer ours to close.
    void rebuild()
    {
        runnerLog().fault("The tool runner's event queue failed (%1); making a new one",
                          pub(std::strerror(errno)));
        // Should the new queue break as soon, waiting a moment keeps this from spinning.
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastRebuild < std::chrono::seconds(1)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        m_lastRebuild = now;
        const int fresh = ::epoll_create1(EPOLL_CLOEXEC);
        if (fresh < 0) {
            return;
        }
        m_epollFd = fresh;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kWakeKey;
        ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_wakeFd, &event);
        for (auto& [key, watched] : m_watches) {
            const Slot& slot = slotOf(*watched.first, watched.second);
            epoll_event again{};
            again.events = EPOLLIN;
            again.data.u64 = key;
            ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, slot.fd, &again);
        }
    }

    static Slot& slotOf(Run& run, Watch kind)
    {
        switch (kind) {
        case Watch::output:
            return run.outputFd;
        case Watch::exit:
            return run.pidFd;
        case Watch::deadline:
            return run.deadlineFd;
        case Watch::grace:
            break;
        }
        return run.graceFd;
    }

    /// Reaps the leader and forgets the run.
    void retire(const std::shared_ptr<Run>& run)
    {
        siginfo_t info{};
        ::waitid(P_PIDFD, id_t(run->pidFd.fd), &info, WEXITED);
        unwatch(run->outputFd);
        unwatch(run->deadlineFd);
        unwatch(run->graceFd);
        unwatch(run->pidFd);
        // The handler only posts here, so waiting for one in flight cannot deadlock.
        run->onCancel.reset();
    }

    static constexpr std::uint64_t kWakeKey = 0;

    /// Replaced only on the watcher thread.
    int m_epollFd;
    int m_wakeFd;
    /// Touched only on the watcher thread.
    std::chrono::steady_clock::time_point m_lastRebuild;
    /// Touched only on the watcher thread.
    std::uint64_t m_lastKey = kWakeKey;
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_queue;
    /// Touched only on the watcher thread.
    std::unique_ptr<char[]> m_readBuffer;
    /// Touched only on the watcher thread.
    std::unordered_map<std::uint64_t, std::pair<std::shared_ptr<Run>, Watch>> m_watches;
};

/// Starts the tool in a new process group; the pid, or nothing when it cannot be started.
std::optional<pid_t> spawn(const QString& path, const QStringList& arguments, int outputFd)
{
    const QByteArray program = QFile::encodeName(path);
    std::vector<QByteArray> argStrings;
    argStrings.reserve(std::size_t(arguments.size()) + 1);
    argStrings.push_back(program);
    for (const QString& argument : arguments) {
        argStrings.push_back(argument.toUtf8());
    }
    std::vector<char*> argv = pointers(argStrings);
    std::vector<QByteArray> envStrings = toolEnvironment();
    std::vector<char*> envp = pointers(envStrings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Descriptors that other threads open without close-on-exec (libcurl's sockets, for one)
    // would otherwise reach every tool.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Signals the program ignores or handles must not stay ignored in the tool (SIGPIPE above all).
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);

    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return std::nullopt;
    }
    return pid;
}

} // namespace

void ProcessRunner::launch(Completion completion, const QString& path, const QStringList& arguments,
                           Duration timeout, CancellationToken cancel)
{
    if (cancel.isCancelled()) {
        completion.resume(timedOutResult());
        return;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        completion.resume(std::nullopt);
        return;
    }
    // What the run needs is made before the tool starts: a new child often shares this thread's
    // processor, and each step taken here after the start would delay it.
    ::fcntl(pipeFds[0], F_SETFL, ::fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(pipeFds[0], F_SETPIPE_SZ, kPipeSize);
    auto run = std::make_shared<Run>();
    run->completion = completion;
    run->outputFd.fd = pipeFds[0];
    run->deadlineFd.fd = armedTimer(timeout);

    const std::optional<pid_t> pid = spawn(path, arguments, pipeFds[1]);
    ::close(pipeFds[1]);
    if (!pid) {
        closeFd(run->outputFd.fd);
        closeFd(run->deadlineFd.fd);
        completion.resume(std::nullopt);
        return;
    }
    run->pid = *pid;
    // glibc 2.36's <sys/pidfd.h> cannot be used from C++ (no C linkage), hence the system call.
    run->pidFd.fd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
    if (run->pidFd.fd < 0) {
        // Without a descriptor the exit cannot be watched; end the tool rather than lose it.
        ::kill(-*pid, SIGKILL);
        ::waitpid(*pid, nullptr, 0);
        closeFd(run->outputFd.fd);
        closeFd(run->deadlineFd.fd);
        completion.resume(std::nullopt);
        return;
    }

    Watcher& watcher = Watcher::instance();
    std::weak_ptr<Run> weak = run;
    // Set before the run is handed over; a cancellation that comes first is remembered by `cancel`.
    run->onCancel = CancellationHandler(cancel, [&watcher, weak] {
        watcher.post([&watcher, weak] {
            if (auto r = weak.lock()) {
                watcher.cancel(r);
            }
        });
    });
    watcher.post([&watcher, run] { watcher.add(run); });
}

QCoro::Task<std::optional<ProcessRunner::Result>>
ProcessRunner::run(QString path, QStringList arguments, Duration timeout, CancellationToken cancel)
{
    Completion completion;
    launch(completion, path, arguments, timeout, std::move(cancel));
    auto outcome = co_await completion;
    co_return outcome;
}

QCoro::Task<std::optional<ProcessRunner::Result>>
ProcessRunner::run(ToolCommand tool, Duration timeout, CancellationToken cancel)
{
    Completion completion;
    launch(completion, tool.program, tool.arguments, timeout, std::move(cancel));
    auto outcome = co_await completion;
    co_return outcome;
}

} // namespace olvane
