// Tests of the app's desktop notifications against a stand-in notification server on a private
// bus: what is sent, actions and close reasons, and signals from anyone else.
#include "os/linux/DesktopNotifications.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/NotificationServerStandIn.h"
#include "tests/support/PrivateDBus.h"

#include <QDBusMessage>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

class DesktopNotificationCenterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // bus or a server.
        ASSERT_FALSE(bus.address().isEmpty());
        ASSERT_TRUE(server.isReady());
        // A notification names its category only by identifier, so the categories have to be set
        // before anything is posted.
        center.setCategories(
            {{u"APPROVAL"_s, {{u"APPROVE"_s, u"Approve"_s}, {u"DECLINE"_s, u"Decline"_s}}},
             {u"SYSTEM"_s, {}}});
        center.onResponse = [this](const UserNotificationResponse& r) { responses.append(r); };
    }

    uint post(const QString& identifier, const QString& category, QVariantMap info = {})
    {
        // The add is asynchronous; finishing it first means the server has recorded the call
        // before its last id is read.
        const auto added =
            test::finish(center.add({identifier, u"Approve a purchase"_s, u"<b>Ada</b> asks"_s,
                                     category, std::move(info)}));
        EXPECT_EQ(added, true);
        return server.calls().last().id;
    }

    /// Lets signals sent so far arrive.
    void deliver()
    {
        // The condition is never true, so this waits the full 150 ms. Several tests check that
        // nothing arrives, and there is no event to wait for in that case.
        test::runEventsUntil([] { return false; }, std::chrono::milliseconds(150));
    }

    void TearDown() override { QDBusConnection::disconnectFromBus(clientName); }

    // The order of these members matters: the bus must run before the server and the client
    // connect to it, and the client must exist before the center is built on it. Destruction goes
    // the other way round.
    test::PrivateDBus bus;
    test::NotificationServerStandIn server{bus.address()};
    /// A name of its own: a reused name would give the connection of an earlier test's bus.
    QString clientName = u"center-client-"_s + QString::number(quintptr(this));
    QDBusConnection client = QDBusConnection::connectToBus(bus.address(), clientName);
    DesktopNotificationCenter center{client, u"Olvane"_s};
    QList<UserNotificationResponse> responses;
};

TEST_F(DesktopNotificationCenterTest, NotifyCarriesTheCategorysActionsAndEscapedText)
{
    post(u"req-1"_s, u"APPROVAL"_s);
    const auto& call = server.calls().last();
    EXPECT_EQ(call.appName, u"Olvane"_s);
    EXPECT_EQ(call.summary, u"Approve a purchase"_s);
    // A notification body may be read as markup by the server, so the user's text is escaped to
    // appear as it was typed.
    EXPECT_EQ(call.body, u"&lt;b&gt;Ada&lt;/b&gt; asks"_s);
    // Actions travel as one flat list of key and label in turn. The click on the notification
    // itself comes first as "default", then the category's buttons in their order.
    EXPECT_EQ(call.actions, (QStringList{u"default"_s, u"Open"_s, u"APPROVE"_s, u"Approve"_s,
                                         u"DECLINE"_s, u"Decline"_s}));
    EXPECT_EQ(call.hints.value(u"x-olvane-category"_s).toString(), u"APPROVAL"_s);
}

TEST_F(DesktopNotificationCenterTest, ActionsAndClicksComeBackWithTheKeptUserInfoOnce)
{
    const uint approval = post(u"req-1"_s, u"APPROVAL"_s, {{u"notification_id"_s, u"n-1"_s}});
    const uint system = post(u"req-2"_s, u"SYSTEM"_s, {{u"olvane_screen"_s, u"device"_s}});
    server.invokeAction(approval, u"APPROVE"_s);
    server.invokeAction(approval, u"APPROVE"_s); // a repeat is no second answer
    server.invokeAction(system, u"default"_s);
    deliver();
    ASSERT_EQ(responses.size(), 2);
    EXPECT_EQ(responses[0].requestIdentifier, u"req-1"_s);
    EXPECT_EQ(responses[0].actionIdentifier, u"APPROVE"_s);
    EXPECT_EQ(responses[0].userInfo.value(u"notification_id"_s).toString(), u"n-1"_s);
    EXPECT_EQ(responses[1].actionIdentifier, UserNotificationResponse::kDefaultAction);
    EXPECT_EQ(responses[1].userInfo.value(u"olvane_screen"_s).toString(), u"device"_s);
    // An answer takes the notification out of the shown ones, so nothing is left after both were
    // answered.
    EXPECT_TRUE(center.shownIds().isEmpty());
}

