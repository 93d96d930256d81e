// The compliance detail page's texts, badges and which parts show.
#include "app/compliancescreens/ComplianceDetailModel.h"

#include "app/chat/CompliancePayload.h"
#include "app/monitoring/ComplianceTally.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace olvane {

// Turns the facts into everything the page draws, without touching widgets or stores. It counts
// the checks with a ComplianceTally, then derives the button states, badge, subtitle, track and
// callout from those counts. An empty list leaves the badge, track, callout and table unset, which
// the page reads as hidden. complianceRowModel does the same for one row, joining the check to its
// fix and that fix's phase.
ComplianceDetailModel complianceDetailModel(const ComplianceDetailFacts& facts,
                                            const LegacyControlEntries& legacy)
{
    ComplianceDetailModel model;
    const ComplianceTally tally(facts.checks, legacy);
    const qsizetype judged = tally.judged();
    // Advice is taken out of the open count: 1 failing, 1 warning and 1 advice leave 1 open, while
    // 1 failing and 1 advice leave 0 and the badge reads "All clear".
    const qsizetype open = tally.failing + tally.warnings - tally.advice;
    const bool empty = facts.checks.isEmpty();

    model.isBusy = facts.isSyncing || facts.isComplianceLoading;
    model.scanLabel = model.isBusy ? u"Scanning\u2026"_s : u"Scan again"_s;
    model.scanEnabled = !model.isBusy;
    model.askEnabled = !empty && !model.isBusy;
    model.askToolTip =
        empty ? u"Run a scan first"_s : u"Start a chat with Kestrel about these results"_s;

    model.title = empty ? u"No scan has run yet"_s : tally.headline();
    if (judged > 0) {
        model.badge = open <= 0 ? DetailBadge{u"All clear"_s, OVNTone::ok}
                                : DetailBadge{u"Needs attention"_s, OVNTone::warn};
    }
    // Absent parts are skipped, so a first sync reads "Cyber Essentials baseline · scan in
    // progress". Loading in the monitor alone changes the scan button but adds no text here.
    QStringList subtitle{u"Cyber Essentials baseline"_s};
    if (facts.checkedAgo) {
        subtitle.append(u"checked "_s + *facts.checkedAgo);
    }
    if (facts.isSyncing) {
        subtitle.append(u"scan in progress"_s);
    }
    if (facts.syncError) {
        subtitle.append(*facts.syncError);
    }
    model.subtitle = subtitle.join(u" \u00B7 "_s);

    if (!empty) {
        // Rows without any judged result still get a track, at 0.0, and the test avoids dividing
        // by zero. With 3 passing of 4 judged it is 0.75.
        model.trackFraction =
            judged > 0 ? static_cast<double>(tally.passing) / static_cast<double>(judged) : 0.0;
        model.showsTable = true;
    }
    if (open > 0) {
        QList<ComplianceCheck> attention;
        for (const ComplianceCheck& check : facts.checks) {
            if (check.status == ComplianceStatus::fail ||
                check.status == ComplianceStatus::warning) {
                attention.append(check);
            }
        }
        model.callout = headlineComplianceCheck(attention, legacy);
    }
    return model;
}

// Two lookups with different keys: the check's id gives a rule that finds the fix, then the fix's
// control_id finds the phase. A miss at either of the first two steps leaves the row without a
// fix; a missing phase gives a default FixPhase.
ComplianceRowModel complianceRowModel(const ComplianceCheck& check,
                                      const QHash<QString, ComplianceFix>& fixes,
                                      const QHash<QString, FixPhase>& phases,
                                      const QHash<QString, QString>& ruleByCheckID,
                                      const LegacyControlEntries& legacy)
{
    ComplianceRowModel row;
    row.check = check;
    const auto rule = ruleByCheckID.constFind(check.id);
    if (rule != ruleByCheckID.cend()) {
        const auto fix = fixes.constFind(*rule);
        if (fix != fixes.cend()) {
            row.fix = *fix;
            row.phase = phases.value(fix->control_id);
        }
    }
    const bool notPassing = check.status != ComplianceStatus::pass;
    row.showsControls = row.fix && notPassing;
    row.advice = isAdviceOnly(check, legacy);
    // A fixed phase outranks the check's own status, so a row still reported as failing shows
    // "Fixed" and keeps its controls.
    if (row.showsControls && row.phase == FixPhase::fixed()) {
        row.result = {u"Fixed"_s, OVNTone::ok};
        return row;
    }
    switch (check.status) {
    case ComplianceStatus::pass:
        row.result = {u"Pass"_s, OVNTone::ok};
        break;
    case ComplianceStatus::fail:
    // Warnings share the "Fail" badge, so a row never shows a separate warning label.
    case ComplianceStatus::warning:
        row.result = {u"Fail"_s, OVNTone::err};
        break;
    case ComplianceStatus::info:
        row.result = {u"No result yet"_s, OVNTone::neutral};
        break;
    }
    return row;
}

} // namespace olvane
