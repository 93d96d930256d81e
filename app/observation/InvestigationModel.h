// Hypotheses, their assessments and the investigation summary.
#pragma once

#include "app/observation/InvestigationEvent.h"
#include "base/core/Result.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace olvane {

/// A candidate cause, with the names of the observers whose events bear on it.
struct Hypothesis
{
    QString title;
    QStringList relevantSources;

    friend bool operator==(const Hypothesis&, const Hypothesis&) = default;
};

nlohmann::json toJson(const Hypothesis& hypothesis);
Result<Hypothesis> hypothesisFromJson(const nlohmann::json& json);

/// The verdict on one hypothesis.
struct HypothesisAssessment
{
    QString hypothesisTitle;
    std::optional<double> confidence;
    QString verdict;
    QStringList supportingFindingCodes;
    QList<QUuid> supportingEventIDs;

    /// Keeps only the hypothesis's title; confidence stays absent.
    static HypothesisAssessment make(const Hypothesis& hypothesis, QString verdict,
                                     QStringList supportingFindingCodes,
                                     QList<QUuid> supportingEventIDs);

    friend bool operator==(const HypothesisAssessment&, const HypothesisAssessment&) = default;
};

nlohmann::json toJson(const HypothesisAssessment& assessment);
Result<HypothesisAssessment> hypothesisAssessmentFromJson(const nlohmann::json& json);

/// Counts and identity placeholders for a report.
struct InvestigationSummary
{
    std::int64_t totalEvents = 0;
    std::int64_t criticalEvents = 0;
    std::int64_t warningEvents = 0;
    QString deviceHostname;
    QString deviceSerial;
    QString osVersion;

    friend bool operator==(const InvestigationSummary&, const InvestigationSummary&) = default;
};

nlohmann::json toJson(const InvestigationSummary& summary);
Result<InvestigationSummary> investigationSummaryFromJson(const nlohmann::json& json);

} // namespace olvane
