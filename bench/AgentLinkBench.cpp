// The agent socket across processes, side by side with plain POSIX peers started the same way:
// a status call's round trip against a C echo of the same bytes, and a recipe-log reply of about
// 6 MB against a C copy of the same bytes over a Unix socket. Rounds alternate between the two
// sides; each line gives the mean and worst wall time per call, the CPU time of both processes
// per call, the time they spent runnable but waiting for a processor and their page faults (so
// that load and fresh memory are told apart from the work itself), where the worst large reply's
// time went, the ratio to the peer and the machine's load.
// Run without arguments ("status" or "reply" for one of the two); "serve PATH" is the agent
// side, which the program starts as its child.
#include "shared/agentlink/AgentLinkConnection.h"
#include "shared/agentlink/AgentLinkServer.h"
#include "shared/agentlink/FrameMemory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

constexpr qsizetype kLogBytes = 6 * 1000 * 1000;
constexpr int kRounds = 5;
constexpr int kStatusCallsPerRound = 400;
constexpr int kLargeCallsPerRound = 10;

/// A status reply of the usual size: every field present.
QByteArray statusBytes()
{
    return QByteArray(
        R"({"build":"310","level":{"installed":true,"lastResult":"Installed Level 2.4.1",)"
        R"("phase":"idle","running":true,"version":"2.4.1"},"pid":412,"reporting":)"
        R"({"complianceActive":true,"deviceID":"6d3c1e0a-8f4b-4c1e-9a57-2b7d9e4f1c33",)"
        R"("hasCredential":true,"lastCheckIn":756123456.25,"levelAvailable":true,)"
        R"("needsReenrollment":false},"startedAt":756120000.5,"uid":0,"update":)"
        R"({"lastChecked":756123000.75,"phase":"idle"},"version":"3.1.0"})");
}

QByteArray logBytes()
{
    QByteArray logs(kLogBytes, 'l');
    for (qsizetype i = 0; i < logs.size(); i += 97) {
        logs[i] = '\n';
    }
    return logs;
}

/// Answers every call with fixed values.
class FixedAgent final : public AgentDispatcher
{
public:
    void dispatch(AgentCall call) override
    {
        call.replier.reply(call.request.operation == AgentOperation::getStatus ? status : logs);
    }
    QList<QCborValue> status{QCborValue(statusBytes())};
    QList<QCborValue> logs{QCborValue(logBytes()), QCborValue(nullptr)};
};

/// The child: the real server on `path` until its standard input closes.
int serveMode(const QString& path)
{
    FixedAgent agent;
    AgentLinkServer server(&agent);
    if (!server.listen(path).ok()) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char byte = 0;
        if (::read(STDIN_FILENO, &byte, 1) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}

/// What the scheduler and the memory manager counted for a process so far: CPU time, time spent
/// runnable but waiting for a processor (the machine's load, as this process felt it), and page
/// faults.
struct Counts
{
    std::int64_t cpuNs = 0;
    std::int64_t waitNs = 0;
    std::int64_t faults = 0;

    Counts operator-(const Counts& earlier) const
    {
        return {cpuNs - earlier.cpuNs, waitNs - earlier.waitNs, faults - earlier.faults};
    }
    Counts operator+(const Counts& other) const
    {
        return {cpuNs + other.cpuNs, waitNs + other.waitNs, faults + other.faults};
    }
};

Counts countsOf(pid_t pid)
{
    Counts counts;
    const QDir tasks(u"/proc/%1/task"_s.arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + u"/schedstat"_s));
        if (stat.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> fields = stat.readAll().trimmed().split(' ');
            counts.cpuNs += fields.value(0).toLongLong();
            counts.waitNs += fields.value(1).toLongLong();
        }
    }
    if (pid == ::getpid()) {
        // The scheduler's count for a running thread lags by up to a tick; the clock does not.
        timespec now = {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        counts.cpuNs = std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    }
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        // After the command's closing parenthesis: minor faults are the 8th field, major the 10th.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        counts.faults = fields.value(7).toLongLong() + fields.value(9).toLongLong();
    }
    return counts;
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

bool readAll(int fd, char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

/// The plain POSIX peer: a forked child that answers each request of `requestSize` bytes with
/// `reply`, over one end of a Unix socket pair.
struct CPeer
{
    pid_t pid = -1;
    int fd = -1;
    std::size_t requestSize = 0;
    std::vector<char> replyBuffer;

    CPeer(const QByteArray& request, const QByteArray& reply)
        : requestSize(std::size_t(request.size()))
        , replyBuffer(std::size_t(reply.size()))
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            std::abort();
        }
        std::fflush(stdout);
        pid = ::fork();
        if (pid == 0) {
            // Nothing else of the parent's: another peer must see its socket close.
            for (int other = 3; other < 1024; ++other) {
                if (other != pair[1]) {
                    ::close(other);
                }
            }
            std::vector<char> in(requestSize);
            while (readAll(pair[1], in.data(), in.size()) &&
                   writeAll(pair[1], reply.constData(), std::size_t(reply.size()))) {
            }
            ::_exit(0);
        }
        ::close(pair[1]);
        fd = pair[0];
        m_request = request;
    }

    ~CPeer()
    {
        ::close(fd);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }

    bool roundTrip()
    {
        return writeAll(fd, m_request.constData(), requestSize) &&
               readAll(fd, replyBuffer.data(), replyBuffer.size());
    }

