// Problem checks: the planned run, shared extra runs per module group, and merging their findings.
#include "app/assistant/ProblemChecks.h"

#include "app/diagnostics/report/FindingsSerializer.h"
#include "base/async/SharedTask.h"

#include <map>

namespace olvane {

using RunTask = SharedTask<std::optional<DiagnosticsResult>>;

// Runs diagnostics for one problem message, hands out findings by module group, and merges later
// findings into a document of limited size. The constructor starts the planned run; result() goes
// through resultFor(), which takes the planned run, a registered extra run or a new one, waits for
// it and narrows its result with limitedTo(). runExtra() records successful extra results in this
// shared state, where extras() merges them. adding() works apart from the state and tests each new
// finding by writing the document and reading it back.
struct ProblemChecks::State
{
    // Not owned; the background runs use this pointer until they end.
    DiagnosticsRunning* engine = nullptr;
    QString issue;
    QList<ModuleID> planned;
    // Filled by the constructor, so plannedResult(), resultFor() and cancel() use it without
    // checking for a value.
    std::optional<RunTask> plannedRun;
    // Keyed by module, so audio and bluetooth can hold handles to one run. Entries are not
    // removed, which is why a failed run keeps answering with nothing.
    std::map<ModuleID, RunTask, ModuleIDLess> extraRuns;
    // In the order in which the runs finished; extras() relies on it when two runs report the same
    // code.
    QList<DiagnosticsResult> extraResults;
};

namespace {

using State = ProblemChecks::State;

/// A failed or cancelled run yields nothing, also when the engine finished regardless.
QCoro::Task<std::optional<DiagnosticsResult>> runModules(DiagnosticsRunning* engine,
                                                         QList<ModuleID> modules, QString issue,
                                                         CheckRunner::ProgressCallback progress,
                                                         CancellationToken cancel)
{
    // The token is copied into the call rather than moved, because it is read again once the
    // engine returns.
    Result<DiagnosticsResult> result =
        co_await engine->run(std::move(modules), std::move(issue), std::move(progress), cancel);
    if (!result || cancel.isCancelled()) {
        co_return std::nullopt;
    }
    co_return std::move(result).value();
}

// Holds the state weakly: the state's map holds this task, so a strong pointer here would keep the
// state alive for as long as the run lasts. If the state is gone by the end, the result is simply
// not recorded.
QCoro::Task<std::optional<DiagnosticsResult>> runExtra(std::weak_ptr<State> weak,
                                                       DiagnosticsRunning* engine,
                                                       QList<ModuleID> modules, QString issue,
                                                       CancellationToken cancel)
{
    std::optional<DiagnosticsResult> result =
        co_await runModules(engine, std::move(modules), std::move(issue), {}, cancel);
    if (result) {
        if (auto state = weak.lock()) {
            state->extraResults.append(*result);
        }
    }
    co_return result;
}

// Asking for either audio or bluetooth gives the same two-module group in the same order; other
// modules stand alone.
QList<ModuleID> groupOf(ModuleID module)
{
    if (module == ModuleID::audio || module == ModuleID::bluetooth) {
        return {ModuleID::audio, ModuleID::bluetooth};
    }
    return {module};
}

// Cuts findings and modules down to the group but keeps the redactions and finish time of the
// whole run, so the redactions can also cover modules outside the group.
DiagnosticsResult limitedTo(const DiagnosticsResult& result, const QList<ModuleID>& group)
{
    DiagnosticsResult limited{{}, {}, result.redactions, result.finishedAt};
    for (const Finding& finding : result.findings) {
        if (group.contains(finding.module)) {
            limited.findings.append(finding);
        }
    }
    for (ModuleID id : result.modules) {
        if (group.contains(id)) {
            limited.modules.append(id);
        }
    }
    return limited;
}

// Takes the state by shared pointer, so a waiting request keeps it alive even when the
// ProblemChecks object is destroyed first.
QCoro::Task<std::optional<DiagnosticsResult>> resultFor(std::shared_ptr<State> state,
                                                        ModuleID module)
{
    const ModuleIDSet routable = state->engine->routableModules();
    if (!routable.contains(module)) {
        co_return std::nullopt;
    }
    const QList<ModuleID> group = groupOf(module);
    std::optional<RunTask> run;
    // The choice goes by the module asked for, not by its group. If audio is planned and bluetooth
    // is not, a request for audio uses the planned run, while one for bluetooth starts an extra
    // run over both, as far as they are routable.
    if (state->planned.contains(module)) {
        run = state->plannedRun;
    } else if (auto existing = state->extraRuns.find(module); existing != state->extraRuns.end()) {
        run = existing->second;
    } else {
        QList<ModuleID> modules;
        for (ModuleID member : group) {
            // Group members the engine cannot route are dropped. The list still holds at least the
            // module asked for, which passed the check above.
            if (routable.contains(member)) {
                modules.append(member);
            }
        }
        DiagnosticsRunning* engine = state->engine;
        std::weak_ptr<State> weak = state;
        const QString issue = state->issue;
        run = RunTask::start([weak, engine, modules, issue](CancellationToken cancel) {
            return runExtra(weak, engine, modules, issue, std::move(cancel));
        });
        // Registered before waiting, so requests for the same group share this run.
        for (ModuleID member : modules) {
            state->extraRuns.try_emplace(member, *run);
        }
    }
    // Several requests may wait on the same run, so each narrows its own copy of the outcome below
    // and leaves the shared run as it is.
    const std::optional<DiagnosticsResult> value = co_await run->value();
    if (!value) {
        co_return std::nullopt;
    }
    co_return limitedTo(*value, group);
}

// The handle is taken by value, so the coroutine can wait for the planned run without referring
// back to the ProblemChecks object.
QCoro::Task<std::optional<DiagnosticsResult>> plannedValue(RunTask run)
{
    std::optional<DiagnosticsResult> value = co_await run.value();
    co_return value;
}

// Writes the result within the given room and decodes it again, which shows what the serializer
// really kept. Gives nothing when the text cannot be decoded.
std::optional<FindingsEnvelope> document(const DiagnosticsResult& result, std::int64_t room)
{
    const QString text =
        FindingsSerializer::compact(result.findings, result.modules, result.redactions,
                                    FindingCatalogue::main(), result.finishedAt, room);
    return FindingsSerializer::decode(text).toOptional();
}

QSet<QString> codesOf(const QList<FindingsEnvelope::Item>& items)
{
    QSet<QString> codes;
    for (const auto& item : items) {
        codes.insert(item.code);
    }
    return codes;
}

// Keeps the order of the items, so comparing two such lists notices a changed order as well as
// changed content.
QList<FindingsEnvelope::Item> itemsWithCodes(const QList<FindingsEnvelope::Item>& items,
                                             const QSet<QString>& codes)
{
    QList<FindingsEnvelope::Item> kept;
    for (const auto& item : items) {
        if (codes.contains(item.code)) {
            kept.append(item);
        }
    }
    return kept;
}

} // namespace

ProblemChecks::ProblemChecks(DiagnosticsRunning* engine, QString issue, QList<ModuleID> planned,
                             CheckRunner::ProgressCallback progress)
    : m_planned(planned)
    , m_state(std::make_shared<State>())
{
    m_state->engine = engine;
    m_state->issue = issue;
    m_state->planned = planned;
    // The run gets copies of its inputs and no pointer to this object or its state, so it can go
    // on after both are gone.
    m_state->plannedRun = RunTask::start(
        [engine, planned, issue, progress = std::move(progress)](CancellationToken cancel) {
            return runModules(engine, planned, issue, progress, std::move(cancel));
        });
}

QCoro::Task<std::optional<DiagnosticsResult>> ProblemChecks::plannedResult() const
{
    return plannedValue(*m_state->plannedRun);
}

QCoro::Task<std::optional<DiagnosticsResult>> ProblemChecks::result(ModuleID module)
{
    return resultFor(m_state, module);
}

// Merges the recorded extra results; the planned run is not among them. For a code reported by two
// runs, the finding of the run that finished first is kept, while redactions from both are merged.
std::optional<DiagnosticsResult> ProblemChecks::extras() const
{
    if (m_state->extraResults.isEmpty()) {
        return std::nullopt;
    }
    DiagnosticsResult merged;
    QSet<QString> seen;
    ModuleIDSet modules;
    QDateTime latest;
    for (const DiagnosticsResult& run : m_state->extraResults) {
        merged.redactions.merge(run.redactions);
        for (const Finding& finding : run.findings) {
            if (!seen.contains(finding.code)) {
                seen.insert(finding.code);
                merged.findings.append(finding);
            }
        }
        modules.insert(run.modules.cbegin(), run.modules.cend());
        // The first run replaces the invalid starting time, and later runs replace it only when
        // newer: 10:05 followed by 10:02 stays 10:05.
        if (!latest.isValid() || run.finishedAt > latest) {
            latest = run.finishedAt;
        }
    }
    merged.modules = QList<ModuleID>(modules.cbegin(), modules.cend());
    merged.finishedAt = latest;
    return merged;
}

void ProblemChecks::cancel()
{
    m_state->plannedRun->cancel();
    // Modules of one group share a run, so the same run can be reached twice here.
    for (const auto& [module, run] : m_state->extraRuns) {
        run.cancel();
    }
}

DiagnosticsResult adding(const DiagnosticsResult& planned, const DiagnosticsResult& other,
                         std::int64_t room, const FindingCatalogue& catalogue)
{
    // This is the yardstick for the trials below. If the planned result cannot be written and read
    // back, nothing is added.
    const std::optional<FindingsEnvelope> base = document(planned, room);
    if (!base) {
        return planned;
    }
    QSet<QString> existing;
    for (const Finding& finding : planned.findings) {
        existing.insert(finding.code);
    }
    RedactionReport redactions = planned.redactions;
    redactions.merge(other.redactions);
    ModuleIDSet moduleSet(planned.modules.cbegin(), planned.modules.cend());
    moduleSet.insert(other.modules.cbegin(), other.modules.cend());
    const QList<ModuleID> modules(moduleSet.cbegin(), moduleSet.cend());

    QList<Finding> candidates = other.findings;
    catalogue.sortByPriority(candidates);
    // The planned findings exactly as they are written before anything is added, so a shortened
    // text shows up as a difference later.
    const QList<FindingsEnvelope::Item> baseItems = itemsWithCodes(base->findings, existing);

    DiagnosticsResult working = planned;
    for (const Finding& candidate : candidates) {
        if (existing.contains(candidate.code)) {
            continue;
        }
        // Each trial carries the modules and redactions of both results, so their share of the
        // room is counted from the first candidate on. The finish time stays that of the planned
        // run.
        DiagnosticsResult trial{working.findings, modules, redactions, planned.finishedAt};
        trial.findings.append(candidate);
        const std::optional<FindingsEnvelope> written = document(trial, room);
        // The written document must hold the code of each finding in the trial, planned ones
        // included. If a planned finding is already missing from the document, no candidate
        // passes.
        QSet<QString> trialCodes;
        for (const Finding& finding : trial.findings) {
            trialCodes.insert(finding.code);
        }
        // Adding may neither push out nor shorten a planned finding.
        const bool fits = written && written->omitted == base->omitted &&
                          codesOf(written->findings) == trialCodes &&
                          itemsWithCodes(written->findings, existing) == baseItems;
        // With candidates A, B and C in priority order, a B that does not fit ends the loop with A
        // added, and C is not tried even if it is shorter.
        if (!fits) {
            break;
        }
        working = trial;
    }
    return working;
}

} // namespace olvane
