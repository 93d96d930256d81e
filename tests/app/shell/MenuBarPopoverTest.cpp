// Tests of the tray popover: what it shows for its facts, that it closes before every action, and
// that a refused update request is shown.
#include "app/shell/MenuBarPopover.h"

#include "app/design/OVNAppearance.h"
#include "app/design/OVNLabel.h"
#include "app/platform/AlertsStore.h"
#include "app/platform/NetworkTransport.h"
#include "base/async/OneShot.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeTokenSource.h"
#include "tests/support/Screenshots.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using S = OlvaneAuthService::EnrollmentStatus;

// Tests the tray popover as a model computed from facts, as placement arithmetic and as a live
// widget. The model tests fill in the facts by hand and compare the texts, rows and actions that
// come out. The widget tests give the popover callbacks for reading facts and running actions;
// they change a local variable, refresh or reopen the popover, and read its rows. PopoverHarness
// holds the usual callbacks, and a test that replaces some of them must call remake() before it
// clicks. Answers from coroutines and the network need the event loop to turn, so such checks come
// after a wait.
QStringList titlesOf(const MenuBarPopoverModel& model)
{
    QStringList titles;
    for (const MenuBarRow& row : model.rows) {
        // A count is added in brackets where the row has one, as in "Notifications [1]". With
        // nothing unread the expected title is bare, so the model must leave the count out and not
        // set it to zero.
        titles << row.title +
                      (row.count ? u" ["_s + QString::number(*row.count) + u"]"_s : QString());
    }
    return titles;
}

// Being signed out outranks the enrolment: the first case is approved, yet it shows "Signed out"
// in a neutral tone and leaves out the computer's name.
TEST(MenuBarPopoverTest, HeaderBadgeFollowsSignInAndEnrolment)
{
    struct Case
    {
        bool signedIn;
        S enrollment;
        const char* subtitle;
        const char* badge;
        MenuBarBadgeTone tone;
    };
    const Case cases[] = {
        {false, S::approved, "Signed out", "Signed out", MenuBarBadgeTone::neutral},
        {true, S::approved, "desk-7", "Enrolled", MenuBarBadgeTone::ok},
        {true, S::pending, "desk-7", "Pending", MenuBarBadgeTone::warn},
        {true, S::rejected, "desk-7", "Declined", MenuBarBadgeTone::err},
        {true, S::notRequested, "desk-7", "Not enrolled", MenuBarBadgeTone::neutral},
    };
    for (const Case& c : cases) {
        MenuBarPopoverFacts facts;
        facts.signedIn = c.signedIn;
        facts.computerName = u"desk-7"_s;
        facts.enrollment = c.enrollment;
        const MenuBarPopoverModel model = menuBarPopoverModel(facts);
        EXPECT_EQ(model.subtitle.toStdString(), c.subtitle);
        EXPECT_EQ(model.badgeLabel.toStdString(), c.badge);
        EXPECT_EQ(model.badgeTone, c.tone) << c.badge;
    }
}

