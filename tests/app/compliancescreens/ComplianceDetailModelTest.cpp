// The compliance page's header, callout and rows for the state of the stores.
#include "app/compliancescreens/ComplianceDetailModel.h"

#include <gtest/gtest.h>

using namespace olvane;
using namespace Qt::StringLiterals;

namespace {

// An empty title falls back to the id, so a case that gives none still has a known title for the
// callout comparison.
ComplianceCheck row(const QString& id, ComplianceStatus status, const QString& title = {})
{
    ComplianceCheck check;
    check.id = id;
    check.status = status;
    check.title = title.isEmpty() ? id : title;
    check.detail = u"Detail of "_s + id;
    return check;
}

// Entries are keyed by check id, the same key the rows carry, and each one is flagged as advisory.
// A check missing from the map counts in full, unless the model treats it as advice on other
// grounds, as the "platform:x" case shows.
LegacyControlEntries advisory(const QStringList& ids)
{
    LegacyControlEntries entries;
    for (const QString& id : ids) {
        LegacyControlEntry entry;
        entry.rule = u"rule-"_s + id;
        entry.advisory = true;
        entries.insert(id, entry);
    }
    return entries;
}

// Only the rows and the legacy entries vary here; the other facts keep their defaults. The title
// counts passes over all rows, with advice named separately: one pass and one advisory failure
// give "1 of 2 checks pass · 1 advice only".
TEST(ComplianceDetailModel, HeaderBadgeTrackAndCalloutFollowTheRows)
{
    using S = ComplianceStatus;
    struct Case
    {
        const char* name;
        QList<ComplianceCheck> checks;
        LegacyControlEntries legacy;
        QString title;
        // Empty when no row has a result yet: a page with no rows, or with info rows alone, claims
        // neither "All clear" nor "Needs attention".
        std::optional<DetailBadge> badge;
        // Passing rows over all rows, with advice kept in the divisor: one pass beside one
        // advisory failure gives 0.5, not 1.0. Empty means no track at all, which differs from
        // 0.0, the value for rows that exist but have no result.
        std::optional<double> fraction;
        // Title of the row the callout names; empty when nothing beyond advice is failing.
        std::optional<QString> callout;
    };
    const DetailBadge clear{u"All clear"_s, OVNTone::ok};
    const DetailBadge attention{u"Needs attention"_s, OVNTone::warn};
    // In the last case "a" fails but is advisory, "b" is a warning that counts and "c" passes.
    // That gives 1 of 3 passing, one advice, a track of 1/3, and a callout that passes over "a"
    // and takes the title of "b".
    const Case cases[] = {
        {"no rows", {}, {}, u"No scan has run yet"_s, {}, {}, {}},
        {"only rows without a result",
         {row(u"a"_s, S::info), row(u"b"_s, S::info)},
         {},
         u"2 no result yet"_s,
         {},
         0.0,
         {}},
        {"advice only: all clear, no callout",
         {row(u"a"_s, S::pass), row(u"b"_s, S::fail)},
         advisory({u"b"_s}),
         u"1 of 2 checks pass · 1 advice only"_s,
         clear,
         0.5,
         {}},
        {"a platform warning counts as advice",
         {row(u"a"_s, S::pass), row(u"platform:x"_s, S::warning)},
         {},
         u"1 of 2 checks pass · 1 advice only"_s,
         clear,
         0.5,
         {}},
        {"the callout skips advice for the first row that counts",
         {row(u"a"_s, S::fail), row(u"b"_s, S::warning, u"Screen lock"_s), row(u"c"_s, S::pass)},
         advisory({u"a"_s}),
         u"1 of 3 checks pass · 1 advice only"_s,
         attention,
         1.0 / 3.0,
         u"Screen lock"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComplianceDetailFacts facts;
        facts.checks = c.checks;
        const ComplianceDetailModel model = complianceDetailModel(facts, c.legacy);
        EXPECT_EQ(model.title, c.title);
        EXPECT_EQ(model.badge, c.badge);
        // Presence is compared on its own, so a track that is missing on one side fails here and
        // the values are read only when both exist.
        EXPECT_EQ(model.trackFraction.has_value(), c.fraction.has_value());
        if (c.fraction && model.trackFraction) {
            EXPECT_DOUBLE_EQ(*model.trackFraction, *c.fraction);
        }
        EXPECT_EQ(model.showsTable, !c.checks.isEmpty());
        // The callout is reduced to its title, so a missing callout and an expected empty optional
        // compare equal.
        EXPECT_EQ(model.callout ? std::optional(model.callout->title) : std::nullopt, c.callout);
    }
}

// The subtitle starts from the baseline name and appends parts joined by " · ": the age of the
// last check, then the sync error. A syncing service and a loading monitor both turn the scan
// label to "Scanning…", but only the sync adds "scan in progress" to the subtitle.
TEST(ComplianceDetailModel, BusyStateSubtitleAndTheAskButton)
{
    struct Case
    {
        const char* name;
        bool rows;
        bool syncing;
        bool loading;
        // Age already put into words by the caller; the model only sets "checked " before it.
        std::optional<QString> ago;
        std::optional<QString> error;
        QString subtitle;
        QString scan;
        // Expected state of the ask button alone. The scan button follows a different rule, since
        // with no rows it stays enabled while asking is not possible.
        bool buttonsEnabled;
        // Depends on whether there are rows, not on the busy state: a disabled button during a
        // scan keeps its usual tip.
        QString tip;
    };
    const QString base = u"Cyber Essentials baseline"_s;
    const Case cases[] = {
        {"no rows",
         false,
         false,
         false,
         {},
         {},
         base,
         u"Scan again"_s,
         false,
         u"Run a scan first"_s},
        {"rows, idle",
         true,
         false,
         false,
         u"5 min ago"_s,
         {},
         base + u" · checked 5 min ago"_s,
         u"Scan again"_s,
         true,
         u"Start a chat with Kestrel about these results"_s},
        {"the service syncs",
         true,
         true,
         false,
         {},
         {},
         base + u" · scan in progress"_s,
         u"Scanning…"_s,
         false,
         u"Start a chat with Kestrel about these results"_s},
        {"the monitor loads",
         true,
         false,
         true,
         {},
         {},
         base,
         u"Scanning…"_s,
         false,
         u"Start a chat with Kestrel about these results"_s},
        {"a failed sync after a good one", true, false, false, u"yesterday"_s,
         u"Device not enrolled."_s, base + u" · checked yesterday · Device not enrolled."_s,
         u"Scan again"_s, true, u"Start a chat with Kestrel about these results"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComplianceDetailFacts facts;
        if (c.rows) {
            facts.checks = {row(u"a"_s, ComplianceStatus::pass)};
        }
        facts.isSyncing = c.syncing;
        facts.isComplianceLoading = c.loading;
        facts.checkedAgo = c.ago;
        facts.syncError = c.error;
        const ComplianceDetailModel model = complianceDetailModel(facts, {});
        EXPECT_EQ(model.subtitle, c.subtitle);
        EXPECT_EQ(model.scanLabel, c.scan);
        // Scanning is barred only while one of the two sources is busy; having no rows or a failed
        // sync must leave it possible.
        EXPECT_EQ(model.scanEnabled, !(c.syncing || c.loading));
        EXPECT_EQ(model.askEnabled, c.buttonsEnabled);
        EXPECT_EQ(model.askToolTip, c.tip);
    }
}

// A row finds its fix in two steps: check id to rule id through the rules map, then rule id to
// fix. Phases use the rule id as well, so "fw" leads to "rule-fw" and from there to both its fix
// and its phase.
TEST(ComplianceRowModel, ResultBadgeAdviceAndFixControls)
{
    using S = ComplianceStatus;
    ComplianceFix fix;
    fix.fix_id = u"fix-fw"_s;
    fix.control_id = u"rule-fw"_s;
    const QHash<QString, ComplianceFix> fixes{{u"rule-fw"_s, fix}};
    // "lock" has a rule but no fix, and "x" has neither, so those rows must come out without
    // controls.
    const QHash<QString, QString> rules{{u"fw"_s, u"rule-fw"_s}, {u"lock"_s, u"rule-lock"_s}};
    struct Case
    {
        const char* name;
        ComplianceCheck check;
        QHash<QString, FixPhase> phases;
        LegacyControlEntries legacy;
        DetailBadge result;
        // Needs both a fix and a row that does not pass: the passing row has a fix and a phase,
        // yet shows none.
        bool controls;
        bool advice;
    };
    // The fixed phase overrides the badge only while the scan still fails: the failing row reads
    // "Fixed", the passing one keeps "Pass". Advice does not soften the badge, which stays "Fail"
    // in the error tone.
    const Case cases[] = {
        {"failing with a fix",
         row(u"fw"_s, S::fail),
         {},
         {},
         {u"Fail"_s, OVNTone::err},
         true,
         false},
        {"fixed while the scan still fails",
         row(u"fw"_s, S::fail),
         {{u"rule-fw"_s, FixPhase::fixed()}},
         {},
         {u"Fixed"_s, OVNTone::ok},
         true,
         false},
        {"passing with a fix: no controls",
         row(u"fw"_s, S::pass),
         {{u"rule-fw"_s, FixPhase::fixed()}},
         {},
         {u"Pass"_s, OVNTone::ok},
         false,
         false},
        {"a warning reads as a failure",
         row(u"lock"_s, S::warning),
         {},
         {},
         {u"Fail"_s, OVNTone::err},
         false,
         false},
        {"no result",
         row(u"x"_s, S::info),
         {},
         {},
         {u"No result yet"_s, OVNTone::neutral},
         false,
         false},
        {"advice only",
         row(u"lock"_s, S::fail),
         {},
         advisory({u"lock"_s}),
         {u"Fail"_s, OVNTone::err},
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ComplianceRowModel model =
            complianceRowModel(c.check, fixes, c.phases, rules, c.legacy);
        EXPECT_EQ(model.result, c.result);
        EXPECT_EQ(model.showsControls, c.controls);
        EXPECT_EQ(model.advice.has_value(), c.advice);
        if (c.controls) {
            // A control without a stored phase yields a default-built phase from the lookup, which
            // is what the first case expects.
            EXPECT_EQ(model.phase, c.phases.value(u"rule-fw"_s));
        }
    }
}

} // namespace
