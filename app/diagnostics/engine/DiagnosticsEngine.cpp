// The diagnostics engine and its result.
#include "app/diagnostics/engine/DiagnosticsEngine.h"

#include "app/diagnostics/catalogue/FindingCatalogue.h"
#include "app/diagnostics/engine/InvestigationRunner.h"
#include "app/diagnostics/report/FindingsSerializer.h"
#include "base/dates/Dates.h"
#include "base/json/JsonReader.h"

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

} // namespace

// Turns a request for named modules into one investigation and reduces its report to findings,
// modules, redaction counts and finish time, with JSON in both directions. The constructor copies
// the routable ids and the titles out of the registry; run() filters a request against that copy
// and then awaits the runner's snapshot, and the routing decision overload ends in the same path.
// Runs share the runner, the clock and those copies, none of which is reassigned here after
// construction. A result is a plain value, so adding() and problems() leave the original as it
// was.
QList<Finding> DiagnosticsResult::problems() const
{
    QList<Finding> out;
    for (const auto& f : findings) {
        if (f.isProblem()) {
            out.append(f);
        }
    }
    return out;
}

DiagnosticsResult DiagnosticsResult::adding(Finding finding) const
{
    DiagnosticsResult copy = *this;
    copy.findings.append(std::move(finding));
    return copy;
}

QString DiagnosticsResult::compactJSON(std::int64_t budget) const
{
    return compactJSON(budget, FindingCatalogue::main());
}

QString DiagnosticsResult::compactJSON(std::int64_t budget, const FindingCatalogue& catalogue) const
{
    return FindingsSerializer::compact(findings, modules, redactions, catalogue, finishedAt,
                                       budget);
}

// The four keys must stay the same as those diagnosticsResultFromJson asks for, since it fails on
// a missing one.
nlohmann::json toJson(const DiagnosticsResult& result)
{
    auto findings = nlohmann::json::array();
    for (const auto& f : result.findings) {
        findings.push_back(toJson(f));
    }
    return nlohmann::json{{"findings", std::move(findings)},
                          {"modules", toJson(result.modules)},
                          {"redactions", toJson(result.redactions)},
                          {"finishedAt", iso8601(result.finishedAt).toStdString()}};
}

// Returns at the first error, so a caller gets a complete result or one error, never a half-filled
// result.
Result<DiagnosticsResult> diagnosticsResultFromJson(const nlohmann::json& json)
{
    auto reader = JsonObjectReader::from(json, u"result"_s);
    if (!reader) {
        return reader.error();
    }
    DiagnosticsResult result;
    auto findings = reader->requiredArray("findings");
    if (!findings) {
        return findings.error();
    }
    // One unreadable finding fails the whole document; none is skipped.
    for (std::size_t i = 0; i < findings->size(); ++i) {
        auto finding = findingFromJson(findings->at(i).json());
        if (!finding) {
            return finding.error();
        }
        result.findings.append(*finding);
    }
    auto modules = reader->requiredArray("modules");
    if (!modules) {
        return modules.error();
    }
    auto ids = moduleIDsFromJson(*modules);
    if (!ids) {
        return ids.error();
    }
    result.modules = *ids;
    auto redactions = reader->requiredObject("redactions");
    if (!redactions) {
        return redactions.error();
    }
    auto report = redactionReportFromJson(redactions->json());
    if (!report) {
        return report.error();
    }
    result.redactions = *report;
    auto finishedAt = reader->requiredString("finishedAt");
    if (!finishedAt) {
        return finishedAt.error();
    }
    const auto date = parseIso8601(*finishedAt);
    if (!date) {
        return Error{kJsonTypeError.toString(),
                     reader->pathOf("finishedAt") + u": not an ISO 8601 date"_s};
    }
    result.finishedAt = *date;
    return result;
}

DiagnosticsEngine::DiagnosticsEngine(std::shared_ptr<InvestigationRunner> runner,
                                     const ModuleRegistry& registry, Clock* clock)
    : m_runner(std::move(runner))
    , m_clock(clock)
{
    for (const auto& module : registry.routable()) {
        m_routableModules.insert(module->id());
    }
    // Titles are kept for all registered modules, including those a request may not name.
    for (const auto& module : registry.all()) {
        m_moduleTitles.insert_or_assign(module->id(), module->title());
    }
}

DiagnosticsEngine& DiagnosticsEngine::shared()
{
    static DiagnosticsEngine* engine = [] {
        auto runner = InvestigationRunner::production();
        // Fetched before the call below. Argument order is unspecified, so with both in one call
        // the runner could be moved away before registry() is reached through it.
        const ModuleRegistry registry = runner->registry();
        return new DiagnosticsEngine(std::move(runner), registry);
    }();
    return *engine;
}

QCoro::Task<Result<DiagnosticsResult>>
DiagnosticsEngine::run(QList<ModuleID> modules, QString issue,
                       CheckRunner::ProgressCallback progress, CancellationToken cancellation)
{
    QList<ModuleID> kept;
    for (auto id : modules) {
        if (m_routableModules.contains(id)) {
            kept.append(id);
        }
    }
    // Has to return here, because the registry reads an empty set of names as all available
    // modules. A request for a single module that is not routable thus gives an empty, successful
    // result instead of a full run.
    if (kept.isEmpty()) {
        DiagnosticsResult empty;
        empty.finishedAt = m_clock->wallNow();
        co_return empty;
    }

    Investigation investigation;
    investigation.id = QUuid::createUuid();
    investigation.issue = issue;
    // The names go into a set, so a module requested twice runs once.
    for (auto id : kept) {
        investigation.requestedCapabilities.insert(toString(id));
    }

    // This copy lives in the coroutine's frame and keeps the runner alive during the wait, even if
    // the engine goes away. Nothing after the wait touches a member.
    auto runner = m_runner;
    auto report =
        co_await runner->snapshot(std::move(investigation), std::move(progress), cancellation);
    if (!report) {
        co_return report.error();
    }
    // The runner's snapshot looks at the token for the last time before it builds the report. A
    // cancellation during that step is caught here, so callers still get the error.
    if (cancellation.isCancelled()) {
        const Error cancelled(InvestigationRunner::kCancelled.toString(),
                              u"The run was cancelled."_s);
        co_return cancelled;
    }
    DiagnosticsResult result;
    result.findings = report->findings;
    result.modules = report->modules;
    result.redactions = report->redactions;
    result.finishedAt = report->endedAt;
    co_return result;
}

// A decision left with no routable module succeeds with an empty result, as the call below handles
// that case.
QCoro::Task<Result<DiagnosticsResult>>
DiagnosticsEngine::run(RoutingDecision decision, QString issue,
                       CheckRunner::ProgressCallback progress, CancellationToken cancellation)
{
    const auto restricted = decision.restricted(m_routableModules);
    auto result = co_await run(restricted.modules, std::move(issue), std::move(progress),
                               std::move(cancellation));
    co_return result;
}

} // namespace olvane
