// The check-script runner: one spawned shell per script, read with poll under a monotonic deadline.
#include "shared/scripts/ScriptRunner.h"

#include "base/async/RunBlocking.h"
#include "base/files/Files.h"

#include <QFile>
#include <QUuid>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

constexpr char kEnvironmentPath[] = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
/// The longest single wait on the pipes, so that an exit or the deadline is seen soon.
constexpr std::int64_t kMaxWaitNs = 100'000'000;
/// How often a timed-out group is checked for its end during the grace.
constexpr std::int64_t kGraceStepNs = 10'000'000;
/// The longest time limit taken; longer ones (and infinity) are cut to it.
constexpr double kMaxTimeoutSeconds = 1e9;

std::int64_t monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

ScriptRun launchFailure(QString sentence)
{
    ScriptRun run;
    run.launchError = std::move(sentence);
    return run;
}

QString errnoSentence(const char* what, int number)
{
    return QString::fromUtf8(what) + u" (errno "_s + QString::number(number) + u")"_s;
}

void closeDescriptor(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

/// Whether the child has exited, without reaping it: while it stays a zombie its process id, and
/// so its group id, cannot name anyone else.
bool hasExited(pid_t pid)
{
    siginfo_t info{};
    if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        // Already collected elsewhere (a process that ignores SIGCHLD): it is gone.
        return errno == ECHILD;
    }
    return info.si_pid == pid;
}

void sleepNs(std::int64_t ns)
{
    timespec step{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
    while (::nanosleep(&step, &step) != 0 && errno == EINTR) {
    }
}

/// SIGTERM to the group, up to `grace` for the script to end, then SIGKILL to the group and the
/// script itself (in case it left its group).
void endGroup(pid_t pid, int pidFd, std::int64_t graceNs)
{
    ::kill(-pid, SIGTERM);
    const std::int64_t until = monotonicNs() + graceNs;
    while (monotonicNs() < until && !hasExited(pid)) {
        const std::int64_t step =
            std::min(kGraceStepNs, std::max<std::int64_t>(until - monotonicNs(), 1));
        if (pidFd >= 0) {
            pollfd exited{pidFd, POLLIN, 0};
            ::poll(&exited, 1, int(step / 1'000'000) + 1);
        } else {
            sleepNs(step);
        }
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

/// Spawn attributes and descriptor actions, destroyed with the run.
struct SpawnSetup
{
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool actionsReady = false;
    bool attributesReady = false;

    ~SpawnSetup()
    {
        if (actionsReady) {
            ::posix_spawn_file_actions_destroy(&actions);
        }
        if (attributesReady) {
            ::posix_spawnattr_destroy(&attributes);
        }
    }

    /// 0, or the error number of the step that failed.
    /// `inRead` below 0: standard input from /dev/null.
    int prepare(int inRead, int outWrite, int errWrite)
    {
        if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) {
            return rc;
        }
        actionsReady = true;
        if (int rc = ::posix_spawnattr_init(&attributes); rc != 0) {
            return rc;
        }
        attributesReady = true;
        int rc = inRead >= 0 ? ::posix_spawn_file_actions_adddup2(&actions, inRead, STDIN_FILENO)
                             : ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO,
                                                                  "/dev/null", O_RDONLY, 0);
        if (rc == 0) {
            rc = ::posix_spawn_file_actions_adddup2(&actions, outWrite, STDOUT_FILENO);
        }
        if (rc == 0) {
            rc = ::posix_spawn_file_actions_adddup2(&actions, errWrite, STDERR_FILENO);
        }
        if (rc == 0) {
            // Whatever the process holds without close-on-exec stays out of the script.
            rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        }
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        if (rc == 0) {
            rc = ::posix_spawnattr_setpgroup(&attributes, 0);
        }
        if (rc == 0) {
            rc = ::posix_spawnattr_setsigmask(&attributes, &none);
        }
        if (rc == 0) {
            rc = ::posix_spawnattr_setsigdefault(&attributes, &all);
        }
        if (rc == 0) {
            rc = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP |
                                                             POSIX_SPAWN_SETSIGMASK |
                                                             POSIX_SPAWN_SETSIGDEF);
        }
        return rc;
    }
};

struct Stream
{
    int fd = -1;
    QByteArray* sink = nullptr;
};

/// One read of a ready pipe: appends what fits under the cap, drops the rest.
void readReady(Stream& stream, char* buffer)
{
    const ssize_t count = ::read(stream.fd, buffer, size_t(ScriptRunner::kReadBufferSize));
    if (count > 0) {
        const qsizetype room = ScriptRunner::kOutputCap - stream.sink->size();
        if (room > 0) {
            stream.sink->append(buffer, std::min<qsizetype>(room, count));
        }
    } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
        closeDescriptor(stream.fd);
    }
}

