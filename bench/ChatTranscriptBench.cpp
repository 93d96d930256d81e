// The transcript of a long conversation (2,000 and 8,000 messages) on the main thread:
// appending one message, a progress tick, the same messages set again, and scrolling from the
// end to the start one wheel step per frame. Each figure includes the layout and the painting
// it causes. The peer, measured in the same run: a QListWidget with as many items (the same
// texts), appending one and scrolling it the same way. Times are the main thread's CPU with
// the wall clock beside them; the machine's load is printed with the figures.
//
// Scrolling is run several times over the same fixture, so that each frame (the same scroll
// position, the same rows built) is measured more than once. On a virtual machine whose host
// takes the processor away without telling the guest (no steal time in /proc/stat), the
// thread's CPU clock goes on counting while the thread does not run: such a frame reads long in
// one run and ordinary in the others. The "repeatable" figures take each frame's least time
// over the runs: what the program itself costs. The raw worst is printed beside them, with the
// slowest frames' times in every run so that the two can be told apart. Appending goes through
// four kinds of message in turn, each many times: its repeatable figure is the worst kind's
// least time.
#include "app/chatscreens/ChatTranscriptView.h"
#include "app/design/OVNType.h"

#include <QApplication>
#include <QListWidget>
#include <QScrollBar>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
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

/// The main thread's processor time, which the other programs on a busy machine do not
/// inflate (wall-clock figures are reported beside it). Not getrusage: its thread times move
/// only at the scheduler's ticks (4 ms here), so one frame read as 0, 4, 8 or 16 ms.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

/// The steal time the kernel reports for the whole machine, in its ticks: it stays at zero where
/// the host does not report it, which is when a stalled frame counts as the thread's CPU.
long long stealTicks()
{
    std::ifstream file("/proc/stat");
    std::string cpu;
    long long fields[8] = {};
    file >> cpu;
    for (long long& field : fields) {
        file >> field;
    }
    return fields[7];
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
    /// The worst of each frame's least time over repeated runs; negative when not measured so.
    double repeatableWorstCpu = -1;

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
    // The same four kinds of message are appended in turn: each kind's least time over its
    // repetitions is what the program costs for it, whatever the machine took away.
    constexpr int kKinds = 4;
    std::vector<double> leastByKind(kKinds, -1);
    for (auto _ : state) {
        const int kind = n % kKinds;
        const ChatMessage added = message(n++);
        const Stopwatch watch;
        fixture.view.insertMessage(fixture.view.messageCount(), added);
        fixture.view.scrollToBottom(false);
        settle();
        const double cpu = watch.cpuMs();
        append.add(cpu, watch.wallMs());
        state.SetIterationTime(cpu / 1000);
        paint();
        const double framed = watch.cpuMs();
        withPaint.add(framed, watch.wallMs());
        double& least = leastByKind[static_cast<size_t>(kind)];
        least = least < 0 ? framed : std::min(least, framed);
        state.PauseTiming();
        fixture.view.removeMessage(added.id);
        frame();
        state.ResumeTiming();
    }
    append.report(state);
    // The frame that shows it: the append and the painting it causes.
    withPaint.report(state, "with_paint_");
    withPaint.repeatableWorstCpu = *std::max_element(leastByKind.begin(), leastByKind.end());
    state.counters["with_paint_repeatable_worst_cpu_ms"] = withPaint.repeatableWorstCpu;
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

/// One frame of a scroll: where it scrolled to and what it cost.
struct ScrollFrame
{
    int value = 0;
    double cpu = 0;
    double wall = 0;
    /// Page faults and the times the thread was made to wait, during the frame.
    long faults = 0;
    long switches = 0;
};

/// Page faults and involuntary context switches of the thread so far.
std::pair<long, long> faultsAndSwitches()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_minflt + usage.ru_majflt, usage.ru_nivcsw};
}

/// From the end to the start, 48 points (one wheel step) per frame; each frame from the scroll
/// to the painted window, rows built on the way included.
std::vector<ScrollFrame> scrollToStart(QScrollBar* bar)
{
    std::vector<ScrollFrame> frames;
    while (bar->value() > bar->minimum()) {
        const auto [faults, switches] = faultsAndSwitches();
        const Stopwatch watch;
        bar->setValue(bar->value() - 48);
        frame();
        const double cpu = watch.cpuMs();
        const double wall = watch.wallMs();
        const auto [faultsAfter, switchesAfter] = faultsAndSwitches();
        frames.push_back({bar->value(), cpu, wall, faultsAfter - faults, switchesAfter - switches});
    }
    return frames;
}

/// The lines naming the slowest frames, printed after the run.
std::vector<std::string>& slowFrames()
{
    static std::vector<std::string> lines;
    return lines;
}

double percentile99(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() * 99 / 100];
}

long long overLimit(const std::vector<double>& values, double limit)
{
    return std::count_if(values.begin(), values.end(), [limit](double v) { return v >= limit; });
}

