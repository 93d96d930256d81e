// The inbox in the main window: the content view builds the alerts screen in the inbox's place,
// and a notification link that leads nowhere else focuses its alert there.
#include "app/admin/AlertsScreen.h"
#include "app/core/OlvaneApp.h"
#include "app/core/ScreenRouter.h"
#include "app/platform/AlertsStore.h"
#include "app/platform/NetworkTransport.h"
#include "app/shell/ContentView.h"
#include "app/signin/AgentLink.h"
#include "tests/app/shell/ShellTesting.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeTokenSource.h"
#include "tests/support/NoLoginItems.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using nlohmann::json;

namespace olvane {
namespace {

using test::FakeReply;

// Without a `read_at` the item is unread, so opening it gives the inbox a reason to mark it as
// read.
json inboxItem(const char* id, const char* subject)
{
    return {{"id", id},
            {"recipient_email", "priya@example.com"},
            {"category", "message"},
            {"subject", subject},
            {"requires_approval", false},
            {"created_at", "2025-06-02T11:00:00Z"}};
}

TEST(AlertsInWindowTest, ALinkWithNowhereElseToGoFocusesItsAlertInTheInbox)
{
    // Whatever the signed-in services keep goes to this test's folder.
    test::ScopedDataHome dataHome;
    const test::TempDir& dir = dataHome.dir;
    test::FakePlatform platform;
    platform.on(
        u"GET"_s, u"/me"_s,
        FakeReply::json(200, {{"id", "usr-2"}, {"email", "priya@example.com"}, {"role", "user"}}));
    // The alert the link names is second in the list, so finding it selected cannot come from the
    // screen simply picking the first row.
    platform.on(u"GET"_s, u"/me/notifications"_s,
                FakeReply::json(200, json{inboxItem("n-1", "Newest"),
                                          inboxItem("n-7", "The one the push named")}));
    platform.on(u"GET"_s, u"/me/notifications/count"_s,
                FakeReply::json(200, {{"unread", 2}, {"pending_approvals", 0}}));
    json read = inboxItem("n-7", "The one the push named");
    // The platform's answer is the same item with the time it was read added.
    read["read_at"] = "2025-06-02T11:30:00Z";
    platform.on(u"POST"_s, u"/me/notifications/n-7/read"_s, FakeReply::json(200, read));

    OlvaneApp::Parts parts;
    parts.defaults = Defaults::inMemory();
    parts.loginItems = std::make_shared<test::NoLoginItems>();
    parts.agent = std::make_shared<AbsentAgentLink>();
    parts.makeAuthService = test::signedOutAuthService(dir.file(u"missing-config.plist"_s));
    auto token = std::make_shared<test::FakeTokenSource>();
    auto transport = std::make_shared<NetworkTransport>();
    const QString base = platform.baseURL();
    // The token source the app hands over is ignored in favour of a fake one. The auth service is
    // signed out, yet the client can still make its requests to the fake platform.
    parts.makeClient = [token, transport, base](std::shared_ptr<AccessTokenSource>) {
        return PlatformAPIClient(token, PlatformAPIClient::Setup{base, u"1.0"_s, transport});
    };
    OlvaneApp app(std::move(parts));
    auto view = std::make_unique<ContentView>(app);
    view->resize(1080, 700);
    view->show();
    // The window starts on the chat, so a change to the alerts screen below is the work of the
    // link.
    EXPECT_EQ(view->screen(), AppScreen::chat);

    // A link the person's role cannot follow in the app, with no web address.
    NotificationLink link;
    link.kind = u"device"_s;
    link.id = u"not-a-uuid"_s;
    // The link's own target cannot be opened, which leaves the alert's id as the place to go. It
    // is written N-7 here and n-7 by the platform, and the selection must still find it.
    app.router().linkToOpen.set(NotificationOpenRequest{link, u"N-7"_s});
    ASSERT_TRUE(test::runEventsUntil([&] { return view->screen() == AppScreen::alerts; }));
    // A QPointer turns null when its object is destroyed, which is how the end of this test sees
    // that the old screen is gone.
    QPointer<AlertsScreen> inbox = view->detail()->findChild<AlertsScreen*>();
    ASSERT_TRUE(inbox) << "the inbox's place holds the alerts screen";
    // The mark-as-read request is the last visible effect of focusing the alert, so the selection
    // is checked after it.
    ASSERT_TRUE(test::runEventsUntil(
        [&] { return !platform.requests(u"POST"_s, u"/me/notifications/n-7/read"_s).isEmpty(); }));
    test::settleEvents();
    EXPECT_EQ(inbox->selectedID(), u"n-7"_s);
    // The request to focus is used up, so it cannot pull the selection back when the inbox is
    // shown again.
    EXPECT_FALSE(app.router().alertToFocus.value());

    // The screen is made anew, with its view state, each time the inbox is shown.
    view->setScreen(AppScreen::settings);
    view->setScreen(AppScreen::alerts);
    test::settleEvents();
    // A widget released with deleteLater goes when its DeferredDelete event is delivered, and Qt
    // may hold that event back while nested loops run. Sending it explicitly makes the check below
    // independent of that.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(inbox.isNull());
    ASSERT_TRUE(view->detail()->findChild<AlertsScreen*>());
    // The view goes first, and events it left behind are handled while the app and the platform
    // still exist.
    view.reset();
    test::settleEvents();
}

} // namespace
} // namespace olvane
