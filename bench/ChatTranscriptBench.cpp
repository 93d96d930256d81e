// The transcript of a long conversation (2,000 and 8,000 messages) on the main thread:
// appending one message, a progress tick, the same messages set again, and scrolling from the
// end to the start one wheel step per frame. Each figure includes the layout and the painting
// it causes. The peer, measured in the same run: a QListWidget with as many items (the same
// texts), appending one and scrolling it the same way. Times are the main thread's CPU
// (getrusage) with the wall clock beside them; the machine's load is printed with the figures.
#include "app/chatscreens/ChatTranscriptView.h"
#include "app/design/OVNType.h"

#include <QApplication>
#include <QListWidget>
#include <QScrollBar>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Steady = std::chrono::steady_clock;

ChatMessage message(int n)
{
    ChatMessage m;
    m.id = QUuid::createUuid();
    switch (n % 4) {
    case 0:
        m.source = ChatMessageSource::user();
        m.text = u"My Wi-Fi drops every few minutes since the update, message %1."_s.arg(n);
        m.at = QDateTime::fromSecsSinceEpoch(1'800'000'000 + n * 60, Qt::UTC);
        break;
    case 1:
        m.source = ChatMessageSource::kestrel();
        m.text =
            u"I found a **weak signal** and slow name lookups. Try `Forget This Network`, "
            u"then join again and see [the guide](https://example.com/wifi). "
            u"If it keeps happening, *restart the router* and tell me what changed. (%1)"_s.arg(n);
        m.at = QDateTime::fromSecsSinceEpoch(1'800'000'000 + n * 60, Qt::UTC);
        break;
    case 2:
        m.source = ChatMessageSource::person(u"Dana Whitfield"_s);
        m.text =
            u"Thanks, I'm looking at it now.\nCan you tell me which office you're in? (%1)"_s.arg(
                n);
        break;
    default:
        m.source = ChatMessageSource::kestrel();
        m.text = u"Shall I check this computer's network? (%1)"_s.arg(n);
        m.suggestedModules = {ModuleID::network};
        break;
    }
    return m;
}

/// The layout work the event loop does before the next frame.
void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::User);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
/// Painting the frame: what the window has marked as needing it.
void paint()
{
    QCoreApplication::sendPostedEvents();
}
void frame()
{
    settle();
    paint();
}

struct Fixture
{
    explicit Fixture(int count)
        : view(std::make_shared<FindingCatalogue>())
    {
        for (int i = 0; i < count; ++i) {
            messages.append(message(i));
        }
        view.resize(900, 700);
        view.show();
        // The window is exposed (and paints) once the platform's events have been handled.
        QCoreApplication::processEvents();
        view.setMessages(messages);
        view.scrollToBottom(false);
        frame();
    }

    QList<ChatMessage> messages;
    ChatTranscriptView view;
};

/// The peer: a list widget holding the same texts, one item per message, wrapped to the width.
struct ListFixture
{
    explicit ListFixture(int count)
    {
        list.setWordWrap(true);
        list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        list.setFont(OVNType::arial(13.5));
        for (int i = 0; i < count; ++i) {
            list.addItem(message(i).text);
        }
        list.resize(900, 700);
        list.show();
        QCoreApplication::processEvents();
        list.scrollToBottom();
        frame();
    }

    QListWidget list;
};

/// The main thread's processor time from getrusage, which the other programs on a busy
/// machine do not inflate (wall-clock figures are reported beside it).
double threadCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

/// The load averages, as /proc/loadavg gives them.
std::string machineLoad()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

struct Stopwatch
{
    Steady::time_point wall = Steady::now();
    double cpu = threadCpuMs();

    double cpuMs() const { return threadCpuMs() - cpu; }
    double wallMs() const
    {
        return std::chrono::duration<double, std::milli>(Steady::now() - wall).count();
    }
};

/// Worst and mean of one figure over the iterations, in both clocks.
struct Figures
{
    double worstCpu = 0;
    double totalCpu = 0;
    double worstWall = 0;
    double totalWall = 0;
    int count = 0;

    void add(double cpu, double wall)
    {
        worstCpu = std::max(worstCpu, cpu);
        totalCpu += cpu;
        worstWall = std::max(worstWall, wall);
        totalWall += wall;
        ++count;
    }
    double meanCpu() const { return count ? totalCpu / count : 0; }
    void report(benchmark::State& state, const std::string& prefix = {}) const
    {
        state.counters[prefix + "mean_cpu_ms"] = meanCpu();
        state.counters[prefix + "worst_cpu_ms"] = worstCpu;
        state.counters[prefix + "mean_wall_ms"] = count ? totalWall / count : 0;
        state.counters[prefix + "worst_wall_ms"] = worstWall;
    }
};

/// Figures kept for the side-by-side summary printed after the run.
std::map<std::string, Figures>& summary()
{
    static std::map<std::string, Figures> figures;
    return figures;
}

std::string key(const char* what, long long size)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s %lld", what, size);
    return text;
}

