// ChildProcesses: programs started by one test as its direct children, ended and collected when the
// test is over, whatever it did.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

extern char** environ;

namespace olvane::test {

class ChildProcesses
{
public:
    ChildProcesses() = default;
    ChildProcesses(const ChildProcesses&) = delete;
    ChildProcesses& operator=(const ChildProcesses&) = delete;
    ~ChildProcesses()
    {
        for (const pid_t pid : m_running) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }

    /// Starts `program` with `arguments` (the first being argv[0]) and `extraEnvironment`
    /// ("NAME=value") added, once it runs; nothing when it cannot be started.
    std::optional<pid_t> start(const QString& program, const QStringList& arguments,
                               const QStringList& extraEnvironment = {})
    {
        std::vector<QByteArray> argumentBytes;
        for (const auto& argument : arguments) {
            argumentBytes.push_back(argument.toLocal8Bit());
        }
        std::vector<char*> argv;
        for (auto& argument : argumentBytes) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<QByteArray> environmentBytes;
        for (char** variable = environ; *variable; ++variable) {
            environmentBytes.emplace_back(*variable);
        }
        for (const auto& variable : extraEnvironment) {
            environmentBytes.push_back(variable.toLocal8Bit());
        }
        std::vector<char*> envp;
        for (auto& variable : environmentBytes) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        const QByteArray path = program.toLocal8Bit();
        // Closed by a successful exec; an errno written to it says why exec failed.
        int execDone[2];
        if (::pipe2(execDone, O_CLOEXEC) != 0) {
            return std::nullopt;
        }
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(execDone[0]);
            // Ends with the test even when the test process dies without cleaning up.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() == parent) {
                ::execve(path.constData(), argv.data(), envp.data());
            }
            const int error = errno;
            [[maybe_unused]] const auto written = ::write(execDone[1], &error, sizeof error);
            ::_exit(127);
        }
        ::close(execDone[1]);
        if (pid < 0) {
            ::close(execDone[0]);
            return std::nullopt;
        }
        // Returns only once the child runs `program`, so it shows in /proc as that program.
        int error = 0;
        ssize_t got = 0;
        do {
            got = ::read(execDone[0], &error, sizeof error);
        } while (got < 0 && errno == EINTR);
        ::close(execDone[0]);
        if (got > 0) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            return std::nullopt;
        }
        m_running.append(pid);
        return pid;
    }

    /// Waits until `pid` has ended without collecting it, so it stays in the table as ended.
    static bool waitUntilEnded(pid_t pid)
    {
        siginfo_t info{};
        while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0) {
            if (errno != EINTR) {
                return false;
            }
        }
        return true;
    }

    /// Collects an ended child; gives its wait status.
    std::optional<int> collect(pid_t pid)
    {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                return std::nullopt;
            }
        }
        m_running.removeOne(pid);
        return status;
    }

private:
    QList<pid_t> m_running;
};

} // namespace olvane::test