/// Several scroll runs over fixtures made the same way, compared frame by frame.
struct ScrollRuns
{
    std::vector<std::vector<ScrollFrame>> runs;

    Figures raw() const
    {
        Figures figures;
        for (const auto& run : runs) {
            for (const ScrollFrame& frame : run) {
                figures.add(frame.cpu, frame.wall);
            }
        }
        return figures;
    }

    double lastRunCpuMs() const
    {
        double total = 0;
        for (const ScrollFrame& frame : runs.back()) {
            total += frame.cpu;
        }
        return total;
    }

    /// Whether every run went through the same scroll positions, so that frames match.
    bool comparable() const
    {
        for (const auto& run : runs) {
            if (run.size() != runs.front().size() ||
                !std::equal(run.begin(), run.end(), runs.front().begin(),
                            [](const ScrollFrame& a, const ScrollFrame& b) {
                                return a.value == b.value;
                            })) {
                return false;
            }
        }
        return runs.size() > 1;
    }

    /// Each frame's least CPU time over the runs.
    std::vector<double> leastCpu() const
    {
        std::vector<double> least;
        if (!comparable()) {
            return least;
        }
        for (size_t i = 0; i < runs.front().size(); ++i) {
            double cpu = runs.front()[i].cpu;
            for (const auto& run : runs) {
                cpu = std::min(cpu, run[i].cpu);
            }
            least.push_back(cpu);
        }
        return least;
    }

    /// The slowest frames by their worst time, with their times in every run.
    void nameSlowest(const std::string& name, int count) const
    {
        if (!comparable()) {
            slowFrames().push_back(name + ": the runs scrolled through different positions");
            return;
        }
        std::vector<std::pair<double, size_t>> worst;
        for (size_t i = 0; i < runs.front().size(); ++i) {
            double cpu = 0;
            for (const auto& run : runs) {
                cpu = std::max(cpu, run[i].cpu);
            }
            worst.emplace_back(cpu, i);
        }
        const auto shown = std::min<size_t>(static_cast<size_t>(count), worst.size());
        std::partial_sort(worst.begin(), worst.begin() + static_cast<std::ptrdiff_t>(shown),
                          worst.end(), std::greater<>());
        for (size_t k = 0; k < shown; ++k) {
            const size_t i = worst[k].second;
            std::string line = name + ", frame " + std::to_string(i) + ":";
            const ScrollFrame* slowest = &runs.front()[i];
            char text[96];
            for (const auto& run : runs) {
                std::snprintf(text, sizeof text, " %.3f", run[i].cpu);
                line += text;
                if (run[i].cpu > slowest->cpu) {
                    slowest = &run[i];
                }
            }
            std::snprintf(text, sizeof text,
                          " ms CPU; the slowest: %.3f ms wall, page faults %ld, switches %ld",
                          slowest->wall, slowest->faults, slowest->switches);
            slowFrames().push_back(line + text);
        }
    }

    void report(benchmark::State& state, const std::string& name) const
    {
        std::vector<double> cpu;
        for (const auto& run : runs) {
            for (const ScrollFrame& frame : run) {
                cpu.push_back(frame.cpu);
            }
        }
        Figures figures = raw();
        figures.report(state);
        state.counters["frames_per_run"] = runs.empty() ? 0 : runs.front().size();
        state.counters["runs"] = static_cast<double>(runs.size());
        state.counters["cpu_frames_over_8ms"] = static_cast<double>(overLimit(cpu, 8.0));
        state.counters["p99_cpu_ms"] = percentile99(cpu);
        const std::vector<double> least = leastCpu();
        if (!least.empty()) {
            figures.repeatableWorstCpu = *std::max_element(least.begin(), least.end());
            state.counters["repeatable_worst_cpu_ms"] = figures.repeatableWorstCpu;
            state.counters["repeatable_p99_cpu_ms"] = percentile99(least);
            state.counters["repeatable_frames_over_8ms"] =
                static_cast<double>(overLimit(least, 8.0));
        }
        summary()[name] = figures;
        nameSlowest(name, 3);
    }
};

