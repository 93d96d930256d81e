// The compliance page and its fix controls driven by the real fix store on virtual time against
// the development platform's fix courses on loopback HTTPS; the rescan and the page's buttons.
#include "app/compliancescreens/FixMockMenu.h"
#include "app/compliancescreens/GuidedFixSheet.h"
#include "app/design/OVNBadge.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNConfirmDialog.h"
#include "app/design/OVNLabel.h"
#include "tests/app/compliancescreens/PageFixture.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>

using namespace olvane;
using namespace olvane::test;
using namespace Qt::StringLiterals;

namespace {

using devplatform::FixCourses;

// Reads the labels from the model in its order, so a comparison checks the order of the buttons as
// well as their text.
QStringList buttonLabels(const ComplianceFixControls& controls)
{
    QStringList labels;
    for (const FixButton& button : controls.model().buttons) {
        labels << button.label;
    }
    return labels;
}

QString statusText(const ComplianceFixControls& controls)
{
    // No status text reads as an empty string, so callers can compare and join without testing for
    // presence.
    return controls.model().text.value_or(QString());
}

/// Answers the open confirmation with one of its buttons.
void answerConfirmation(ComplianceFixControls& controls, const QString& label)
{
    OVNConfirmDialog* box = controls.confirmation();
    // The fatal assertions here leave only this helper, not the test that called it, and they need
    // a function that returns void.
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* button : box->findChildren<QAbstractButton*>()) {
        // Buttons are matched by their visible text, so a changed label ends in the failure below
        // instead of a click on the wrong button.
        if (button->text() == label) {
            button->click();
            return;
        }
    }
    FAIL() << "no button " << label.toStdString();
}

// Tests call showPage first and then controlsOf, which waits for the fixes to be listed before any
// button is looked up.
class ComplianceDetailPageTest : public PageFixture
{
protected:
    /// The page is shown, lists the platform's fixes and draws controls under the failing rows.
    ComplianceFixControls& controlsOf(const QString& row)
    {
        EXPECT_TRUE(stepUntil([&] { return page->fixControls(row) != nullptr; }));
        return *page->fixControls(row);
    }
};

