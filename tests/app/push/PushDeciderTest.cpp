// Tests of decisions taken from a notification: the device-owner check through a polkit authority
// on a private bus, the session check after the prompt, the platform's answers and the notices.
#include "app/push/PushDecider.h"

#include "app/platform/NetworkTransport.h"
#include "os/linux/PolkitDeviceOwner.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeTokenSource.h"
#include "tests/support/PolkitStandIn.h"
#include "tests/support/PrivateDBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using nlohmann::json;

namespace olvane {
namespace {

using test::FakeReply;
using test::PolkitStandIn;
using namespace PushDecider;

// This is lower case while item() returns the same id in upper case, so the inbox cases pass when
// ids are matched without regard to case. Compared letter for letter, the reloaded request would
// not be found.
const QString kDecisionId = u"5e0c9a3b-1d2e-4f6a-8b7c-9d0e1f2a3b4c"_s;

// The same object serves as the platform's answer to a decision and, wrapped in an array, as the
// content of a reloaded inbox. The status is the one part that varies.
json item(const char* status)
{
    return {{"id", kDecisionId.toUpper().toStdString()},
            {"recipient_email", "ana@example.com"},
            {"category", "APPROVAL"},
            {"subject", "Access"},
            {"requires_approval", true},
            {"approval_status", status},
            {"created_at", "2025-03-01T08:00:00Z"}};
}

class PushDeciderTest : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs against a bus that did
    // not start or a connection that was refused.
    void SetUp() override
    {
        ASSERT_FALSE(bus.address().isEmpty());
        connection = QDBusConnection::connectToBus(bus.address(), u"decider-test"_s);
        ASSERT_TRUE(connection.isConnected());
    }
    // Qt keeps connections by name, and connectToBus with a known name hands back the existing
    // one. Dropping the name here lets the next test, which reuses it, connect to its own new bus.
    void TearDown() override { QDBusConnection::disconnectFromBus(u"decider-test"_s); }

    PlatformAPIClient client() const
    {
        return PlatformAPIClient(tokens,
                                 PlatformAPIClient::Setup{platform.baseURL(), u"1.0"_s, transport});
    }

    PolkitDeviceOwnerAuthenticator authenticator()
    {
        // The 77 is a fixed process start time. The first test expects it back in the subject that
        // reaches polkit, beside the real process id.
        return PolkitDeviceOwnerAuthenticator(connection, QCoreApplication::applicationPid(), 77);
    }

    Outcome decide(
        PushDecision decision, std::function<bool()> session = [] { return true; })
    {
        // The authenticator lives on this stack frame while the decision uses it, which works
        // because finish() waits for the result before the function returns. A decision that is
        // started and left running needs an owner that outlives it.
        PolkitDeviceOwnerAuthenticator owner = authenticator();
        return *test::finish(
            PushDecider::decide(decision, kDecisionId, client(), owner, std::move(session)));
    }

