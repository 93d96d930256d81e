// Tests of the push coordinator: answers waiting for the session, what each answer opens, the
// token following sign-in, and one decision per notification however often it is pressed.
#include "app/push/PushCoordinator.h"

#include "app/core/LocalNotificationDelegate.h"
#include "app/platform/NetworkTransport.h"
#include "app/push/PushAppWiring.h"
#include "os/linux/DesktopNotifications.h"
#include "os/linux/PolkitDeviceOwner.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeTokenSource.h"
#include "tests/support/NotificationServerStandIn.h"
#include "tests/support/PolkitStandIn.h"
#include "tests/support/PrivateDBus.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using nlohmann::json;

namespace olvane {
namespace {

using test::FakeReply;

// Written in lower case. Some tests send it in capitals and still expect this form back.
const QString kNote = u"9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d"_s;

// Builds the answer to an approval notification. The defaults are set before fill runs, so a test
// can add fields or override them.
PushResponse answer(PushAction action, std::function<void(PushPayload&)> fill = {})
{
    PushPayload payload;
    payload.notificationId = kNote;
    payload.apsCategory = u"APPROVAL"_s;
    if (fill) {
        fill(payload);
    }
    return {payload, action};
}

// Without a role this is someone who has a profile but no access yet.
Me person(std::optional<QString> role)
{
    Me me;
    me.email = u"ana@example.com"_s;
    me.role = std::move(role);
    return me;
}

// Being authenticated without a profile means the profile is still loading. With a profile, the
// role decides between signed in and signed out.
TEST(SessionViewTest, OnlyAProfileWithARoleIsSignedIn)
{
    EXPECT_EQ(sessionViewOf(true, std::nullopt), (SessionView{SessionPhase::loading, {}}));
    EXPECT_EQ(sessionViewOf(true, person(u"member"_s)),
              (SessionView{SessionPhase::signedIn, u"ana@example.com"_s}));
    EXPECT_EQ(sessionViewOf(true, person(std::nullopt)),
              (SessionView{SessionPhase::signedOut, u"ana@example.com"_s}));
    // A profile does not count without authentication, even one with a role, but its email address
    // is still passed on.
    EXPECT_EQ(sessionViewOf(false, person(u"member"_s)),
              (SessionView{SessionPhase::signedOut, u"ana@example.com"_s}));
    EXPECT_EQ(sessionViewOf(false, std::nullopt), (SessionView{SessionPhase::signedOut, {}}));
}

class PushCoordinatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus.address().isEmpty());
        // Named connections are kept by Qt for the whole process, so TearDown has to disconnect
        // this exact name or the next test would be handed the old bus.
        connection = QDBusConnection::connectToBus(bus.address(), u"coordinator-test"_s);
        ASSERT_TRUE(polkit.isReady());
        // Replies for the registration and alert requests that the tests set off. Decision routes
        // are left out, so a test that expects a decision adds its own.
        platform.on(u"PUT"_s, u"/me/push-tokens"_s, FakeReply::json(200, json::object()));
        platform.on(u"GET"_s, u"/me/notifications"_s, FakeReply::json(200, json::array()));
        platform.on(u"GET"_s, u"/me/notifications/count"_s,
                    FakeReply::json(200, {{"unread", 0}, {"pending_approvals", 0}}));

