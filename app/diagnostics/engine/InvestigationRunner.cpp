// Carrying out an investigation: modules, observers, checks, events, and the report.
#include "app/diagnostics/engine/InvestigationRunner.h"

#include "app/diagnostics/DiagnosticsLog.h"
#include "app/diagnostics/engine/AppDefaults.h"
#include "app/observation/LiveSystemCapabilities.h"
#include "base/async/AwaitAll.h"
#include "base/async/Deadline.h"
#include "base/log/Logger.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

/// How long the report waits for the computer's identity.
constexpr Duration kSystemInfoTimeout = std::chrono::seconds(2);
/// How long stopping one observer may take before the investigation goes on without it.
constexpr Duration kStopTimeout = std::chrono::seconds(10);
/// The events one investigation holds for its report. Observers watch things outside our control;
/// past this, later events are refused rather than grow memory without limit.
constexpr std::size_t kEventBufferLimit = 100000;
/// Longer watches are cut here so the wait stays representable in nanoseconds.
constexpr double kMaxStreamingSeconds = 1e9;

// Carries an investigation from its requested module names to a redacted report. snapshot() takes
// one reading, while run() also starts the observers, watches for a time and stops them; both run
// the checks alongside the observers' snapshots. Observers write through one shared emitter into a
// bounded stream, whose events go to buildReport() together with the check results. The stream
// must be finished before the collected events are awaited, because collecting ends only when the
// stream does.
const Logger& runnerLogger()
{
    static const Logger value(DiagnosticsLog::subsystem(), u"runner"_s);
    return value;
}

QString joinedIds(const QList<std::shared_ptr<const DiagnosticModule>>& modules)
{
    QStringList ids;
    for (const auto& module : modules) {
        ids.append(toString(module->id()));
    }
    return ids.join(u',');
}

// DiagnosticsEngine::run uses the same code with a different message, so callers should compare
// the code and not the text.
Error cancelledError()
{
    return Error{InvestigationRunner::kCancelled.toString(), u"the investigation was cancelled"_s};
}

// Gives zero for NaN, infinity, zero and negative values. 2.5 stays 2.5 seconds, while 5e12 is cut
// to 1e9 seconds, which is 1e18 nanoseconds and still fits a signed 64-bit count (about 9.2e18).
Duration streamingWait(double streamingDuration)
{
    // A watch of undefined length cannot be honoured; it is treated as no watch at all.
    if (!std::isfinite(streamingDuration) || streamingDuration <= 0) {
        return Duration::zero();
    }
    return seconds(std::min(streamingDuration, kMaxStreamingSeconds));
}

// Returns true even when the snapshot failed, so an empty answer from the deadline means time-out
// or cancellation and nothing else. The parameters are taken by value so that the coroutine's
// frame owns them across the wait.
QCoro::Task<bool> snapshotOperation(std::shared_ptr<InvestigationObserver> observer,
                                    std::shared_ptr<EventEmitter> emitter, QString name,
                                    CancellationToken token)
{
    const auto result = co_await observer->snapshot(emitter, token);
    // Once abandoned (time-out or cancelled investigation) its failure is our doing, not news.
    if (!result && !token.isCancelled()) {
        runnerLogger().notice("snapshot error in %1: %2", pub(name), priv(result.error().message));
    }
    co_return true;
}

QCoro::Task<> snapshotOne(std::shared_ptr<InvestigationObserver> observer,
                          std::shared_ptr<EventEmitter> emitter, Duration limit,
                          CancellationToken cancellation, Clock* clock)
{
    const QString name = observer->name();
    // The lambda is not a coroutine itself: it passes copies of its captures to one. Captures used
    // after a suspension inside a lambda coroutine would be gone if the lambda object had been
    // destroyed.
    auto operation = [observer, emitter, name](CancellationToken token) {
        return snapshotOperation(observer, emitter, name, token);
    };
    const auto finished = co_await Deadline::run(limit, operation, cancellation, *clock);
    // A cancelled investigation ends its snapshots early; that is no time-out.
    if (!finished && !cancellation.isCancelled()) {
        runnerLogger().notice("snapshot timed out: %1", pub(name));
    }
}

