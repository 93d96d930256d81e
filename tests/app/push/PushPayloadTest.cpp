// Tests of the checks on push payloads, of the person's actions and of the intents they make.
#include "app/push/PushPayload.h"

#include "os/UserNotifications.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

const QString kId = u"3f2a9c1e-7b4d-4e8a-9c2f-1a2b3c4d5e6f"_s;
// The same id as kId in upper case. Cases that send this one expect kId back, which shows that ids
// are stored in lower case.
const QString kIdUpper = u"3F2A9C1E-7B4D-4E8A-9C2F-1A2B3C4D5E6F"_s;

struct FieldCase
{
    const char* name;
    QVariantMap userInfo;
    PushPayload expected;
};

// Starts from an empty payload and lets the caller set the fields it expects. Because whole
// payloads are compared, a field that should have been dropped but was kept also fails the case.
PushPayload with(std::function<void(PushPayload&)> set)
{
    PushPayload payload;
    set(payload);
    return payload;
}

TEST(PushPayloadTest, KeepsOnlyValuesThatPassTheirChecks)
{
    const QString forty(40, u'a');
    // One slash and 2047 letters make exactly 2048 characters, the longest link that is kept.
    const QString path2048 = u"/"_s + QString(2047, u'p');
    // This emoji takes two UTF-16 units, so the string has 1 + 2047 = 2048 characters but 1 + 2 *
    // 2047 = 4095 units. A limit that used QString::size() would refuse it.
    const QString emoji2048 = u"/"_s + u"\U0001F600"_s.repeated(2047);
    // An expected value of {} means that the field was dropped and nothing else was set. Values
    // are refused and not repaired: an id with braces or a leading blank is lost, although
    // removing them would leave a valid one. Letter case is the exception, as ids, category and
    // link kind are lowered, while the category inside aps stays as sent.
    const QList<FieldCase> cases = {
        {"upper-case id stored lower", {{u"notification_id"_s, kIdUpper}}, with([](PushPayload& p) {
             p.notificationId = kId;
         })},
        {"id in braces dropped", {{u"notification_id"_s, u"{"_s + kId + u"}"_s}}, {}},
        {"id with blanks dropped", {{u"notification_id"_s, u" "_s + kId}}, {}},
        {"a path where an id belongs", {{u"notification_id"_s, u"../../me/push-tokens"_s}}, {}},
        {"an id followed by a path",
         {{u"notification_id"_s, kId + u"/../../me/push-tokens"_s}},
         {}},
        {"id of another type dropped", {{u"notification_id"_s, 42}}, {}},
        {"category lower-cased", {{u"category"_s, u"Access_Request"_s}}, with([](PushPayload& p) {
             p.category = u"access_request"_s;
         })},
        {"category with a digit", {{u"category"_s, u"DEVICE2"_s}}, {}},
        {"category with a hyphen", {{u"category"_s, u"a-b"_s}}, {}},
        {"category with a blank", {{u"category"_s, u"a b"_s}}, {}},
        {"empty category", {{u"category"_s, u""_s}}, {}},
        {"category of 40 letters", {{u"category"_s, forty}}, with([&](PushPayload& p) {
             // Forty letters is the longest category that passes; the next case adds one letter
             // and loses the field.
             p.category = forty;
         })},
        {"category of 41 letters", {{u"category"_s, forty + u"a"_s}}, {}},
        {"aps category kept as sent",
         {{u"aps"_s, QVariantMap{{u"category"_s, u"APPROVAL"_s}}}},
         with([](PushPayload& p) { p.apsCategory = u"APPROVAL"_s; })},
        {"aps lower case stays lower",
         {{u"aps"_s, QVariantMap{{u"category"_s, u"approval"_s}}}},
         with([](PushPayload& p) { p.apsCategory = u"approval"_s; })},
        {"aps that is not a dictionary", {{u"aps"_s, u"APPROVAL"_s}}, {}},
        {"link kind lower-cased", {{u"link_kind"_s, u"Device"_s}}, with([](PushPayload& p) {
             p.linkKind = u"device"_s;
         })},
        {"link with one slash", {{u"link"_s, u"/fleet/devices"_s}}, with([](PushPayload& p) {
             p.link = u"/fleet/devices"_s;
         })},
        {"link with two slashes", {{u"link"_s, u"//evil.example/x"_s}}, {}},
        {"link without a slash", {{u"link"_s, u"fleet"_s}}, {}},
        {"link of 2048 characters", {{u"link"_s, path2048}}, with([&](PushPayload& p) {
             p.link = path2048;
         })},
        {"link of 2049 characters", {{u"link"_s, path2048 + u"p"_s}}, {}},
        {"link of 2048 characters, 4095 units", {{u"link"_s, emoji2048}}, with([&](PushPayload& p) {
             // The link is kept because it has 2048 characters. The case after it adds one more
             // emoji, which gives 2049 characters in 4097 units, and is dropped.
             p.link = emoji2048;
         })},
        {"link of 2049 characters, 4097 units", {{u"link"_s, emoji2048 + u"\U0001F600"_s}}, {}},
        {"live chat id", {{u"live_chat_id"_s, kIdUpper}}, with([](PushPayload& p) {
             p.liveChatId = kId;
         })},
        {"link id", {{u"link_id"_s, kId}}, with([](PushPayload& p) { p.linkId = kId; })},
        {"a bad field leaves the others",
         {{u"notification_id"_s, u"nope"_s}, {u"category"_s, u"DEVICE"_s}},
         with([](PushPayload& p) { p.category = u"device"_s; })},
    };
    for (const FieldCase& c : cases) {
        EXPECT_EQ(PushPayload::fromUserInfo(c.userInfo), c.expected) << c.name;
    }
}

