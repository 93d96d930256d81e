// Tests of the chat window's small rows: banner, progress, hand-off, typing and conversation rows.
#include "app/chatscreens/BannerView.h"
#include "app/chatscreens/ChatControls.h"
#include "app/chatscreens/ChatConvRow.h"
#include "app/chatscreens/ChatProgressRows.h"
#include "app/chatscreens/HandoffRow.h"
#include "app/chatscreens/TypingIndicator.h"
#include "app/design/OVNAppearance.h"
#include "app/design/OVNBadge.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNIcon.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"
#include "os/SystemWords.h"
#include "tests/app/chatscreens/ChatScreensFixtures.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/Screenshots.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Holds what the tests of the chat rows share: fonts installed once before the first test, and an
// appearance preference put back after each one. Most tests build a row, pass it to
// test::renderWidget so that it is laid out, and then read child geometry, click a button or
// sample a pixel. Geometry, visibility and pictures mean nothing before that render, so a new test
// has to render first, and again after setInputs. The appearance is one object shared by the
// process, so a test that picks light or dark relies on the reset here.
class ChatRowsTest : public ::testing::Test
{
protected:
    // Runs once for the suite. Text widths and the reference pictures depend on the installed
    // fonts, so a failed installation is reported here rather than as a string of odd layout
    // failures.
    static void SetUpTestSuite() { ASSERT_TRUE(OVNType::installFonts()); }
    void TearDown() override
    {
        // OVNAppearance is shared, so without this a test that ended in dark would decide the
        // colours of the next one. TearDown also runs when a test stopped early at a failed
        // ASSERT.
        OVNAppearance::shared().setPreference(OVNAppearancePreference::system);
    }
};

// Simulates the pointer entering or leaving by handing the widget the event directly. The real
// cursor does not move, so the result does not depend on where it happens to be on the machine
// running the tests.
void hoverOver(QWidget& widget, bool inside)
{
    if (inside) {
        // sendEvent delivers at once and takes no ownership, so the event can live on the stack
        // and the hover state has changed by the time the call returns. The same holds for the
        // leave event below.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(&widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&widget, &leave);
    }
}

// Builds a result with the given number of warnings, under the distinct ids p0, p1 and so on, plus
// one information finding. withProblems(0) therefore still holds one finding, which tells a count
// of problems apart from a count of findings.
DiagnosticsResult withProblems(int problems)
{
    DiagnosticsResult result;
    result.modules = {ModuleID::network};
    for (int i = 0; i < problems; ++i) {
        result.findings << test::makeFinding(u"p%1"_s.arg(i), FindingSeverity::warning, u"P"_s);
    }
    // Information is no problem and is never counted.
    result.findings << test::makeFinding(u"vpn_on"_s, FindingSeverity::info, u"A VPN is on"_s);
    return result;
}

