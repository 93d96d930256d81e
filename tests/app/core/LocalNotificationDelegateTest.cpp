// Tests of how answers to notifications are routed: the app's own by "olvane_screen", platform
// ones handed on, and what counts as a platform notification.
#include "app/core/LocalNotificationDelegate.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Feeds notification answers to a delegate and records which of three ways they go: a screen
// request in the router, a call to show the window, or a handover to the platform callback. The
// tests share one fixture that wires the delegate to these recorders and is built anew for each
// answer, so nothing carries over between cases. The last test sends its answer through a
// notification center instead, which works only after install has set the center's callback.
const QString kUUID = u"0f8fad5b-d9cb-469f-a165-70867728950e"_s;

// The delegate comes last because it takes the router's address and callbacks that write to the
// members above it. Those callbacks hold this, so a Routed must stay where it was built and not be
// copied or moved.
struct Routed
{
    ScreenRouter router;
    int windows = 0;
    QList<UserNotificationResponse> platform;
    LocalNotificationDelegate delegate{
        {&router, [this] { ++windows; },
         [this](const UserNotificationResponse& r) { platform.append(r); }}};
};

TEST(LocalNotificationDelegateTest, OwnNotificationsOpenTheScreenTheyNameOnAClick)
{
    struct Case
    {
        const char* name;
        QVariant screen;
        QString action;
        std::optional<AppScreen> requested;
        int windows;
    };
    const QString click = UserNotificationResponse::kDefaultAction;
    // A click raises the window even when the screen value is unusable, such as "Chat" in the
    // wrong case or the number 3; it then requests no screen. Any other action does neither.
    const Case cases[] = {
        {"device", u"device"_s, click, AppScreen::device, 1},
        {"chat", u"chat"_s, click, AppScreen::chat, 1},
        {"alerts", u"alerts"_s, click, AppScreen::alerts, 1},
        {"other case", u"Chat"_s, click, std::nullopt, 1},
        {"a number", 3, click, std::nullopt, 1},
        {"no key", QVariant(), click, std::nullopt, 1},
        {"another action", u"device"_s, u"APPROVE"_s, std::nullopt, 0},
        {"dismissed", u"device"_s, UserNotificationResponse::kDismissAction, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Routed routed;
        QVariantMap info{{u"link_id"_s, kUUID}}; // a link id alone is no platform notification
        // An invalid QVariant stands for a missing key, so the key is left out rather than
        // inserted with an empty value.
        if (c.screen.isValid()) {
            info.insert(u"olvane_screen"_s, c.screen);
        }
        routed.delegate.handle({u"call-ask-1"_s, c.action, info});
        EXPECT_EQ(routed.router.requested.value(), c.requested);
        EXPECT_EQ(routed.windows, c.windows);
        EXPECT_TRUE(routed.platform.isEmpty());
    }
}

TEST(LocalNotificationDelegateTest, PlatformNotificationsAreHandedOnWhateverTheAction)
{
    // Each map holds a single key, which shows that one sign is enough. The upper-case id and
    // category show that letter case doesn't matter there.
    const QVariantMap platform[] = {
        {{u"notification_id"_s, kUUID.toUpper()}},
        {{u"category"_s, u"approval"_s}},
        {{u"live_chat_id"_s, kUUID}},
        {{u"aps"_s, QVariantMap{{u"category"_s, u"APPROVAL"_s}}}},
        {{u"link_kind"_s, u"device"_s}},
        {{u"link"_s, u"/devices/1"_s}},
    };
    for (const QVariantMap& info : platform) {
        Routed routed;
        QVariantMap withScreen = info;
        // A valid screen name is added to every map to show that the platform's signs win over it:
        // the answer is handed on and no screen is requested.
        withScreen.insert(u"olvane_screen"_s, u"device"_s);
        routed.delegate.handle({u"n"_s, u"DECLINE"_s, withScreen});
        EXPECT_EQ(routed.platform.size(), 1);
        EXPECT_FALSE(routed.router.requested.value());
    }
    // Near misses of the signs above: an id that is no UUID, a category with a hyphen and digit,
    // one of 41 letters, a path starting with two slashes, and a kind that is not text.
    const QVariantMap notPlatform[] = {
        {{u"notification_id"_s, u"n-1"_s}},
        {{u"category"_s, u"approval-2"_s}},
        {{u"category"_s, QString(41, u'a')}},
        {{u"link"_s, u"//evil.example"_s}},
        {{u"link_kind"_s, 7}},
    };
    for (const QVariantMap& info : notPlatform) {
        EXPECT_FALSE(LocalNotificationDelegate::isPlatformNotification(info));
    }
}

TEST(LocalNotificationDelegateTest, TheCategoriesAreRegisteredOnInstall)
{
    // Keeps the categories it is given so the test can read them back; the other overrides finish
    // at once.
    class Center final : public UserNotificationCenter
    {
    public:
        void setCategories(QList<UserNotificationCategory> c) override { categories = c; }
        QCoro::Task<bool> add(UserNotificationRequest) override { co_return true; }
        QCoro::Task<> removeAllDelivered() override { co_return; }
        QList<UserNotificationCategory> categories;
    } center;
    Routed routed;
    routed.delegate.install(center);
    ASSERT_EQ(center.categories.size(), 5);
    EXPECT_EQ(center.categories[0].identifier, u"APPROVAL"_s);
    EXPECT_EQ(center.categories[0].actions.size(), 2);
    // Checked first because the next statement calls it.
    ASSERT_TRUE(center.onResponse);
    center.onResponse(
        {u"x"_s, UserNotificationResponse::kDefaultAction, {{u"olvane_screen"_s, u"alerts"_s}}});
    EXPECT_EQ(routed.router.requested.value(), AppScreen::alerts);
}

} // namespace
} // namespace olvane