TEST(MenuBarPopoverTest, RowsFollowTheUnreadCountReportAndAgentUpdate)
{
    struct Case
    {
        const char* name;
        int unread;
        bool sending;
        bool running;
        std::optional<QString> ready;
        QStringList titles;
        // Empty when the model should have no update row at all.
        std::optional<MenuBarAction> updateAction;
    };
    const Case cases[] = {
        {"idle agent running",
         0,
         false,
         true,
         std::nullopt,
         {u"Kestrel"_s, u"Notifications"_s, u"Check in now"_s, u"Check for updates"_s,
          u"Open Olvane"_s},
         MenuBarAction::checkForUpdates},
        {"one unread, sending",
         1,
         true,
         true,
         std::nullopt,
         {u"Kestrel"_s, u"Notifications [1]"_s, u"Checking in\u2026"_s, u"Check for updates"_s,
          u"Open Olvane"_s},
         MenuBarAction::checkForUpdates},
        {"update ready",
         120,
         false,
         true,
         u"2.4.1 (311)"_s,
         {u"Kestrel"_s, u"Notifications [120]"_s, u"Check in now"_s,
          u"Restart to update to 2.4.1 (311)"_s, u"Open Olvane"_s},
         MenuBarAction::installUpdate},
        {"agent not running",
         0,
         false,
         false,
         std::nullopt,
         {u"Kestrel"_s, u"Notifications"_s, u"Check in now"_s, u"Open Olvane"_s},
         std::nullopt},
    };
    for (const Case& c : cases) {
        MenuBarPopoverFacts facts;
        facts.unreadCount = c.unread;
        facts.reportSending = c.sending;
        facts.agentRunning = c.running;
        facts.readyUpdateVersion = c.ready;
        const MenuBarPopoverModel model = menuBarPopoverModel(facts);
        EXPECT_EQ(titlesOf(model), c.titles) << c.name;
        // Found by the row's id, which stays "update" while its title and action change between
        // checking and installing. It remains empty if no row has that id, which is what the case
        // without a running agent expects.
        std::optional<MenuBarAction> update;
        for (const MenuBarRow& row : model.rows) {
            if (row.id == u"update"_s) {
                update = row.action;
            }
        }
        EXPECT_EQ(update, c.updateAction) << c.name;
    }
}

TEST(MenuBarPopoverTest, ComplianceSummaryLines)
{
    MenuBarCompliance failing{
        3, 2, u"1 of 3"_s, std::nullopt, u"1 of 3 checks pass"_s, u"Disk encryption"_s};
    // Nothing fails here, so the summary with the advice is shown instead of "Screen lock", and no
    // attention is asked for.
    MenuBarCompliance adviceOnly{3,
                                 0,
                                 u"2 of 3"_s,
                                 u"2 checks pass \u00B7 1 advice only"_s,
                                 u"2 of 3 checks pass \u00B7 1 advice only"_s,
                                 u"Screen lock"_s};
    // Figures exist but cover no judged check. The value must then be a dash and not "0 of 0", as
    // if no figures had come.
    MenuBarCompliance noneJudged{0,           0, u"0 of 0"_s, std::nullopt, u"2 no result yet"_s,
                                 std::nullopt};
    struct Case
    {
        const char* name;
        bool active;
        std::optional<MenuBarCompliance> figures;
        bool syncing;
        const char* value;
        const char* line;
        bool attention;
    };
    // The first case passes the failing figures on purpose: with compliance switched off, neither
    // their texts nor their call for attention may come through.
    const Case cases[] = {
        {"switched off", false, failing, false, "", "", false},
        {"not connected yet", true, std::nullopt, false, "\u2014", "No scan has run yet", false},
        {"no rows, syncing", true, noneJudged, true, "\u2014", "Scanning\u2026", false},
        {"no rows", true, noneJudged, false, "\u2014", "No scan has run yet", false},
        {"two failing", true, failing, false, "1 of 3", "Disk encryption", true},
        {"advice only", true, adviceOnly, false, "2 of 3", "2 checks pass \u00B7 1 advice only",
         false},
    };
    for (const Case& c : cases) {
        MenuBarPopoverFacts facts;
        facts.complianceActive = c.active;
        facts.compliance = c.figures;
        facts.complianceSyncing = c.syncing;
        const MenuBarPopoverModel model = menuBarPopoverModel(facts);
        EXPECT_EQ(model.showsCompliance, c.active) << c.name;
        EXPECT_EQ(model.complianceValue.toStdString(), c.value) << c.name;
        EXPECT_EQ(model.complianceLine.toStdString(), c.line) << c.name;
        EXPECT_EQ(model.needsAttention, c.attention) << c.name;
    }
}

