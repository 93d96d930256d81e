// Tests of the sidebar: rows by role, the unread badge, selection and the account row, the portal.
#include "app/shell/AppSidebar.h"

#include "app/design/OVNAppearance.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"
#include "tests/support/Screenshots.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// The texts come back in the order items() gives the rows, so comparing the whole list checks the
// order of the rows as well as which ones exist.
QStringList labels(const AppSidebar& sidebar)
{
    QStringList texts;
    for (const NavItem* item : sidebar.items()) {
        texts.append(item->text());
    }
    return texts;
}

TEST(AppSidebarTest, RowsFollowTheRole)
{
    AppSidebar::Inputs inputs;
    // No role is set here, so these three rows also show that a sidebar built from default inputs
    // gets no administrator rows.
    AppSidebar user(inputs);
    EXPECT_EQ(labels(user), (QStringList{u"Kestrel"_s, u"Notifications"_s, u"This device"_s}));
    inputs.role = AppRole::companyAdmin;
    // The role goes in with the constructor's inputs, so the second role needs a sidebar of its
    // own. The administrator's rows come after the shared three, which keep their places.
    AppSidebar admin(inputs);
    EXPECT_EQ(labels(admin), (QStringList{u"Kestrel"_s, u"Notifications"_s, u"This device"_s,
                                          u"Users"_s, u"All devices"_s}));
    EXPECT_EQ(admin.width(), AppSidebar::kWidth);
}

TEST(AppSidebarTest, BadgesShowTheWholeCountFromOne)
{
    // Zero and negative counts both give an empty text. QString compares null and empty as equal,
    // so this does not pin down which of the two comes back.
    EXPECT_EQ(NavItem::badgeText(0), QString());
    EXPECT_EQ(NavItem::badgeText(-3), QString());
    EXPECT_EQ(NavItem::badgeText(1), u"1"_s);
    // A large count is written out in full, with no cap such as "99+".
    EXPECT_EQ(NavItem::badgeText(250), u"250"_s);
    AppSidebar::Inputs inputs;
    inputs.unreadAlerts = 4;
    AppSidebar sidebar(inputs);
    // Index 1 is the Notifications row, which stands second for both roles.
    EXPECT_EQ(sidebar.items()[1]->badge(), 4);
    sidebar.setUnreadAlerts(0);
    EXPECT_EQ(sidebar.items()[1]->badge(), 0);
}

TEST(AppSidebarTest, ClicksAskForTheirScreenAndTheSelectionFollows)
{
    AppSidebar::Inputs inputs;
    inputs.role = AppRole::companyAdmin;
    AppSidebar sidebar(inputs);
    // The spy has to be attached before the clicks, because it records only signals emitted after
    // it is made. It stores each argument as a QVariant, hence value<AppScreen>() below.
    QSignalSpy chosen(&sidebar, &AppSidebar::screenChosen);
    // Index 3 is Users, which exists only because the role is companyAdmin. With the default role
    // the list ends at index 2 and this access would run past it.
    sidebar.items()[3]->click();
    sidebar.accountRow()->click();
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(chosen[0].first().value<AppScreen>(), AppScreen::employees);
    EXPECT_EQ(chosen[1].first().value<AppScreen>(), AppScreen::settings);

    // After two clicks the first row is still current: a click only emits screenChosen, and the
    // selection moves when setScreen() is called.
    EXPECT_TRUE(sidebar.items()[0]->isCurrent());
    sidebar.setScreen(AppScreen::employees);
    EXPECT_FALSE(sidebar.items()[0]->isCurrent());
    EXPECT_TRUE(sidebar.items()[3]->isCurrent());
    EXPECT_FALSE(sidebar.accountRow()->isActive());
    sidebar.setScreen(AppScreen::settings);
    EXPECT_TRUE(sidebar.accountRow()->isActive());
    // Settings belongs to the account row and has no row in the list, so choosing it must clear
    // the current mark from every item.
    for (const NavItem* item : sidebar.items()) {
        EXPECT_FALSE(item->isCurrent());
    }
}

TEST(AppSidebarTest, TheLogoOpensThePortalOnlyWhenThereIsOne)
{
    QList<QUrl> opened;
    AppSidebar::Inputs inputs;
    // The callback appends to a local by reference, so the list is declared before the sidebars
    // and outlives them.
    inputs.openURL = [&](const QUrl& url) { opened.append(url); };
    AppSidebar without(inputs);
    // The event is a left button release, sent with no press before it. The logo acts on the
    // release alone, as the single opened address below shows.
    QMouseEvent press(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(without.logo(), &press);
    EXPECT_TRUE(opened.isEmpty());
    inputs.portal = QUrl(u"https://app.olvane.com"_s);
    AppSidebar with(inputs);
    QCoreApplication::sendEvent(with.logo(), &press);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(u"https://app.olvane.com"_s)});
    EXPECT_EQ(with.logo()->toolTip(), u"Open the Olvane portal"_s);
}