TEST(PushPayloadTest, ALinkIdAloneIsNotAPlatformNotification)
{
    // The link id is valid and is stored, as the table above shows, but it does not count as
    // content by itself.
    EXPECT_FALSE(PushPayload::fromUserInfo({{u"link_id"_s, kId}}).hasContent());
    EXPECT_FALSE(PushPayload::fromUserInfo({{u"olvane_screen"_s, u"alerts"_s}}).hasContent());
    EXPECT_TRUE(PushPayload::fromUserInfo({{u"link"_s, u"/x"_s}}).hasContent());
    EXPECT_TRUE(PushPayload::fromUserInfo({{u"aps"_s, QVariantMap{{u"category"_s, u"CHAT"_s}}}})
                    .hasContent());
}

TEST(PushPayloadTest, ActionsAreMatchedExactly)
{
    // Anything that is not an exact match falls back to open, which decides nothing. So a
    // lower-case approve opens the notification and cannot approve by accident.
    const QList<std::pair<QString, PushAction>> cases = {
        {u"APPROVE"_s, PushAction::approve},
        {u"DECLINE"_s, PushAction::decline},
        {u"approve"_s, PushAction::open},
        {UserNotificationResponse::kDismissAction, PushAction::dismiss},
        {UserNotificationResponse::kDefaultAction, PushAction::open},
        {u"default"_s, PushAction::open},
    };
    for (const auto& [identifier, action] : cases) {
        EXPECT_EQ(pushActionFor(identifier), action) << identifier.toStdString();
    }
}