/// A popover whose actions record whether the popover was still open when they ran.
struct PopoverHarness
{
    struct Call
    {
        QString what;
        bool popoverOpen;
    };
    QList<Call> calls;
    bool loginItem = false;
    // What installUpdate answers: empty when the update is accepted, otherwise the sentence that
    // the popover should show.
    std::optional<QString> updateAnswer;
    std::unique_ptr<MenuBarPopover> popover;

    MenuBarPopoverInputs inputs;

    PopoverHarness()
    {
        inputs.signedIn = [] { return true; };
        inputs.computerName = [] { return u"desk-7"_s; };
        inputs.enrollment = [] { return S::approved; };
        inputs.agentRunning = [] { return true; };
        // A version is ready by default, so clicking the "update" row installs. Tests of the check
        // replace this with an empty answer.
        inputs.readyUpdateVersion = [] { return std::optional<QString>(u"2.4.1"_s); };
        inputs.unreadCount = [] { return 3; };
        inputs.loginItemEnabled = [this] { return loginItem; };
        // Captures the harness by address, as loginItemEnabled and installUpdate do, so a harness
        // must not be copied or moved once it is built.
        const auto record = [this](QString what) {
            // Visibility is read at the moment of the call, which is what shows whether closing
            // came first. The null test covers a call made while no popover exists.
            calls.append({what, popover && popover->isVisible()});
        };
        inputs.openMainWindow = [record](std::optional<AppScreen> screen) {
            // A screen is written as its enum number, and a call without one as plain "open", so
            // the two can be told apart.
            record(screen ? u"open "_s + QString::number(static_cast<int>(*screen)) : u"open"_s);
        };
        inputs.checkIn = [record] { record(u"checkin"_s); };
        inputs.checkForUpdates = [record]() -> QCoro::Task<std::optional<bool>> {
            record(u"check updates"_s);
            co_return true;
        };
        inputs.installUpdate = [this, record]() -> QCoro::Task<std::optional<QString>> {
            record(u"install"_s);
            const std::optional<QString> answer = updateAnswer;
            co_return answer;
        };
        inputs.hideMainWindows = [record] { record(u"hide windows"_s); };
        inputs.quit = [record] { record(u"quit"_s); };
        remake();
    }
    /// A new popover on the inputs as they now are.
    void remake() { popover = std::make_unique<MenuBarPopover>(inputs); }

    // Opens the popover, clicks the row and lets events settle, so that a started action has run
    // before the caller looks at calls.
    void click(const QString& id)
    {
        popover->popUpAt(QPoint(400, 30));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(popover.get()));
        QWidget* target = popover->rowWidget(id);
        // A fatal assertion leaves only this function. The calling test goes on and has to notice
        // by itself that nothing was recorded.
        ASSERT_NE(target, nullptr) << id.toStdString();
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(5, target->height() / 2));
        test::settleEvents();
    }
};

TEST(MenuBarPopoverTest, EveryActionClosesThePopoverBeforeItRunsButTheChecks)
{
    const std::pair<const char*, const char*> cases[] = {
        {"chat", "open 0"}, {"alerts", "open 1"},   {"update", "install"},
        {"open", "open"},   {"settings", "open 5"}, {"close", "quit"},
    };
    for (const auto& [id, expected] : cases) {
        // A new harness for each case, so exactly one call is expected every time.
        PopoverHarness h;
        h.click(QString::fromLatin1(id));
        ASSERT_EQ(h.calls.size(), 1) << id;
        EXPECT_EQ(h.calls[0].what.toStdString(), expected) << id;
        // Without a login item "close" quits, and for that case the popover's state is not
        // compared.
        if (QLatin1String(id) != QLatin1String("close")) {
            EXPECT_FALSE(h.calls[0].popoverOpen) << id << " ran with the popover still open";
            EXPECT_FALSE(h.popover->isVisible()) << id;
        }
    }

    // A registered login item: "Close" hides the windows and the app keeps running.
    PopoverHarness h;
    h.loginItem = true;
    h.click(u"close"_s);
    ASSERT_EQ(h.calls.size(), 1);
    EXPECT_EQ(h.calls[0].what, u"hide windows"_s);
    EXPECT_FALSE(h.calls[0].popoverOpen);
}

