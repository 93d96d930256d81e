// Saving a full app-event queue (500 events): the whole save, its encoding, and the same write
// without fsync, to show fsync's share.
#include "app/platform/AppEvent.h"
#include "app/platform/AppEventQueue.h"
#include "base/files/Files.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

class NoConnectivity final : public ConnectivitySource
{
public:
    AsyncStream<bool> updates() override { return AsyncStream<bool>::make().first; }
};

/// A queue at its cap, each event with a follows key, a person and two details.
void fill(AppEventQueue& queue)
{
    const QDateTime at = QDateTime::currentDateTimeUtc();
    queue.pending.clear();
    for (int i = 0; i < AppEventQueue::kMaxPending; ++i) {
        AppEvent event;
        event.key = u"6F1D2C3B-4A5E-4F60-8A7B-%1"_s.arg(i, 12, 10, QChar(u'0'));
        event.event = u"app_guided_fix_done"_s;
        event.happenedAt = at;
        event.deviceID = u"b0e5a0f4-7d8e-4c1b-9d0a-3f2e1c5b6a79"_s;
        event.outcome = i % 2 ? AppEventOutcome::failed : AppEventOutcome::pending;
        if (i % 2) {
            event.reason = u"It still fails after the check"_s;
        }
        event.details = {{u"fix_id"_s, u"firewall-on"_s}, {u"control_id"_s, u"cis-2.2.1"_s}};
        event.person = u"ada.lovelace@example.com"_s;
        queue.pending.append(event);
    }
}

struct Fixture
{
    QTemporaryDir dir;
    QString file = dir.filePath(u"net.olvane.monitor/app-events.json"_s);
    AppEventQueue queue{file, &Clock::system(), std::make_shared<NoConnectivity>()};
    Fixture() { fill(queue); }
};

void BM_SaveFullQueue(benchmark::State& state)
{
    Fixture fixture;
    for (auto _ : state) {
        // The whole write, as the writer thread does it.
        fixture.queue.save();
        fixture.queue.waitForSaves();
    }
    state.counters["bytes"] = double(QFile(fixture.file).size());
}
BENCHMARK(BM_SaveFullQueue)->Unit(benchmark::kMicrosecond);

void BM_EncodeFullQueue(benchmark::State& state)
{
    Fixture fixture;
    const AppEventsStored stored{fixture.queue.pending, {}, {}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(encodeAppEvents(stored));
    }
}
BENCHMARK(BM_EncodeFullQueue)->Unit(benchmark::kMicrosecond);

/// The same save with a temporary file and rename, but no fsync: the baseline for fsync's share.
void BM_SaveFullQueueWithoutFsync(benchmark::State& state)
{
    Fixture fixture;
    const AppEventsStored stored{fixture.queue.pending, {}, {}};
    (void)makeDirectory(QFileInfo(fixture.file).path(), 0700);
    const QByteArray target = QFile::encodeName(fixture.file);
    const QByteArray temp = target + ".tmp";
    for (auto _ : state) {
        const QByteArray bytes = encodeAppEvents(stored);
        const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        benchmark::DoNotOptimize(::write(fd, bytes.constData(), size_t(bytes.size())));
        ::close(fd);
        ::rename(temp.constData(), target.constData());
    }
}
BENCHMARK(BM_SaveFullQueueWithoutFsync)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace olvane

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
