// Tests of the call request card: the phone formatter, the texts and state table, the buttons
// and the call notification.
#include "app/chatscreens/ChatCallCard.h"

#include "app/chatscreens/ChatNotifications.h"
#include "app/design/OVNAppearance.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNIcon.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"
#include "os/linux/DesktopNotifications.h"
#include "tests/app/chatscreens/FakeNotificationCenter.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/NotificationServerStandIn.h"
#include "tests/support/PrivateDBus.h"
#include "tests/support/Screenshots.h"

#include <QAbstractButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using CallStatus = PlatformLiveChatCall::Status;

class ChatCallCardTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(OVNType::installFonts()); }
    void TearDown() override
    {
        OVNAppearance::shared().setPreference(OVNAppearancePreference::system);
    }
};

// Varies just the status and the number the call comes from. The expected texts rely on the fixed
// values here, such as Priya, +44 7700 900123 and the ID call-41.
PlatformLiveChatCall call(CallStatus status, std::optional<QString> callsFrom = std::nullopt)
{
    PlatformLiveChatCall call;
    call.id = u"call-41"_s;
    call.status = status;
    call.phoneNumber = u"+447700900123"_s;
    call.engineerName = u"Priya"_s;
    call.askedAt = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    call.callsFrom = std::move(callsFrom);
    return call;
}

TEST_F(ChatCallCardTest, PhoneNumbersAreGroupedOnlyInTheKnownLayouts)
{
    // A +1 number with ten digits is split 3-3-4. After +44, ten digits starting with 20 are split
    // 2-4-4, and other numbers of 9 to 11 digits are split after the fourth. Thus +4420794609581,
    // with 11 digits, becomes +44 2079 4609581 and not the London form. Other input comes back
    // unchanged, including numbers that already have spaces or dashes. The full-width digit makes
    // a string of the right length, 12 characters, that still must not be grouped.
    const std::pair<QString, QString> cases[] = {
        {u"+14155550132"_s, u"+1 415 555 0132"_s},
        {u"+1 415 555 0132"_s, u"+1 415 555 0132"_s},
        {u"+1-415-555-0132"_s, u"+1-415-555-0132"_s},
        {u"+1415555013"_s, u"+1415555013"_s},     // 11 characters
        {u"+141555501320"_s, u"+141555501320"_s}, // 13 characters
        {u"+442079460958"_s, u"+44 20 7946 0958"_s},
        {u"+447700900123"_s, u"+44 7700 900123"_s},
        {u"+44123456789"_s, u"+44 1234 56789"_s},     // 9 after the code, not London
        {u"+4420794609581"_s, u"+44 2079 4609581"_s}, // 11 after the code
        {u"+4420794609"_s, u"+4420794609"_s},         // 8 after the code
        {u"+44"_s, u"+44"_s},
        {u"+44 20 7946 0958"_s, u"+44 20 7946 0958"_s},
        {u"(020) 7946 0958"_s, u"(020) 7946 0958"_s},
        {u"+33612345678"_s, u"+33612345678"_s},
        {u"+1415555\uFF10132"_s, u"+1415555\uFF10132"_s}, // a full-width digit
        {u""_s, u""_s},
    };
    for (const auto& [number, shown] : cases) {
        // Names the failing case by its input, since the pairs carry no name of their own.
        SCOPED_TRACE(number.toStdString());
        EXPECT_EQ(ChatCallCard::formatPhone(number), shown);
    }
}