        PushCoordinator::Parts parts;
        parts.registrar.apnsEnvironment = APNsEnvironment::production;
        parts.registrar.bundleId = u"com.olvane"_s;
        parts.registrar.clock = &clock;
        parts.authenticator = std::make_shared<PolkitDeviceOwnerAuthenticator>(
            connection, QCoreApplication::applicationPid(), 1);
        parts.clock = &clock;
        parts.openInBrowser = [this](const QUrl& url) { browsed.append(url); };
        parts.webBase = [] { return std::optional<QUrl>(QUrl(u"https://app.example.com"_s)); };
        parts.showMainWindow = [this] { ++windowShown; };
        parts.removeDeliveredNotifications = [this]() -> QCoro::Task<> {
            ++removals;
            co_return;
        };
        // The parts are moved away here and must not be used afterwards.
        coordinator = std::make_unique<PushCoordinator>(std::move(parts));
        // The callbacks read the fixture's fields when they are called, not now, so a test can
        // change who is signed in while a decision is under way. The last one counts its calls,
        // which shows how often the coordinator bound a token service.
        coordinator->bind({&router, &alerts, [this] { return authenticated; },
                           [this] { return email; },
                           [this] { return std::optional<PlatformAPIClient>(client()); },
                           [this]() -> std::shared_ptr<PushTokenService> {
                               ++tokenServices;
                               return std::make_shared<LivePushTokenService>(client());
                           }});
    }
    void TearDown() override { QDBusConnection::disconnectFromBus(u"coordinator-test"_s); }

    // Makes a new client on each call. All of them share the token source and the transport.
    PlatformAPIClient client() const
    {
        return PlatformAPIClient(tokens,
                                 PlatformAPIClient::Setup{platform.baseURL(), u"1.0"_s, transport});
    }

    // Only announces the session. The fixture's authenticated flag and email already describe the
    // same person, and the coordinator may ask for those separately.
    void signIn() { coordinator->sessionChanged(sessionViewOf(true, person(u"member"_s))); }

    test::PrivateDBus bus;
    // A connection has no default constructor, so it starts under a name that is not connected
    // until SetUp replaces it.
    QDBusConnection connection{u"none"_s};
    test::PolkitStandIn polkit{bus.address()};
    test::FakePlatform platform;
    test::FakeClock clock;
    std::shared_ptr<test::FakeTokenSource> tokens = std::make_shared<test::FakeTokenSource>();
    std::shared_ptr<PlatformTransport> transport = std::make_shared<NetworkTransport>();
    ScreenRouter router;
    AlertsStore alerts{nullptr, &clock};
    bool authenticated = true;
    std::optional<QString> email = u"ana@example.com"_s;
    QList<QUrl> browsed;
    int windowShown = 0;
    int tokenServices = 0;
    int removals = 0;
    // Kept last so that it is destroyed first, while the router, the alerts store and the clock it
    // points to still exist.
    std::unique_ptr<PushCoordinator> coordinator;
};

TEST_F(PushCoordinatorTest, AnAnswerWaitsUntilTheSessionIsKnownAndOnlyTheLastIsCarriedOut)
{
    // No session has been announced yet, so this answer is held back.
    coordinator->receive(answer(PushAction::open, [](PushPayload& p) {
        p.liveChatId = u"00000000-0000-4000-8000-00000000000a"_s;
    }));
    // Only one answer is held: this one replaces the chat answer above.
    coordinator->receive(answer(PushAction::approve));
    coordinator->sessionChanged(sessionViewOf(true, std::nullopt));
    EXPECT_EQ(windowShown, 0) << "still loading";
    // Signed out is a known state too, so it releases the held answer, just as signing in would.
    coordinator->sessionChanged(sessionViewOf(false, std::nullopt));
    EXPECT_EQ(windowShown, 1);
    EXPECT_EQ(router.requested.value(), AppScreen::alerts);
    EXPECT_EQ(router.alertToFocus.value(), kNote);
    EXPECT_FALSE(router.liveChatToOpen.value()) << "the first answer was dropped";
    EXPECT_TRUE(polkit.checks().isEmpty()) << "signed out: approve only opens the alerts";
}

TEST_F(PushCoordinatorTest, APersonWithoutARoleOnlyGetsTheAlertsScreen)
{
    // Without a role the phase is signed out and already known, so the answer below is dealt with
    // at once instead of being held. It opens the alerts and reaches neither the owner check nor
    // the platform.
    coordinator->sessionChanged(sessionViewOf(true, person(std::nullopt)));
    coordinator->receive(answer(PushAction::decline));
    EXPECT_EQ(router.requested.value(), AppScreen::alerts);
    EXPECT_TRUE(polkit.checks().isEmpty());
    EXPECT_EQ(tokenServices, 0);
}