TEST_F(DesktopNotificationCenterTest, CloseReasonsOnlyADismissalAnswers)
{
    struct Case
    {
        uint reason;
        bool answers;
    };
    // Reason 2 is the user's dismissal. Expiry (1), closing by a call (3) and the undefined reason
    // (4) are no answers of the user.
    for (const Case c : {Case{1, false}, Case{2, true}, Case{3, false}, Case{4, false}}) {
        SCOPED_TRACE(c.reason);
        // The fixture lives for the whole loop, so the answers of the previous case have to go.
        responses.clear();
        const uint id = post(u"req"_s, u"SYSTEM"_s);
        server.close(id, c.reason);
        deliver();
        ASSERT_EQ(responses.size(), c.answers ? 1 : 0);
        if (c.answers) {
            EXPECT_EQ(responses[0].actionIdentifier, UserNotificationResponse::kDismissAction);
        }
        // The id is forgotten: a later action on it is ignored.
        server.invokeAction(id, u"default"_s);
        deliver();
        EXPECT_EQ(responses.size(), c.answers ? 1 : 0);
    }
}

TEST_F(DesktopNotificationCenterTest, SignalsFromOthersUnknownIdsAndUnofferedActionsAreIgnored)
{
    const uint id = post(u"req-1"_s, u"SYSTEM"_s);
    // Another client of the bus pretends to be the notification server.
    QDBusConnection spoofer = QDBusConnection::connectToBus(bus.address(), u"spoofer"_s);
    // Path, interface, signal name and id all match a genuine signal; only the sender differs, so
    // the sender is what must be checked.
    QDBusMessage spoof = QDBusMessage::createSignal(
        DesktopNotificationCenter::kPath, u"org.freedesktop.Notifications"_s, u"ActionInvoked"_s);
    spoof << id << u"default"_s;
    ASSERT_TRUE(spoofer.send(spoof));
    server.invokeAction(id + 100, u"default"_s); // not ours
    server.invokeAction(id, u"APPROVE"_s);       // SYSTEM offers no such action
    deliver();
    EXPECT_TRUE(responses.isEmpty());
    EXPECT_EQ(center.shownIds(), QList<uint>{id});

    // The genuine signal still gets its answer, which shows that the ignored ones did not use up
    // the id.
    server.invokeAction(id, u"default"_s);
    deliver();
    EXPECT_EQ(responses.size(), 1);
    QDBusConnection::disconnectFromBus(u"spoofer"_s);
}

TEST_F(DesktopNotificationCenterTest, RemovingAllClosesWhatWasShown)
{
    const uint first = post(u"a"_s, u"SYSTEM"_s);
    const uint second = post(u"b"_s, u"SYSTEM"_s);
    test::finish(center.removeAllDelivered());
    QList<uint> closed = server.closedByCall();
    std::sort(closed.begin(), closed.end()); // in no particular order
    // The list is sorted but written in posting order, so this relies on the server handing out
    // rising ids.
    EXPECT_EQ(closed, (QList<uint>{first, second}));
    deliver();
    // Removing is the app's own doing and must not come back as a dismissal by the user.
    EXPECT_TRUE(responses.isEmpty());
}

TEST(DesktopNotificationCenterAbsentTest, NoServerMeansTheNotificationIsNotShown)
{
    test::PrivateDBus bus;
    QDBusConnection client = QDBusConnection::connectToBus(bus.address(), u"lonely"_s);
    DesktopNotificationCenter center(client, u"Olvane"_s);
    // With no server on the bus the add still completes, with the value false, so a caller is not
    // left waiting.
    EXPECT_EQ(test::finish(center.add({u"x"_s, u"t"_s, u"b"_s, {}, {}})), false);
    QDBusConnection::disconnectFromBus(u"lonely"_s);
}

} // namespace
} // namespace olvane
