// What the compliance detail page and each of its rows show for the state of the compliance and
// fix stores.
#pragma once

#include "app/design/OVNTone.h"
#include "app/fixes/ComplianceFixStore.h"
#include "app/monitoring/ComplianceCheck.h"
#include "app/monitoring/ComplianceRows.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace olvane {

struct DetailBadge
{
    QString label;
    OVNTone tone = OVNTone::neutral;

    friend bool operator==(const DetailBadge&, const DetailBadge&) = default;
};

/// What the page is drawn from, read when it is drawn.
struct ComplianceDetailFacts
{
    /// This computer's rows without the platform-judged ones, then the platform's rows.
    QList<ComplianceCheck> checks;
    bool isSyncing = false;
    bool isComplianceLoading = false;
    /// "checked …" of the last successful sync, already written relative to now.
    std::optional<QString> checkedAgo;
    std::optional<QString> syncError;
};

struct ComplianceDetailModel
{
    bool isBusy = false;
    QString scanLabel;
    bool scanEnabled = true;
    bool askEnabled = true;
    QString askToolTip;
    QString title;
    std::optional<DetailBadge> badge;
    QString subtitle;
    /// Present while there are rows.
    std::optional<double> trackFraction;
    /// The row the callout names.
    std::optional<ComplianceCheck> callout;
    bool showsTable = false;
};

ComplianceDetailModel complianceDetailModel(const ComplianceDetailFacts& facts,
                                            const LegacyControlEntries& legacy);

/// One row of the checks table.
struct ComplianceRowModel
{
    ComplianceCheck check;
    /// The fix the platform offers for the row's control, when the store holds one.
    std::optional<ComplianceFix> fix;
    FixPhase phase;
    DetailBadge result;
    std::optional<QString> advice;
    /// The fix controls show under the row.
    bool showsControls = false;
};

ComplianceRowModel complianceRowModel(const ComplianceCheck& check,
                                      const QHash<QString, ComplianceFix>& fixes,
                                      const QHash<QString, FixPhase>& phases,
                                      const QHash<QString, QString>& ruleByCheckID,
                                      const LegacyControlEntries& legacy);

} // namespace olvane