    // Members are destroyed in reverse order, so the bus, declared first, outlasts the connection
    // and the client objects that are declared after it.
    test::PrivateDBus bus;
    // QDBusConnection has no default constructor, so this begins as an unconnected handle under an
    // unregistered name, and SetUp assigns the real connection.
    QDBusConnection connection{u"none"_s};
    test::FakePlatform platform;
    std::shared_ptr<test::FakeTokenSource> tokens = std::make_shared<test::FakeTokenSource>();
    std::shared_ptr<PlatformTransport> transport = std::make_shared<NetworkTransport>();
};

TEST_F(PushDeciderTest, AsksPolkitForOurActionForThisProcessWithInteraction)
{
    PolkitStandIn polkit(bus.address());
    ASSERT_TRUE(polkit.isReady());
    platform.on(u"POST"_s, u"/notifications/"_s + kDecisionId + u"/approve"_s,
                FakeReply::json(200, item("approved")));
    EXPECT_EQ(decide(PushDecision::approve), Outcome(Decided{u"approved"_s}));
    // A second prompt for the same decision would fail here. The assertion is fatal because at(0)
    // below needs an element.
    ASSERT_EQ(polkit.checks().size(), 1);
    const PolkitStandIn::Check check = polkit.checks().at(0);
    EXPECT_EQ(check.subjectKind, u"unix-process"_s);
    EXPECT_EQ(check.subject.value(u"pid"_s).toUInt(), uint(QCoreApplication::applicationPid()));
    EXPECT_EQ(check.subject.value(u"start-time"_s).toULongLong(), 77u);
    EXPECT_EQ(check.actionId, PolkitDeviceOwnerAuthenticator::kAction);
    // In polkit's flags, 1 allows user interaction. With 0, polkit would not start an
    // authentication prompt and the person could not confirm.
    EXPECT_EQ(check.flags, 1u);
}

TEST_F(PushDeciderTest, AnOwnerCheckThatDoesNotPassSendsNothing)
{
    struct Case
    {
        const char* name;
        std::optional<PolkitStandIn::Answer> answer;
        DeviceOwnerCheck check;
        QString message;
    };
    // Several causes share one result: a dismissed prompt and polkit's own Cancelled error both
    // count as cancelled, while a missing agent and a missing polkit both count as unavailable. A
    // denied answer is kept apart as failed. The messages differ to match, but all say that
    // nothing was sent.
    const QList<Case> cases = {
        {"dismissed", PolkitStandIn::Answer::dismissed(), DeviceOwnerCheck::cancelled,
         u"You cancelled, so nothing was sent. You can decide here."_s},
        {"no authentication agent", PolkitStandIn::Answer::noAgent(), DeviceOwnerCheck::unavailable,
         u"This computer can't confirm it's you, so nothing was sent. You can decide here."_s},
        {"wrong password", PolkitStandIn::Answer::denied(), DeviceOwnerCheck::failed,
         u"Olvane couldn't confirm it's you, so nothing was sent. You can decide here."_s},
        {"cancelled by polkit",
         PolkitStandIn::Answer{false, false, {}, u"org.freedesktop.PolicyKit1.Error.Cancelled"_s},
         DeviceOwnerCheck::cancelled,
         u"You cancelled, so nothing was sent. You can decide here."_s},
        {"no polkit on the bus", std::nullopt, DeviceOwnerCheck::unavailable,
         u"This computer can't confirm it's you, so nothing was sent. You can decide here."_s},
    };
    for (const Case& c : cases) {
        std::unique_ptr<PolkitStandIn> polkit;
        if (c.answer) {
            polkit = std::make_unique<PolkitStandIn>(bus.address());
            ASSERT_TRUE(polkit->isReady());
            polkit->setAnswer(*c.answer);
        }
        const Outcome outcome = decide(PushDecision::decline);
        EXPECT_EQ(outcome, Outcome(NotConfirmed{c.check})) << c.name;
        EXPECT_EQ(pushNoticeFor(outcome), (PushNotice{u"Nothing decided"_s, c.message})) << c.name;
    }
    // The request log is not cleared between cases, so this single look after the loop covers all
    // five of them.
    EXPECT_TRUE(platform.requests().isEmpty());
}

TEST_F(PushDeciderTest, ASessionThatChangedDuringThePromptSendsNothing)
{
    PolkitStandIn polkit(bus.address());
    polkit.hold();
    bool signedIn = true;
    PolkitDeviceOwnerAuthenticator owner = authenticator();
    // The task holds on to the owner and to a lambda that reads signedIn by reference, so both
    // locals must stay alive until finish() returns below.
    auto deciding = test::start(PushDecider::decide(PushDecision::approve, kDecisionId, client(),
                                                    owner, [&] { return signedIn; }));
    // Waiting for the check to arrive proves that the prompt has begun. If signedIn were changed
    // earlier, the test could pass on a session check made before the prompt and miss the one that
    // matters after it.
    ASSERT_TRUE(test::runEventsUntil([&] { return !polkit.checks().isEmpty(); }));
    signedIn = false;
    polkit.release();
    const std::optional<Outcome> outcome = test::finish(deciding);
    // The polkit check itself passes here, so this result can come only from asking the session
    // again after the answer.
    EXPECT_EQ(outcome, Outcome(SessionChanged{}));
    EXPECT_EQ(pushNoticeFor(*outcome),
              (PushNotice{u"Nothing decided"_s,
                          u"The person signed in to Olvane changed, so nothing was sent."_s}));
    EXPECT_TRUE(platform.requests().isEmpty());
}

TEST_F(PushDeciderTest, AFailedDecisionIsToldApartByReadingTheInboxOnce)
{
    PolkitStandIn polkit(bus.address());
    const QString approve = u"/notifications/"_s + kDecisionId + u"/approve"_s;
    // The detail text comes back in the Failed outcome and at the end of its notice, so the person
    // reads the platform's own reason.
    const FakeReply conflict = FakeReply::json(409, {{"detail", "Already decided."}});
    struct Case
    {
        const char* name;
        FakeReply decision;
        FakeReply inbox;
        Outcome outcome;
        PushNotice notice;
    };
    // The inbox status decides what a failed request meant. After a 409, a status other than
    // pending is reported as already decided, and pending or a failed reload keeps the original
    // failure. After a lost answer, approved equals the decision just sent, so it is unconfirmed:
    // it may be ours or another person's. Declined differs from it, so someone else must have
    // decided.
    const QList<Case> cases = {
        {"another administrator approved",
         conflict,
         FakeReply::json(200, json::array({item("approved")})),
         AlreadyDecided{u"approved"_s},
         {u"Already decided"_s, u"This request was already approved."_s}},
        {"withdrawn",
         conflict,
         FakeReply::json(200, json::array({item("withdrawn")})),
         AlreadyDecided{u"withdrawn"_s},
         {u"Nothing decided"_s, u"This request was withdrawn."_s}},
        {"another status",
         conflict,
         FakeReply::json(200, json::array({item("escalated")})),
         AlreadyDecided{u"escalated"_s},
         {u"Nothing decided"_s,
          u"This request has changed. Open it in Notifications to see where it is."_s}},
        {"still pending",
         conflict,
         FakeReply::json(200, json::array({item("pending")})),
         Failed{u"Already decided."_s},
         {u"Couldn't update"_s, u"The decision wasn't saved: Already decided."_s}},
        {"reload fails too",
         conflict,
         FakeReply::json(500, json::object()),
         Failed{u"Already decided."_s},
         {u"Couldn't update"_s, u"The decision wasn't saved: Already decided."_s}},
        {"applied but the answer was lost",
         FakeReply::dropped(),
         FakeReply::json(200, json::array({item("approved")})),
         Unconfirmed{u"approved"_s},
         {u"Not confirmed"_s, u"Olvane's answer didn't arrive, so your decision isn't "
                              u"confirmed. Check the request here."_s}},
        {"answer lost, someone else declined",
         FakeReply::dropped(),
         FakeReply::json(200, json::array({item("declined")})),
         AlreadyDecided{u"declined"_s},
         {u"Already decided"_s, u"This request was already declined."_s}},
    };
    for (const Case& c : cases) {
        // Clearing the log makes the reload count below belong to this case alone. Without it the
        // second case would already see two reloads.
        platform.clearRequests();
        platform.on(u"POST"_s, approve, c.decision);
        platform.on(u"GET"_s, u"/me/notifications"_s, c.inbox);
        const Outcome outcome = decide(PushDecision::approve);
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(pushNoticeFor(outcome), c.notice) << c.name;
        const auto reloads = platform.requests(u"GET"_s, u"/me/notifications"_s);
        // Exactly one read is expected even when the reload answers 500, so a failing inbox is not
        // asked again.
        ASSERT_EQ(reloads.size(), 1) << c.name;
        EXPECT_EQ(reloads.at(0).queryValue(u"limit"_s), u"100"_s) << c.name;
    }
}

TEST_F(PushDeciderTest, ADeclineSendsNoReasonAndADecisionLeavesNoNotice)
{
    PolkitStandIn polkit(bus.address());
    // The reply to this decline still says pending, and the outcome carries that word. This shows
    // that the status is taken from the platform and not worked out from the button pressed.
    platform.on(u"POST"_s, u"/notifications/"_s + kDecisionId + u"/decline"_s,
                FakeReply::json(200, item("pending")));
    const Outcome outcome = decide(PushDecision::decline);
    EXPECT_EQ(outcome, Outcome(Decided{u"pending"_s}));
    EXPECT_EQ(pushNoticeFor(outcome), std::nullopt);
    // The body is an empty JSON object, so a decline from a notification carries no reason field,
    // not even an empty one.
    EXPECT_EQ(platform.lastRequest().json(), json::object());
}

TEST(DeviceOwnerPolicyTest, TheShippedPolicyDefinesOurActionWithTheOwnersOwnPassword)
{
    QFile policy(QStringLiteral(OLVANE_SOURCE_DIR) +
                 u"/resources/net.olvane.app.confirm-device-owner.policy"_s);
    ASSERT_TRUE(policy.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(policy.readAll());
    EXPECT_TRUE(
        text.contains(u"<action id=\""_s + PolkitDeviceOwnerAuthenticator::kAction + u"\">"_s));
    // Every default asks for the person's own password; none lets a check pass silently or
    // lets it be kept.
    const QRegularExpression defaults(u"<(allow_any|allow_inactive|allow_active)>([^<]*)<"_s);
    // Counting the matches keeps the loop from passing without a check: a policy in which the
    // pattern finds nothing would run it zero times.
    int found = 0;
    for (auto it = defaults.globalMatch(text); it.hasNext();) {
        EXPECT_EQ(it.next().captured(2), u"auth_self"_s);
        ++found;
    }
    // The three are allow_any, allow_inactive and allow_active. The whole text is searched, so a
    // second action with its own defaults would raise the count and fail here too.
    EXPECT_EQ(found, 3);
}

} // namespace
} // namespace olvane