TEST(AppSidebarTest, AReadyUpdateOffersRestartNowUntilPutOff)
{
    // An empty optional means no update is ready. The callbacks share this variable by reference,
    // so the test changes what the sidebar is told by assigning to it.
    std::optional<QString> ready;
    int installs = 0;
    AppSidebar::Inputs inputs;
    inputs.readyUpdateVersion = [&] { return ready; };
    inputs.installUpdateNow = [&] { ++installs; };
    // Putting the update off clears the version, so the next refresh is told that nothing is
    // ready.
    inputs.dismissUpdate = [&] { ready.reset(); };
    AppSidebar sidebar(inputs);
    sidebar.resize(AppSidebar::kWidth, 700);
    EXPECT_EQ(sidebar.updateCard(), nullptr);

    ready = u"2.4.1"_s;
    // The sidebar asks readyUpdateVersion again on this call, so each change of the variable is
    // followed by a refresh before the card is checked.
    sidebar.refreshUpdate();
    UpdateCard* card = sidebar.updateCard();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->titleLabel()->text(), u"Olvane 2.4.1 is ready"_s);
    EXPECT_EQ(card->actionButton()->text(), u"Restart now"_s);
    sidebar.refreshUpdate();
    EXPECT_EQ(sidebar.updateCard(), card) << "the same version keeps its card";

    // The hint shows while the pointer is over the card.
    EXPECT_FALSE(card->hintLabel()->isVisibleTo(card));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(card, &enter);
    // isVisibleTo() tells whether the hint would show if the card did. The sidebar is never shown
    // in this test, so isVisible() would be false even with the hint switched on.
    EXPECT_TRUE(card->hintLabel()->isVisibleTo(card));
    EXPECT_EQ(card->hintLabel()->text(),
              u"Otherwise it installs next time Olvane quits, or within a day."_s);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(card, &leave);
    EXPECT_FALSE(card->hintLabel()->isVisibleTo(card));

    // The install callback only counts here, so nothing restarts and the same card can still take
    // the click on its other button.
    card->actionButton()->click();
    EXPECT_EQ(installs, 1);
    card->laterButton()->click();
    sidebar.refreshUpdate();
    EXPECT_EQ(sidebar.updateCard(), nullptr) << "put off until another version comes";
    ready = u"2.5"_s;
    sidebar.refreshUpdate();
    ASSERT_NE(sidebar.updateCard(), nullptr);
    EXPECT_EQ(sidebar.updateCard()->titleLabel()->text(), u"Olvane 2.5 is ready"_s);
}

TEST(AppSidebarTest, ALongCompanyNameKeepsItsEndsAndTheRole)
{
    // The fonts must be installed before the metrics are made. With a substitute font the measured
    // widths would differ, and so would the places where the lines break.
    ASSERT_TRUE(OVNType::installFonts());
    const QFontMetricsF metrics(OVNType::arial(11.5));
    const QString ellipsis = u"\u2026"_s;
    const struct
    {
        const char* name;
        QString subline;
        qreal width;
        QStringList lines;
    } cases[] = {
        {"fits", u"Acme \u00B7 User"_s, 140, {u"Acme \u00B7 User"_s}},
        {"the role on its own line",
         u"Harbour Lane Studio \u00B7 Company admin"_s,
         140,
         {u"Harbour Lane Studio"_s, u"Company admin"_s}},
        {"the name shortened in the middle",
         u"Harbour Lane Architecture and Interiors Limited \u00B7 Company admin"_s,
         140,
         {}},
        {"a name alone", u"Harbour Lane Architecture and Interiors Limited"_s, 140, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList lines = AccountRow::sublineLines(c.subline, metrics, c.width);
        for (const QString& line : lines) {
            EXPECT_LE(metrics.horizontalAdvance(line), c.width) << line.toStdString();
        }
        // An empty list of expected lines marks a case whose name has to be cut. Where the cut
        // falls depends on glyph widths, so only the two ends, the ellipsis and the lines after
        // the first are checked.
        if (!c.lines.isEmpty()) {
            EXPECT_EQ(lines, c.lines);
            continue;
        }
        // Shortened: both ends of the name stay.
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines[0].startsWith(u"Harbour"_s)) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].endsWith(u"Limited"_s)) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(ellipsis));
        // Everything after the first line must be the role and nothing else. A subline with the
        // middle dot leaves one more line, "Company admin", while the name alone leaves an empty
        // list.
        EXPECT_EQ(lines.mid(1),
                  c.subline.contains(u'\u00B7') ? QStringList{u"Company admin"_s} : QStringList{});
    }
}

TEST(AppSidebarTest, LooksAsItsReferencePicture)
{
    ASSERT_TRUE(OVNType::installFonts());
    // The appearance is shared by the whole process, so it is set before drawing and put back
    // right after. Otherwise later tests would draw in light as well.
    OVNAppearance::shared().setPreference(OVNAppearancePreference::light);
    AppSidebar::Inputs inputs;
    inputs.role = AppRole::companyAdmin;
    inputs.unreadAlerts = 3;
    inputs.userName = u"Alex Morgan"_s;
    inputs.userInitials = u"AM"_s;
    inputs.userSubline = u"Harbour Lane Architecture Limited \u00B7 Company admin"_s;
    AppSidebar sidebar(inputs);
    const QImage picture = test::renderWidget(sidebar, QSize(AppSidebar::kWidth, 560));
    OVNAppearance::shared().setPreference(OVNAppearancePreference::system);
    // The label holds its lines in one text joined by line breaks. value(1) gives an empty string
    // when there is no second line, so a missing role fails the comparison instead of reading past
    // the end.
    const QStringList shown = sidebar.accountRow()->sublineLabel()->text().split(u'\n');
    EXPECT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.value(1), u"Company admin"_s);
    EXPECT_TRUE(test::matchesScreenshot(picture, u"sidebar-account-light"_s));
}

} // namespace
} // namespace olvane
