// Tests of the design system's widgets: cards and rows, buttons, badge, toggle, search field,
// avatar initials, the progress track, scroll bars and rounded panels; and the kit's reference
// pictures.
#include "app/design/OVNAppearance.h"
#include "app/design/OVNAvatar.h"
#include "app/design/OVNBadge.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNConfirmDialog.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNProgressTrack.h"
#include "app/design/OVNRoundedPanel.h"
#include "app/design/OVNScrollBars.h"
#include "app/design/OVNSearchField.h"
#include "app/design/OVNToggle.h"
#include "app/design/OVNTonePalette.h"
#include "app/design/OVNType.h"
#include "tests/support/Screenshots.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace olvane {
namespace {

using test::matchesScreenshot;
using test::renderWidget;
using namespace Qt::StringLiterals;

// Checks the kit's widgets by building them, laying them out or painting them off screen, then
// comparing sizes, palettes, pixels and signals with the colours and measures expected. The fonts
// are installed once for the suite, while the scheme is state shared by the whole process, which
// tests switch through OVNAppearance and the fixture puts back after each one. renderWidget gives
// a widget its size and layout, pixelAt reads back a single painted pixel, and hoverOver imitates
// the pointer. The reference pictures come last: kitPage builds one page of widgets, which is
// drawn in both schemes and compared with stored images.
class WidgetsTest : public ::testing::Test
{
protected:
    // Text heights and widths feed the size hints and pictures, so the fonts have to be in place
    // before the first widget is measured.
    static void SetUpTestSuite() { ASSERT_TRUE(OVNType::installFonts()); }
    void TearDown() override
    {
        // Without this a scheme set by one test would carry over into the next, and tests that set
        // none would depend on the order they run in. TearDown also runs after a test body that
        // stopped at an ASSERT.
        OVNAppearance::shared().setPreference(OVNAppearancePreference::system);
    }
};

// Paints the widget afresh on each call, so the result reflects its state right now, with no need
// to show it or wait for a repaint. The point is in the widget's own coordinates and must lie
// inside it.
QRgb pixelAt(QWidget& widget, QPoint point)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // The default flags would add the window background and the children. With none set, pixels
    // the widget doesn't draw itself stay transparent.
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    // Full alpha is forced so that the value compares directly with an opaque colour's rgba(). An
    // untouched pixel, 0x00000000, therefore comes back as black, 0xFF000000, and tests that care
    // about transparency must read the alpha from an image of their own.
    return image.pixel(point) | 0xFF000000u;
}

// Sends the enter or leave event straight to the widget, so the result doesn't depend on where the
// real cursor is. sendEvent delivers before it returns, and the next pixelAt already sees the new
// fill.
void hoverOver(QWidget& widget, bool inside)
{
    if (inside) {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(&widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&widget, &leave);
    }
}