// Runs the same checks on a banner with no button, with one and with two. A missing optional must
// give a null button, not a hidden one. The table has no case with a second button alone, and the
// position check below relies on that because it reads the main button too.
TEST_F(ChatRowsTest, BannerShowsItsButtonsSecondLeftOfMainAndReportsEachPress)
{
    struct Case
    {
        const char* name;
        std::optional<QString> primary;
        std::optional<QString> secondary;
    };
    const Case cases[] = {
        {"no buttons", std::nullopt, std::nullopt},
        {"main only", u"Try again"_s, std::nullopt},
        {"both", u"Send to IT"_s, u"Not now"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BannerView banner(
            {u"wifi.slash"_s, OVNTone::warn, u"You're offline."_s, c.primary, c.secondary});
        // Lays the banner out at a width of 600; the button positions compared below come from
        // this layout.
        test::renderWidget(banner, QSize(600, 60));
        // Both spies exist before any click, so the counts at the end also show that pressing one
        // button does not emit the other's signal.
        QSignalSpy primary(&banner, &BannerView::primaryClicked);
        QSignalSpy secondary(&banner, &BannerView::secondaryClicked);
        // ASSERT rather than EXPECT, because the lines below dereference the button whenever the
        // case has a text for it.
        ASSERT_EQ(banner.primaryButton() != nullptr, c.primary.has_value());
        ASSERT_EQ(banner.secondaryButton() != nullptr, c.secondary.has_value());
        if (c.primary) {
            EXPECT_EQ(banner.primaryButton()->text(), *c.primary);
            // The main button ends the row at the right padding.
            EXPECT_EQ(banner.primaryButton()->geometry().right(), 600 - 20 - 1);
            QTest::mouseClick(banner.primaryButton(), Qt::LeftButton);
        }
        if (c.secondary) {
            EXPECT_LT(banner.secondaryButton()->geometry().right(),
                      banner.primaryButton()->geometry().left());
            QTest::mouseClick(banner.secondaryButton(), Qt::LeftButton);
        }
        EXPECT_EQ(primary.size(), c.primary ? 1 : 0);
        EXPECT_EQ(secondary.size(), c.secondary ? 1 : 0);
    }
}

// Feeds one banner the five tones in turn through setBanner, so it also proves that a banner
// already built takes on new colours. The text holds a tag and an entity to show that neither is
// interpreted.
TEST_F(ChatRowsTest, BannerTakesItsTonesColoursAndShowsItsTextAsWritten)
{
    struct Case
    {
        OVNTone tone;
        const OVNAdaptiveColor& foreground;
        const OVNAdaptiveColor& background;
    };
    const Case cases[] = {
        {OVNTone::ok, OVNColor::ok(), OVNColor::okSoft()},
        {OVNTone::warn, OVNColor::warn(), OVNColor::warnSoft()},
        {OVNTone::err, OVNColor::err(), OVNColor::errSoft()},
        {OVNTone::neutral, OVNColor::muted(), OVNColor::canvas()},
        {OVNTone::coral, OVNColor::coralPressed(), OVNColor::coralSoft()},
    };
    BannerView banner({u"wifi.slash"_s, OVNTone::ok, u"<b>Not bold</b> &amp;"_s, {}, {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.tone));
        // The banner was built with the ok tone, so from the second case on a setBanner that kept
        // the old colours would fail.
        banner.setBanner({u"wifi.slash"_s, c.tone, u"<b>Not bold</b> &amp;"_s, {}, {}});
        const QImage image = test::renderWidget(banner, QSize(400, 40));
        // A point this near the corner shows the ground and not the icon or text. The pixel is
        // compared with the resolved colour, since an image holds concrete colours, while the
        // label is asked for its adaptive one.
        EXPECT_EQ(image.pixelColor(2, 2), c.background.resolved());
        EXPECT_EQ(banner.textLabel()->color(), c.foreground);
    }
    // With Qt's automatic text format the tag would be taken for rich text and shown as bold.
    // Plain text keeps the characters exactly as they were given.
    EXPECT_EQ(banner.textLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(banner.textLabel()->text(), u"<b>Not bold</b> &amp;"_s);
}

// Checks the title twice for each case, from the static function and from a row built with the
// same inputs, so the two cannot drift apart. An empty module list falls back to "this computer",
// a local check drops "to include with your message", and a count is added only when there is a
// total: {0, 0} adds nothing, {3, 12} adds " 3/12", and a finished {12, 12} still shows its count.
TEST_F(ChatRowsTest, ProgressTitleNamesTheAreasAndEndsByPurpose)
{
    struct Case
    {
        const char* name;
        QList<ModuleID> modules;
        std::optional<CheckProgress> progress;
        bool isLocal;
        QString title;
    };
    const Case cases[] = {
        {"nothing named",
         {},
         std::nullopt,
         false,
         u"Checking this computer to include with your message\u2026"_s},
        {"on this computer", {}, std::nullopt, true, u"Checking this computer\u2026"_s},
        {"areas in order",
         {ModuleID::notification, ModuleID::network, ModuleID::audio},
         std::nullopt,
         true,
         u"Checking sleep and wake, network, sound\u2026"_s},
        {"no total yet",
         {ModuleID::network},
         CheckProgress{0, 0, {}},
         false,
         u"Checking network to include with your message\u2026"_s},
        {"counts",
         {ModuleID::network},
         CheckProgress{3, 12, u"net.dns"_s},
         false,
         u"Checking network to include with your message\u2026 3/12"_s},
        {"counts, local",
         {ModuleID::system},
         CheckProgress{12, 12, {}},
         true,
         u"Checking "_s + SystemWords::systemName() + u"\u2026 12/12"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The third progress value, "net.dns" in one case, must leave no trace in the title.
        EXPECT_EQ(DiagnosticsProgressRow::progressTitle(c.modules, c.progress, c.isLocal), c.title);
        DiagnosticsProgressRow row(c.modules, c.progress, c.isLocal);
        EXPECT_EQ(row.titleLabel()->text(), c.title);
        // The local flag also decides the button: a local check is stopped, while a check made for
        // a message is skipped.
        EXPECT_EQ(row.cancelButton()->text(), c.isLocal ? u"Stop"_s : u"Skip checks"_s);
    }
}

// Takes both kinds of progress row through the same steps: built without a second line, then given
// one through setInputs. Both report their button through cancelClicked of the shared base
// ChatProgressRow, whatever the button says.
TEST_F(ChatRowsTest, ProgressRowsShowTheirSecondLineOnlyWhenGivenAndReportCancel)
{
    DiagnosticsProgressRow checks({ModuleID::network}, std::nullopt, false);
    // isVisible() is true only for a widget whose ancestors are shown too, so the row has to be
    // rendered before the label's visibility says anything about the row's own choice.
    test::renderWidget(checks, QSize(500, 60));
    EXPECT_FALSE(checks.detailLabel()->isVisible());
    EXPECT_TRUE(checks.spinner()->isTurning());
    checks.setInputs({ModuleID::network}, std::nullopt, true, u"Wi-Fi <i>first</i>"_s);
    // Rendered again because the second line changes the layout, and the click further down needs
    // the button in its final place.
    test::renderWidget(checks, QSize(500, 60));
    EXPECT_TRUE(checks.detailLabel()->isVisible());
    EXPECT_EQ(checks.detailLabel()->text(), u"Wi-Fi <i>first</i>"_s);
    EXPECT_EQ(checks.detailLabel()->textFormat(), Qt::PlainText);
    QSignalSpy stopped(&checks, &ChatProgressRow::cancelClicked);
    QTest::mouseClick(checks.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(stopped.size(), 1);
    // Checked just before hiding, so the later expectation that no frame is pending proves that
    // hiding dropped one and not that none was ever asked for.
    EXPECT_TRUE(checks.spinner()->hasPendingFrame());
    checks.hide();
    EXPECT_FALSE(checks.spinner()->isTurning());
    EXPECT_FALSE(checks.spinner()->hasPendingFrame()) << "a hidden spinner keeps no timer";

    // The lookup row takes its title ready-made instead of building it from modules, and its
    // button offers to send at once.
    LookupProgressRow lookup(u"Reading the system log"_s);
    test::renderWidget(lookup, QSize(500, 60));
    EXPECT_EQ(lookup.titleLabel()->text(), u"Reading the system log"_s);
    EXPECT_FALSE(lookup.detailLabel()->isVisible());
    EXPECT_EQ(lookup.cancelButton()->text(), u"Send now"_s);
    lookup.setInputs(u"Looking at crashes"_s, u"This can take up to 20 seconds."_s);
    test::renderWidget(lookup, QSize(500, 60));
    EXPECT_TRUE(lookup.detailLabel()->isVisible());
    QSignalSpy sendNow(&lookup, &ChatProgressRow::cancelClicked);
    QTest::mouseClick(lookup.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(sendNow.size(), 1);
}

// Compares whole sentences, because the noun changes with the number: only 1 takes the singular,
// and 0 reads "0 problems". The information finding that withProblems adds must not raise any of
// these numbers.
TEST_F(ChatRowsTest, HandoffRowCountsProblemsWithTheRightPlural)
{
    const std::pair<int, QString> cases[] = {
        {0, u"Check results will be attached to your next message (0 problems found)."_s},
        {1, u"Check results will be attached to your next message (1 problem found)."_s},
        {2, u"Check results will be attached to your next message (2 problems found)."_s},
    };
    for (const auto& [problems, sentence] : cases) {
        SCOPED_TRACE(problems);
        HandoffRow row(withProblems(problems));
        EXPECT_EQ(row.textLabel()->text(), sentence);
    }
    // A separate row for the press, since the rows in the loop are never rendered and so their
    // buttons have no settled place.
    HandoffRow row(withProblems(1));
    test::renderWidget(row, QSize(560, 30));
    QSignalSpy removed(&row, &HandoffRow::removeClicked);
    QTest::mouseClick(row.removeButton(), Qt::LeftButton);
    EXPECT_EQ(removed.size(), 1);
}

// Pins the opacity curve. A dot climbs from 0.35 at the start of its cycle to 1.0 halfway and
// falls back, a slope of 1.3 per unit of phase, and each dot runs 0.15 ahead of the one before it.
// At phase 0 dot 1 thus stands at 0.35 + 1.3 * 0.15 = 0.545 and dot 2 at 0.35 + 1.3 * 0.30 = 0.74.
TEST_F(ChatRowsTest, TypingDotsStartAtTheirPhaseZeroOpacities)
{
    TypingIndicator dots;
    EXPECT_EQ(dots.phase(), 0);
    EXPECT_DOUBLE_EQ(dots.dotOpacity(0), 0.35);
    EXPECT_DOUBLE_EQ(dots.dotOpacity(1), 0.545);
    EXPECT_DOUBLE_EQ(dots.dotOpacity(2), 0.74);

    struct Case
    {
        int dot;
        double phase;
        double opacity;
    };
    // Dot 2 at phase 0.25 is at 0.55 of its cycle, 0.05 past the peak, so it has lost 1.3 * 0.05
    // and stands at 0.935. Dot 1 at 0.85 reaches 0.85 + 0.15 = 1.0, which wraps to 0 and gives
    // 0.35.
    const Case cases[] = {
        {0, 0.5, 1.0},    // brightest at mid-cycle
        {0, 0.75, 0.675}, // fading back
        {2, 0.25, 1.0 - 1.3 * 0.05},
        {1, 0.85, 0.35}, // wraps round to the start
        {2, 1.0, 0.74},  // a whole cycle is phase 0 again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dot << " at " << c.phase);
        // A tolerance is needed because sums such as 0.85 + 0.15 may round to either side of the
        // wrap. The curve has the same value at both ends of the cycle, so either side gives
        // nearly the same opacity.
        EXPECT_NEAR(typingDotOpacity(c.dot, c.phase), c.opacity, 1e-12);
    }
}

/// Counts the paint events a widget receives.
class PaintCount : public QObject
{
public:
    // The filter sees the widget's events before the widget does, which makes paints countable
    // without subclassing the indicator. Qt drops the filter by itself when this object is
    // destroyed.
    explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Returning false lets the paint go on to the widget. Swallowing it would break what is
        // being measured, since a painted frame is what asks for the next one.
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// Follows the frame chain through its states: a paint asks for a frame, the frame causes a paint.
// Out of view the chain breaks by itself, although the indicator still counts as animating; being
// hidden ends the animation as well and resets the phase. The two flags are therefore checked
// separately throughout.
TEST_F(ChatRowsTest, TypingDotsAnimateOnlyWhileShownAndPainted)
{
    // The window is not on a screen, but it is painted into its backing store like a shown one.
    QWidget window;
    // Placed by hand without a layout, because a layout would undo the moves out of and back into
    // view below.
    auto* dots = new TypingIndicator(&window);
    const PaintCount count(dots);
    EXPECT_FALSE(dots->isAnimating());
    test::renderWidget(window, QSize(100, 40));
    EXPECT_TRUE(dots->isAnimating());
    EXPECT_TRUE(dots->hasPendingFrame()) << "a painted frame asks for the next";
    // The count after the first render is the baseline, so the wait that follows asks for three
    // further paints, which a single request could not supply.
    const int rendered = count.paints;
    ASSERT_TRUE(test::runEventsUntil([&] { return count.paints >= rendered + 3; }));
    ASSERT_TRUE(test::runEventsUntil([&] { return dots->phase() > 0; }));

    // Scrolled out of view: the frame asked for is not painted and asks for no other.
    dots->move(0, 200);
    ASSERT_TRUE(test::runEventsUntil([&] { return !dots->hasPendingFrame(); }));
    const int outOfView = count.paints;
    // Waits three frame times, long enough for a chain that was still running to show up as
    // another paint or a pending frame.
    QTest::qWait(3 * TypingIndicator::kFrameMs);
    EXPECT_FALSE(dots->hasPendingFrame());
    EXPECT_EQ(count.paints, outOfView);
    EXPECT_TRUE(dots->isAnimating());

    // Back in view, the next paint starts the frames again.
    dots->move(0, 0);
    ASSERT_TRUE(test::runEventsUntil([&] { return count.paints >= outOfView + 3; }));
    EXPECT_TRUE(dots->hasPendingFrame());
    // Hiding the parent hides the dots as well, without a call on the dots themselves. The phase
    // goes back to 0, so the next showing starts from the opacities checked below.
    window.hide();
    EXPECT_FALSE(dots->isAnimating()) << "hidden, nothing may wake the app";
    EXPECT_FALSE(dots->hasPendingFrame());
    EXPECT_EQ(dots->phase(), 0);
    EXPECT_DOUBLE_EQ(dots->dotOpacity(2), 0.74);
    window.show();
    EXPECT_TRUE(dots->isAnimating());
    // The same must hold when the dots alone are hidden and their window stays open.
    dots->hide();
    EXPECT_FALSE(dots->isAnimating());
    EXPECT_FALSE(dots->hasPendingFrame());
}

// Makes the inputs that the conversation row tests vary. Icon and badge are left unset, so a test
// that wants them adds them itself, and the title carries a tag so that its plain display can be
// checked.
ChatConvRow::Inputs conversation(bool selected, bool withAction)
{
    ChatConvRow::Inputs inputs;
    inputs.title = u"Printer <b>jams</b>"_s;
    inputs.relativeTime = u"5 min ago"_s;
    inputs.isSelected = selected;
    if (withAction) {
        inputs.action = ChatConvRow::RowAction{u"archivebox"_s, u"Archive"_s};
    }
    return inputs;
}

// The action button exists as soon as the inputs name an action, and hovering decides whether it
// takes the mouse. The test then looks at how a long title gives way to the age, and lastly at a
// row that gains and loses its optional parts through setInputs.
TEST_F(ChatRowsTest, ConversationRowShowsItsActionOnlyUnderThePointer)
{
    ChatConvRow row(conversation(false, true));
    test::renderWidget(row, QSize(280, 60));
    QAbstractButton* action = row.actionButton();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->toolTip(), u"Archive"_s);
    EXPECT_EQ(action->accessibleName(), u"Archive"_s);
    EXPECT_EQ(action->size(), QSize(18, 18));
    EXPECT_EQ(row.titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(row.titleLabel()->text(), u"Printer <b>jams</b>"_s);
    EXPECT_FALSE(row.hover());
    // With this attribute Qt's search for the widget under the pointer passes over the button, so
    // a press there goes to the row.
    EXPECT_TRUE(action->testAttribute(Qt::WA_TransparentForMouseEvents));

    hoverOver(row, true);
    EXPECT_TRUE(row.hover());
    EXPECT_FALSE(action->testAttribute(Qt::WA_TransparentForMouseEvents));
    QSignalSpy triggered(&row, &ChatConvRow::actionTriggered);
    // mouseClick on a widget sends the events straight to that widget and does no search by
    // position. It proves the signal, while the click through the window is left to the next test.
    QTest::mouseClick(action, Qt::LeftButton);
    EXPECT_EQ(triggered.size(), 1);
    hoverOver(row, false);
    EXPECT_FALSE(row.hover());
    EXPECT_TRUE(action->testAttribute(Qt::WA_TransparentForMouseEvents));

    // The trailing underscore is there because long is a keyword.
    ChatConvRow::Inputs long_ = conversation(false, false);
    long_.title = u"My laptop will not connect to the office Wi-Fi since the latest update"_s;
    ChatConvRow cut(long_);
    test::renderWidget(cut, QSize(280, 60));
    // The height of one line in the label's own font is the yardstick, with 2 pixels to spare. A
    // wrapped title would need at least two such lines.
    const int oneLine = QFontMetrics(cut.titleLabel()->font()).height();
    EXPECT_LE(cut.titleLabel()->height(), oneLine + 2) << "a long title keeps to one line";
    EXPECT_LT(cut.titleLabel()->geometry().right(), cut.timeLabel()->geometry().left())
        << "and leaves the age in view";
    // The age gets exactly the width it asks for, so when room runs short it is the title that
    // shrinks.
    EXPECT_EQ(cut.timeLabel()->width(), cut.timeLabel()->sizeHint().width());

    // Starts without the optional parts, whose accessors then return null. The steps below fill
    // the same row and empty it again.
    ChatConvRow plain(conversation(false, false));
    EXPECT_EQ(plain.actionButton(), nullptr);
    EXPECT_EQ(plain.iconView(), nullptr);
    EXPECT_EQ(plain.badgeView(), nullptr);

    // The sidebar hands a row new values in place.
    ChatConvRow::Inputs full = conversation(true, true);
    full.icon = u"person.fill"_s;
    full.badge = u"Live chat"_s;
    plain.setInputs(full);
    test::renderWidget(plain, QSize(280, 80));
    ASSERT_NE(plain.iconView(), nullptr);
    EXPECT_EQ(plain.iconView()->icon().name(), u"person.fill"_s);
    ASSERT_NE(plain.badgeView(), nullptr);
    EXPECT_EQ(plain.badgeView()->label(), u"Live chat"_s);
    EXPECT_EQ(plain.badgeView()->tone(), OVNTone::ok);
    ASSERT_NE(plain.actionButton(), nullptr);
    // Going back to bare inputs must make the accessors null again. Pointers fetched before this
    // call should not be used after it; the checks ask the row anew.
    plain.setInputs(conversation(false, false));
    test::renderWidget(plain, QSize(280, 60));
    EXPECT_EQ(plain.iconView(), nullptr);
    EXPECT_EQ(plain.badgeView(), nullptr);
    EXPECT_EQ(plain.actionButton(), nullptr);
    EXPECT_EQ(plain.titleLabel()->text(), u"Printer <b>jams</b>"_s);
}

// Clicks through the real window, so that Qt decides by position who receives the press. That is
// the part a click sent straight to the button cannot show.
TEST_F(ChatRowsTest, AnUnhoveredActionLetsAClickThroughToTheRow)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new ChatConvRow(conversation(false, true), &window);
    layout->addWidget(row);
    window.resize(280, 60);
    window.show();
    // A click sent to a window handle takes the window system's path, so the window has to be
    // exposed first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Showing the window may have put the pointer over the row; take it away.
    hoverOver(*row, false);
    QSignalSpy triggered(row, &ChatConvRow::actionTriggered);
    // The button is 18 by 18, so (9, 9) is its middle. The point is mapped to the window because
    // both childAt and the click below take window coordinates.
    const QPoint where = row->actionButton()->mapTo(&window, QPoint(9, 9));
    EXPECT_EQ(window.childAt(where), row) << "nothing of the action is under the pointer";
    // A click where the action would be reaches the row, never the action.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, where);
    EXPECT_EQ(triggered.size(), 0);
}

// Samples three pixels for each pairing of selected and hovered. Selection wins: a selected row
// looks the same with the pointer over it, while hovering alone paints bar and ground in the one
// canvas colour, so no separate bar shows.
TEST_F(ChatRowsTest, SelectedRowKeepsItsBarAndSurfaceUnderThePointer)
{
    // Must come before the table, whose entries call resolved() as they are built. Setting it
    // later would compare colours resolved for one appearance with rows painted in another.
    OVNAppearance::shared().setPreference(OVNAppearancePreference::light);
    struct Case
    {
        const char* name;
        bool selected;
        bool hover;
        std::optional<QColor> bar;
        std::optional<QColor> ground;
    };
    const Case cases[] = {
        {"selected", true, false, OVNColor::coral().resolved(), OVNColor::surface().resolved()},
        {"selected, hovered", true, true, OVNColor::coral().resolved(),
         OVNColor::surface().resolved()},
        {"hovered", false, true, OVNColor::canvas().resolved(), OVNColor::canvas().resolved()},
        {"plain", false, false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatConvRow row(conversation(c.selected, true));
        test::renderWidget(row, QSize(280, 60));
        hoverOver(row, c.hover);
        // Rendered a second time because the hover state changed after the first picture.
        const QImage image = test::renderWidget(row, QSize(280, 60));
        // Without a colour of its own the row shows what lies beneath it.
        const QColor beneath = row.palette().color(QPalette::Window);
        // x = 0 falls on the bar at the left edge, and (140, 3) lies halfway across, above the
        // text. In the plain case both optionals are empty and value_or falls back to the window
        // colour.
        EXPECT_EQ(image.pixelColor(0, 5), c.bar.value_or(beneath));
        EXPECT_EQ(image.pixelColor(140, 3), c.ground.value_or(beneath));
        // The row is 60 high, so y = 59 is its last line of pixels. The rule is expected there in
        // all four cases.
        EXPECT_EQ(image.pixelColor(140, 59), OVNColor::neutralSoft().resolved()) << "the rule";
    }
}

// Fills a widget with one flat colour and returns its address, so that the call can stand inside a
// layout's constructor. The colour is resolved at the call and stored in the palette, so a later
// change of appearance would not reach it; the preference has to be set first.
QWidget* ground(QWidget& window, const OVNAdaptiveColor& color = OVNColor::surface())
{
    // A child widget does not paint its palette's Window colour unless asked to, and the sidebar
    // below is a child.
    window.setAutoFillBackground(true);
    QPalette colours = window.palette();
    colours.setColor(QPalette::Window, color.resolved());
    window.setPalette(colours);
    return &window;
}

// Draws the rows together in one window, once in light and once in dark, and compares each picture
// with the reference of that name. Widgets are made afresh for each appearance, and the window on
// the stack deletes them as their parent.
TEST_F(ChatRowsTest, RowsLookAsTheirReferencePictures)
{
    for (const auto& [preference, name] :
         {std::pair{OVNAppearancePreference::light, "chat-rows-light"},
          std::pair{OVNAppearancePreference::dark, "chat-rows-dark"}}) {
        SCOPED_TRACE(name);
        // Set before any widget is made, since ground() resolves its colour straight away.
        OVNAppearance::shared().setPreference(preference);
        QWidget window;
        auto* column = new QVBoxLayout(ground(window));
        column->setContentsMargins(0, 0, 0, 16);
        column->setSpacing(10);
        column->addWidget(new BannerView({u"wifi.slash"_s, OVNTone::warn,
                                          u"You're offline. Kestrel is answering on this computer, "
                                          u"and your messages go out when you're back online."_s,
                                          u"Try again"_s, std::nullopt},
                                         &window));
        column->addWidget(new BannerView({u"info.circle"_s, OVNTone::neutral,
                                          u"Kestrel can collect an app's logs when IT asks."_s,
                                          u"Send summary"_s, u"Not now"_s},
                                         &window));
        column->addWidget(new BannerView(
            {u"exclamationmark.triangle"_s, OVNTone::coral, u"Kestrel is unavailable."_s, {}, {}},
            &window));
        auto* rows = new QVBoxLayout;
        rows->setContentsMargins(20, 0, 20, 0);
        rows->setSpacing(10);
        rows->addWidget(new DiagnosticsProgressRow({ModuleID::network, ModuleID::audio},
                                                   CheckProgress{3, 12, {}}, false,
                                                   u"Looking at Wi-Fi"_s, &window));
        rows->addWidget(new LookupProgressRow(u"Reading crash reports"_s,
                                              u"This can take up to 20 seconds."_s, &window));
        rows->addWidget(new HandoffRow(withProblems(1), &window));
        // Left alignment keeps the dots at their own width; without it the layout would give them
        // the whole row.
        rows->addWidget(new TypingIndicator(&window), 0, Qt::AlignLeft);
        column->addLayout(rows);

        auto* sidebar = new QWidget(&window);
        sidebar->setFixedWidth(280);
        ground(*sidebar, OVNColor::canvas()); // as the sidebar lies
        auto* list = new QVBoxLayout(sidebar);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(0);
        ChatConvRow::Inputs selected = conversation(true, true);
        selected.icon = u"person.fill"_s;
        selected.badge = u"Live chat"_s;
        list->addWidget(new ChatConvRow(selected, sidebar));
        auto* hovered = new ChatConvRow(conversation(false, true), sidebar);
        list->addWidget(hovered);
        ChatConvRow::Inputs long_ = conversation(false, false);
        long_.title = u"My laptop will not connect to the office Wi-Fi after the update"_s;
        long_.relativeTime = u"yesterday"_s;
        list->addWidget(new ChatConvRow(long_, sidebar));
        column->addWidget(sidebar, 0, Qt::AlignLeft);
        // The stretch takes up the height left over, so the rows stay together at the top instead
        // of spreading over the 560 pixels.
        column->addStretch();
        // The first render lays the window out and its image is dropped. The enter event follows,
        // and the picture compared is the second one, with the pointer over the middle
        // conversation.
        test::renderWidget(window, QSize(600, 560));
        hoverOver(*hovered, true);
        EXPECT_TRUE(test::matchesScreenshot(test::renderWidget(window, QSize(600, 560)),
                                            QString::fromLatin1(name)));
    }
}

} // namespace
} // namespace olvane
