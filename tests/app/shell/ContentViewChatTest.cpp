// The content view's chat screen: the chat window stands in the chat's place and takes the
// router's live-chat requests.
#include "app/chat/ChatStore.h"
#include "app/chatwindow/ChatScreen.h"
#include "app/platform/NetworkTransport.h"
#include "app/shell/ContentView.h"
#include "app/shell/OlvaneApp.h"
#include "app/shell/ScreenRouter.h"
#include "app/signin/SignInService.h"
#include "os/LoginItems.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeSecretStore.h"
#include "tests/support/TempDir.h"

#include <QStackedLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

/// A login item nobody registers.
class NoLoginItems final : public LoginItems
{
public:
    Status status() const override { return Status::notRegistered; }
    Result<void> registerItem() override { return {}; }
    Result<void> unregisterItem() override { return {}; }
};

TEST(ContentViewChatTest, TheChatScreenStandsInTheChatsPlaceAndTakesLiveChatRequests)
{
    test::TempDir dir;
    // Whatever the signed-in services keep goes to this test's folder.
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    {
        OlvaneApp::Parts parts;
        parts.defaults = Defaults::inMemory();
        parts.loginItems = std::make_shared<NoLoginItems>();
        const QString missing = dir.file(u"missing-config.plist"_s);
        parts.makeAuthService = [missing] {
            SignInService::Dependencies deps;
            deps.secrets = std::make_shared<test::FakeSecretStore>();
            deps.transport = std::make_shared<NetworkTransport>();
            return std::make_unique<SignInService>(missing, std::move(deps));
        };
        OlvaneApp app(std::move(parts));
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
    if (savedData.isNull()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", savedData);
    }
}

} // namespace
} // namespace olvane