/// Spawns `program` with `arguments` (the first being its own name) and `environment`, feeds
/// it `input`, and reads its output until it ends or the time limit passes.
ScriptRun execute(const QByteArray& program, char* const arguments[], char* const environment[],
                  const QByteArray& input, bool mergeErrors, double timeoutSeconds,
                  const ScriptRunner::Settings& settings)
{
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        const int number = errno;
        return launchFailure(errnoSentence("pipe failed", number));
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        const int number = errno;
        closeDescriptor(outPipe[0]);
        closeDescriptor(outPipe[1]);
        return launchFailure(errnoSentence("pipe failed", number));
    }
    int inPipe[2] = {-1, -1};
    if (!input.isEmpty()) {
        // Written before the start, into the empty pipe it fits whole: no wait, and no SIGPIPE
        // from a program that ends without reading.
        if (input.size() > ScriptRunner::kMaxInput || ::pipe2(inPipe, O_CLOEXEC) != 0 ||
            !writeAll(inPipe[1], input)) {
            closeDescriptor(inPipe[0]);
            closeDescriptor(inPipe[1]);
            closeDescriptor(outPipe[0]);
            closeDescriptor(outPipe[1]);
            closeDescriptor(errPipe[0]);
            closeDescriptor(errPipe[1]);
            return launchFailure(u"couldn't prepare the standard input"_s);
        }
        closeDescriptor(inPipe[1]);
    }

    pid_t pid = -1;
    int spawnError;
    {
        SpawnSetup setup;
        spawnError = setup.prepare(inPipe[0], outPipe[1], mergeErrors ? outPipe[1] : errPipe[1]);
        if (spawnError == 0) {
            spawnError = ::posix_spawn(&pid, program.constData(), &setup.actions, &setup.attributes,
                                       arguments, environment);
        }
    }
    closeDescriptor(inPipe[0]);
    if (spawnError != 0) {
        closeDescriptor(outPipe[1]);
        closeDescriptor(errPipe[1]);
        closeDescriptor(outPipe[0]);
        closeDescriptor(errPipe[0]);
        return launchFailure(u"couldn't start "_s + QFile::decodeName(program) + u" (error "_s +
                             QString::number(spawnError) + u")"_s);
    }

    // Readable once the script exits, so that the wait below ends at the exit, not at its step.
    // (The C library's own declaration lacks C linkage in this release, so the call is direct.)
    int pidFd = int(::syscall(SYS_pidfd_open, pid, 0));
    // While the exit can be waited on, the runner keeps the write ends until the exit: the pipes
    // then wake it only for output, not once more for their end just before the exit itself.
    const auto closeWriteEnds = [&outPipe, &errPipe] {
        closeDescriptor(outPipe[1]);
        closeDescriptor(errPipe[1]);
    };
    if (pidFd < 0) {
        closeWriteEnds();
    }

    ScriptRun run;
    const double limit =
        std::isnan(timeoutSeconds) ? 0.0 : std::clamp(timeoutSeconds, 0.0, kMaxTimeoutSeconds);
    const std::int64_t deadline = monotonicNs() + std::int64_t(limit * 1e9);
    const std::int64_t drainNs = std::int64_t(settings.drainAfterExit.count()) * 1'000'000;
    Stream streams[2] = {{outPipe[0], &run.stdout}, {errPipe[0], &run.stderr}};
    // Left uninitialised: every byte used has just been read into it.
    const auto buffer =
        std::make_unique_for_overwrite<char[]>(size_t(ScriptRunner::kReadBufferSize));
    bool alive = true;
    bool killed = false;
    std::int64_t exitTime = 0;

    for (;;) {
        std::int64_t now = monotonicNs();
        if (alive && hasExited(pid)) {
            // Whatever the script left running in its group ends with it.
            ::kill(-pid, SIGKILL);
            alive = false;
            exitTime = now;
            closeWriteEnds();
        }
        const bool pipesOpen = streams[0].fd >= 0 || streams[1].fd >= 0;
        if (!(alive || (pipesOpen && now - exitTime < drainNs))) {
            break;
        }
        now = monotonicNs();
        if (now >= deadline) {
            if (alive) {
                run.timedOut = true;
                killed = true;
                endGroup(pid, pidFd, std::int64_t(settings.killGrace.count()) * 1'000'000);
            }
            break;
        }

        pollfd watched[3];
        Stream* watchedStreams[3] = {};
        nfds_t count = 0;
        for (auto& stream : streams) {
            if (stream.fd >= 0) {
                watched[count] = {stream.fd, POLLIN, 0};
                watchedStreams[count] = &stream;
                ++count;
            }
        }
        if (alive && pidFd >= 0) {
            watched[count++] = {pidFd, POLLIN, 0};
        }
        const std::int64_t waitNs = std::min(kMaxWaitNs, deadline - now);
        const int rc = ::poll(count > 0 ? watched : nullptr, count, int(waitNs / 1'000'000) + 1);
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The pipes can no longer be waited on: stop reading; the loop still ends the script
            // at its exit or at the limit.
            for (auto& stream : streams) {
                closeDescriptor(stream.fd);
            }
            continue;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (watchedStreams[i] != nullptr && watched[i].revents != 0) {
                readReady(*watchedStreams[i], buffer.get());
            }
        }
    }

    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Without the wait status (collected elsewhere) there is no exit code to report.
    if (!killed && reaped == pid) {
        if (WIFSIGNALED(status)) {
            run.exitCode = 128 + WTERMSIG(status);
        } else if (WIFEXITED(status)) {
            run.exitCode = WEXITSTATUS(status);
        }
    }
    closeWriteEnds();
    for (auto& stream : streams) {
        closeDescriptor(stream.fd);
    }
    closeDescriptor(pidFd);
    return run;
}

