// The content view's screens: the chat window stands in the chat's place and takes the
// router's live-chat requests; the inbox and this device's screen stand in theirs, and the company
// screens in theirs for administrators.
#include "app/admin/AlertsScreen.h"
#include "app/admin/AllDevicesScreen.h"
#include "app/admin/EmployeesScreen.h"
#include "app/chat/ChatStore.h"
#include "app/chatwindow/ChatScreen.h"
#include "app/core/OlvaneApp.h"
#include "app/core/PlatformSession.h"
#include "app/core/ScreenRouter.h"
#include "app/devicescreens/ThisDeviceScreen.h"
#include "app/shell/ContentView.h"
#include "tests/app/shell/ShellTesting.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/NoLoginItems.h"

#include <QStackedLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

/// A signed-out app with no platform, whose services keep what they keep in this test's folder.
class ContentViewChatTest : public ::testing::Test
{
protected:
    OlvaneApp::Parts signedOutParts() const
    {
        OlvaneApp::Parts parts;
        parts.defaults = Defaults::inMemory();
        parts.loginItems = std::make_shared<test::NoLoginItems>();
        parts.makeAuthService =
            test::signedOutAuthService(dataHome.dir.file(u"missing-config.plist"_s));
        return parts;
    }

    test::ScopedDataHome dataHome;
};

TEST_F(ContentViewChatTest, TheChatScreenStandsInTheChatsPlaceAndTakesLiveChatRequests)
{
    OlvaneApp app(signedOutParts());
    auto view = std::make_unique<ContentView>(app);
    EXPECT_EQ(view->screen(), AppScreen::chat);
    auto* chat = view->detail()->findChild<ChatScreen*>();
    ASSERT_TRUE(chat);
    EXPECT_EQ(&chat->store(), &view->chatStore());

    app.router().liveChatToOpen.set(u"LC-7"_s);
    EXPECT_FALSE(app.router().liveChatToOpen.value());
    // Without a platform the request gives up and the focus is cleared.
    ASSERT_TRUE(test::runEventsUntil([&] { return !view->chatStore().liveChatFocus(); }));

    view->setScreen(AppScreen::settings);
    test::settleEvents();
    app.router().liveChatToOpen.set(u"lc-8"_s);
    // No chat screen on show: the request waits for it.
    EXPECT_EQ(app.router().liveChatToOpen.value(), u"lc-8"_s);
    view->setScreen(AppScreen::chat);
    EXPECT_FALSE(app.router().liveChatToOpen.value());
    view.reset();
    test::settleEvents();
}

TEST_F(ContentViewChatTest, TheCompanyScreensStandInTheirPlacesForAdministratorsOnly)
{
    OlvaneApp app(signedOutParts());
    auto view = std::make_unique<ContentView>(app);
    Me person;
    person.email = u"ana@example.com"_s;
    person.role = u"user"_s;
    app.platformSession().setMe(person);
    view->setScreen(AppScreen::fleet);
    EXPECT_FALSE(view->detail()->findChild<AllDevicesScreen*>());

    // The profile saying administrator builds the screen in place; a request waiting for it
    // is taken as it appears.
    PlatformAsset asset;
    asset.id = u"a-1"_s;
    asset.assetType = u"mac"_s;
    asset.status = u"active"_s;
    app.router().fleetToOpen.set(FleetTarget(asset));
    person.role = u"company-admin"_s;
    app.platformSession().setMe(person);
    test::settleEvents();
    auto* fleet = view->detail()->findChild<AllDevicesScreen*>();
    ASSERT_TRUE(fleet);
    EXPECT_FALSE(app.router().fleetToOpen.value());
    ASSERT_TRUE(fleet->selectedItem());
    EXPECT_EQ(fleet->selectedItem()->id, u"a-1"_s);

    PlatformEmployee employee;
    employee.id = u"e-1"_s;
    employee.name = u"Bo"_s;
    app.router().personToOpen.set(employee);
    view->setScreen(AppScreen::employees);
    test::settleEvents();
    auto* people = view->detail()->findChild<EmployeesScreen*>();
    ASSERT_TRUE(people);
    EXPECT_FALSE(app.router().personToOpen.value());
    ASSERT_TRUE(people->selectedEmployee());
    EXPECT_EQ(people->selectedEmployee()->id, u"e-1"_s);
    view.reset();
    test::settleEvents();
}

TEST_F(ContentViewChatTest, TheInboxAndThisDeviceStandInTheirPlaces)
{
    OlvaneApp app(signedOutParts());
    auto view = std::make_unique<ContentView>(app);
    Me person;
    person.email = u"ana@example.com"_s;
    person.role = u"user"_s;
    app.platformSession().setMe(person);

    view->setScreen(AppScreen::alerts);
    EXPECT_TRUE(view->detail()->findChild<AlertsScreen*>());
    view->setScreen(AppScreen::device);
    EXPECT_TRUE(view->detail()->findChild<ThisDeviceScreen*>());
    view.reset();
    test::settleEvents();
}

} // namespace
} // namespace olvane
