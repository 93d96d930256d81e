// Findings and rules: severities, drafts, completed findings and rule evaluation.
#pragma once

#include "app/diagnostics/checks/CheckModel.h"
#include "app/observation/InvestigationEvent.h"
#include "base/core/Result.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace olvane {

/// Ordered info < warning < critical.
enum class FindingSeverity { info, warning, critical };
QString toString(FindingSeverity severity);
std::optional<FindingSeverity> findingSeverityFromString(const QString& raw);
const QList<FindingSeverity>& allFindingSeverities();

/// What a rule emits: a finding code, its evidence and the checks behind it.
struct FindingDraft
{
    QString code;
    Evidence evidence;
    QStringList checkIds;

    FindingDraft(QString c, Evidence e = {}, QStringList checks = {})
        : code(std::move(c))
        , evidence(std::move(e))
        , checkIds(std::move(checks))
    {}

    friend bool operator==(const FindingDraft&, const FindingDraft&) = default;
};

/// A diagnosed condition with the texts people read. Identified by its code.
struct Finding
{
    QString code;
    ModuleID module = ModuleID::network;
    FindingSeverity severity = FindingSeverity::info;
    QString title;
    QString explanation;
    QStringList steps;
    bool needsHuman = false;
    Evidence evidence;
    QStringList checkIds;

    const QString& id() const { return code; }
    bool isProblem() const { return severity != FindingSeverity::info; }
    /// A copy whose evidence is replaced entirely.
    Finding with(Evidence newEvidence) const;

    friend bool operator==(const Finding&, const Finding&) = default;
};

nlohmann::json toJson(const Finding& finding);
/// All nine keys are required.
Result<Finding> findingFromJson(const nlohmann::json& json);

/// One rule of a module: the codes it may emit and its pure evaluation.
struct DiagnosticRule
{
    using Evaluate =
        std::function<QList<FindingDraft>(const CheckResults&, const QList<InvestigationEvent>&)>;

    QString id;
    QStringList emits;
    Evaluate evaluate;

    /// Runs every rule in order; keeps a draft only when its rule declares its code and no earlier
    /// draft had that code.
    static QList<FindingDraft> evaluateAll(const QList<DiagnosticRule>& rules,
                                           const CheckResults& results,
                                           const QList<InvestigationEvent>& events);

    /// The listed keys present in one check's evidence; empty when the check has no result.
    static Evidence evidence(const QString& checkId, const QStringList& keys,
                             const CheckResults& results);

    /// Events grouped by their "process" metadata string ("unknown" without one), each group in
    /// input order.
    static QHash<QString, QList<InvestigationEvent>>
    eventsByProcess(const QList<InvestigationEvent>& events);
};

} // namespace olvane
