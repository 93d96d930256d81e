// The transcript of a long conversation (2,000 messages) on the main thread: appending one
// message, a progress tick, the same messages set again, and scrolling from the end to the
// start one wheel step per frame. Each figure includes the layout and the painting it causes.
#include "app/chatscreens/ChatTranscriptView.h"
#include "app/design/OVNType.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Steady = std::chrono::steady_clock;

constexpr int kMessages = 2000;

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
        m.text = u"Shall I check this Mac's network? (%1)"_s.arg(n);
        m.suggestedModules = {ModuleID::network};
        break;
    }
    return m;
}

struct Fixture
{
    Fixture()
        : view(std::make_shared<FindingCatalogue>())
    {
        for (int i = 0; i < kMessages; ++i) {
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

    /// The layout work the event loop does before the next frame.
    static void settle()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::User);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    /// Painting the frame: what the window has marked as needing it.
    static void paint() { QCoreApplication::sendPostedEvents(); }
    void frame()
    {
        settle();
        paint();
    }

    QList<ChatMessage> messages;
    ChatTranscriptView view;
};

/// The main thread's processor time, which the other programs on a busy machine do not
/// inflate (wall-clock figures are reported beside it).
struct ThreadClock
{
    static double nowMs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
    }
};

struct Stopwatch
{
    Steady::time_point wall = Steady::now();
    double cpu = ThreadClock::nowMs();

    double cpuMs() const { return ThreadClock::nowMs() - cpu; }
    double wallMs() const
    {
        return std::chrono::duration<double, std::milli>(Steady::now() - wall).count();
    }
};

/// Worst and mean of one figure over the iterations, in both clocks.
struct Figures
{
    double worstCpu = 0;
    double worstWall = 0;
    double totalWall = 0;
    int count = 0;

    void add(const Stopwatch& watch, double cpu)
    {
        worstCpu = std::max(worstCpu, cpu);
        const double wall = watch.wallMs();
        worstWall = std::max(worstWall, wall);
        totalWall += wall;
        ++count;
    }
    void report(benchmark::State& state) const
    {
        state.counters["worst_cpu_ms"] = worstCpu;
        state.counters["worst_wall_ms"] = worstWall;
        state.counters["mean_wall_ms"] = count ? totalWall / count : 0;
    }
};

void BM_AppendOneMessage(benchmark::State& state)
{
    Fixture fixture;
    int n = kMessages;
    Figures figures;
    double paint = 0;
    for (auto _ : state) {
        const ChatMessage added = message(n++);
        const Stopwatch watch;
        fixture.view.insertMessage(fixture.view.messageCount(), added);
        fixture.view.scrollToBottom(false);
        Fixture::settle();
        const double cpu = watch.cpuMs();
        figures.add(watch, cpu);
        state.SetIterationTime(cpu / 1000);
        Fixture::paint();
        paint += watch.cpuMs() - cpu;
        state.PauseTiming();
        fixture.view.removeMessage(added.id);
        fixture.frame();
        state.ResumeTiming();
    }
    figures.report(state);
    // Painting the scrolled viewport afterwards, reported apart: it is the frame's cost, the
    // same whatever the transcript's length.
    state.counters["then_paint_cpu_ms"] = paint / static_cast<double>(state.iterations());
    state.counters["messages"] = static_cast<double>(fixture.view.messageCount());
}
BENCHMARK(BM_AppendOneMessage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_ProgressTick(benchmark::State& state)
{
    // A tick reaches the transcript as the status signal: the row inputs read again, unchanged.
    Fixture fixture;
    const int builtBefore = fixture.view.counters().viewsBuilt;
    Figures figures;
    for (auto _ : state) {
        const Stopwatch watch;
        fixture.view.setCanRunSuggestion(fixture.view.canRunSuggestion());
        fixture.view.setWalkthroughMessageId(std::nullopt);
        fixture.frame();
        const double cpu = watch.cpuMs();
        figures.add(watch, cpu);
        state.SetIterationTime(cpu / 1000);
    }
    figures.report(state);
    state.counters["rows_built"] = fixture.view.counters().viewsBuilt - builtBefore;
}
BENCHMARK(BM_ProgressTick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_SameMessagesAgain(benchmark::State& state)
{
    // A pane that hands over the whole list on every change: 2,000 rows compared by id.
    Fixture fixture;
    const int builtBefore = fixture.view.counters().viewsBuilt;
    Figures figures;
    for (auto _ : state) {
        const Stopwatch watch;
        fixture.view.setMessages(fixture.messages);
        fixture.frame();
        const double cpu = watch.cpuMs();
        figures.add(watch, cpu);
        state.SetIterationTime(cpu / 1000);
    }
    figures.report(state);
    state.counters["rows_built"] = fixture.view.counters().viewsBuilt - builtBefore;
}
BENCHMARK(BM_SameMessagesAgain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_ScrollWholeTranscript(benchmark::State& state)
{
    // From the end to the start, 48 points (one wheel step) per frame; each frame from the
    // scroll to the painted window, rows built on the way included.
    for (auto _ : state) {
        state.PauseTiming();
        Fixture fixture;
        state.ResumeTiming();
        QScrollBar* bar = fixture.view.verticalScrollBar();
        const int builtBefore = fixture.view.counters().viewsBuilt;
        Figures figures;
        std::vector<double> cpuTimes;
        int slow = 0;
        double total = 0;
        while (bar->value() > bar->minimum()) {
            const Stopwatch watch;
            bar->setValue(bar->value() - 48);
            fixture.frame();
            const double cpu = watch.cpuMs();
            figures.add(watch, cpu);
            cpuTimes.push_back(cpu);
            slow += cpu >= 16 ? 1 : 0;
            total += cpu;
        }
        std::sort(cpuTimes.begin(), cpuTimes.end());
        state.SetIterationTime(total / 1000);
        figures.report(state);
        state.counters["frames"] = static_cast<double>(cpuTimes.size());
        state.counters["cpu_frames_over_16ms"] = slow;
        state.counters["mean_cpu_ms"] = cpuTimes.empty() ? 0 : total / cpuTimes.size();
        state.counters["p99_cpu_ms"] = cpuTimes.empty() ? 0 : cpuTimes[cpuTimes.size() * 99 / 100];
        state.counters["rows_built"] = fixture.view.counters().viewsBuilt - builtBefore;
    }
}
BENCHMARK(BM_ScrollWholeTranscript)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