private:
    QByteArray m_request;
};

/// The agent side as its own process: this program in "serve" mode.
struct AgentChild
{
    pid_t pid = -1;
    int input = -1;

    explicit AgentChild(const QString& path)
    {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
            std::abort();
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        const std::string self = QCoreApplication::applicationFilePath().toStdString();
        const std::string socket = path.toStdString();
        char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>("serve"),
                        const_cast<char*>(socket.c_str()), nullptr};
        if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ) != 0) {
            std::abort();
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        input = toChild[1];
        char ready[6] = {};
        const bool started = readAll(fromChild[0], ready, 6);
        ::close(fromChild[0]);
        if (!started || std::string(ready, 6) != "ready\n") {
            std::fprintf(stderr, "the agent side did not start\n");
            std::exit(1);
        }
    }

    ~AgentChild()
    {
        ::close(input);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

/// The app's connection, one call at a time, the reply's first value taken into hand.
struct Client
{
    AgentLinkConnection connection;
    qsizetype received = 0;

    explicit Client(const QString& path)
        : connection(path, AgentPeerPolicy{quint32(::getuid()), quint32(::getuid())})
    {}

    bool roundTrip(AgentOperation operation, const QList<QCborValue>& arguments)
    {
        bool done = false;
        bool ok = false;
        connection.send(
            operation, arguments,
            [&](QList<QCborValue> values) {
                received = values.value(0).toByteArray().size();
                ok = true;
                done = true;
            },
            [&](QString) { done = true; });
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return ok;
    }
};

/// One call's own figures, taken for the large replies: where its time went.
struct Call
{
    double wall = 0; // seconds
    Counts client;
    Counts agent;
};

struct Figures
{
    std::vector<double> calls; // seconds per call
    Counts client;
    Counts agent;
    std::optional<Call> worstCall;

    double mean() const
    {
        double sum = 0;
        for (double c : calls) {
            sum += c;
        }
        return calls.empty() ? 0 : sum / double(calls.size());
    }
    double worst() const
    {
        return calls.empty() ? 0 : *std::max_element(calls.begin(), calls.end());
    }
    double perCall(std::int64_t total) const
    {
        return calls.empty() ? 0 : double(total) / double(calls.size());
    }
    double cpuPerCall() const { return perCall(client.cpuNs + agent.cpuNs) / 1e9; }
};

/// Runs `count` calls, adding each one's wall time and both processes' counts to `figures`;
/// `eachCall` takes the counts around every call, to explain the worst one (reading them costs
/// about as much as a status call, so only the large replies do).
void measure(Figures& figures, int count, pid_t peer, bool eachCall,
             const std::function<bool()>& call)
{
    const pid_t self = ::getpid();
    const Counts clientBefore = countsOf(self);
    const Counts agentBefore = countsOf(peer);
    for (int i = 0; i < count; ++i) {
        const Counts client = eachCall ? countsOf(self) : Counts{};
        const Counts agent = eachCall ? countsOf(peer) : Counts{};
        const auto start = Clock::now();
        if (!call()) {
            std::fprintf(stderr, "a call failed\n");
            std::exit(1);
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        figures.calls.push_back(wall);
        if (eachCall && (!figures.worstCall || wall > figures.worstCall->wall)) {
            figures.worstCall = Call{wall, countsOf(self) - client, countsOf(peer) - agent};
        }
    }
    figures.client = figures.client + (countsOf(self) - clientBefore);
    figures.agent = figures.agent + (countsOf(peer) - agentBefore);
}

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

void line(const char* name, const char* unitName, double unit, const Figures& figures)
{
    std::printf("  %-26s mean %8.3f %s  worst %8.3f %s  CPU %8.3f %s per call\n", name,
                figures.mean() / unit, unitName, figures.worst() / unit, unitName,
                figures.cpuPerCall() / unit, unitName);
    std::printf("  %-26s waiting for a processor %.3f %s, page faults %.1f per call\n", "",
                figures.perCall(figures.client.waitNs + figures.agent.waitNs) / 1e9 / unit,
                unitName, figures.perCall(figures.client.faults + figures.agent.faults));
    if (const std::optional<Call>& worst = figures.worstCall) {
        const auto side = [&](const Counts& counts) {
            char text[96];
            std::snprintf(text, sizeof(text), "%.3f CPU, %.3f waiting, %lld faults",
                          double(counts.cpuNs) / 1e9 / unit, double(counts.waitNs) / 1e9 / unit,
                          static_cast<long long>(counts.faults));
            return std::string(text);
        };
        std::printf("  %-26s worst call %.3f %s: caller %s; answerer %s\n", "", worst->wall / unit,
                    unitName, side(worst->client).c_str(), side(worst->agent).c_str());
    }
}

void report(const char* what, const char* unitName, double unit, const Figures& ours,
            const char* peerName, const Figures& peer, const char* goal)
{
    std::printf("%s (%zu calls in %d alternating rounds)\n", what, ours.calls.size(), kRounds);
    line("agent socket", unitName, unit, ours);
    line(peerName, unitName, unit, peer);
    std::printf("  ratio to the peer: mean %.2fx, worst %.2fx, CPU %.2fx; goal: %s\n",
                ours.mean() / peer.mean(), ours.worst() / peer.worst(),
                ours.cpuPerCall() / peer.cpuPerCall(), goal);
}

int compare(bool status, bool logs)
{
    QTemporaryDir root;
    QDir().mkpath(root.path() + u"/run"_s);
    const QString path = root.path() + u"/run/agent.sock"_s;
    const double loadBefore = loadAverage();

    // The peers move the very bytes the socket moves: our frames, header and all.
    const QByteArray statusCall = encodeRequest({1, AgentOperation::getStatus, {}});
    const QByteArray statusReply = encodeResponse({1, {QCborValue(statusBytes())}, std::nullopt});
    const QList<QCborValue> recipe{QCborValue(u"mail"_s)};
    const QByteArray logsCall = encodeRequest({1, AgentOperation::collectRecipeLogs, recipe});
    const QByteArray logsReply =
        encodeResponse({1, {QCborValue(logBytes()), QCborValue(nullptr)}, std::nullopt});
    CPeer echo(statusCall, statusReply);
    CPeer copy(logsCall, logsReply);

    AgentChild agent(path);
    Client client(path);
    for (int i = 0; i < 20; ++i) {
        if (!client.roundTrip(AgentOperation::getStatus, {}) ||
            !client.roundTrip(AgentOperation::collectRecipeLogs, recipe) || !echo.roundTrip() ||
            !copy.roundTrip()) {
            std::fprintf(stderr, "warming up failed\n");
            return 1;
        }
    }
    if (client.received != kLogBytes) {
        std::fprintf(stderr, "the reply arrived cut\n");
        return 1;
    }

    Figures oursStatus;
    Figures echoStatus;
    Figures oursLogs;
    Figures copyLogs;
    for (int round = 0; round < kRounds; ++round) {
        if (status) {
            measure(echoStatus, kStatusCallsPerRound, echo.pid, false,
                    [&] { return echo.roundTrip(); });
            measure(oursStatus, kStatusCallsPerRound, agent.pid, false,
                    [&] { return client.roundTrip(AgentOperation::getStatus, {}); });
        }
        if (logs) {
            measure(copyLogs, kLargeCallsPerRound, copy.pid, true,
                    [&] { return copy.roundTrip(); });
            measure(oursLogs, kLargeCallsPerRound, agent.pid, true,
                    [&] { return client.roundTrip(AgentOperation::collectRecipeLogs, recipe); });
        }
    }

    std::printf("agent socket across processes, release build; load average %.1f before and "
                "%.1f after, %u cores\n",
                loadBefore, loadAverage(), std::thread::hardware_concurrency());
    if (status) {
        const std::string statusTitle =
            "status round trip (a " + std::to_string(statusReply.size()) + "-byte reply frame)";
        report(statusTitle.c_str(), "us", 1e-6, oursStatus, "C echo of the same bytes", echoStatus,
               "within 1.5x of the C echo");
    }
    if (logs) {
        report("recipe-log reply (6 MB)", "ms", 1e-3, oursLogs, "C copy of the same bytes",
               copyLogs, "under 10 ms");
    }
    return 0;
}

} // namespace
} // namespace olvane

int main(int argc, char** argv)
{
    // Both sides start as the two programs do: the agent keeps freed pages for good, the app
    // only while large replies come (its connection sees to that).
    const bool serve = argc == 3 && std::string(argv[1]) == "serve";
    if (serve) {
        olvane::keepFreedPagesForLargeFrames();
    }
    QCoreApplication app(argc, argv);
    if (serve) {
        return olvane::serveMode(QString::fromLocal8Bit(argv[2]));
    }
    // "status" or "reply" measures one of the two alone, for profiling.
    const std::string only = argc == 2 ? argv[1] : "";
    return olvane::compare(only != "reply", only != "status");
}