/// NUL-terminated copies of texts and the pointer list exec takes, ending with a null pointer.
struct CStrings
{
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;

    explicit CStrings(std::vector<QByteArray> items)
        : storage(std::move(items))
    {
        for (QByteArray& item : storage) {
            pointers.push_back(item.data());
        }
        pointers.push_back(nullptr);
    }
};

} // namespace

QCoro::Task<ScriptRun> ScriptRunner::run(QString script, QString folder, double timeoutSeconds,
                                         Settings settings)
{
    Continuation done;
    start(std::move(script), std::move(folder), timeoutSeconds, done, std::move(settings));
    ScriptRun result = co_await done;
    co_return result;
}

void ScriptRunner::start(QString script, QString folder, double timeoutSeconds,
                         Continuation continuation, Settings settings)
{
    detail::startBlocking([script = std::move(script), folder = std::move(folder), timeoutSeconds,
                           continuation = std::move(continuation), settings = std::move(settings)] {
        continuation.resume(runSynchronously(script, folder, timeoutSeconds, settings));
    });
}

ScriptRun ScriptRunner::runSynchronously(const QString& script, const QString& folder,
                                         double timeoutSeconds, const Settings& settings)
{
    if (const auto made = makeDirectory(folder, 0700, ExistingFolder::setMode); !made) {
        return launchFailure(u"couldn't prepare the check directory: "_s + made.error().message);
    }

    const QString path = folder + u"/check-"_s +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u".zsh"_s;
    const QByteArray pathBytes = QFile::encodeName(path);
    int fileFd =
        ::open(pathBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fileFd < 0) {
        return launchFailure(errnoSentence("couldn't write the check script", errno));
    }
    if (!writeAll(fileFd, script.toUtf8())) {
        const int number = errno;
        closeDescriptor(fileFd);
        ::unlink(pathBytes.constData());
        return launchFailure(errnoSentence("couldn't write the check script", number));
    }
    closeDescriptor(fileFd);

    const QByteArray interpreter = QFile::encodeName(settings.interpreter);
    QByteArray option("-f");
    QByteArray environmentPath(kEnvironmentPath);
    QByteArray environmentRoot = "OLVANE_ROOT=" + QFile::encodeName(settings.root);
    char* arguments[] = {const_cast<char*>(interpreter.constData()), option.data(),
                         const_cast<char*>(pathBytes.constData()), nullptr};
    char* environment[] = {environmentPath.data(),
                           settings.root.startsWith(u'/') ? environmentRoot.data() : nullptr,
                           nullptr};
    ScriptRun run =
        execute(interpreter, arguments, environment, {}, false, timeoutSeconds, settings);
    ::unlink(pathBytes.constData());
    return run;
}

QCoro::Task<ScriptRun> ScriptRunner::runProgram(ProgramCall call, double timeoutSeconds,
                                                Settings settings)
{
    Continuation done;
    detail::startBlocking(
        [call = std::move(call), timeoutSeconds, done, settings = std::move(settings)] {
            done.resume(runProgramSynchronously(call, timeoutSeconds, settings));
        });
    ScriptRun result = co_await done;
    co_return result;
}

ScriptRun ScriptRunner::runProgramSynchronously(const ProgramCall& call, double timeoutSeconds,
                                                const Settings& settings)
{
    if (!call.executable.startsWith(u'/')) {
        return launchFailure(u"couldn't start "_s + call.executable + u" (not an absolute path)"_s);
    }
    const QByteArray program = QFile::encodeName(call.executable);
    std::vector<QByteArray> arguments{program};
    for (const QString& argument : call.arguments) {
        arguments.push_back(argument.toUtf8());
    }
    std::vector<QByteArray> variables;
    for (const QString& variable : call.environment) {
        variables.push_back(variable.toUtf8());
    }
    CStrings argv(std::move(arguments));
    CStrings envp(std::move(variables));
    return execute(program, argv.pointers.data(), envp.pointers.data(), call.input,
                   call.mergeErrors, timeoutSeconds, settings);
}

} // namespace olvane
