// Reference pictures of the compliance page with fixes in several phases, and of the guided sheet.
#include "app/compliancescreens/GuidedFixSheet.h"
#include "app/monitoring/LocalComplianceChecks.h"
#include "os/state/StateParsers.h"
#include "tests/app/compliancescreens/PageFixture.h"
#include "tests/support/Screenshots.h"

#include <QLayout>

using namespace olvane;
using namespace olvane::test;
using namespace Qt::StringLiterals;

namespace {

using devplatform::FixCourses;

class ComplianceScreensPictures : public PageFixture
{};

// Both pictures are taken in light and dark from one page. The sheet is built anew for each
// appearance, after the preference is set.
TEST_F(ComplianceScreensPictures, PageAndSheetInBothAppearances)
{
    // Set before the page is shown, since the page reads these rows through its inputs. They join
    // the three local rows the fixture provides.
    judged = {checkRow(u"platform:mdm"_s, ComplianceStatus::warning, u"Device management"_s,
                       u"Not enrolled in device management."_s),
              checkRow(u"platform:av"_s, ComplianceStatus::info, u"Malware protection"_s,
                       u"Waiting for the next report."_s)};
    showPage();
    // The controls appear only after the store has had its replies, so the test waits for both
    // rows before it sets the phases to be pictured.
    ASSERT_TRUE(stepUntil([&] {
        return page->fixControls(kFirewallRow) != nullptr &&
               page->fixControls(kUpdatesRow) != nullptr;
    }));
    // Phases are keyed by the control, not by the row's id; the fixture's ruleByCheckID connects
    // the two. They are written straight into the store, so the page is refreshed by hand
    // afterwards.
    store->phases.insert(FixCourses::kFixableControl, FixPhase::failed(u"rate_limited"_s));
    store->phases.insert(FixCourses::kRestartControl, FixPhase::needsRestart(false));
    page->refresh();

    ComplianceFix guided;
    guided.fix_id = u"fix_lock"_s;
    guided.control_id = u"lock"_s;
    guided.user_summary = u"Lock the screen after 5 minutes so nobody can use this computer "
                          u"while you are away."_s;
    guided.guide = FixGuide{u"x-apple.systempreferences:com.apple.Lock-Screen-Settings.extension"_s,
                            {u"Open Settings and choose Privacy, then Screen Lock."_s,
                             u"Set \"Blank Screen Delay\" to 5 minutes or less, and turn on "
                             u"\"Automatic Screen Lock\" so the screen locks by itself."_s,
                             u"Come back here and choose I've done it."_s}};

    struct Shot
    {
        const char* name;
        OVNAppearancePreference appearance;
    };
    const Shot shots[] = {{"light", OVNAppearancePreference::light},
                          {"dark", OVNAppearancePreference::dark}};
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.name);
        OVNAppearance::shared().setPreference(shot.appearance);
        const QString suffix = QString::fromUtf8(shot.name);
        EXPECT_TRUE(
            matchesScreenshot(renderWidget(*page, {900, 1000}), u"compliance-detail-"_s + suffix));
        GuidedFixSheet sheet(u"Screen lock"_s, guided, *store, SettingsPanels(u"/bin/true"_s));
        // The width is fixed, and the height is what the layout needs at that width, so the long
        // wrapped steps fit in the picture without being cut off.
        EXPECT_TRUE(matchesScreenshot(
            renderWidget(sheet, {GuidedFixSheet::kWidth,
                                 sheet.layout()->totalHeightForWidth(GuidedFixSheet::kWidth)}),
            u"guided-fix-sheet-"_s + suffix));
    }
}

// The rows come from localComplianceRows() rather than being written by hand, so the picture
// changes when either the judging of these readings or the page's drawing changes. It is light
// because the fixture's SetUp sets that preference.
TEST_F(ComplianceScreensPictures, ADebianComputerAsAPersonWhoIsNotRootSeesIt)
{
    // The readings a person who is not root took on a Debian 12 computer with no disk
    // encryption, no ClamAV and many security updates waiting; ufw and nft would not answer
    // and no agent had reported.
    LocalComplianceReadings r;
    r.system = SupportedSystem::Version{12, 11, 0};
    // The key is the major number of the version above, and the end date lies after the day set
    // below, so the release is still supported in this picture.
    r.supportedReleases = {{u"12"_s, u"2028-06-30"_s}};
    r.today = u"2026-12-18"_s;
    r.screenLockEnabled = true;
    r.screenLockMinutes = 5;
    r.userName = u"sam"_s;
    r.gatekeeper = {true, QString()};
    r.xprotect = {false, u"Not found"_s, false};
    QStringList updates;
    // Makes 105 entries, package-0 to package-104. The summary below is computed from the same
    // list, so the two can't disagree.
    for (int i = 0; i < 105; ++i) {
        updates << u"package-%1 1.0"_s.arg(i);
    }
    r.pendingUpdates = updates;
    r.pendingUpdatesSummary = pendingUpdatesSummary(updates);
    // Replaces the fixture's three rows before the page is built, so the page starts with these.
    monitor->checks = localComplianceRows(r, {}, std::nullopt);
    showPage();
    ASSERT_TRUE(stepUntil([&] { return page->resultBadge(u"ce-fw-02"_s) != nullptr; }));
    EXPECT_TRUE(
        matchesScreenshot(renderWidget(*page, {900, 1000}), u"compliance-debian-person-light"_s));
}

} // namespace