// stop() yields no value, so the true is what lets stopOne tell a finished stop from an empty,
// timed-out answer.
QCoro::Task<bool> stopOperation(std::shared_ptr<InvestigationObserver> observer)
{
    co_await observer->stop();
    co_return true;
}

QCoro::Task<> stopOne(std::shared_ptr<InvestigationObserver> observer, Clock* clock)
{
    const QString name = observer->name();
    auto operation = [observer](CancellationToken) { return stopOperation(observer); };
    // The empty token is deliberate in its effect: a cancelled investigation still gives its
    // observers the full time to stop.
    const auto stopped = co_await Deadline::run(kStopTimeout, operation, {}, *clock);
    if (!stopped) {
        runnerLogger().notice("stop timed out: %1", pub(name));
    }
}

/// Finishes the stream and notes what a full buffer refused.
void finishEvents(const EventStream::Continuation& continuation)
{
    continuation.finish();
    // The loss appears in the log alone. The report's event total counts what was collected, not
    // what was refused.
    if (const auto dropped = continuation.droppedCount(); dropped > 0) {
        runnerLogger().notice("events dropped: %1", std::int64_t(dropped));
    }
}

QCoro::Task<std::optional<SystemInfo>> readSystemInfo(std::shared_ptr<SystemCapabilities> system,
                                                      CancellationToken cancel)
{
    const auto info = co_await system->getSystemInfo(cancel);
    if (!info) {
        co_return std::nullopt;
    }
    co_return info.value();
}

/// Reads the stream to its end; it does not stop when the investigation is cancelled.
QCoro::Task<QList<InvestigationEvent>> collectEvents(EventStream stream)
{
    // The stream was passed by value, so this coroutine's frame owns it while run() carries on
    // with other work.
    QList<InvestigationEvent> events;
    for (;;) {
        auto next = co_await stream.next();
        if (!next) {
            break;
        }
        events.append(std::move(*next));
    }
    co_return events;
}

QList<DiagnosticCheck> checksOf(const QList<std::shared_ptr<const DiagnosticModule>>& modules)
{
    QList<DiagnosticCheck> checks;
    for (const auto& module : modules) {
        checks.append(module->checks());
    }
    return checks;
}

} // namespace

// A null clock falls back to the system clock, and a null system is allowed: the report then has
// no computer identity. The catalogue and the redaction context function are used without a test,
// so both must be set.
InvestigationRunner::InvestigationRunner(ModuleRegistry registry,
                                         std::shared_ptr<SystemCapabilities> system,
                                         std::shared_ptr<const FindingCatalogue> catalogue,
                                         RedactionContextFunction redactionContext, Clock* clock)
    : m_registry(std::move(registry))
    , m_system(std::move(system))
    , m_catalogue(std::move(catalogue))
    , m_redactionContext(std::move(redactionContext))
    , m_clock(clock ? clock : &Clock::system())
{}

// Missing information, an empty serial and "unknown" all leave the serial unset; the network names
// are passed on in each case.
RedactionContext InvestigationRunner::defaultRedactionContext(const std::optional<SystemInfo>& info,
                                                              const QStringList& ssids)
{
    std::optional<QString> serial;
    // "unknown" stands for a serial that could not be read; as a literal it would mask the word
    // everywhere.
    if (info && !info->serialNumber.isEmpty() && info->serialNumber != u"unknown"_s) {
        serial = info->serialNumber;
    }
    const auto defaults = AppDefaults::shared();
    return RedactionContext::current(serial, ssids, *defaults);
}

std::shared_ptr<InvestigationRunner>
InvestigationRunner::production(const ProductionSettings& settings)
{
    // The catalogue lives for the whole process; the runner only borrows it.
    std::shared_ptr<const FindingCatalogue> catalogue(&FindingCatalogue::main(),
                                                      [](const FindingCatalogue*) {});
    return std::make_shared<InvestigationRunner>(ModuleRegistry::production(settings),
                                                 std::make_shared<LiveSystemCapabilities>(),
                                                 std::move(catalogue), &defaultRedactionContext);
}

