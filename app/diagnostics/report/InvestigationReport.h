// InvestigationReport: the result of one investigation, and its JSON document.
#pragma once

#include "app/diagnostics/checks/CheckModel.h"
#include "app/diagnostics/redaction/Redactor.h"
#include "app/diagnostics/rules/Finding.h"
#include "app/observation/InvestigationEvent.h"
#include "app/observation/InvestigationModel.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cstdint>

namespace olvane {

class FindingCatalogue;

struct InvestigationReport
{
    QUuid investigationId;
    QString issue;
    QDateTime startedAt;
    QDateTime endedAt;
    QList<InvestigationEvent> events;
    QList<HypothesisAssessment> assessments;
    InvestigationSummary summary;
    QList<ModuleID> modules;
    QList<CheckResult> checks;
    QList<Finding> findings;
    RedactionReport redactions;

    /// Sorted keys, "\/" for slashes, whole-second UTC dates, upper-case UUIDs; fails on a
    /// non-finite number anywhere.
    Result<QByteArray> jsonData(bool pretty) const;
    Result<QString> jsonString(bool pretty) const;
    /// The compact findings document, generated at endedAt; never fails.
    QString compactFindings(std::int64_t budget) const;
    QString compactFindings(std::int64_t budget, const FindingCatalogue& catalogue) const;

    friend bool operator==(const InvestigationReport&, const InvestigationReport&) = default;
};

nlohmann::json toJson(const InvestigationReport& report);
/// The first seven members are required; modules, checks, findings and redactions default to empty.
Result<InvestigationReport> investigationReportFromJson(const nlohmann::json& json);

} // namespace olvane
