// Tests of the router's take-once protocol: current value first, emptied before acting, once.
#include "app/core/ScreenRouter.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

TEST(ScreenRouterTest, ARequestWaitingBeforeItsConsumerIsTakenOnceWhenItAppears)
{
    ScreenRouter router;
    EXPECT_FALSE(router.requested.value());
    EXPECT_FALSE(router.notice.value());
    router.alertToFocus.set(u"n-1"_s);
    router.requested.set(AppScreen::alerts);

    QList<QString> taken;
    {
        QObject consumer;
        takeRequests<QString>(router.alertToFocus, &consumer, [&](QString id) {
            // The box is empty before the consumer acts.
            EXPECT_FALSE(router.alertToFocus.value());
            taken.append(id);
        });
        EXPECT_EQ(taken, QList<QString>{u"n-1"_s});
        router.alertToFocus.set(u"n-2"_s);
        router.alertToFocus.set(std::nullopt); // an empty value is ignored
        EXPECT_EQ(taken, (QList<QString>{u"n-1"_s, u"n-2"_s}));
    }
    // With its consumer gone, a request waits for the next one.
    router.alertToFocus.set(u"n-3"_s);
    EXPECT_EQ(router.alertToFocus.value(), u"n-3"_s);
    EXPECT_EQ(taken.size(), 2);
    // The other boxes are untouched.
    EXPECT_EQ(router.requested.value(), AppScreen::alerts);
}

TEST(ScreenRouterTest, AConsumerThatWritesAnotherRequestWhileActingSeesItToo)
{
    ScreenRouter router;
    QObject consumer;
    QList<AppScreen> shown;
    takeRequests<AppScreen>(router.requested, &consumer, [&](AppScreen screen) {
        shown.append(screen);
        if (screen == AppScreen::chat) {
            router.requested.set(AppScreen::settings);
        }
    });
    router.requested.set(AppScreen::chat);
    EXPECT_EQ(shown, (QList<AppScreen>{AppScreen::chat, AppScreen::settings}));
    EXPECT_FALSE(router.requested.value());
}

TEST(ScreenRouterTest, RolesCompareExactly)
{
    EXPECT_EQ(appRoleOf(u"company-admin"_s), AppRole::companyAdmin);
    for (const auto& role : {std::optional(u"Company-Admin"_s), std::optional(u"company-admin "_s),
                             std::optional(u"member"_s), std::optional<QString>()}) {
        EXPECT_EQ(appRoleOf(role), AppRole::standardUser);
    }
}

} // namespace
} // namespace olvane