void BM_ScrollWholeTranscript(benchmark::State& state)
{
    ScrollRuns runs;
    int built = 0;
    const long long stealBefore = stealTicks();
    for (auto _ : state) {
        state.PauseTiming();
        Fixture fixture(static_cast<int>(state.range(0)));
        state.ResumeTiming();
        const int builtBefore = fixture.view.counters().viewsBuilt;
        runs.runs.push_back(scrollToStart(fixture.view.verticalScrollBar()));
        state.SetIterationTime(runs.lastRunCpuMs() / 1000);
        built = fixture.view.counters().viewsBuilt - builtBefore;
    }
    state.counters["rows_built_per_run"] = built;
    state.counters["steal_ticks"] = static_cast<double>(stealTicks() - stealBefore);
    runs.report(state, key("scroll frame, transcript", state));
}
BENCHMARK(BM_ScrollWholeTranscript)
    ->Arg(2000)
    ->Arg(8000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_ListWidgetScroll(benchmark::State& state)
{
    ScrollRuns runs;
    for (auto _ : state) {
        state.PauseTiming();
        ListFixture fixture(static_cast<int>(state.range(0)));
        state.ResumeTiming();
        runs.runs.push_back(scrollToStart(fixture.list.verticalScrollBar()));
        state.SetIterationTime(runs.lastRunCpuMs() / 1000);
    }
    runs.report(state, key("scroll frame, list widget", state));
}
BENCHMARK(BM_ListWidgetScroll)
    ->Arg(2000)
    ->Arg(8000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

double& machineMedianCpu()
{
    static double median = 0;
    return median;
}

/// The machine's own stalls: the same fixed computation (about a frame's worth) repeated for
/// a few seconds. Its times would all be equal on a quiet machine; its worst beside its median
/// says how much a single frame can be inflated in this run by what the program does not do.
void BM_FixedWork(benchmark::State& state)
{
    Figures figures;
    std::vector<double> cpu;
    std::uint64_t seed = 88172645463325252ull;
    for (auto _ : state) {
        for (int repeat = 0; repeat < 4000; ++repeat) {
            const Stopwatch watch;
            for (int i = 0; i < 400'000; ++i) {
                seed ^= seed << 13;
                seed ^= seed >> 7;
                seed ^= seed << 17;
            }
            benchmark::DoNotOptimize(seed);
            cpu.push_back(watch.cpuMs());
            figures.add(cpu.back(), watch.wallMs());
        }
        state.SetIterationTime(figures.totalCpu / 1000);
    }
    figures.report(state);
    std::vector<double> sorted = cpu;
    std::sort(sorted.begin(), sorted.end());
    machineMedianCpu() = sorted[sorted.size() / 2];
    state.counters["median_cpu_ms"] = machineMedianCpu();
    state.counters["p99_cpu_ms"] = percentile99(cpu);
    state.counters["cpu_over_8ms"] = static_cast<double>(overLimit(cpu, 8.0));
    summary()["fixed work, machine"] = figures;
}
BENCHMARK(BM_FixedWork)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void printSummary()
{
    std::printf("\nSide by side (main thread CPU, ms; load %s)\n", machineLoad().c_str());
    std::printf("%-34s %10s %10s %12s %12s %12s\n", "", "mean", "worst", "mean wall", "worst wall",
                "repeatable");
    for (const auto& [name, figures] : summary()) {
        std::printf("%-34s %10.3f %10.3f %12.3f %12.3f", name.c_str(), figures.meanCpu(),
                    figures.worstCpu, figures.count ? figures.totalWall / figures.count : 0,
                    figures.worstWall);
        if (figures.repeatableWorstCpu >= 0) {
            std::printf(" %12.3f", figures.repeatableWorstCpu);
        }
        std::printf("\n");
    }
    for (const char* what : {"append", "scroll frame"}) {
        for (const int size : {2000, 8000}) {
            const auto ours =
                summary().find(key((std::string(what) + ", transcript").c_str(), size));
            const auto peer =
                summary().find(key((std::string(what) + ", list widget").c_str(), size));
            if (ours == summary().end() || peer == summary().end() || peer->second.meanCpu() <= 0) {
                continue;
            }
            std::printf("%s at %d: transcript / list widget = %.3f mean CPU, %.3f worst", what,
                        size, ours->second.meanCpu() / peer->second.meanCpu(),
                        ours->second.worstCpu / peer->second.worstCpu);
            if (ours->second.repeatableWorstCpu > 0 && peer->second.repeatableWorstCpu > 0) {
                std::printf(", %.3f repeatable worst",
                            ours->second.repeatableWorstCpu / peer->second.repeatableWorstCpu);
            }
            std::printf("\n");
        }
    }
    if (const auto machine = summary().find("fixed work, machine"); machine != summary().end()) {
        std::printf("the machine: one fixed computation, median %.3f ms CPU, worst %.3f ms CPU "
                    "(%.1fx): what this run's load alone does to one frame\n",
                    machineMedianCpu(), machine->second.worstCpu,
                    machine->second.worstCpu / machineMedianCpu());
    }
    if (!slowFrames().empty()) {
        std::printf("Slowest scroll frames, CPU in each run (slow in one run only, without page "
                    "faults or switches: the processor was taken from the thread, as it is from "
                    "the fixed computation above)\n");
        for (const std::string& line : slowFrames()) {
            std::printf("  %s\n", line.c_str());
        }
    }
    const auto target = [](const char* name, double limit) {
        const auto found = summary().find(name);
        if (found == summary().end()) {
            return;
        }
        const Figures& figures = found->second;
        std::printf("target %s worst under %.0f ms CPU: %s (%.3f ms)", name, limit,
                    figures.worstCpu < limit ? "met" : "MISSED", figures.worstCpu);
        if (figures.repeatableWorstCpu >= 0) {
            std::printf("; repeatable worst %s (%.3f ms)",
                        figures.repeatableWorstCpu < limit ? "met" : "MISSED",
                        figures.repeatableWorstCpu);
        }
        std::printf("\n");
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
