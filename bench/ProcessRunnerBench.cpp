// Process runner: start-up overhead against a bare spawn, and output drain against cat to
// /dev/null and against a bare drain of the same pipe.
#include "os/process/ProcessRunner.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <vector>

extern char** environ;

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

/// A file of `megabytes` MB of text lines, made once per size.
QString textFile(int megabytes)
{
    static std::map<int, QString> files;
    auto found = files.find(megabytes);
    if (found != files.end()) {
        return found->second;
    }
    const QString path = scratch().filePath(u"out-%1"_s.arg(megabytes));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    const QByteArray line = QByteArray(79, 'x') + '\n';
    const qint64 lines = qint64(megabytes) * 1'000'000 / line.size();
    QByteArray block;
    for (int i = 0; i < 1000; ++i) {
        block += line;
    }
    for (qint64 i = 0; i < lines / 1000; ++i) {
        file.write(block);
    }
    file.close();
    files.emplace(megabytes, path);
    return path;
}

enum class Output { inherited, devNull };

/// Starts `argv` with standard output as asked, or on `outputFd` when that is not -1; the pid, or
/// -1 when it cannot start.
pid_t spawnTool(char* const argv[], Output output, int outputFd = -1)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    } else if (output == Output::devNull) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void reap(pid_t pid)
{
    int status = 0;
    if (pid > 0) {
        waitpid(pid, &status, 0);
    }
}

/// The output sizes of the drain benchmarks, in MB.
void drainSizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(5)->Arg(10)->Arg(20)->Arg(50)->UseRealTime()->Unit(benchmark::kMillisecond);
}

void BM_BareSpawnTrue(benchmark::State& state)
{
    char program[] = "/bin/true";
    char* const argv[] = {program, nullptr};
    for (auto _ : state) {
        reap(spawnTool(argv, Output::inherited));
    }
}
BENCHMARK(BM_BareSpawnTrue)->UseRealTime();

void BM_RunnerTrue(benchmark::State& state)
{
    for (auto _ : state) {
        const auto outcome =
            QCoro::waitFor(olvane::ProcessRunner::run(u"/bin/true"_s, {}, 10s, {}));
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_RunnerTrue)->UseRealTime();

void BM_CatToDevNull(benchmark::State& state)
{
    const QByteArray path = textFile(int(state.range(0))).toLocal8Bit();
    char program[] = "/bin/cat";
    char* const argv[] = {program, const_cast<char*>(path.constData()), nullptr};
    for (auto _ : state) {
        reap(spawnTool(argv, Output::devNull));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1'000'000);
}
BENCHMARK(BM_CatToDevNull)->Apply(drainSizes);

/// The floor for any reader of a pipe: the same cat into a pipe of the runner's size, drained into
/// one reused buffer and thrown away, with no text made. What the runner costs beyond this is the
/// decoding and the memory of its result.
void BM_CatThroughPipe(benchmark::State& state)
{
    const QByteArray path = textFile(int(state.range(0))).toLocal8Bit();
    char program[] = "/bin/cat";
    char* const argv[] = {program, const_cast<char*>(path.constData()), nullptr};
    std::vector<char> buffer(256 * 1024);
    for (auto _ : state) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        fcntl(fds[0], F_SETPIPE_SZ, 1024 * 1024);
        const pid_t pid = spawnTool(argv, Output::inherited, fds[1]);
        close(fds[1]);
        while (pid > 0 && read(fds[0], buffer.data(), buffer.size()) > 0) {
        }
        close(fds[0]);
        reap(pid);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1'000'000);
}
BENCHMARK(BM_CatThroughPipe)->Apply(drainSizes);

void BM_RunnerCat(benchmark::State& state)
{
    const QString path = textFile(int(state.range(0)));
    for (auto _ : state) {
        const auto outcome =
            QCoro::waitFor(olvane::ProcessRunner::run(u"/bin/cat"_s, {path}, 60s, {}));
        if (!outcome || outcome->stdout.size() < state.range(0) * 990'000) {
            state.SkipWithError("short output");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1'000'000);
}
BENCHMARK(BM_RunnerCat)->Apply(drainSizes);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