TEST_F(PushCoordinatorTest, AProfileReloadNeverDemotesASignedInSession)
{
    signIn();
    // By itself this view means loading. After sign-in it is what a profile reload looks like, and
    // taking it at face value would hold back every answer until the reload ended.
    coordinator->sessionChanged(sessionViewOf(true, std::nullopt));
    EXPECT_EQ(coordinator->phase(), SessionPhase::signedIn);
    // The chat opens straight away, which shows that the answer was not put on hold.
    coordinator->receive(answer(PushAction::open, [](PushPayload& p) {
        p.liveChatId = u"00000000-0000-4000-8000-00000000000a"_s;
    }));
    EXPECT_EQ(router.requested.value(), AppScreen::chat);
    EXPECT_EQ(router.liveChatToOpen.value(), u"00000000-0000-4000-8000-00000000000a"_s);
}

TEST_F(PushCoordinatorTest, LinksGoToTheMainWindowTheBrowserOrTheAlerts)
{
    signIn();
    struct Case
    {
        const char* name;
        NotificationLink link;
        bool toMainWindow;
        std::optional<QUrl> browsed;
    };
    const QString asset = u"00000000-0000-4000-8000-0000000000b1"_s;
    const QList<Case> cases = {
        {"device kind in capitals", {u"DEVICE"_s, asset, u"/fleet"_s, {}}, true, {}},
        {"a path under the web base",
         {u"asset"_s, asset, u"/reports/7"_s, {}},
         false,
         QUrl(u"https://app.example.com/reports/7"_s)},
        {"no usable path", {u"asset"_s, asset, u"//evil.example"_s, {}}, false, {}},
    };
    for (const Case& c : cases) {
        // Cleared before each case, since a value left by the previous one would pass for this
        // one's result.
        router.linkToOpen.set(std::nullopt);
        router.requested.set(std::nullopt);
        browsed.clear();
        coordinator->openLink(c.link, kNote);
        EXPECT_EQ(router.linkToOpen.value().has_value(), c.toMainWindow) << c.name;
        EXPECT_EQ(browsed.isEmpty() ? std::nullopt : std::optional<QUrl>(browsed.first()),
                  c.browsed)
            << c.name;
        // A link has exactly one destination: the alerts are requested only when neither the main
        // window nor the browser takes it.
        EXPECT_EQ(router.requested.value() == AppScreen::alerts, !c.toMainWindow && !c.browsed)
            << c.name;
    }
}

TEST_F(PushCoordinatorTest, TheTokenIsRegisteredAsHexAndFollowsSignIn)
{
    // The token arrives before anyone is signed in, so it is kept and nothing is sent until
    // sign-in. The length is given explicitly because the bytes are binary data: AB 01 must become
    // the text "ab01", in lower case.
    test::finish(coordinator->didRegister(QByteArray("\xAB\x01", 2)));
    EXPECT_TRUE(platform.requests(u"PUT"_s, u"/me/push-tokens"_s).isEmpty());
    signIn();
    // The registration is a real HTTP request that finishes later, so the test runs events until
    // the platform has seen it.
    ASSERT_TRUE(test::runEventsUntil(
        [&] { return platform.requests(u"PUT"_s, u"/me/push-tokens"_s).size() == 1; }));
    EXPECT_EQ(platform.requests(u"PUT"_s, u"/me/push-tokens"_s).at(0).json().value("token", ""),
              "ab01");
    signIn();
    EXPECT_EQ(tokenServices, 1) << "the same person again binds nothing new";
    // Signing out drops the binding, so the same person counts as new at the next sign-in.
    coordinator->sessionChanged(sessionViewOf(false, std::nullopt));
    signIn();
    EXPECT_EQ(tokenServices, 2) << "signing in again after a sign-out registers again";
}

TEST_F(PushCoordinatorTest, SignOutForgetsTheTokenThenRemovesTheDeliveredNotifications)
{
    platform.on(u"POST"_s, u"/me/push-tokens/forget"_s, FakeReply::json(200, json::object()));
    // A byte below 16 shows that the leading zero is kept: 0F must be sent as "0f", not "f".
    test::finish(coordinator->didRegister(QByteArray("\x0F", 1)));
    signIn();
    // Sign-out starts only after the platform has accepted the token, so that there is a
    // registered token to forget.
    ASSERT_TRUE(
        test::runEventsUntil([&] { return coordinator->registrar().lastAccepted().has_value(); }));
    // Runs events until the whole sign-out has ended, so both the forget request and the removal
    // can be checked right after it.
    test::finish(coordinator->signOut());
    const auto forgets = platform.requests(u"POST"_s, u"/me/push-tokens/forget"_s);
    ASSERT_EQ(forgets.size(), 1);
    EXPECT_EQ(forgets.at(0).json(), (json{{"token", "0f"}}));
    EXPECT_EQ(removals, 1);
}