InvestigationRunner::Observers
InvestigationRunner::makeObservers(const QList<std::shared_ptr<const DiagnosticModule>>& modules,
                                   const Investigation& investigation) const
{
    Observers made;
    for (const auto& module : modules) {
        auto observer = module->makeObserver(investigation);
        if (!observer) {
            continue;
        }
        // The name is read before the observer is moved away on the next line. If two observers
        // share a name, the later module's id replaces the earlier one in this map, though both
        // observers still run.
        made.observerModules.insert(observer->name(), module->id());
        made.observers.append(std::move(observer));
    }
    return made;
}

// Creates a task for each observer before waiting for any, so their time limits overlap instead of
// adding up. A failed or timed-out snapshot is logged and does not fail the investigation.
QCoro::Task<>
InvestigationRunner::snapshotObservers(QList<std::shared_ptr<InvestigationObserver>> observers,
                                       std::shared_ptr<EventEmitter> emitter,
                                       CancellationToken cancellation)
{
    std::vector<QCoro::Task<>> tasks;
    tasks.reserve(std::size_t(observers.size()));
    for (const auto& observer : observers) {
        tasks.push_back(snapshotOne(observer, emitter, m_snapshotTimeout, cancellation, m_clock));
    }
    co_await awaitAll(std::move(tasks));
}

// Stops all observers side by side: three that hang cost about 10 seconds together, not 30.
QCoro::Task<>
InvestigationRunner::stopObservers(QList<std::shared_ptr<InvestigationObserver>> observers)
{
    std::vector<QCoro::Task<>> tasks;
    tasks.reserve(std::size_t(observers.size()));
    for (const auto& observer : observers) {
        tasks.push_back(stopOne(observer, m_clock));
    }
    co_await awaitAll(std::move(tasks));
}

// Takes a single reading. The observers' start() is not called on this path, so there is no stop
// step either.
QCoro::Task<Result<InvestigationReport>>
InvestigationRunner::snapshot(Investigation investigation, CheckRunner::ProgressCallback progress,
                              CancellationToken cancellation)
{
    const QDateTime startedAt = m_clock->wallNow();
    const auto modules = m_registry.modules(investigation.requestedCapabilities);
    runnerLogger().info("snapshot start: modules=%1", pub(joinedIds(modules)));

    auto channel = EventStream::make(StreamBuffering::oldest(kEventBufferLimit));
    EventStream stream = std::move(channel.first);
    const EventStream::Continuation continuation = channel.second;
    auto emitter = std::make_shared<EventEmitter>(continuation, m_clock);
    const Observers made = makeObservers(modules, investigation);

    // The registry selects modules for being available, not for being read-only, so this set is
    // what restricts the checks to those that only read.
    const CheckRiskSet allowing{CheckRisk::readOnly};
    // Started before the snapshots so both proceed together.
    auto checks =
        CheckRunner::run(checksOf(modules), allowing, std::move(progress), cancellation, m_clock);
    co_await snapshotObservers(made.observers, emitter, cancellation);
    // Awaited after a cancellation too, so the checks have ended before this function returns.
    CheckResults results = co_await checks;

    // An observer abandoned at its time-out may still hold the emitter. Finishing the stream here
    // sets the end of what the report can contain.
    finishEvents(continuation);
    const QList<InvestigationEvent> events = co_await collectEvents(std::move(stream));

    // A cancelled snapshot returns before the report is built, so its caller gets the error and no
    // partial findings.
    if (cancellation.isCancelled()) {
        co_return cancelledError();
    }

    // Taken before the report is built, so the wait for the computer's identity does not count
    // towards the investigation's time.
    const QDateTime endedAt = m_clock->wallNow();
    InvestigationReport report =
        co_await buildReport(std::move(investigation), modules, made.observerModules,
                             std::move(results), events, startedAt, endedAt);
    runnerLogger().info("snapshot complete: events=%1 findings=%2", std::int64_t(events.size()),
                        std::int64_t(report.findings.size()));
    co_return report;
}