TEST_F(WidgetsTest, CardHeaderAndRowsShowWhatTheyAreGiven)
{
    // The header capitalises its title but leaves the trailing text as given.
    const OVNCardHeader header(QStringLiteral("device status"), QStringLiteral("Updated now"));
    EXPECT_EQ(header.titleLabel()->text(), QStringLiteral("DEVICE STATUS"));
    EXPECT_EQ(header.trailingLabel()->text(), QStringLiteral("Updated now"));
    // With no trailing text there is no trailing label at all, so users of trailingLabel() must
    // expect null.
    const OVNCardHeader bare(QStringLiteral("plain"));
    EXPECT_EQ(bare.trailingLabel(), nullptr);
    EXPECT_EQ(bare.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);

    auto* badge = new OVNBadge(QStringLiteral("Healthy"), OVNTone::ok);
    const OVNCardRow withTrailing(QStringLiteral("Status"), QStringLiteral("ignored"), true, badge);
    EXPECT_EQ(withTrailing.valueLabel(), nullptr) << "a trailing view replaces the value";
    EXPECT_EQ(withTrailing.trailingView(), badge);

    const OVNCardRow mono(QStringLiteral("Serial"), QStringLiteral("<b>C02</b>"), true);
    // text() returns the source string in either format, so the format is checked as well:
    // QLabel's automatic detection would take this value for rich text and show C02 in bold.
    EXPECT_EQ(mono.valueLabel()->text(), QStringLiteral("<b>C02</b>"));
    EXPECT_EQ(mono.valueLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(mono.valueLabel()->font().families().contains(OVNType::kCourierNew));
    // Leaving out the third argument gives the bold face instead of the monospaced one.
    const OVNCardRow bold(QStringLiteral("Name"), QStringLiteral("Laptop"));
    EXPECT_EQ(bold.valueLabel()->font().weight(), QFont::Bold);

    const OVNEyebrow eyebrow(QStringLiteral("Your device"));
    EXPECT_EQ(eyebrow.text(), QStringLiteral("YOUR DEVICE"));
}

TEST_F(WidgetsTest, ACardCentresANarrowChildAndStretchesRows)
{
    OVNCard card;
    auto* row = new OVNCardRow(QStringLiteral("Name"), QStringLiteral("Laptop"));
    auto* badge = new OVNBadge(QStringLiteral("Narrow"), OVNTone::neutral);
    card.addWidget(row);
    card.addWidget(badge);
    // Widths are only meaningful once the layout has run at a known size, here 300 wide.
    renderWidget(card, QSize(300, 120));
    EXPECT_EQ(row->width(), 300);
    EXPECT_EQ(badge->width(), badge->sizeHint().width());
    // One pixel of slack covers odd leftovers: a badge 61 wide leaves 239, so it starts at 119 or
    // 120 and QRect's centre, rounded to whole pixels, is 149 or 150.
    EXPECT_NEAR(badge->geometry().center().x(), 150, 1);
}

TEST_F(WidgetsTest, TextsTakeTheirColourOfTheSchemeWhenItChangesWhileShown)
{
    // Starts from a fixed scheme so that the switch below is a real change whatever the system
    // uses.
    OVNAppearance::shared().setPreference(OVNAppearancePreference::light);
    OVNCardRow row(QStringLiteral("Name"), QStringLiteral("Laptop"));
    renderWidget(row, QSize(300, 44));
    EXPECT_EQ(row.valueLabel()->palette().color(QPalette::WindowText), OVNColor::ink().light);
    OVNAppearance::shared().setPreference(OVNAppearancePreference::dark);
    // Nothing is rendered or processed between the switch and this check, so the labels' palettes
    // have to be updated during setPreference itself.
    EXPECT_EQ(row.valueLabel()->palette().color(QPalette::WindowText), OVNColor::ink().dark);
    EXPECT_EQ(row.labelLabel()->palette().color(QPalette::WindowText), OVNColor::muted().dark);
}

TEST_F(WidgetsTest, RulesAreOnePointHighAndAsWideAsOffered)
{
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    auto* hairline = new OVNHairline;
    auto* line = new OVNLine;
    column->addWidget(hairline);
    column->addWidget(line);
    // The stretch takes the spare height of the 20 offered, so a rule that grew beyond one pixel
    // would do so by its own size and not because the column had room to fill.
    column->addStretch();
    renderWidget(host, QSize(200, 20));
    EXPECT_EQ(hairline->geometry(), QRect(0, 0, 200, 1));
    EXPECT_EQ(line->height(), 1);
    EXPECT_EQ(line->width(), 200);
    // The same two widgets are read in both schemes, which shows that they follow a switch after
    // they were built.
    for (const OVNScheme scheme : {OVNScheme::light, OVNScheme::dark}) {
        OVNAppearance::shared().setPreference(scheme == OVNScheme::dark
                                                  ? OVNAppearancePreference::dark
                                                  : OVNAppearancePreference::light);
        EXPECT_EQ(pixelAt(*hairline, QPoint(100, 0)), OVNColor::neutralSoft().in(scheme).rgba());
        EXPECT_EQ(pixelAt(*line, QPoint(100, 0)), OVNColor::line().in(scheme).rgba());
    }
}

TEST_F(WidgetsTest, ButtonsHaveTheirHeightsWidthsAndHoverFills)
{
    const OVNPrimaryButton normal(QStringLiteral("Continue"));
    // A long label may widen the button but must not change its height of 40.
    const OVNPrimaryButton longer(QStringLiteral("A much longer label for the same button"));
    EXPECT_EQ(normal.sizeHint().height(), 40);
    EXPECT_EQ(longer.sizeHint().height(), 40);
    const OVNPrimaryButton small(QStringLiteral("Fix"), true);
    // The small button's height follows its font: the text height, rounded up to whole pixels,
    // plus 10. A font 14.2 high would give 15 + 10 = 25.
    const int textHeight = static_cast<int>(std::ceil(QFontMetricsF(small.font()).height()));
    EXPECT_EQ(small.sizeHint().height(), textHeight + 10);

    QWidget host;
    auto* column = new QVBoxLayout(&host);
    // The third argument makes the button fill the width offered; the other two keep their size
    // hints in the same column.
    auto* full = new OVNPrimaryButton(QStringLiteral("Full"), false, true);
    auto* natural = new OVNPrimaryButton(QStringLiteral("Natural"));
    auto* ghost = new OVNGhostButton(QStringLiteral("Ghost"));
    column->addWidget(full);
    column->addWidget(natural);
    column->addWidget(ghost);
    renderWidget(host, QSize(400, 200));
    // The column's margins come from the style, so they are read back and not written as numbers.
    EXPECT_EQ(full->width(),
              400 - column->contentsMargins().left() - column->contentsMargins().right());
    EXPECT_EQ(natural->width(), natural->sizeHint().width());
    EXPECT_EQ(ghost->width(), ghost->sizeHint().width());

    // Halfway across and three pixels down: clear of the rounded corners and above the label, so
    // only the fill is read.
    const QPoint inside(natural->width() / 2, 3);
    // No scheme has been set yet in this test, so this fill has to be the same in light and dark
    // for the check to hold on any system.
    EXPECT_EQ(pixelAt(*natural, inside), qRgb(0xFF, 0x7A, 0x6E));
    hoverOver(*natural, true);
    EXPECT_TRUE(natural->hover());
    EXPECT_EQ(pixelAt(*natural, inside), qRgb(0xE5, 0x5E, 0x52));
    hoverOver(*natural, false);
    EXPECT_EQ(pixelAt(*natural, inside), qRgb(0xFF, 0x7A, 0x6E));

    // The ghost's hover colour differs by scheme and is compared with its light value below, so
    // the scheme is fixed first.
    OVNAppearance::shared().setPreference(OVNAppearancePreference::light);
    const QPoint ghostInside(ghost->width() / 2, 3);
    // pixelAt would turn a transparent pixel into opaque black, so the alpha is read from an image
    // made here.
    QImage clear(ghost->size(), QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    ghost->render(&clear, QPoint(), QRegion(), QWidget::RenderFlags());
    EXPECT_EQ(qAlpha(clear.pixel(ghostInside)), 0) << "a ghost button has no fill";
    hoverOver(*ghost, true);
    EXPECT_EQ(pixelAt(*ghost, ghostInside), OVNColor::coralSoft().light.rgba());

    QSignalSpy clicks(natural, &QAbstractButton::clicked);
    // QAbstractButton counts a click only where hitButton accepts the point, so a button that
    // limited it to the label would miss this one.
    QTest::mouseClick(natural, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(clicks.count(), 1) << "the padding reacts to clicks too";
}

TEST_F(WidgetsTest, ABadgeIsItsTonesForegroundOnItsBackground)
{
    // The loop compares with the light half of each colour pair, so the scheme can't be left to
    // the system.
    OVNAppearance::shared().setPreference(OVNAppearancePreference::light);
    for (const OVNTone tone :
         {OVNTone::ok, OVNTone::warn, OVNTone::err, OVNTone::neutral, OVNTone::coral}) {
        SCOPED_TRACE(static_cast<int>(tone));
        OVNBadge badge(QStringLiteral("Label"), tone);
        // No layout sizes this badge, so it takes its own size hint; the points read below assume
        // that natural size.
        badge.resize(badge.sizeHint());
        const OVNToneColors colors = toneColors(tone);
        // The dot's centre, then the padding right of it, away from the rounded ends.
        EXPECT_EQ(pixelAt(badge, QPoint(10, badge.height() / 2)), colors.foreground.light.rgba());
        EXPECT_EQ(pixelAt(badge, QPoint(14, 1)), colors.background.light.rgba());
    }
}

TEST_F(WidgetsTest, ARoundedPanelFillsInsideItsCornersAndOutlinesItsEdgeInTheSchemeInUse)
{
    OVNAppearance::shared().setPreference(OVNAppearancePreference::light);
    OVNRoundedPanel plain(OVNColor::warnSoft(), 8);
    OVNRoundedPanel outlined(OVNColor::surface(), 8);
    outlined.setOutline(OVNColor::line());
    for (OVNRoundedPanel* panel : {&plain, &outlined}) {
        // At 40 by 30 with a radius of 8, (20, 15) is in the middle and (20, 0) lies on the
        // straight part of the top edge, which runs from 8 to 32.
        panel->resize(40, 30);
    }
    // What pixelAt returns for a pixel the panel left untouched.
    const QRgb nothing = 0xFF000000u;
    EXPECT_EQ(pixelAt(plain, QPoint(20, 15)), OVNColor::warnSoft().light.rgba());
    EXPECT_EQ(pixelAt(plain, QPoint(20, 0)), OVNColor::warnSoft().light.rgba());
    EXPECT_EQ(pixelAt(plain, QPoint(0, 0)), nothing) << "the corner is rounded off";
    EXPECT_EQ(pixelAt(outlined, QPoint(20, 15)), OVNColor::surface().light.rgba());
    // Exact equality needs the outline to cover the edge pixel fully. A line centred on the
    // boundary would be blended with its surroundings and give another value.
    EXPECT_EQ(pixelAt(outlined, QPoint(20, 0)), OVNColor::line().light.rgba());
    EXPECT_EQ(pixelAt(outlined, QPoint(0, 0)), nothing);
    // The panels are kept across the switch, so they must look up their colours again and not hold
    // the ones they were built with.
    OVNAppearance::shared().setPreference(OVNAppearancePreference::dark);
    EXPECT_EQ(pixelAt(plain, QPoint(20, 15)), OVNColor::warnSoft().dark.rgba());
    EXPECT_EQ(pixelAt(outlined, QPoint(20, 0)), OVNColor::line().dark.rgba());
}

TEST_F(WidgetsTest, ClickingAToggleFlipsItColoursTheTrackAtOnceAndSlidesTheKnob)
{
    OVNAppearance::shared().setPreference(OVNAppearancePreference::dark);
    OVNToggle toggle;
    EXPECT_EQ(toggle.size(), QSize(44, 26));
    EXPECT_FALSE(toggle.isChecked());
    // The offset is counted from the middle of the track: -9 at rest when off, 9 when on, a travel
    // of 18.
    EXPECT_DOUBLE_EQ(toggle.knobOffset(), -9);
    // Near the right end, away from the knob while it rests on the left, so this is the track's
    // own colour. The same pixel is read again after the click.
    EXPECT_EQ(pixelAt(toggle, QPoint(38, 13)), OVNColor::line().dark.rgba());

    QSignalSpy flips(&toggle, &QAbstractButton::toggled);
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(40, 13));
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_EQ(flips.count(), 1);
    EXPECT_EQ(pixelAt(toggle, QPoint(38, 13)), OVNColor::coralText().dark.rgba())
        << "the track changes at once";
    // The times set below, 70 and 140, are the middle and the end of the slide only with this
    // duration, so the test stops if it differs.
    ASSERT_EQ(toggle.slide()->duration(), 140);
    // Moves the animation by hand, so no real time has to pass. Halfway is checked only as
    // somewhere between the ends, which leaves the easing free.
    toggle.slide()->setCurrentTime(70);
    EXPECT_GT(toggle.knobOffset(), -9);
    EXPECT_LT(toggle.knobOffset(), 9);
    toggle.slide()->setCurrentTime(140);
    EXPECT_DOUBLE_EQ(toggle.knobOffset(), 9);

    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_FALSE(toggle.isChecked());
}

TEST_F(WidgetsTest, ASearchFieldTakesItsGivenWidthOrItsContainersAndWritesItsBinding)
{
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    // With a width the field keeps it; without one, as below, it takes the column's 500. Both stay
    // 34 high because the stretch absorbs the remaining height.
    auto* fixed = new OVNSearchField(QStringLiteral("Search"), 220);
    auto* stretched = new OVNSearchField(QStringLiteral("Search people"));
    column->addWidget(fixed);
    column->addWidget(stretched);
    column->addStretch();
    renderWidget(host, QSize(500, 120));
    EXPECT_EQ(fixed->size(), QSize(220, 34));
    EXPECT_EQ(stretched->size(), QSize(500, 34));
    EXPECT_EQ(stretched->lineEdit()->placeholderText(), QStringLiteral("Search people"));

    QSignalSpy edits(fixed, &OVNSearchField::textChanged);
    // Typing into the inner line edit takes the route of a user's input, and textChanged has to
    // come once per character: four for "wifi".
    QTest::keyClicks(fixed->lineEdit(), QStringLiteral("wifi"));
    EXPECT_EQ(fixed->text(), QStringLiteral("wifi"));
    EXPECT_EQ(edits.count(), 4);
}

TEST_F(WidgetsTest, AvatarInitialsAndProgressFillFollowTheirSteps)
{
    struct Size
    {
        double avatar;
        double initials;
    };
    // The sizes sit on both sides of each step: 24 still gets 9.5 and 25 gets 12, 36 still gets 12
    // and 37 gets 18.
    for (const Size& c :
         {Size{20, 9.5}, Size{24, 9.5}, Size{25, 12}, Size{36, 12}, Size{37, 18}, Size{64, 18}}) {
        SCOPED_TRACE(c.avatar);
        EXPECT_DOUBLE_EQ(OVNType::avatarInitialsSize(c.avatar), c.initials);
    }
    const OVNAvatar avatar(QStringLiteral("jd"), 36);
    EXPECT_EQ(avatar.initials(), QStringLiteral("jd")) << "shown unchanged";
    EXPECT_EQ(avatar.size(), QSize(36, 36));

    struct Fill
    {
        double fraction;
        double width;
    };
    // The fraction is held between 0 and 1: 0.25 of 200 is 50, while 1.5 gives 200 and not 300.
    // NaN needs its own case, as it compares false with everything and would slip through an
    // ordinary clamp.
    for (const Fill& c : {Fill{-0.2, 0}, Fill{0, 0}, Fill{0.25, 50}, Fill{1, 200}, Fill{1.5, 200},
                          Fill{std::nan(""), 0}}) {
        SCOPED_TRACE(c.fraction);
        EXPECT_DOUBLE_EQ(OVNProgressTrack::fillWidth(200, c.fraction), c.width);
    }
}

/// A page of the kit: a card with a header, rows and rules, the buttons, a badge in each
/// tone, toggles, a search field, avatars and a progress track.
std::unique_ptr<QWidget> kitPage()
{
    class Page final : public QWidget
    {
    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            // The canvas colour is resolved while painting, so the page follows whichever scheme
            // is set when it is rendered.
            painter.fillRect(rect(), OVNColor::canvas().resolved());
        }
    };
    // The page owns everything below through Qt's parent links, which is why the widgets can be
    // made with plain new. Any change to the texts, order or spacing here changes both kit
    // pictures.
    auto page = std::make_unique<Page>();
    auto* column = new QVBoxLayout(page.get());
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addWidget(new OVNEyebrow(QStringLiteral("This computer")));
    auto* card = new OVNCard;
    card->addWidget(new OVNCardHeader(QStringLiteral("Device"), QStringLiteral("Updated now")));
    card->addWidget(new OVNCardRow(QStringLiteral("Name"), QStringLiteral("Work laptop")));
    card->addWidget(new OVNHairline);
    card->addWidget(new OVNCardRow(QStringLiteral("Serial"), QStringLiteral("PF3K9QZ2"), true));
    card->addWidget(new OVNLine);
    // The value is empty because the badge takes its place.
    card->addWidget(new OVNCardRow(QStringLiteral("Compliance"), QString(), false,
                                   new OVNBadge(QStringLiteral("Passing"), OVNTone::ok)));
    column->addWidget(card);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(new OVNPrimaryButton(QStringLiteral("Run checks")));
    buttons->addWidget(new OVNPrimaryButton(QStringLiteral("Fix"), true));
    buttons->addWidget(new OVNGhostButton(QStringLiteral("Details")));
    buttons->addWidget(new OVNGhostButton(QStringLiteral("Later"), true));
    // Takes the spare width, so the buttons keep their natural sizes at the left.
    buttons->addStretch();
    // The buttons were added to a row that had no parent yet; joining the column gives them the
    // page as theirs.
    column->addLayout(buttons);

    auto* badges = new QHBoxLayout;
    badges->setSpacing(6);
    badges->addWidget(new OVNBadge(QStringLiteral("OK"), OVNTone::ok));
    badges->addWidget(new OVNBadge(QStringLiteral("Warning"), OVNTone::warn));
    badges->addWidget(new OVNBadge(QStringLiteral("Failed"), OVNTone::err));
    badges->addWidget(new OVNBadge(QStringLiteral("Unknown"), OVNTone::neutral));
    badges->addWidget(new OVNBadge(QStringLiteral("Awaiting"), OVNTone::coral));
    badges->addStretch();
    column->addLayout(badges);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(12);
    auto* on = new OVNToggle;
    on->setChecked(true);
    // Takes the slide to its end, so the picture shows the knob at rest and doesn't depend on how
    // long rendering takes.
    on->slide()->setCurrentTime(OVNToggle::kSlideMs);
    controls->addWidget(on);
    controls->addWidget(new OVNToggle);
    controls->addWidget(new OVNSearchField(QStringLiteral("Search"), 200));
    controls->addWidget(new OVNAvatar(QStringLiteral("AB"), 24));
    controls->addWidget(new OVNAvatar(QStringLiteral("CD"), 36));
    controls->addWidget(new OVNAvatar(QStringLiteral("EF"), 48));
    controls->addStretch();
    column->addLayout(controls);
    column->addWidget(new OVNProgressTrack(0.6, OVNColor::coral()));
    column->addStretch();
    return page;
}

TEST_F(WidgetsTest, ScrollBarsAreThinWithAHandleAndNoArrowButtons)
{
    QScrollArea area;
    auto* page = new QWidget;
    // Four times the height of the view, but narrower than it, so scrolling is needed vertically.
    page->setFixedSize(200, 1600);
    area.setWidget(page);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    OVNScrollBars::apply(&area);
    area.resize(220, 400);
    area.show();
    // The bar's visibility and geometry are settled only after the area has been shown and its
    // pending events handled.
    QCoreApplication::processEvents();

    QScrollBar* bar = area.verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->width(), OVNScrollBarStyle::kExtent);
    // QScrollBar's own initStyleOption is protected, so the values the style works from are copied
    // by hand. The option is a snapshot and must be refreshed whenever the bar's value changes.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.pageStep = bar->pageStep();
    option.sliderPosition = option.sliderValue = bar->value();
    // Captures the option by reference, so later calls see the slider position set further down.
    const auto part = [&](QStyle::SubControl control) {
        return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, control, bar);
    };
    EXPECT_TRUE(part(QStyle::SC_ScrollBarAddLine).isEmpty());
    EXPECT_TRUE(part(QStyle::SC_ScrollBarSubLine).isEmpty());
    // The handle's share of the track is the page's share of the content, from the top.
    const QRect handle = part(QStyle::SC_ScrollBarSlider);
    EXPECT_EQ(handle.top(), 0);
    // A bar about 400 high showing about 400 of 1600 gets a handle of roughly 100; the slack of 2
    // allows for rounding.
    EXPECT_NEAR(handle.height(), bar->height() * bar->pageStep() / 1600.0, 2);
    // QRect::bottom() is the last row inside the rectangle, so the track below starts one further
    // down, with no gap or overlap.
    EXPECT_EQ(part(QStyle::SC_ScrollBarAddPage).top(), handle.bottom() + 1);

    // At the end the handle touches the bottom; a press on the track jumps there.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(5, bar->height() - 2));
    // A press that moved by one page would stop at about 400 of some 1200, so reaching the maximum
    // shows the jump.
    EXPECT_EQ(bar->value(), bar->maximum());
    option.sliderPosition = option.sliderValue = bar->value();
    EXPECT_EQ(part(QStyle::SC_ScrollBarSlider).bottom(), bar->height() - 1);
    // The point that was track before the press must now count as the handle, or a drag could not
    // go on from there.
    EXPECT_EQ(bar->style()->hitTestComplexControl(QStyle::CC_ScrollBar, &option,
                                                  QPoint(5, bar->height() - 2), bar),
              QStyle::SC_ScrollBarSlider);

    // Drawn as a handle of muted ink on what is behind it: no groove or arrows of its own.
    QImage image(bar->size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it is cleared before any alpha is judged.
    image.fill(Qt::transparent);
    bar->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    // The handle is at the bottom now, so the top of the bar must be empty. Twenty pixels from the
    // end there is ink at x 5 but none at x 0, as the handle is set in from the bar's edge.
    EXPECT_EQ(qAlpha(image.pixel(5, 2)), 0);
    EXPECT_GT(qAlpha(image.pixel(5, bar->height() - 20)), 0);
    EXPECT_EQ(qAlpha(image.pixel(0, bar->height() - 20)), 0);
}