TEST_F(PushCoordinatorTest, ADoublePressSendsOneDecision)
{
    const QString approve = u"/notifications/"_s + kNote + u"/approve"_s;
    const QString decline = u"/notifications/"_s + kNote + u"/decline"_s;
    json decided = {{"id", kNote.toStdString()},
                    {"recipient_email", "ana@example.com"},
                    {"category", "APPROVAL"},
                    {"subject", "Access"},
                    {"requires_approval", true},
                    {"approval_status", "approved"},
                    {"created_at", "2025-03-01T08:00:00Z"}};
    // Both routes are answered, so a wrongly sent decline would be recorded as a request and fail
    // the count below.
    platform.on(u"POST"_s, approve, FakeReply::json(200, decided));
    platform.on(u"POST"_s, decline, FakeReply::json(200, decided));
    signIn();
    // Holding the owner check keeps the first decision open, so the presses below arrive while it
    // is still undecided.
    polkit.hold();
    router.notice.set(PushNotice{u"Old"_s, u"notice"_s});
    bool ended = false;
    QObject::connect(coordinator.get(), &PushCoordinator::decisionEnded, [&] { ended = true; });
    coordinator->receive(answer(PushAction::approve));
    ASSERT_TRUE(test::runEventsUntil([&] { return polkit.checks().size() == 1; }));
    // Both presses are dropped because this notification is already being decided. That holds for
    // the opposite action too, so an approval cannot be followed by a decline from the same
    // moment.
    coordinator->receive(answer(PushAction::approve));
    coordinator->receive(answer(PushAction::decline));
    polkit.release();
    ASSERT_TRUE(test::runEventsUntil([&] { return ended; }));
    // The count is read only after the decision has ended, when a second check or request would
    // already have shown up.
    EXPECT_EQ(polkit.checks().size(), 1);
    EXPECT_EQ(platform.requests(u"POST"_s, approve).size(), 1);
    EXPECT_TRUE(platform.requests(u"POST"_s, decline).isEmpty());
    EXPECT_EQ(router.requested.value(), AppScreen::alerts);
    EXPECT_EQ(router.alertToFocus.value(), kNote);
    EXPECT_FALSE(router.notice.value()) << "a decision clears the earlier notice";
    // The notification must leave this set when its decision ends, or the later press below would
    // be ignored as well.
    EXPECT_TRUE(coordinator->deciding().isEmpty());

    ended = false;
    // The hold ended with release(), so this check is answered without further help and the
    // decline goes out.
    coordinator->receive(answer(PushAction::decline));
    ASSERT_TRUE(test::runEventsUntil([&] { return ended; }));
    EXPECT_EQ(platform.requests(u"POST"_s, decline).size(), 1) << "a later press decides again";
}

TEST_F(PushCoordinatorTest, SigningOutWhileThePromptIsOpenSendsNothing)
{
    signIn();
    // Keeps the prompt open so that the person can change between the press and the answer.
    polkit.hold();
    bool ended = false;
    QObject::connect(coordinator.get(), &PushCoordinator::decisionEnded, [&] { ended = true; });
    coordinator->receive(answer(PushAction::approve));
    ASSERT_TRUE(test::runEventsUntil([&] { return polkit.checks().size() == 1; }));
    // Only the bound email callback changes and no session change is announced. The coordinator
    // must therefore ask again after the prompt and compare the person with the one who pressed.
    email = u"bo@example.com"_s;
    polkit.release();
    ASSERT_TRUE(test::runEventsUntil([&] { return ended; }));
    // The decision still ends, with a notice that tells the new person why nothing happened.
    EXPECT_EQ(router.notice.value(),
              (PushNotice{u"Nothing decided"_s,
                          u"The person signed in to Olvane changed, so nothing was sent."_s}));
    EXPECT_TRUE(
        platform.requests(u"POST"_s, u"/notifications/"_s + kNote + u"/approve"_s).isEmpty());
}