TEST(MenuBarPopoverTest, TheChecksStayOpenAndTheirRowsShowProgressAndOutcome)
{
    const QDateTime before = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    bool sending = false;
    std::optional<AgentUpdateStatus> update = AgentUpdateStatus{};
    // The time of the last check tells an old result from a new one: an idle status with this same
    // time says nothing about a check asked for later.
    update->lastChecked = before;
    PopoverHarness h;
    h.inputs.readyUpdateVersion = [] { return std::optional<QString>(); };
    h.inputs.reportSending = [&] { return sending; };
    h.inputs.updateStatus = [&] { return update; };
    // Stands for a report that has started and not ended, so the row keeps showing progress until
    // the test clears the flag.
    h.inputs.checkIn = [&] { sending = true; };
    h.inputs.checkForUpdates = [&]() -> QCoro::Task<std::optional<bool>> {
        update->phase = AgentUpdateStatus::Phase::idle;
        co_return true;
    };
    h.remake();
    // The first label in a row is its title. A missing row gives an empty string, which matches
    // none of the expected titles.
    const auto title = [&](const QString& id) {
        QWidget* row = h.popover->rowWidget(id);
        const QList<OVNLabel*> labels = row ? row->findChildren<OVNLabel*>() : QList<OVNLabel*>();
        return labels.isEmpty() ? QString() : labels.first()->text();
    };

    h.click(u"checkin"_s);
    EXPECT_TRUE(h.popover->isVisible());
    EXPECT_EQ(title(u"checkin"_s), u"Checking in\u2026"_s);
    sending = false;
    // The end of the report reaches the row through a refresh, which reads the input again.
    h.popover->refresh();
    EXPECT_EQ(title(u"checkin"_s), u"Check in now"_s);

    struct Step
    {
        const char* name;
        AgentUpdateStatus::Phase phase;
        bool newerCheck;
        QString row;
    };
    const Step steps[] = {
        // Asked, the agent not read since: the old idle record does not answer it.
        {"not read yet", AgentUpdateStatus::Phase::idle, false, u"Checking for updates\u2026"_s},
        {"checking", AgentUpdateStatus::Phase::checking, false, u"Checking for updates\u2026"_s},
        {"found nothing", AgentUpdateStatus::Phase::idle, true, u"Olvane is up to date"_s},
        {"check failed", AgentUpdateStatus::Phase::failed, true, u"Check for updates"_s},
    };
    h.click(u"update"_s);
    EXPECT_TRUE(h.popover->isVisible());
    // The replaced check actions do not record anything, so an entry here would mean that the
    // click had reached another action, such as the install.
    ASSERT_EQ(h.calls.size(), 0);
    // The steps run in order on one open popover, which remembers that a check was asked for.
    // Reopening it between steps would drop that and change the titles.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        update->phase = step.phase;
        // The first two steps keep the old time and the last two move it on by 30 seconds. Idle
        // therefore reads as "Checking" in the first step and as "up to date" in the third.
        update->lastChecked = step.newerCheck ? before.addSecs(30) : before;
        h.popover->refresh();
        EXPECT_EQ(title(u"update"_s), step.row);
    }
    // Opened again later, the row offers the check as before.
    update->phase = AgentUpdateStatus::Phase::idle;
    // The record is still idle with the newer time, which gave "Olvane is up to date" a moment
    // ago. Closing and reopening is what brings the offer back.
    h.popover->hide();
    h.popover->popUpAt(QPoint(400, 30));
    EXPECT_EQ(title(u"update"_s), u"Check for updates"_s);

    // Both checks under way, as the person sees them.
    for (const auto preference : {OVNAppearancePreference::light, OVNAppearancePreference::dark}) {
        // The appearance is shared by the whole process, so it is set back to light after the loop
        // for the tests that follow.
        OVNAppearance::shared().setPreference(preference);
        update->phase = AgentUpdateStatus::Phase::checking;
        sending = true;
        // A new popover has had no click, so the progress in the picture comes from the status and
        // the sending flag alone.
        h.remake();
        h.popover->refresh();
        EXPECT_TRUE(test::matchesScreenshot(test::renderWidget(*h.popover, h.popover->size()),
                                            preference == OVNAppearancePreference::dark
                                                ? u"menu-bar-popover-checking-dark"_s
                                                : u"menu-bar-popover-checking-light"_s));
    }
    OVNAppearance::shared().setPreference(OVNAppearancePreference::light);
}