std::string key(const char* what, const benchmark::State& state)
{
    return key(what, static_cast<long long>(state.range(0)));
}

void BM_AppendOneMessage(benchmark::State& state)
{
    Fixture fixture(static_cast<int>(state.range(0)));
    int n = static_cast<int>(state.range(0));
    Figures append;
    Figures withPaint;
    for (auto _ : state) {
        const ChatMessage added = message(n++);
        const Stopwatch watch;
        fixture.view.insertMessage(fixture.view.messageCount(), added);
        fixture.view.scrollToBottom(false);
        settle();
        const double cpu = watch.cpuMs();
        append.add(cpu, watch.wallMs());
        state.SetIterationTime(cpu / 1000);
        paint();
        withPaint.add(watch.cpuMs(), watch.wallMs());
        state.PauseTiming();
        fixture.view.removeMessage(added.id);
        frame();
        state.ResumeTiming();
    }
    append.report(state);
    // The frame that shows it: the append and the painting it causes.
    withPaint.report(state, "with_paint_");
    state.counters["messages"] = static_cast<double>(fixture.view.messageCount());
    summary()[key("append, transcript", state)] = withPaint;
}
BENCHMARK(BM_AppendOneMessage)
    ->Arg(2000)
    ->Arg(8000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

void BM_ListWidgetAppend(benchmark::State& state)
{
    ListFixture fixture(static_cast<int>(state.range(0)));
    int n = static_cast<int>(state.range(0));
    Figures withPaint;
    for (auto _ : state) {
        const QString text = message(n++).text;
        const Stopwatch watch;
        fixture.list.addItem(text);
        fixture.list.scrollToBottom();
        frame();
        const double cpu = watch.cpuMs();
        withPaint.add(cpu, watch.wallMs());
        state.SetIterationTime(cpu / 1000);
        state.PauseTiming();
        delete fixture.list.takeItem(fixture.list.count() - 1);
        frame();
        state.ResumeTiming();
    }
    withPaint.report(state, "with_paint_");
    summary()[key("append, list widget", state)] = withPaint;
}
BENCHMARK(BM_ListWidgetAppend)
    ->Arg(2000)
    ->Arg(8000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_ProgressTick(benchmark::State& state)
{
    // A tick reaches the transcript as the status signal: the row inputs read again, unchanged.
    Fixture fixture(static_cast<int>(state.range(0)));
    const int builtBefore = fixture.view.counters().viewsBuilt;
    Figures figures;
    for (auto _ : state) {
        const Stopwatch watch;
        fixture.view.setCanRunSuggestion(fixture.view.canRunSuggestion());
        fixture.view.setWalkthroughMessageId(std::nullopt);
        frame();
        const double cpu = watch.cpuMs();
        figures.add(cpu, watch.wallMs());
        state.SetIterationTime(cpu / 1000);
    }
    figures.report(state);
    state.counters["rows_built"] = fixture.view.counters().viewsBuilt - builtBefore;
}
BENCHMARK(BM_ProgressTick)
    ->Arg(8000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

void BM_SameMessagesAgain(benchmark::State& state)
{
    // A pane that hands over the whole list on every change: every row compared by id.
    Fixture fixture(static_cast<int>(state.range(0)));
    const int builtBefore = fixture.view.counters().viewsBuilt;
    Figures figures;
    for (auto _ : state) {
        const Stopwatch watch;
        fixture.view.setMessages(fixture.messages);
        frame();
        const double cpu = watch.cpuMs();
        figures.add(cpu, watch.wallMs());
        state.SetIterationTime(cpu / 1000);
    }
    figures.report(state);
    state.counters["rows_built"] = fixture.view.counters().viewsBuilt - builtBefore;
}
BENCHMARK(BM_SameMessagesAgain)
    ->Arg(8000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

/// From the end to the start, 48 points (one wheel step) per frame; each frame from the scroll
/// to the painted window, rows built on the way included.
template <typename Scrolled>
Figures scrollToStart(QScrollBar* bar, benchmark::State& state, Scrolled&& extra)
{
    Figures figures;
    std::vector<double> cpuTimes;
    while (bar->value() > bar->minimum()) {
        const Stopwatch watch;
        bar->setValue(bar->value() - 48);
        frame();
        const double cpu = watch.cpuMs();
        figures.add(cpu, watch.wallMs());
        cpuTimes.push_back(cpu);
    }
    std::sort(cpuTimes.begin(), cpuTimes.end());
    state.SetIterationTime(figures.totalCpu / 1000);
    figures.report(state);
    state.counters["frames"] = static_cast<double>(cpuTimes.size());
    state.counters["cpu_frames_over_8ms"] = static_cast<double>(
        cpuTimes.end() - std::lower_bound(cpuTimes.begin(), cpuTimes.end(), 8.0));
    state.counters["p99_cpu_ms"] = cpuTimes.empty() ? 0 : cpuTimes[cpuTimes.size() * 99 / 100];
    extra();
    return figures;
}

void BM_ScrollWholeTranscript(benchmark::State& state)
{
    Figures all;
    for (auto _ : state) {
        state.PauseTiming();
        Fixture fixture(static_cast<int>(state.range(0)));
        state.ResumeTiming();
        const int builtBefore = fixture.view.counters().viewsBuilt;
        const Figures run = scrollToStart(fixture.view.verticalScrollBar(), state, [&] {
            state.counters["rows_built"] = fixture.view.counters().viewsBuilt - builtBefore;
        });
        all.worstCpu = std::max(all.worstCpu, run.worstCpu);
        all.worstWall = std::max(all.worstWall, run.worstWall);
        all.totalCpu += run.totalCpu;
        all.totalWall += run.totalWall;
        all.count += run.count;
    }
    summary()[key("scroll frame, transcript", state)] = all;
}
BENCHMARK(BM_ScrollWholeTranscript)
    ->Arg(2000)
    ->Arg(8000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_ListWidgetScroll(benchmark::State& state)
{
    Figures all;
    for (auto _ : state) {
        state.PauseTiming();
        ListFixture fixture(static_cast<int>(state.range(0)));
        state.ResumeTiming();
        const Figures run = scrollToStart(fixture.list.verticalScrollBar(), state, [] {});
        all.worstCpu = std::max(all.worstCpu, run.worstCpu);
        all.worstWall = std::max(all.worstWall, run.worstWall);
        all.totalCpu += run.totalCpu;
        all.totalWall += run.totalWall;
        all.count += run.count;
    }
    summary()[key("scroll frame, list widget", state)] = all;
}
BENCHMARK(BM_ListWidgetScroll)
    ->Arg(2000)
    ->Arg(8000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void printSummary()
{
    std::printf("\nSide by side (main thread CPU, ms; load %s)\n", machineLoad().c_str());
    std::printf("%-34s %10s %10s %12s %12s\n", "", "mean", "worst", "mean wall", "worst wall");
    for (const auto& [name, figures] : summary()) {
        std::printf("%-34s %10.3f %10.3f %12.3f %12.3f\n", name.c_str(), figures.meanCpu(),
                    figures.worstCpu, figures.count ? figures.totalWall / figures.count : 0,
                    figures.worstWall);
    }
    for (const char* what : {"append", "scroll frame"}) {
        for (const int size : {2000, 8000}) {
            const auto ours =
                summary().find(key((std::string(what) + ", transcript").c_str(), size));
            const auto peer =
                summary().find(key((std::string(what) + ", list widget").c_str(), size));
            if (ours != summary().end() && peer != summary().end() && peer->second.meanCpu() > 0) {
                std::printf("%s at %d: transcript / list widget = %.3f (mean CPU)\n", what, size,
                            ours->second.meanCpu() / peer->second.meanCpu());
            }
        }
    }
    const auto target = [](const char* name, double limit) {
        const auto found = summary().find(name);
        if (found != summary().end()) {
            std::printf("target %s worst under %.0f ms CPU: %s (%.3f ms)\n", name, limit,
                        found->second.worstCpu < limit ? "met" : "MISSED", found->second.worstCpu);
        }
    };
    target("append, transcript 2000", 2);
    target("append, transcript 8000", 2);
    target("scroll frame, transcript 8000", 8);
}

} // namespace
} // namespace olvane

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    olvane::OVNType::installFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("load", olvane::machineLoad());
    benchmark::RunSpecifiedBenchmarks();
    olvane::printSummary();
    benchmark::Shutdown();
    return 0;
}