TEST_F(WidgetsTest, ADialogHasAClearEdgeTheKitsButtonsAndPlainText)
{
    using Kind = OVNConfirmDialog::Kind;
    // A notice has no cancel button, and Return confirms every kind but the destructive one, where
    // the action has to be chosen on purpose.
    const struct
    {
        const char* name;
        Kind kind;
        bool cancel;
        bool returnActs;
    } cases[] = {
        {"question", Kind::question, true, true},
        {"destructive", Kind::destructive, true, false},
        {"notice", Kind::notice, false, true},
    };
    for (const auto& c : cases) {
        for (const auto preference :
             {OVNAppearancePreference::light, OVNAppearancePreference::dark}) {
            SCOPED_TRACE(c.name);
            OVNAppearance::shared().setPreference(preference);
            QWidget page;
            // Markup stays text: a person's name or a server's sentence is never rich text.
            auto* dialog = new OVNConfirmDialog(u"<b>Close</b> this?"_s, u"<i>plain</i>"_s, u"Go"_s,
                                                &page, c.kind);
            const QList<OVNLabel*> labels = dialog->findChildren<OVNLabel*>();
            // The title and the message; an extra label would need its text format considered too.
            ASSERT_EQ(labels.size(), 2);
            for (OVNLabel* label : labels) {
                EXPECT_EQ(label->textFormat(), Qt::PlainText);
            }
            EXPECT_EQ(dialog->cancelButton() != nullptr, c.cancel);
            // qobject_cast gives null for any other class, so this checks which kind of button it
            // is.
            EXPECT_TRUE(qobject_cast<OVNPrimaryButton*>(dialog->actionButton()));
            if (dialog->cancelButton()) {
                EXPECT_TRUE(qobject_cast<OVNGhostButton*>(dialog->cancelButton()));
            }
            dialog->resize(dialog->sizeHint());
            // The edge parts the panel from a page of its own colour on every side.
            const QRgb surface = OVNColor::surface().resolved().rgb();
            const int w = dialog->width();
            const int h = dialog->height();
            // The middle of each side, clear of the corners.
            for (const QPoint edge :
                 {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, 0), QPoint(w / 2, h - 1)}) {
                EXPECT_NE(pixelAt(*dialog, edge), surface) << edge.x() << "," << edge.y();
            }
            // Four pixels in, the panel's own colour is back, so the edge is thinner than that.
            EXPECT_EQ(pixelAt(*dialog, QPoint(4, h / 2)), surface);

            bool confirmed = false;
            QObject::connect(dialog, &OVNConfirmDialog::confirmed, [&] { confirmed = true; });
            // show() returns at once, which leaves the test free to send the key itself.
            dialog->show();
            QTest::keyClick(dialog, Qt::Key_Return);
            EXPECT_EQ(confirmed, c.returnActs);
        }
    }
    // The loop above ends in dark, and both pictures below are of the light scheme.
    OVNAppearance::shared().setPreference(OVNAppearancePreference::light);
    for (const auto& [kind, name] : {std::pair{Kind::destructive, "dialog-destructive-light"},
                                     std::pair{Kind::notice, "dialog-notice-light"}}) {
        QWidget page;
        auto* dialog = new OVNConfirmDialog(
            u"Close this chat?"_s,
            u"You won't be able to send more messages in this chat. For anything else, start a "
            u"new chat. You can archive it once it's closed."_s,
            kind == Kind::notice ? u"OK"_s : u"Close chat"_s, &page, kind);
        // Rendered at its own size hint, so the picture pins the dialog's natural size along with
        // its look.
        EXPECT_TRUE(matchesScreenshot(renderWidget(*dialog, dialog->sizeHint()),
                                      QString::fromLatin1(name)));
    }
}

TEST_F(WidgetsTest, TheKitLooksAsItsReferencePicturesInBothSchemes)
{
    for (const auto& [preference, name] : {std::pair{OVNAppearancePreference::light, "kit-light"},
                                           std::pair{OVNAppearancePreference::dark, "kit-dark"}}) {
        SCOPED_TRACE(name);
        OVNAppearance::shared().setPreference(preference);
        // Each scheme gets a page of its own, built after the switch, so the pictures don't rely
        // on widgets following a change.
        const auto page = kitPage();
        EXPECT_TRUE(
            matchesScreenshot(renderWidget(*page, QSize(560, 400)), QString::fromLatin1(name)));
    }
}

} // namespace
} // namespace olvane