// Once the observers are started, there is no return before they are stopped and the stream is
// drained. A new early return between those steps would leave observers running and the collector
// waiting.
QCoro::Task<Result<InvestigationReport>>
InvestigationRunner::run(Investigation investigation, double streamingDuration,
                         CheckRunner::ProgressCallback progress, CancellationToken cancellation)
{
    const QDateTime startedAt = m_clock->wallNow();
    const auto modules = m_registry.modules(investigation.requestedCapabilities);
    runnerLogger().info("run start: modules=%1 duration=%2s", pub(joinedIds(modules)),
                        pub(QString::number(streamingDuration, 'f', 6)));

    auto channel = EventStream::make(StreamBuffering::oldest(kEventBufferLimit));
    EventStream stream = std::move(channel.first);
    const EventStream::Continuation continuation = channel.second;
    auto emitter = std::make_shared<EventEmitter>(continuation, m_clock);
    const Observers made = makeObservers(modules, investigation);

    // Not tied to the investigation's cancellation: it must drain the stream whatever happens.
    auto collector = collectEvents(std::move(stream));

    // Started one after another and ahead of the checks, so that changes during the checks can be
    // observed as well.
    for (const auto& observer : made.observers) {
        co_await observer->start(emitter);
    }

    const CheckRiskSet allowing{CheckRisk::readOnly};
    auto checks =
        CheckRunner::run(checksOf(modules), allowing, std::move(progress), cancellation, m_clock);
    co_await snapshotObservers(made.observers, emitter, cancellation);
    CheckResults results = co_await checks;

    // The watch begins only after the checks and snapshots. With 4 seconds of those and a duration
    // of 30, the investigation takes about 34 seconds plus the stopping. A false answer means that
    // cancellation cut the wait short.
    const bool watched = co_await m_clock->sleep(streamingWait(streamingDuration), cancellation,
                                                 ClockKind::continuous);
    if (!watched) {
        runnerLogger().info("streaming cancelled early; cleaning up");
    }

    // Comes before the stream is finished, so events an observer sends while stopping can still be
    // collected.
    co_await stopObservers(made.observers);

    finishEvents(continuation);
    const QList<InvestigationEvent> events = co_await collector;

    const QDateTime endedAt = m_clock->wallNow();
    InvestigationReport report =
        co_await buildReport(std::move(investigation), modules, made.observerModules,
                             std::move(results), events, startedAt, endedAt);
    runnerLogger().info("run complete: events=%1 findings=%2", std::int64_t(events.size()),
                        std::int64_t(report.findings.size()));
    // The error is returned only after the cleanup above, so by then each observer has stopped or
    // used up its time. A cancellation that arrives once the watch is over does not change the
    // outcome, and the report is returned.
    if (!watched) {
        co_return cancelledError();
    }
    co_return report;
}