TEST_F(ComplianceDetailPageTest, AFixIsConfirmedFollowedAndShownFixed)
{
    showPage();
    ComplianceFixControls& controls = controlsOf(kFirewallRow);
    EXPECT_EQ(buttonLabels(controls), QStringList{u"Fix it"_s});
    // Read after the firewall row has its controls, so null means this row gets none and not that
    // the page is still waiting for the list.
    EXPECT_EQ(page->fixControls(u"ce-lock"_s), nullptr);

    // "Fix it" only asks; "Cancel" leaves the fix alone.
    controls.button(u"Fix it"_s)->click();
    ASSERT_TRUE(controls.confirming());
    EXPECT_EQ(controls.confirmation()->text(), u"Firewall"_s);
    EXPECT_EQ(controls.confirmation()->informativeText(),
              u"Turns on automatic system updates. Apps you already use keep working."_s);
    // The labels must be plain text, so that markup-like characters in a fix's words appear as
    // typed and are not rendered as rich text.
    for (const QLabel* label : controls.confirmation()->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    answerConfirmation(controls, u"Cancel"_s);
    EXPECT_TRUE(runEventsUntil([&] { return !controls.confirming(); }));
    // The platform must not have been asked: a phase other than idle would mean that the first
    // click or "Cancel" had started the fix.
    EXPECT_EQ(phaseOf(FixCourses::kFixableControl), FixPhase::idle());

    controls.button(u"Fix it"_s)->click();
    answerConfirmation(controls, u"Fix it"_s);
    // Keeps each change of status and buttons during the run, because the running state is gone by
    // the time the wait ends. The text is recorded before the phase is tested, so the last state
    // is included too.
    QStringList seen;
    ASSERT_TRUE(stepUntil([&] {
        const QString text = statusText(controls) + u" | "_s + buttonLabels(controls).join(u","_s);
        if (seen.isEmpty() || seen.last() != text) {
            seen << text;
        }
        return phaseOf(FixCourses::kFixableControl) == FixPhase::fixed();
    }));
    // While the platform runs it: the spinner text and "Stop", whatever the status.
    EXPECT_TRUE(seen.contains(kFixingText + u" | Stop"_s)) << seen.join(u"\n"_s).toStdString();
    EXPECT_EQ(statusText(controls), u"Fixed."_s);
    // "Fixed" and not "Pass": the badge takes the phase of the fix while the row's own check still
    // does not pass.
    EXPECT_EQ(page->resultBadge(kFirewallRow)->label(), u"Fixed"_s);
    EXPECT_EQ(page->resultBadge(kFirewallRow)->tone(), OVNTone::ok);
}

// Follows a fix that stops short of fixed: the course ends in a phase that waits for a restart,
// and "Later" changes both what the page says and what the platform has on record.
TEST_F(ComplianceDetailPageTest, AFixThatNeedsARestartCanBePutOff)
{
    showPage();
    ComplianceFixControls& controls = controlsOf(kUpdatesRow);
    controls.button(u"Fix it"_s)->click();
    // Only the end is compared: the restart sentence is appended to the fix's own summary and must
    // come last.
    EXPECT_TRUE(controls.confirmation()->informativeText().endsWith(
        u" This computer needs a restart to finish."_s));
    answerConfirmation(controls, u"Fix it"_s);
    ASSERT_TRUE(stepUntil(
        [&] { return phaseOf(FixCourses::kRestartControl) == FixPhase::needsRestart(false); }));
    EXPECT_EQ(statusText(controls), u"Fixed once this computer restarts."_s);
    EXPECT_EQ(buttonLabels(controls), (QStringList{u"Restart now"_s, u"Later"_s}));

    controls.button(u"Later"_s)->click();
    // Checked straight after the click, with no step between: the page changes at once and does
    // not wait for the platform's answer.
    EXPECT_EQ(statusText(controls), u"Restart this computer to finish. We'll remind you later."_s);
    EXPECT_EQ(buttonLabels(controls), QStringList{u"Restart now"_s});
    // The platform hears that the restart was put off.
    ASSERT_TRUE(stepUntil([&] {
        // The list is read anew on each step, since the deferral reaches the platform some time
        // after the click.
        const auto list = courses->list(u"dev-1"_s);
        for (const ComplianceFix& fix : list.fixes) {
            // A fix may have no open request, so its presence is tested before the status is read.
            if (fix.control_id == FixCourses::kRestartControl && fix.open_request) {
                return fix.open_request->status == FixStatus::deferred;
            }
        }
        return false;
    }));
}

// Walks one request through the whole chain: "Stop", "Keep waiting", the give-up, "Check again"
// and the final fixed phase. The request is confirmed once; the later buttons only resume watching
// it.
TEST_F(ComplianceDetailPageTest, StoppingKeepingWaitingGivingUpAndCheckingAgain)
{
    showPage();
    ComplianceFixControls& controls = controlsOf(kFirewallRow);
    controls.button(u"Fix it"_s)->click();
    answerConfirmation(controls, u"Fix it"_s);
    // "Stop" is not there right after the confirmation; it appears once the fix is under way.
    ASSERT_TRUE(stepUntil([&] { return controls.button(u"Stop"_s) != nullptr; }));

    controls.button(u"Stop"_s)->click();
    EXPECT_EQ(statusText(controls), u"Stopped waiting. The fix may still finish on this computer, "
                                    u"and the result will show here."_s);
    EXPECT_EQ(buttonLabels(controls), QStringList{u"Keep waiting"_s});

    // Followed again, but given up long before the course ends: the give-up says why.
    store->giveUpAfterOverride = 1.5;
    // The short limit is set before this click, so it governs the wait that the click begins.
    controls.button(u"Keep waiting"_s)->click();
    ASSERT_TRUE(
        stepUntil([&] { return phaseOf(FixCourses::kFixableControl) == FixPhase::slow(); }));
    EXPECT_EQ(statusText(controls), kSlowText);
    // The comparison above would hold for whatever wording the constant had; this one pins the
    // words that tell the user the wait is over.
    EXPECT_TRUE(statusText(controls).contains(u"stopped waiting"_s));
    EXPECT_EQ(buttonLabels(controls), QStringList{u"Check again"_s});

    // "Check again" lists the fixes: the open request is followed again to its end.
    store->giveUpAfterOverride.reset();
    // The limit has to be lifted before this click, or the new wait would give up early again and
    // never see the fix end.
    controls.button(u"Check again"_s)->click();
    ASSERT_TRUE(
        stepUntil([&] { return phaseOf(FixCourses::kFixableControl) == FixPhase::fixed(); }));
    EXPECT_EQ(page->resultBadge(kFirewallRow)->label(), u"Fixed"_s);
}

// Here the request closes while nobody follows it, so "Check again" has no open request to pick up
// and must still arrive at fixed.
TEST_F(ComplianceDetailPageTest, AFixThatEndedAfterTheWaitWasGivenUpShowsItsEndOnCheckingAgain)
{
    showPage();
    ComplianceFixControls& controls = controlsOf(kFirewallRow);
    // Set before the fix is asked for, so the very first wait is the one given up.
    store->giveUpAfterOverride = 1.5;
    controls.button(u"Fix it"_s)->click();
    answerConfirmation(controls, u"Fix it"_s);
    ASSERT_TRUE(
        stepUntil([&] { return phaseOf(FixCourses::kFixableControl) == FixPhase::slow(); }));

    // The platform runs the fix to its end while the page no longer follows it.
    clock.advance(std::chrono::seconds(60));
    syncCourseClock();
    // Starts as true so that a list without this control fails the assertion below instead of
    // passing for a closed request.
    bool stillOpen = true;
    for (const ComplianceFix& fix : courses->list(u"dev-1"_s).fixes) {
        if (fix.control_id == FixCourses::kFixableControl) {
            stillOpen = fix.open_request.has_value();
        }
    }
    // Secures the premise of the test: with the request still open, the rest would only repeat the
    // case where it is followed again.
    ASSERT_FALSE(stillOpen);

    store->giveUpAfterOverride.reset();
    controls.button(u"Check again"_s)->click();
    ASSERT_TRUE(
        stepUntil([&] { return phaseOf(FixCourses::kFixableControl) == FixPhase::fixed(); }));
    EXPECT_EQ(page->resultBadge(kFirewallRow)->label(), u"Fixed"_s);
}

TEST_F(ComplianceDetailPageTest, ARefusedRequestOffersWhatItsSentenceAllows)
{
    showPage();
    ComplianceFixControls& controls = controlsOf(kFirewallRow);
    // Signed out only after the controls are drawn, so the fixes are already listed and it is the
    // request for the fix that gets refused.
    signedOut = true;
    controls.button(u"Fix it"_s)->click();
    answerConfirmation(controls, u"Fix it"_s);
    // Only the kind is compared; the reason for the refusal is checked through the status sentence
    // and the single button offered with it.
    ASSERT_TRUE(stepUntil(
        [&] { return phaseOf(FixCourses::kFixableControl).kind == FixPhase::Kind::refused; }));
    EXPECT_EQ(statusText(controls), u"Sign in to Olvane again, then try again."_s);
    EXPECT_EQ(buttonLabels(controls), QStringList{u"Try again"_s});

    // "Try again" asks again at once, without the confirmation.
    signedOut = false;
    controls.button(u"Try again"_s)->click();
    // Checked right after the click, since a confirmation here would leave the request unsent and
    // the wait below would run out.
    EXPECT_FALSE(controls.confirming());
    ASSERT_TRUE(
        stepUntil([&] { return phaseOf(FixCourses::kFixableControl) == FixPhase::fixed(); }));
}

// Puts a hand-made fix with a guide into the store under the firewall row's control, then drives
// the sheet. The store's maps are written directly, so the page shows the change only after
// refresh.
TEST_F(ComplianceDetailPageTest, TheGuidedSheetShowsStepsAndReportsTheFixDone)
{
    showPage();
    // Called for its wait alone: the platform's list has to be in before the entries below replace
    // part of it.
    controlsOf(kFirewallRow);
    ComplianceFix guided;
    guided.fix_id = u"fix_lock"_s;
    guided.control_id = FixCourses::kFixableControl;
    guided.mode = u"self_serve"_s;
    guided.control_status = u"fail"_s;
    guided.needs_user = true;
    guided.user_summary = u"Lock the screen after 5 minutes."_s;
    guided.guide = FixGuide{u"x-apple.systempreferences:com.apple.Lock-Screen-Settings.extension"_s,
                            {u"Open Screen Lock."_s, u"Set the delay to 5 minutes."_s}};
    store->fixes.insert(guided.control_id, guided);
    // A fix that still fails and has a guide offers the steps and the chat in place of "Fix it".
    store->phases.insert(guided.control_id, FixPhase::stillFailing());
    page->refresh();
    // Looked up again after the refresh, so the test uses the controls that belong to the replaced
    // fix.
    ComplianceFixControls& controls = *page->fixControls(kFirewallRow);
    EXPECT_EQ(buttonLabels(controls), (QStringList{u"Show me how"_s, u"Ask Kestrel"_s}));

    // The page is drawn again on every change of the monitor: an unchanged row keeps its buttons.
    OVNButtonBase* showMe = controls.button(u"Show me how"_s);
    page->refresh();
    // Compares the pointers, not the labels: a rebuilt button with the same text would still be a
    // different object, and a click or focus on the old one would be lost.
    EXPECT_EQ(controls.button(u"Show me how"_s), showMe);

    showMe->click();
    ASSERT_TRUE(controls.guiding());
    GuidedFixSheet* sheet = controls.sheet();
    const QList<OVNLabel*> numbers = sheet->findChildren<OVNLabel*>(u"stepNumber"_s);
    // Fatal, because the two lines below index into the list.
    ASSERT_EQ(numbers.size(), 2);
    EXPECT_EQ(numbers[0]->text(), u"1."_s);
    EXPECT_EQ(numbers[1]->text(), u"2."_s);
    // No settings program here: the steps alone.
    EXPECT_EQ(sheet->openSettingsButton(), nullptr);
    // A redraw of the row keeps the sheet up.
    page->refresh();
    EXPECT_TRUE(controls.guiding());

    sheet->cancelButton()->click();
    EXPECT_FALSE(controls.guiding());
    // Closing the sheet with "Cancel" reports nothing, so the phase stays as it was and the steps
    // can be opened again.
    EXPECT_EQ(phaseOf(guided.control_id), FixPhase::stillFailing());

    controls.button(u"Show me how"_s)->click();
    // The sheet is fetched anew, because the earlier pointer belongs to the one that was
    // cancelled.
    controls.sheet()->doneButton()->click();
    // "Done" does not claim success: the phase goes to checking at once, and the status text
    // follows without a refresh.
    EXPECT_EQ(phaseOf(guided.control_id), FixPhase::checking());
    EXPECT_EQ(statusText(controls), u"Checking\u2026"_s);
    EXPECT_FALSE(controls.guiding());

    // "Ask Kestrel" brings the chat forward.
    store->phases.insert(guided.control_id, FixPhase::stillFailing());
    page->refresh();
    page->fixControls(kFirewallRow)->button(u"Ask Kestrel"_s)->click();
    EXPECT_EQ(chatShown, 1);
}

// The order is sync, then check-in, then a delayed read of the agent's status. With no agent
// running the sync still happens, but the two later parts must stay at zero.
TEST_F(ComplianceDetailPageTest, ScanAgainSyncsThenAsksARunningAgentToCheckIn)
{
    struct Case
    {
        const char* name;
        bool running;
        int checkIns;
        int refreshes;
    };
    const Case cases[] = {{"agent running", true, 1, 1}, {"no agent", false, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one fixture, so counts left by the first would spoil the exact numbers
        // expected of the second.
        scans = checkIns = agentRefreshes = 0;
        agentRunning = c.running;
        showPage();
        page->scanButton()->click();
        // The busy state is read before any step, so it has to show as soon as the click returns.
        EXPECT_EQ(page->scanButton()->text(), u"Scanning\u2026"_s);
        EXPECT_FALSE(page->scanButton()->isEnabled());
        EXPECT_FALSE(page->askButton()->isEnabled());
        EXPECT_TRUE(page->model().subtitle.endsWith(u"scan in progress"_s));
        ASSERT_TRUE(stepUntil([&] { return !service->isSyncing(); }));
        EXPECT_EQ(scans, 1);
        EXPECT_EQ(page->scanButton()->text(), u"Scan again"_s);
        EXPECT_TRUE(page->model().subtitle.contains(u"checked just now"_s));
        EXPECT_EQ(checkIns, c.checkIns);
        // The agent's status is read 5 s after its check-in.
        EXPECT_EQ(agentRefreshes, 0);
        // Time is virtual, so the delay passes without real waiting; settle then lets the work
        // that has come due run before the count is read.
        clock.advance(std::chrono::seconds(5));
        settle();
        // The case without an agent goes through the same delay, which shows that no read was
        // merely late.
        EXPECT_EQ(agentRefreshes, c.refreshes);
    }
}

TEST_F(ComplianceDetailPageTest, BackAskAndTheMockMenu)
{
    // Cleared before the page is shown, so it opens in its empty state: no table, no badge and
    // nothing to ask about.
    monitor->checks.clear();
    showPage();
    // The spy must be in place before the click, as it records only signals sent after it is made.
    QSignalSpy back(page.get(), &ComplianceDetailPage::backRequested);
    page->backButton()->click();
    EXPECT_EQ(back.size(), 1);
    EXPECT_EQ(page->backButton()->text(), u"\u2190 This device"_s);
    EXPECT_FALSE(page->askButton()->isEnabled());
    EXPECT_EQ(page->askButton()->toolTip(), u"Run a scan first"_s);
    // Visibility is asked relative to the page, so the answer depends on the table's own state and
    // not on whether the page's window is on screen.
    EXPECT_FALSE(page->table()->isVisibleTo(page.get()));
    EXPECT_EQ(page->model().title, u"No scan has run yet"_s);
    EXPECT_FALSE(page->headerBadge()->isVisibleTo(page.get()));

    // A course is honoured against the development platform on this computer: the menu shows it
    // and turns it off.
    EXPECT_FALSE(page->mockMenu()->isVisibleTo(page.get()));
    store->setMockScenario(FixMockScenario::rateLimited);
    EXPECT_TRUE(page->mockMenu()->isVisibleTo(page.get()));
    EXPECT_EQ(page->mockMenu()->text(), u"Fix mock: Rate limited"_s);
    const QList<QAction*> items = page->mockMenu()->scenarioMenu()->actions();
    // The entries are the courses followed by one that turns the mock off, which is why the last
    // is triggered below. Fatal, because the entries are then used by position.
    ASSERT_EQ(items.size(), 14);
    EXPECT_EQ(items.first()->text(), u"Fixed"_s);
    items[1]->trigger();
    EXPECT_EQ(store->mockScenario, FixMockScenario::needsRestart);
    items.last()->trigger();
    // The last entry empties the stored scenario, and the menu hides again without an explicit
    // refresh.
    EXPECT_FALSE(store->mockScenario);
    EXPECT_FALSE(page->mockMenu()->isVisibleTo(page.get()));

    // Against a real platform, in a release build, a stored course is not in force: no menu.
    store->setMockScenario(FixMockScenario::verified);
    // Only the client is replaced; the scenario set just above remains stored, so the menu can
    // disappear only because that scenario no longer applies.
    store->configure(
        PlatformAPIClient(tokens, {u"https://api.olvane.example"_s, u"1.0"_s, transport}), nullptr,
        nullptr);
    // Asked for by hand, so that the menu weighs the new client before its visibility is read.
    page->mockMenu()->refresh();
    EXPECT_FALSE(page->mockMenu()->isVisibleTo(page.get()));
}

} // namespace
