// Tests of the sidebar: rows by role, the unread badge, selection and the account row, the portal.
#include "app/shell/AppSidebar.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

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
    AppSidebar user(inputs);
    EXPECT_EQ(labels(user), (QStringList{u"Kestrel"_s, u"Notifications"_s, u"This device"_s}));
    inputs.role = AppRole::companyAdmin;
    AppSidebar admin(inputs);
    EXPECT_EQ(labels(admin), (QStringList{u"Kestrel"_s, u"Notifications"_s, u"This device"_s,
                                          u"Users"_s, u"All devices"_s}));
    EXPECT_EQ(admin.width(), AppSidebar::kWidth);
}

TEST(AppSidebarTest, BadgesShowTheWholeCountFromOne)
{
    EXPECT_EQ(NavItem::badgeText(0), QString());
    EXPECT_EQ(NavItem::badgeText(-3), QString());
    EXPECT_EQ(NavItem::badgeText(1), u"1"_s);
    EXPECT_EQ(NavItem::badgeText(250), u"250"_s);
    AppSidebar::Inputs inputs;
    inputs.unreadAlerts = 4;
    AppSidebar sidebar(inputs);
    EXPECT_EQ(sidebar.items()[1]->badge(), 4);
    sidebar.setUnreadAlerts(0);
    EXPECT_EQ(sidebar.items()[1]->badge(), 0);
}

TEST(AppSidebarTest, ClicksAskForTheirScreenAndTheSelectionFollows)
{
    AppSidebar::Inputs inputs;
    inputs.role = AppRole::companyAdmin;
    AppSidebar sidebar(inputs);
    QSignalSpy chosen(&sidebar, &AppSidebar::screenChosen);
    sidebar.items()[3]->click();
    sidebar.accountRow()->click();
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(chosen[0].first().value<AppScreen>(), AppScreen::employees);
    EXPECT_EQ(chosen[1].first().value<AppScreen>(), AppScreen::settings);

    EXPECT_TRUE(sidebar.items()[0]->isCurrent());
    sidebar.setScreen(AppScreen::employees);
    EXPECT_FALSE(sidebar.items()[0]->isCurrent());
    EXPECT_TRUE(sidebar.items()[3]->isCurrent());
    EXPECT_FALSE(sidebar.accountRow()->isActive());
    sidebar.setScreen(AppScreen::settings);
    EXPECT_TRUE(sidebar.accountRow()->isActive());
    for (const NavItem* item : sidebar.items()) {
        EXPECT_FALSE(item->isCurrent());
    }
}

TEST(AppSidebarTest, TheLogoOpensThePortalOnlyWhenThereIsOne)
{
    QList<QUrl> opened;
    AppSidebar::Inputs inputs;
    inputs.openURL = [&](const QUrl& url) { opened.append(url); };
    AppSidebar without(inputs);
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

} // namespace
} // namespace olvane