// Works in a fixed order: gather what must be masked, evaluate the rules on raw data, redact, then
// weigh the hypotheses. The parameters are values because the coroutine suspends while reading the
// computer's identity.
QCoro::Task<InvestigationReport> InvestigationRunner::buildReport(
    Investigation investigation, QList<std::shared_ptr<const DiagnosticModule>> modules,
    QHash<QString, ModuleID> observerModules, CheckResults results,
    QList<InvestigationEvent> events, QDateTime startedAt, QDateTime endedAt)
{
    std::optional<SystemInfo> systemInfo;
    if (m_system) {
        auto system = m_system;
        auto operation = [system](CancellationToken cancel) {
            return readSystemInfo(system, cancel);
        };
        // Runs with an empty token, so a cancelled run() still waits here for up to two seconds.
        const auto answer = co_await Deadline::run(kSystemInfoTimeout, operation, {}, *m_clock);
        // The outer value is empty after a time-out and the inner one after a failed read. Either
        // way the report goes on without an identity.
        if (answer && *answer) {
            systemInfo = **answer;
        }
    }

    const QList<CheckResult> ordered = results.all();
    QStringList ssids;
    // Network names found by the checks are collected before the redactor is built, so it can mask
    // them in every part it handles, not just in the check that found them. Evidence without a
    // text value under this key is passed over.
    for (const auto& result : ordered) {
        const auto it = result.evidence.constFind(u"ssid"_s);
        if (it != result.evidence.cend() && it->isString()) {
            ssids.append(*it->stringValue());
        }
    }

    const Redactor redactor(m_redactionContext(systemInfo, ssids), false);
    InvestigationReport report;
    // A reference into the report: the redactions of findings, events, evidence and issue text
    // below all share these counts.
    RedactionReport& counts = report.redactions;

    QList<DiagnosticRule> rules;
    for (const auto& module : modules) {
        rules.append(module->rules());
    }
    // The rules see unredacted values, because a rule that compares or matches a value could miss
    // it once masked.
    const QList<FindingDraft> drafts = DiagnosticRule::evaluateAll(rules, results, events);

    for (const auto& draft : drafts) {
        // Rules only emit codes they declare, so an owner is always found.
        ModuleID owner = modules.isEmpty() ? ModuleID::network : modules.first()->id();
        // The first module in the list that declares the code becomes the owner. If two modules
        // declare it, the earlier one wins.
        for (const auto& module : modules) {
            // rules() returns its list by value. Keeping one copy ensures that both iterators
            // below belong to the same living list.
            const auto moduleRules = module->rules();
            const bool declares = std::any_of(
                moduleRules.cbegin(), moduleRules.cend(),
                [&draft](const DiagnosticRule& rule) { return rule.emits.contains(draft.code); });
            if (declares) {
                owner = module->id();
                break;
            }
        }
        // Redaction follows the catalogue step, so text that the catalogue fills in from the draft
        // is covered too.
        report.findings.append(redactor.redact(m_catalogue->finding(draft, owner), counts));
    }
    // Sorted before the hypotheses are assessed, so the codes in each verdict follow the same
    // priority order as the findings.
    m_catalogue->sortByPriority(report.findings);

    for (const auto& event : events) {
        report.events.append(redactor.redact(event, counts));
    }
    // Each result is copied so that its evidence can be replaced without changing the raw list.
    for (auto result : ordered) {
        result.evidence = redactor.redact(result.evidence, counts);
        report.checks.append(std::move(result));
    }

    for (const auto& hypothesis : investigation.hypotheses) {
        ModuleIDSet relevant;
        // Translates observer names into the modules that made them. A name for which no observer
        // was made in this investigation adds nothing.
        for (const auto& source : hypothesis.relevantSources) {
            const auto it = observerModules.constFind(source);
            if (it != observerModules.cend()) {
                relevant.insert(*it);
            }
        }
        QStringList codes;
        for (const auto& finding : report.findings) {
            // With an empty module set every problem counts, whether the hypothesis names no
            // sources or none of them led to a module. If its sources lead to the network module
            // alone, only that module's problems count.
            if (finding.isProblem() && (relevant.empty() || relevant.contains(finding.module))) {
                codes.append(finding.code);
            }
        }
        QList<QUuid> eventIds;
        for (const auto& event : report.events) {
            // Events are matched by observer name and not by module. A hypothesis whose named
            // sources made no observer therefore gets no events, unlike the findings above.
            if (hypothesis.relevantSources.isEmpty() ||
                hypothesis.relevantSources.contains(event.observer)) {
                eventIds.append(event.id);
            }
        }
        // Two codes a and b give "Supported by: a, b".
        QString verdict = codes.isEmpty() ? u"No findings support this."_s
                                          : u"Supported by: "_s + codes.join(u", "_s);
        report.assessments.append(
            HypothesisAssessment::make(hypothesis, std::move(verdict), codes, eventIds));
    }

    InvestigationSummary& summary = report.summary;
    summary.totalEvents = events.size();
    // Other severities count in the total alone: ten events with one critical and three warnings
    // give 10, 1 and 3.
    for (const auto& event : events) {
        if (event.severity == EventSeverity::critical) {
            ++summary.criticalEvents;
        } else if (event.severity == EventSeverity::warning) {
            ++summary.warningEvents;
        }
    }
    // Placeholders stand in for the host name and serial, so the summary shows that they were
    // masked without revealing them; the system version is kept. Without an identity, all three
    // keep their defaults.
    if (systemInfo) {
        summary.deviceHostname = u"<hostname>"_s;
        summary.deviceSerial = u"<serial>"_s;
        summary.osVersion = systemInfo->osVersion;
    }

    report.investigationId = investigation.id;
    report.issue = redactor.redact(investigation.issue, counts);
    report.startedAt = startedAt;
    report.endedAt = endedAt;
    // Lists every module selected for the investigation, including those that produced no finding.
    for (const auto& module : modules) {
        report.modules.append(module->id());
    }
    co_return report;
}

} // namespace olvane
