// Counts and one-line texts of a compliance row list, and the row to headline.
#pragma once

#include "app/monitoring/ComplianceCheck.h"
#include "app/monitoring/ComplianceRows.h"

#include <QList>
#include <QString>

#include <optional>

namespace olvane {

/// A fail or warning row that counts as advice only: its legacy entry is advisory, or it is a
/// "platform:" warning.
bool isAdviceOnlyRow(const ComplianceCheck& check, const LegacyControlEntries& legacy);

/// Counts of compliance rows. `advice` counts the fail and warning rows that are advice only.
struct ComplianceTally
{
    qsizetype passing = 0;
    qsizetype failing = 0;
    qsizetype warnings = 0;
    qsizetype noResult = 0;
    qsizetype advice = 0;

    ComplianceTally(const QList<ComplianceCheck>& checks, const LegacyControlEntries& legacy);

    /// Passing, failing and warning rows.
    qsizetype judged() const { return passing + failing + warnings; }
    /// "3 of 4 checks pass · 1 advice only · 2 no result yet", "No checks", ...
    QString headline() const;
    /// "3 of 5".
    QString passCountText() const;
    /// "2 no result yet", or nothing when every row has a result.
    std::optional<QString> noResultText() const;
    /// "All checks pass", "5 checks pass · 1 advice only"; nothing while a row needs attention
    /// that is not advice only.
    std::optional<QString> allClearText() const;
};

/// The first fail or warning row that is not advice only, else the first fail or warning row;
/// nothing when no row needs attention.
std::optional<ComplianceCheck> headlineComplianceCheck(const QList<ComplianceCheck>& checks,
                                                       const LegacyControlEntries& legacy);

} // namespace olvane