TEST_F(PushCoordinatorTest, ApproveOnTheDesktopNotificationDecidesAfterTheOwnerCheck)
{
    // A second private bus plays the session bus for notifications, while the fixture's bus
    // carries the owner check.
    test::PrivateDBus sessionBus;
    test::NotificationServerStandIn server(sessionBus.address());
    ASSERT_TRUE(server.isReady());
    const QString clientName = u"push-session-client"_s;
    {
        // The inner scope destroys the notification centre and its delegate before their
        // connection is closed by name below.
        DesktopNotificationCenter center(
            QDBusConnection::connectToBus(sessionBus.address(), clientName), u"Olvane"_s);
        // A press travels from the notification server through the centre to this delegate, which
        // turns it into a push response and hands it to the coordinator.
        LocalNotificationDelegate delegate({&router, [this] { ++windowShown; },
                                            [this](const UserNotificationResponse& r) {
                                                coordinator->receive(pushResponseOf(r));
                                            }});
        // Installed before anything is shown, so that the delegate is in place when a button is
        // pressed.
        delegate.install(center);
        const QString approve = u"/notifications/"_s + kNote + u"/approve"_s;
        platform.on(u"POST"_s, approve,
                    FakeReply::json(200, {{"id", kNote.toStdString()},
                                          {"recipient_email", "ana@example.com"},
                                          {"category", "APPROVAL"},
                                          {"subject", "Access"},
                                          {"requires_approval", true},
                                          {"approval_status", "approved"},
                                          {"created_at", "2025-03-01T08:00:00Z"}}));
        signIn();
        bool ended = false;
        QObject::connect(coordinator.get(), &PushCoordinator::decisionEnded, [&] { ended = true; });
        // The id is in capitals here while the route above uses lower case, so the approval
        // reaches the platform only if the id is normalised on the way.
        const QVariantMap info = {{u"notification_id"_s, kNote.toUpper()},
                                  {u"aps"_s, QVariantMap{{u"category"_s, u"APPROVAL"_s}}}};
        ASSERT_EQ(test::finish(center.add(
                      {u"push-1"_s, u"Access request"_s, u"Ana asks"_s, u"APPROVAL"_s, info})),
                  true);
        // The server gives each notification a number of its own, and presses refer to that number
        // and not to "push-1".
        const uint shown = server.calls().last().id;
        EXPECT_TRUE(server.calls().last().actions.contains(u"APPROVE"_s));
        server.invokeAction(shown, u"APPROVE"_s);
        ASSERT_TRUE(test::runEventsUntil([&] { return ended; }));
        EXPECT_EQ(polkit.checks().size(), 1);
        EXPECT_EQ(platform.requests(u"POST"_s, approve).size(), 1);
        EXPECT_FALSE(router.notice.value());
    }
    QDBusConnection::disconnectFromBus(clientName);
}

TEST(AlertPushRequestTest, OnlyAPlatformPushWithWordsIsShown)
{
    // The identifier is built from the id in lower case, whereas userInfo must carry the push
    // unchanged, capitals included.
    const QVariantMap approval = {
        {u"notification_id"_s, kNote.toUpper()},
        {u"aps"_s, QVariantMap{{u"category"_s, u"APPROVAL"_s},
                               {u"alert"_s, QVariantMap{{u"title"_s, u"Access"_s},
                                                        {u"body"_s, u"<b>Ana</b> asks"_s}}}}}};
    const std::optional<UserNotificationRequest> shown = alertPushRequest(approval);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->identifier, u"push-"_s + kNote);
    EXPECT_EQ(shown->title, u"Access"_s);
    EXPECT_EQ(shown->body, u"<b>Ana</b> asks"_s) << "the notification centre escapes it";
    EXPECT_EQ(shown->categoryIdentifier, u"APPROVAL"_s);
    EXPECT_EQ(shown->userInfo, approval);

    // The alert may also be a plain string. It then becomes the body, with the spaces around it
    // trimmed, and the title stays empty. No notification id is needed for it to be shown.
    const QVariantMap plain = {{u"category"_s, u"device"_s},
                               {u"aps"_s, QVariantMap{{u"alert"_s, u" Check in soon "_s}}}};
    ASSERT_TRUE(alertPushRequest(plain));
    EXPECT_EQ(alertPushRequest(plain)->body, u"Check in soon"_s);
    EXPECT_TRUE(alertPushRequest(plain)->title.isEmpty());

    const QVariantMap silent = {{u"olvane_action"_s, u"check_in"_s},
                                {u"device_id"_s, kNote},
                                {u"aps"_s, QVariantMap{{u"content-available"_s, 1}}}};
    EXPECT_FALSE(alertPushRequest(silent)) << "a silent push shows nothing";
    // The title is a number and not text, so there are no words to show, even though the push has
    // an id.
    const QVariantMap wordless = {
        {u"notification_id"_s, kNote},
        {u"aps"_s, QVariantMap{{u"alert"_s, QVariantMap{{u"title"_s, 7}}}}}};
    EXPECT_FALSE(alertPushRequest(wordless));
}