TEST_F(ChatCallCardTest, EachStateHasItsTextsColoursAndButtons)
{
    // Closes the detail text while the call is asked or accepted. Once it is being dialled there
    // is no detail at all.
    const QString hint = u"Not your number? Say No thanks, and tell Priya in the chat."_s;
    struct Case
    {
        const char* name;
        PlatformLiveChatCall call;
        // Matters while there are buttons. The connected case sets it too, to show that it alters
        // nothing once none are left.
        bool isAnswering;
        QString title;
        // Empty means that the detail label is hidden, not that it shows an empty line.
        std::optional<QString> detail;
        QString icon;
        const OVNAdaptiveColor& tint;
        const OVNAdaptiveColor& background;
        QStringList buttons;
    };
    // The caller's number goes through the same formatter, so +442079460958 is grouped while 0800
    // 123 stays as it is. The dialling case also has such a number but expects no detail.
    const Case cases[] = {
        {"asked",
         call(CallStatus::asked),
         false,
         u"Priya would like to call you"_s,
         u"On +44 7700 900123. "_s + hint,
         u"phone.fill"_s,
         OVNColor::coralPressed(),
         OVNColor::coralSoft(),
         {u"No thanks"_s, u"Accept"_s}},
        {"asked, answering, from a number",
         call(CallStatus::asked, u"+442079460958"_s),
         true,
         u"Priya would like to call you"_s,
         u"On +44 7700 900123. The call comes from +44 20 7946 0958. "_s + hint,
         u"phone.fill"_s,
         OVNColor::coralPressed(),
         OVNColor::coralSoft(),
         {u"No thanks"_s, u"Answering\u2026"_s}},
        {"accepted",
         call(CallStatus::accepted, u"0800 123"_s),
         false,
         u"You said yes \u2014 Priya will call you shortly"_s,
         u"On +44 7700 900123. The call comes from 0800 123. "_s + hint,
         u"phone"_s,
         OVNColor::ok(),
         OVNColor::okSoft(),
         {u"Changed your mind? No thanks"_s}},
        {"dialling",
         call(CallStatus::dialling, u"+14155550132"_s),
         false,
         u"Priya is calling +44 7700 900123 now"_s,
         std::nullopt,
         u"phone.arrow.down.left"_s,
         OVNColor::ok(),
         OVNColor::okSoft(),
         {}},
        {"connected",
         call(CallStatus::connected),
         true,
         u"You're on a call with Priya on +44 7700 900123"_s,
         std::nullopt,
         u"phone.connection"_s,
         OVNColor::ok(),
         OVNColor::okSoft(),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The static functions are checked before the card, so a failure shows whether the text is
        // wrong or the widget does not use it.
        EXPECT_EQ(ChatCallCard::headline(c.call), c.title);
        EXPECT_EQ(ChatCallCard::detail(c.call), c.detail);
        const ChatCallCard::Style style = ChatCallCard::style(c.call.status, c.isAnswering);
        EXPECT_EQ(style.icon, c.icon);
        EXPECT_EQ(style.tint, c.tint);
        EXPECT_EQ(style.background, c.background);

        ChatCallCard card(c.call, c.isAnswering);
        const QImage image = test::renderWidget(card, QSize(640, 80));
        // A point near the corner, away from icon and text, shows the colour actually painted and
        // not just the one the style names.
        EXPECT_EQ(image.pixelColor(3, 3), c.background.resolved());
        EXPECT_EQ(card.iconView()->icon().name(), c.icon);
        EXPECT_EQ(card.titleLabel()->text(), c.title);
        EXPECT_EQ(card.titleLabel()->color(), c.tint);
        // In Qt a widget counts as visible only if its parents are shown as well, so this is read
        // after the card has been rendered.
        EXPECT_EQ(card.detailLabel()->isVisible(), c.detail.has_value());
        if (c.detail) {
            EXPECT_EQ(card.detailLabel()->text(), *c.detail);
            EXPECT_EQ(card.detailLabel()->color(), c.tint);
        }
        QStringList labels;
        for (QAbstractButton* button : card.buttons()) {
            labels << button->text();
            // While an answer is under way the whole row is disabled, No thanks included, so a
            // second answer cannot be given.
            EXPECT_EQ(button->isEnabled(), !c.isAnswering);
        }
        // Compares the order as well as the texts. Dialling and connected expect an empty list.
        EXPECT_EQ(labels, c.buttons);
    }
}

TEST_F(ChatCallCardTest, ButtonsReportTheirAnswerOncePerPress)
{
    ChatCallCard card(call(CallStatus::asked), false);
    // Lays out the card. Before that the buttons have no final positions, and both the order check
    // and the mouse clicks depend on them.
    test::renderWidget(card, QSize(640, 80));
    QSignalSpy accepted(&card, &ChatCallCard::acceptClicked);
    QSignalSpy declined(&card, &ChatCallCard::declineClicked);
    ASSERT_EQ(card.buttons().size(), 2);
    EXPECT_LT(card.buttons()[0]->x(), card.buttons()[1]->x()) << "No thanks stands first";
    // Index 1 is Accept. The decline count is checked too, so that a click cannot report both
    // answers.
    QTest::mouseClick(card.buttons()[1], Qt::LeftButton);
    EXPECT_EQ(accepted.size(), 1);
    EXPECT_EQ(declined.size(), 0);

    // Changes the same card instead of building a new one, so the spies stay connected and their
    // counts run on through the test.
    card.setInputs(call(CallStatus::asked), true);
    test::renderWidget(card, QSize(640, 80));
    for (QAbstractButton* button : card.buttons()) {
        // Disabled buttons take no clicks, so the counts stay at 1 and 0.
        QTest::mouseClick(button, Qt::LeftButton);
    }
    EXPECT_EQ(accepted.size(), 1) << "nothing while an answer is on its way";
    EXPECT_EQ(declined.size(), 0);

    // After accepting, the one button left withdraws the answer, so it reports a decline and
    // leaves the accept count at 1.
    card.setInputs(call(CallStatus::accepted), false);
    test::renderWidget(card, QSize(640, 80));
    ASSERT_EQ(card.buttons().size(), 1);
    QTest::mouseClick(card.buttons()[0], Qt::LeftButton);
    EXPECT_EQ(declined.size(), 1);
    EXPECT_EQ(accepted.size(), 1);
}

TEST_F(ChatCallCardTest, CallNotificationOnlyInTheBackgroundUnderTheCallsIdentifier)
{
    test::FakeNotificationCenter center;
    // The callback captures this by reference, so changing it later changes what the same
    // ChatNotifications object is told.
    bool active = true;
    ChatNotifications notifications(center, [&active] { return active; });
    ChatCallCard::notifyCallAsked(notifications, call(CallStatus::asked));
    // With the app in front, nothing is posted.
    EXPECT_TRUE(center.added.isEmpty());

    active = false;
    PlatformLiveChatCall background = call(CallStatus::asked);
    // Another number than the helper's shows that the body takes it from the call and formats it
    // as the card does.
    background.phoneNumber = u"+14155550132"_s;
    ChatCallCard::notifyCallAsked(notifications, background);
    ASSERT_EQ(center.added.size(), 1);
    const UserNotificationRequest& request = center.added[0];
    // Made of a fixed prefix and the call's ID, here call-41, so the notification can be traced
    // back to its call.
    EXPECT_EQ(request.identifier, u"call-ask-call-41"_s);
    EXPECT_EQ(request.title, u"Priya would like to call you"_s);
    EXPECT_EQ(request.body, u"Open Olvane to accept or decline a call to +1 415 555 0132."_s);
    // Tells whoever handles a click which screen to open.
    EXPECT_EQ(request.userInfo, (QVariantMap{{u"olvane_screen"_s, u"chat"_s}}));
}

TEST_F(ChatCallCardTest, ACallRequestReachesTheDesktopAndAClickOnItOpensTheChat)
{
    // A bus of its own keeps the test away from the notification service of the desktop session.
    // It is declared first and so outlives the server and the client that connect to it.
    test::PrivateDBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    test::NotificationServerStandIn server(bus.address());
    ASSERT_TRUE(server.isReady());
    // Qt keeps connections by name, so the same name has to be used for connecting and for
    // disconnecting at the end.
    const QString name = u"chat-call-card-client"_s;
    {
        // Lives in an inner block so that the centre and its connection object are gone before the
        // named connection is closed.
        DesktopNotificationCenter center(QDBusConnection::connectToBus(bus.address(), name),
                                         u"Olvane"_s);
        // Filled by the callback when the server reports a click. It is declared after the centre,
        // and both stay alive while events run.
        QList<UserNotificationResponse> responses;
        center.onResponse = [&responses](const UserNotificationResponse& r) {
            responses.append(r);
        };
        ChatNotifications notifications(center, [] { return false; });
        ChatCallCard::notifyCallAsked(notifications, call(CallStatus::asked));
        // The request travels over the bus, so the event loop has to run until the server has
        // received it.
        ASSERT_TRUE(test::runEventsUntil([&] { return !server.calls().isEmpty(); }));
        const auto& shown = server.calls().last();
        EXPECT_EQ(shown.summary, u"Priya would like to call you"_s);
        EXPECT_EQ(shown.body, u"Open Olvane to accept or decline a call to +44 7700 900123."_s);

        // In the desktop notification standard "default" is the action for a click on the
        // notification itself. The centre must translate it to kDefaultAction.
        server.invokeAction(shown.id, u"default"_s);
        ASSERT_TRUE(test::runEventsUntil([&] { return !responses.isEmpty(); }));
        EXPECT_EQ(responses[0].requestIdentifier, u"call-ask-call-41"_s);
        EXPECT_EQ(responses[0].actionIdentifier, UserNotificationResponse::kDefaultAction);
        // The server passes back an ID and an action, so the centre has to find the user info of
        // the original request again.
        EXPECT_EQ(responses[0].userInfo.value(u"olvane_screen"_s).toString(), u"chat"_s);
    }
    // Closes the connection while the private bus still exists.
    QDBusConnection::disconnectFromBus(name);
}

TEST_F(ChatCallCardTest, CardsLookAsTheirReferencePictures)
{
    for (const auto& [preference, name] :
         {std::pair{OVNAppearancePreference::light, "call-cards-light"},
          std::pair{OVNAppearancePreference::dark, "call-cards-dark"}}) {
        SCOPED_TRACE(name);
        // Has to come before the palette and the cards, because resolved() gives the colour for
        // the current preference.
        OVNAppearance::shared().setPreference(preference);
        QWidget window;
        window.setAutoFillBackground(true);
        QPalette colours = window.palette();
        // Paints the app's surface colour behind the cards. Otherwise the gaps would take the
        // desktop's own window colour and the pictures would differ between machines.
        colours.setColor(QPalette::Window, OVNColor::surface().resolved());
        window.setPalette(colours);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        // The window is the parent and deletes the cards when it goes out of scope at the end of
        // the pass.
        column->addWidget(
            new ChatCallCard(call(CallStatus::asked, u"+442079460958"_s), false, &window));
        // The answering state gets a card of its own, since its disabled buttons and changed label
        // look different from the first one.
        column->addWidget(new ChatCallCard(call(CallStatus::asked), true, &window));
        column->addWidget(new ChatCallCard(call(CallStatus::accepted), false, &window));
        column->addWidget(new ChatCallCard(call(CallStatus::dialling), false, &window));
        column->addWidget(new ChatCallCard(call(CallStatus::connected), false, &window));
        // Takes up the height left over from the 400 pixels, so the cards keep their own height at
        // the top instead of being stretched.
        column->addStretch();
        EXPECT_TRUE(test::matchesScreenshot(test::renderWidget(window, QSize(640, 400)),
                                            QString::fromLatin1(name)));
    }
}

} // namespace
} // namespace olvane