TEST(MenuBarPopoverTest, ACheckTheAgentDoesNotRunSaysWhyInsteadOfSpinning)
{
    using Phase = AgentUpdateStatus::Phase;
    const QString off = u"Automatic updates are off for this copy of Olvane."_s;
    const QString checking = u"Checking for updates\u2026"_s;
    struct Case
    {
        const char* name;
        Phase before;
        /// Shown right after the click, while the agent has not answered.
        QString rowAtOnce;
        std::optional<QString> noteAtOnce;
        // Three outcomes: true when the agent started a check, false when it refused, and empty
        // when it gave no answer.
        std::optional<bool> answer;
        /// The status the agent is read with after answering.
        Phase after;
        QString row;
        std::optional<QString> note;
    };
    // A refusal alone does not decide the row. In the third case the answer is false, but the
    // agent is read as checking, so the progress stays and no note appears; in the second it is
    // read as failed, and the note gives the reason.
    const Case cases[] = {
        {"updates off", Phase::disabled, u"Check for updates"_s, off, false, Phase::disabled,
         u"Check for updates"_s, off},
        {"refused, then read as failed", Phase::idle, checking, std::nullopt, false, Phase::failed,
         u"Check for updates"_s, u"The last update check failed: the feed is not signed."_s},
        {"refused while one runs", Phase::idle, checking, std::nullopt, false, Phase::checking,
         checking, std::nullopt},
        {"no answer", Phase::idle, checking, std::nullopt, std::nullopt, Phase::idle,
         u"Check for updates"_s, u"The Olvane background agent isn't responding."_s},
        {"started", Phase::idle, checking, std::nullopt, true, Phase::checking, checking,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentUpdateStatus update;
        update.phase = c.before;
        update.lastChecked = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        // Set in every case, but expected in the note only where the status is read as failed, as
        // "The last update check failed: the feed is not signed."
        update.message = u"the feed is not signed"_s;
        // Holds the agent's answer back until the test gives it, which opens a gap between click
        // and answer for the first check. The lambda's copy and this one share the same state, so
        // resuming here wakes the coroutine.
        OneShot<std::optional<bool>> answer;
        PopoverHarness h;
        h.inputs.readyUpdateVersion = [] { return std::optional<QString>(); };
        h.inputs.updateStatus = [&] { return std::optional(update); };
        h.inputs.checkForUpdates = [answer]() -> QCoro::Task<std::optional<bool>> {
            // A local lives in the coroutine's frame, while a capture belongs to the lambda
            // object. Awaiting the copy keeps the suspended coroutine from depending on that
            // object.
            auto shot = answer;
            const std::optional<bool> started = co_await shot;
            co_return started;
        };
        h.remake();
        // Gives the row's title with the note under it, or no note if the row has no label named
        // "note". A missing row gives an empty title and fails the comparison.
        const auto shown = [&]() -> std::pair<QString, std::optional<QString>> {
            QWidget* row = h.popover->rowWidget(u"update"_s);
            if (!row) {
                return {};
            }
            auto* note = row->findChild<OVNLabel*>(u"note"_s);
            return {row->findChildren<OVNLabel*>().first()->text(),
                    note ? std::optional(note->text()) : std::nullopt};
        };

        h.click(u"update"_s);
        EXPECT_TRUE(h.popover->isVisible());
        // With updates off the reason is there straight away, before the agent has answered; the
        // other cases show progress without a note.
        EXPECT_EQ(shown(), std::pair(c.rowAtOnce, c.noteAtOnce));
        if (c.before == Phase::disabled) {
            EXPECT_TRUE(test::matchesScreenshot(test::renderWidget(*h.popover, h.popover->size()),
                                                u"menu-bar-popover-updates-off"_s));
        }

        answer.resume(c.answer);
        // The new status is in place before events are run and the row is refreshed, so the row is
        // judged by both the answer and what the agent reports after it.
        update.phase = c.after;
        test::settleEvents();
        h.popover->refresh();
        EXPECT_EQ(shown(), std::pair(c.row, c.note));

        // Opened again, the row offers the check with nothing under it.
        h.popover->hide();
        h.popover->popUpAt(QPoint(400, 30));
        EXPECT_EQ(shown().second, std::nullopt);
    }
}

TEST(MenuBarPopoverTest, ARefusedUpdateComesBackWithTheAgentsSentence)
{
    PopoverHarness refused;
    refused.updateAnswer = u"The Olvane background agent isn't responding."_s;
    refused.click(u"update"_s);
    ASSERT_EQ(refused.calls.size(), 1);
    EXPECT_FALSE(refused.calls[0].popoverOpen);
    // Nothing in the test opens the popover again: it closed for the install and must come back by
    // itself once the refusal arrives.
    EXPECT_TRUE(test::runEventsUntil([&] { return refused.popover->isVisible(); }));
    EXPECT_EQ(refused.popover->shownFailure(), refused.updateAnswer);
    EXPECT_TRUE(
        test::matchesScreenshot(test::renderWidget(*refused.popover, refused.popover->size()),
                                u"menu-bar-popover-update-refused"_s));
    // The sentence goes with the next action.
    refused.click(u"checkin"_s);
    refused.popover->popUpAt(QPoint(400, 30));
    // The popover is opened again first, so this shows that the old sentence does not return with
    // it.
    EXPECT_EQ(refused.popover->shownFailure(), std::nullopt);

    PopoverHarness accepted;
    // No answer is set here, which counts as accepted, so the popover has no reason to come back.
    accepted.click(u"update"_s);
    test::settleEvents();
    EXPECT_FALSE(accepted.popover->isVisible());
}

TEST(MenuBarPopoverTest, TheBadgeReadsTheStoredEnrolmentEachTimeItOpens)
{
    S stored = S::pending;
    int reads = 0;
    MenuBarPopoverInputs inputs;
    inputs.signedIn = [] { return true; };
    inputs.readEnrollment = [&]() -> QCoro::Task<S> {
        ++reads;
        // Copied when the read starts, so a later change to stored shows only after another read.
        const S now = stored;
        co_return now;
    };
    MenuBarPopover popover(inputs);
    // No enrollment input is set, so until a read has ended the facts hold the starting value.
    EXPECT_EQ(popover.facts().enrollment, S::notRequested) << "before the first read";
    popover.popUpAt(QPoint(400, 30));
    EXPECT_TRUE(test::runEventsUntil([&] { return popover.facts().enrollment == S::pending; }));
    EXPECT_EQ(menuBarPopoverModel(popover.facts()).badgeLabel, u"Pending"_s);

    // Enrolment changed while the popover is open.
    stored = S::approved;
    // Reads again without reopening, and runs the loop until the read has ended, so the badge can
    // be checked on the next line.
    test::finish(popover.loadEnrollment());
    EXPECT_EQ(menuBarPopoverModel(popover.facts()).badgeLabel, u"Enrolled"_s);
    // One read from the opening and one from the explicit load; a refresh that read by itself
    // would raise the number.
    EXPECT_EQ(reads, 2);
}

TEST(MenuBarPopoverTest, OpensUnderItsIconAndNeverTouchesTheScreensEdge)
{
    // A 1280 x 800 screen with a 24-point panel at the top, or at the bottom.
    const QRect belowTopPanel(0, 24, 1280, 776);
    const QRect aboveBottomPanel(0, 0, 1280, 776);
    const QSize size(320, 400);
    struct Case
    {
        const char* name;
        QPoint anchor;
        QRect area;
        QPoint topLeft;
    };
    // The popover is centred on the icon and then kept 8 points inside the area. In the middle,
    // 640 - 160 gives 480. At the right end, 1270 - 160 = 1110 would reach 1430, so it moves back
    // to 952 and ends at 1272. At the left end, 6 - 160 is negative and becomes 8. Under a top
    // panel, y is 24 + 8 = 32; above a bottom panel, it is 776 - 8 - 400 = 368.
    const Case cases[] = {
        {"in the middle", {640, 28}, belowTopPanel, {480, 32}},
        {"at the right end of a top panel", {1270, 28}, belowTopPanel, {1280 - 8 - 320, 32}},
        {"at the left end", {6, 28}, belowTopPanel, {8, 32}},
        {"at the right end of a bottom panel",
         {1270, 804},
         aboveBottomPanel,
         {1280 - 8 - 320, 776 - 8 - 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at = MenuBarPopover::placement(c.anchor, size, c.area);
        EXPECT_EQ(at, c.topLeft);
        const QRect shown(at, size);
        // Checks the margin on all four sides by itself, apart from the expected corner: the area
        // shrunk by 8 points must hold the whole popover.
        EXPECT_TRUE(c.area.adjusted(8, 8, -8, -8).contains(shown));
    }
}

// Started at login, the app may have no main window that loads the inbox: opening the popover
// does, for a signed-in person.
TEST(MenuBarPopoverTest, OpeningLoadsTheInboxWhileSignedIn)
{
    test::FakePlatform platform;
    platform.on(u"GET"_s, u"/me/notifications"_s,
                test::FakeReply::json(200, nlohmann::json::array()));
    // Each load answers a new count, so a wait for it is a wait for that load's end.
    platform.onSequence(u"GET"_s, u"/me/notifications/count"_s,
                        {test::FakeReply::json(200, {{"unread", 4}, {"pending_approvals", 0}}),
                         test::FakeReply::json(200, {{"unread", 5}, {"pending_approvals", 0}})});
    const PlatformAPIClient client(std::make_shared<test::FakeTokenSource>(),
                                   PlatformAPIClient::Setup{platform.baseURL(), u"1.0"_s,
                                                            std::make_shared<NetworkTransport>()});
    AlertsStore store;
    bool signedIn = false;
    MenuBarPopoverInputs inputs;
    inputs.signedIn = [&] { return signedIn; };
    inputs.unreadCount = [&] { return int(store.counts().unread); };
    // The store loads under the token that the popover hands in, which lets the popover cancel the
    // load.
    inputs.refreshInbox = [&](CancellationToken cancel) { return store.refresh(client, cancel); };
    MenuBarPopover popover(inputs);
    // The popover reads the count when it refreshes, so a load that ends while it is open needs
    // this connection to reach the row.
    QObject::connect(&store, &AlertsStore::countsChanged, &popover, &MenuBarPopover::refresh);
    const auto counts = [&] {
        return platform.requests(u"GET"_s, u"/me/notifications/count"_s).size();
    };

    popover.popUpAt(QPoint(400, 30));
    // A missing request cannot be waited for, so the loop runs for a fixed time in which one would
    // have shown up.
    test::settleEvents(300ms);
    EXPECT_EQ(counts(), 0) << "signed out: the store keeps what it has";
    EXPECT_EQ(popover.facts().unreadCount, 0);
    popover.hide();

    signedIn = true;
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        popover.popUpAt(QPoint(400, 30));
        ASSERT_TRUE(test::runEventsUntil([&] { return counts() == opening; }));
        // The first opening must show 4 and the second 5. A count left over from the opening
        // before would not match.
        ASSERT_TRUE(
            test::runEventsUntil([&] { return popover.facts().unreadCount == 3 + opening; }));
        // The count can arrive before the list does, so the load is given time to end before the
        // popover is hidden and opened again.
        ASSERT_TRUE(test::runEventsUntil([&] { return !store.isLoading(); }));
        popover.hide();
    }
    test::settleEvents();
}

// The popover is the only owner of the loads it starts: when it goes, a load still waiting for
// the platform ends rather than keep its requests (and itself) alive after the popover.
TEST(MenuBarPopoverTest, ALoadStillWaitingEndsWithThePopover)
{
    test::FakePlatform platform;
    // Neither request is ever answered, so the load cannot end by itself.
    platform.on(u"GET"_s, u"/me/notifications"_s, test::FakeReply::hang());
    platform.on(u"GET"_s, u"/me/notifications/count"_s, test::FakeReply::hang());
    const PlatformAPIClient client(std::make_shared<test::FakeTokenSource>(),
                                   PlatformAPIClient::Setup{platform.baseURL(), u"1.0"_s,
                                                            std::make_shared<NetworkTransport>()});
    AlertsStore store;
    MenuBarPopoverInputs inputs;
    inputs.signedIn = [] { return true; };
    inputs.refreshInbox = [&](CancellationToken cancel) { return store.refresh(client, cancel); };
    auto popover = std::make_unique<MenuBarPopover>(inputs);
    popover->popUpAt(QPoint(400, 30));
    // Both the list and the count must have reached the platform; otherwise the popover might go
    // before there is anything to cancel.
    ASSERT_TRUE(platform.waitForRequests(2));
    ASSERT_TRUE(store.isLoading());

    // The store and the client outlive the popover here, so an end to the loading comes from the
    // popover's going and not from theirs.
    popover.reset();
    EXPECT_TRUE(test::runEventsUntil([&] { return !store.isLoading(); }))
        << "the load outlived the popover that started it";
    EXPECT_EQ(store.counts().unread, 0);
    // The transport lets go of its aborted replies on the loop's next turns.
    test::settleEvents();
}

TEST(MenuBarPopoverTest, LooksAsItsReferencePictures)
{
    for (const auto preference : {OVNAppearancePreference::light, OVNAppearancePreference::dark}) {
        OVNAppearance::shared().setPreference(preference);
        MenuBarPopoverInputs inputs;
        inputs.signedIn = [] { return true; };
        inputs.computerName = [] { return u"desk-7"_s; };
        inputs.enrollment = [] { return S::approved; };
        inputs.complianceActive = [] { return true; };
        inputs.compliance = [] {
            return std::optional(MenuBarCompliance{7, 1, u"6 of 7"_s, std::nullopt,
                                                   u"6 of 7 checks pass"_s, u"Firewall is off"_s});
        };
        inputs.agentRunning = [] { return true; };
        inputs.readyUpdateVersion = [] { return std::optional<QString>(u"2.4.1"_s); };
        inputs.unreadCount = [] { return 3; };
        inputs.loginItemEnabled = [] { return true; };
        MenuBarPopover popover(inputs);
        // The popover is drawn without being opened, so its rows are filled from the inputs here.
        popover.refresh();
        EXPECT_EQ(popover.width(), MenuBarPopover::kWidth);
        const QImage image = test::renderWidget(popover, popover.size());
        const QString name = preference == OVNAppearancePreference::dark
                                 ? u"menu-bar-popover-dark"_s
                                 : u"menu-bar-popover-light"_s;
        EXPECT_TRUE(test::matchesScreenshot(image, name));
    }
    // Puts back the shared appearance, which would otherwise stay dark for later tests in the same
    // process.
    OVNAppearance::shared().setPreference(OVNAppearancePreference::light);
}

} // namespace
} // namespace olvane