/// Delivers what a test hands it, as a push service would.
class DeliveringTransport final : public PushTransport
{
public:
    std::optional<QString> environment() const override { return u"production"_s; }
    // Nothing to register with: a test calls onRemoteNotification itself once connectPushTransport
    // has set it up.
    void registerForRemoteNotifications() override {}
};

TEST_F(PushCoordinatorTest, AnAlertPushIsShownWithItsActionsAndRefreshesTheAlertsInFront)
{
    test::PrivateDBus sessionBus;
    test::NotificationServerStandIn server(sessionBus.address());
    ASSERT_TRUE(server.isReady());
    const QString clientName = u"alert-push-client"_s;
    {
        DesktopNotificationCenter center(
            QDBusConnection::connectToBus(sessionBus.address(), clientName), u"Olvane"_s);
        LocalNotificationDelegate delegate({&router, [this] { ++windowShown; },
                                            [this](const UserNotificationResponse& r) {
                                                coordinator->receive(pushResponseOf(r));
                                            }});
        delegate.install(center);
        // Declared after the centre it is connected to, so it is destroyed before it.
        DeliveringTransport transport;
        bool inFront = false;
        // The last argument is asked again for each push, so changing inFront below affects the
        // next push without reconnecting.
        connectPushTransport(transport, *coordinator, &center, [&] { return inFront; });
        signIn();
        const QVariantMap push = {
            {u"notification_id"_s, kNote},
            {u"aps"_s, QVariantMap{{u"category"_s, u"APPROVAL"_s},
                                   {u"alert"_s, QVariantMap{{u"title"_s, u"Access request"_s},
                                                            {u"body"_s, u"Ana asks"_s}}}}}};
        // Behind other windows the notification is only shown.
        transport.onRemoteNotification(push);
        // Showing goes over D-Bus and finishes later, so the test waits for the server to have
        // seen the call.
        ASSERT_TRUE(test::runEventsUntil([&] { return server.calls().size() == 1; }));
        EXPECT_EQ(server.calls().last().summary, u"Access request"_s);
        EXPECT_TRUE(server.calls().last().actions.contains(u"APPROVE"_s));
        // Gives a wrongly sent refresh time to reach the platform. Without this the check for no
        // request could pass too early.
        test::settleEvents();
        // Still empty after sign-in and the first push, so the single request counted below
        // belongs to the second push alone.
        EXPECT_TRUE(platform.requests(u"GET"_s, u"/me/notifications"_s).isEmpty());

        inFront = true;
        transport.onRemoteNotification(push);
        // The same push delivered again is shown again and is not swallowed as a duplicate.
        ASSERT_TRUE(test::runEventsUntil([&] { return server.calls().size() == 2; }));
        EXPECT_TRUE(test::runEventsUntil(
            [&] { return platform.requests(u"GET"_s, u"/me/notifications"_s).size() == 1; }));

        // Its Decline reaches the coordinator as an answer to a platform notification.
        server.invokeAction(server.calls().last().id, u"DECLINE"_s);
        // Declining needs the owner check just as approving does.
        EXPECT_TRUE(test::runEventsUntil([&] { return polkit.checks().size() == 1; }));
        // Lets the rest of the decision run before the centre and the delegate go out of scope.
        test::settleEvents();
    }
    // Qt keeps named connections until they are disconnected, so this one is closed once its last
    // user is gone.
    QDBusConnection::disconnectFromBus(clientName);
}

} // namespace
} // namespace olvane
