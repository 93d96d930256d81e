// The diagnostics engine: the one door through which the app asks for diagnostics, and its result.
#pragma once

#include "app/diagnostics/checks/CheckRunner.h"
#include "app/diagnostics/engine/DiagnosticModule.h"
#include "app/diagnostics/engine/RoutingDecision.h"
#include "app/diagnostics/redaction/Redactor.h"
#include "app/diagnostics/rules/Finding.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"
#include "base/core/Result.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>

namespace olvane {

class FindingCatalogue;
class InvestigationRunner;

/// The outcome of one diagnostics run. Equal when findings, modules and finish times are; the
/// redaction counts are not compared.
struct DiagnosticsResult
{
    QList<Finding> findings;
    QList<ModuleID> modules;
    RedactionReport redactions;
    QDateTime finishedAt;

    /// The findings that are problems, in their order.
    QList<Finding> problems() const;
    /// A copy with one more finding at the end, whatever its code.
    DiagnosticsResult adding(Finding finding) const;
    /// The findings document, generated at finishedAt, over the app-wide catalogue.
    QString compactJSON(std::int64_t budget) const;
    QString compactJSON(std::int64_t budget, const FindingCatalogue& catalogue) const;

    friend bool operator==(const DiagnosticsResult& a, const DiagnosticsResult& b)
    {
        return a.findings == b.findings && a.modules == b.modules && a.finishedAt == b.finishedAt;
    }
};

/// {"findings", "modules", "redactions", "finishedAt"}; all four are required.
nlohmann::json toJson(const DiagnosticsResult& result);
Result<DiagnosticsResult> diagnosticsResultFromJson(const nlohmann::json& json);

/// How the chat and the assistant ask for diagnostics.
class DiagnosticsRunning
{
public:
    virtual ~DiagnosticsRunning() = default;

    /// The modules a request may name.
    virtual const ModuleIDSet& routableModules() const = 0;
    /// Runs the named routable modules for the issue text. Fails when cancelled.
    virtual QCoro::Task<Result<DiagnosticsResult>> run(QList<ModuleID> modules, QString issue,
                                                       CheckRunner::ProgressCallback progress = {},
                                                       CancellationToken cancellation = {}) = 0;
};

/// The app-wide implementation over the investigation runner. Keeps no per-run state, so runs may
/// overlap without affecting each other.
class DiagnosticsEngine final : public DiagnosticsRunning
{
public:
    DiagnosticsEngine(std::shared_ptr<InvestigationRunner> runner, const ModuleRegistry& registry,
                      Clock* clock = &Clock::system());

    /// Created on first use over the production runner and its registry; lives for the process.
    static DiagnosticsEngine& shared();

    const ModuleIDSet& routableModules() const override { return m_routableModules; }
    const std::map<ModuleID, QString, ModuleIDLess>& moduleTitles() const { return m_moduleTitles; }

    QCoro::Task<Result<DiagnosticsResult>> run(QList<ModuleID> modules, QString issue,
                                               CheckRunner::ProgressCallback progress = {},
                                               CancellationToken cancellation = {}) override;
    /// Runs the decision's modules that are routable; its reason and source play no part.
    QCoro::Task<Result<DiagnosticsResult>> run(RoutingDecision decision, QString issue,
                                               CheckRunner::ProgressCallback progress = {},
                                               CancellationToken cancellation = {});

private:
    std::shared_ptr<InvestigationRunner> m_runner;
    ModuleIDSet m_routableModules;
    std::map<ModuleID, QString, ModuleIDLess> m_moduleTitles;
    Clock* m_clock;
};

} // namespace olvane
