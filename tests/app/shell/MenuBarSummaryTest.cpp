// The tray popover's compliance summary as worked out from this computer's rows.
#include "app/shell/MenuBarPopover.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Puts made-up compliance rows through menuBarCompliance, then through menuBarPopoverModel, and
// compares the value, the line and the attention flag that come out. The helper fixes the category
// and leaves the other details empty, so rows differ in id, title and status alone. Each table
// case gives this computer's rows and the platform's, and the cases share one set of legacy
// entries.
ComplianceCheck row(const char* id, const char* title, ComplianceStatus status)
{
    return {QString::fromLatin1(id),
            ComplianceCategory::firewall,
            QString::fromLatin1(title),
            QString(),
            status,
            {}};
}

TEST(MenuBarSummaryTest, SummaryLinesFollowTheRowsTheScreenShows)
{
    LegacyControlEntries legacy;
    // The key matches the id of the failing "guest" row, which makes that failure advice and asks
    // for no attention. "fw" and "lock" have no entry, so their failures do ask for it.
    legacy.insert(u"guest"_s, LegacyControlEntry{u"CE-GUEST"_s, {}, {}, true, true});
    using S = ComplianceStatus;
    struct Case
    {
        const char* name;
        QList<ComplianceCheck> own;
        QList<ComplianceCheck> platform;
        bool syncing;
        QString value;
        QString line;
        bool needsAttention;
    };
    // With two failures the line names the first one, while the value counts passes, 1 of 3. In
    // the last case platform:old must go once platform rows arrive: upd and platform:mdm give 2 of
    // 2, where keeping it would give 2 of 3.
    const Case cases[] = {
        {"no rows", {}, {}, false, u"\u2014"_s, u"No scan has run yet"_s, false},
        {"no rows, syncing", {}, {}, true, u"\u2014"_s, u"Scanning\u2026"_s, false},
        {"two failing",
         {row("fw", "Firewall", S::fail), row("lock", "Screen lock", S::fail),
          row("upd", "Updates", S::pass)},
         {},
         false,
         u"1 of 3"_s,
         u"Firewall"_s,
         true},
        {"advice only",
         {row("guest", "Guest login", S::fail), row("upd", "Updates", S::pass)},
         {},
         false,
         u"1 of 2"_s,
         u"1 check passes \u00b7 1 advice only"_s,
         false},
        {"platform rows replace the old ones",
         {row("upd", "Updates", S::pass), row("platform:old", "Old", S::fail)},
         {row("platform:mdm", "MDM", S::pass)},
         false,
         u"2 of 2"_s,
         u"All checks pass"_s,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuBarPopoverFacts facts;
        facts.signedIn = true;
        facts.complianceActive = true;
        facts.complianceSyncing = c.syncing;
        facts.compliance = menuBarCompliance(c.own, c.platform, legacy);
        const MenuBarPopoverModel model = menuBarPopoverModel(facts);
        EXPECT_TRUE(model.showsCompliance);
        EXPECT_EQ(model.complianceValue, c.value);
        EXPECT_EQ(model.complianceLine, c.line);
        EXPECT_EQ(model.needsAttention, c.needsAttention);
    }
}

} // namespace
} // namespace olvane