TEST(PushPayloadTest, IntentsFollowTheActionTheSessionAndThePayload)
{
    const PushPayload approval = with([](PushPayload& p) {
        p.notificationId = kId;
        p.apsCategory = u"APPROVAL"_s;
    });
    // It carries both a chat and a link, so the case that clicks it shows which one wins: the chat
    // is opened and the link is left aside.
    const PushPayload chat = with([](PushPayload& p) {
        p.notificationId = kId;
        p.liveChatId = u"00000000-0000-4000-8000-000000000001"_s;
        p.link = u"/x"_s;
    });
    const PushPayload linked = with([](PushPayload& p) {
        p.notificationId = kId;
        p.linkKind = u"device"_s;
        p.linkId = u"00000000-0000-4000-8000-000000000002"_s;
        p.link = u"/fleet"_s;
    });
    // This copy differs from the approval in letter case alone. It ties the decision to the exact
    // text APPROVAL, and is the reason why parsing must not lower the aps category.
    PushPayload lowerApproval = approval;
    lowerApproval.apsCategory = u"approval"_s;
    // Without an id there is no request to send a decision to, so approving must end in the inbox
    // with nothing selected.
    PushPayload approvalWithoutId = approval;
    approvalWithoutId.notificationId.reset();

    using I = PushIntent;
    struct Case
    {
        const char* name;
        PushResponse response;
        bool signedIn;
        I::Value expected;
    };
    // A decision needs four things together: an approve or decline action, a signed-in session,
    // the exact aps category and an id. The cases take away one of the last three at a time and
    // expect the inbox instead. Being signed out also overrides a chat, so a click then leads to
    // the inbox with the id kept.
    const QList<Case> cases = {
        {"dismiss does nothing", {approval, PushAction::dismiss}, true, I::Nothing{}},
        {"approve decides",
         {approval, PushAction::approve},
         true,
         I::Decide{PushDecision::approve, kId}},
        {"decline decides",
         {approval, PushAction::decline},
         true,
         I::Decide{PushDecision::decline, kId}},
        {"approve signed out opens the inbox",
         {approval, PushAction::approve},
         false,
         I::OpenInbox{kId}},
        {"lower-case aps category never decides",
         {lowerApproval, PushAction::approve},
         true,
         I::OpenInbox{kId}},
        {"approve without an id opens the inbox",
         {approvalWithoutId, PushAction::approve},
         true,
         I::OpenInbox{std::nullopt}},
        {"a click on a chat opens it before the link",
         {chat, PushAction::open},
         true,
         I::OpenLiveChat{u"00000000-0000-4000-8000-000000000001"_s, kId}},
        {"a click on a link",
         {linked, PushAction::open},
         true,
         I::OpenLink{
             {u"device"_s, u"00000000-0000-4000-8000-000000000002"_s, u"/fleet"_s, std::nullopt},
             kId}},
        {"a click signed out opens the inbox", {chat, PushAction::open}, false, I::OpenInbox{kId}},
        {"approve on a link opens the inbox",
         {linked, PushAction::approve},
         true,
         I::OpenInbox{kId}},
    };
    for (const Case& c : cases) {
        // The result depends on nothing but the response and the session flag, so the cases need
        // no platform and can run in any order.
        EXPECT_EQ(I::from(c.response, c.signedIn), c.expected) << c.name;
    }
}

TEST(PushPayloadTest, SilentPushesNameTheirOwnIds)
{
    // The id is sent in upper case and expected back in lower case, so silent pushes follow the
    // same id rule as visible ones.
    const QVariantMap checkIn = {{u"olvane_action"_s, u"check_in"_s}, {u"device_id"_s, kIdUpper}};
    EXPECT_EQ(checkInDeviceId(checkIn), kId);
    // The two readers must exclude each other. A check-in push read as a decided enrolment would
    // start the wrong work for that device.
    EXPECT_EQ(enrolmentDecidedDeviceId(checkIn), std::nullopt);
    EXPECT_EQ(checkInDeviceId({{u"olvane_action"_s, u"check_in"_s}}), std::nullopt);
    EXPECT_EQ(checkInDeviceId({{u"olvane_action"_s, u"check_in"_s}, {u"device_id"_s, u"x"_s}}),
              std::nullopt);
    // The action name is matched with its letter case, unlike the id: Check_In with a valid id
    // gives nothing.
    EXPECT_EQ(checkInDeviceId({{u"olvane_action"_s, u"Check_In"_s}, {u"device_id"_s, kId}}),
              std::nullopt);
    // This action names its device under registered_device_id, not device_id as a check-in does.
    const QVariantMap decided = {{u"olvane_action"_s, u"enrolment_decided"_s},
                                 {u"registered_device_id"_s, kId}};
    EXPECT_EQ(enrolmentDecidedDeviceId(decided), kId);
    EXPECT_EQ(checkInDeviceId(decided), std::nullopt);
}

TEST(PushPayloadTest, EnvironmentComesFromTheEntitlementValue)
{
    EXPECT_EQ(apnsEnvironmentFor(u"development"_s), APNsEnvironment::sandbox);
    EXPECT_EQ(apnsEnvironmentFor(u"production"_s), APNsEnvironment::production);
    // The value must match exactly. An unknown spelling or a missing entitlement gives no
    // environment, not a default one, so a token is not registered under a guessed environment.
    EXPECT_EQ(apnsEnvironmentFor(u"Production"_s), std::nullopt);
    EXPECT_EQ(apnsEnvironmentFor(std::nullopt), std::nullopt);
}

} // namespace
} // namespace olvane
