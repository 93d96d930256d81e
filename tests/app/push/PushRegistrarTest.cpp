// Tests of push-token registration against the fake platform: when a registration is sent, its
// body, the resend without the device id, and forgetting at sign-out within the limit.
#include "app/push/PushRegistrar.h"

#include "app/platform/NetworkTransport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeTokenSource.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using nlohmann::json;

namespace olvane {
namespace {

using test::FakeReply;
using test::finish;

const QString kRegister = u"/me/push-tokens"_s;
const QString kForget = u"/me/push-tokens/forget"_s;
const QString kDevice = u"7d1c0b8e-2f3a-4c5d-9e6f-0a1b2c3d4e5f"_s;

class PushRegistrarTest : public ::testing::Test
{
protected:
    // Both endpoints succeed by default. A test that needs a failure, a delay or silence replaces
    // the answer for that method and path.
    void SetUp() override
    {
        platform.on(u"PUT"_s, kRegister, FakeReply::json(200, json::object()));
        platform.on(u"POST"_s, kForget, FakeReply::json(200, json::object()));
    }

    // Each call makes a new service object over the same tokens and transport, so a repeated
    // sign-in gets a different instance, while a change to the token source still reaches it.
    std::shared_ptr<PushTokenService> service()
    {
        return std::make_shared<LivePushTokenService>(PlatformAPIClient(
            tokens, PlatformAPIClient::Setup{platform.baseURL(), u"1.0"_s, transport}));
    }

    PushRegistrar::Setup
    setup(std::optional<APNsEnvironment> environment = APNsEnvironment::sandbox)
    {
        PushRegistrar::Setup s;
        s.apnsEnvironment = environment;
        s.bundleId = u"com.olvane"_s;
        // The device id is read when the registrar asks for it, not when the setup is built. Tests
        // can therefore change the member between attempts, but the fixture must outlive the
        // registrar.
        s.deviceId = [this] { return deviceId; };
        s.clock = &clock;
        return s;
    }

    // Bodies come in the order in which they were sent, and refused registrations count as well,
    // since the log holds requests and not successes.
    QList<json> registrations() const
    {
        QList<json> bodies;
        for (const auto& request : platform.requests(u"PUT"_s, kRegister)) {
            bodies.append(request.json());
        }
        return bodies;
    }

    QStringList forgotten() const
    {
        QStringList out;
        for (const auto& request : platform.requests(u"POST"_s, kForget)) {
            // A body without a token shows up as an empty string, so a faulty request still fails
            // the list comparison and is not skipped.
            out.append(QString::fromStdString(request.json().value("token", "")));
        }
        return out;
    }

    test::FakePlatform platform;
    test::FakeClock clock;
    std::shared_ptr<test::FakeTokenSource> tokens = std::make_shared<test::FakeTokenSource>();
    std::shared_ptr<PlatformTransport> transport = std::make_shared<NetworkTransport>();
    std::optional<QString> deviceId;
};

TEST_F(PushRegistrarTest, RegistersOncePerTokenAndDeviceId)
{
    PushRegistrar registrar(setup());
    // Setting the token sends nothing by itself. The attempt after it finds no service, as nobody
    // has signed in, and sends nothing either.
    registrar.setDeviceToken(u"ab01"_s);
    finish(registrar.attempt());
    EXPECT_TRUE(registrations().isEmpty()) << "nobody is signed in";

    // The sign-in sends the registration, and the attempt that follows has the same token and
    // device id, so the count stays at one.
    finish(registrar.signIn(service()));
    finish(registrar.attempt());
    ASSERT_EQ(registrations().size(), 1);
    const json first = registrations().at(0);
    EXPECT_EQ(first, (json{{"kind", "mac"},
                           {"token", "ab01"},
                           {"apns_environment", "sandbox"},
                           {"bundle_id", "com.olvane"}}))
        << "without a device id the key is left out";
    const auto request = platform.requests(u"PUT"_s, kRegister).at(0);
    EXPECT_EQ(request.header("Authorization"), "Bearer test-access-token");
    EXPECT_EQ(request.header("X-Olvane-Channel"), "mca");

    // The registrar compares the device id as well as the token with what was last accepted. Going
    // from none to an id sends again, and so does going back to none, which makes three
    // registrations so far.
    deviceId = kDevice;
    finish(registrar.attempt());
    ASSERT_EQ(registrations().size(), 2) << "a new device id registers again";
    EXPECT_EQ(registrations().at(1).value("registered_device_id", ""), kDevice.toStdString());

    deviceId.reset();
    finish(registrar.attempt());
    EXPECT_EQ(registrations().size(), 3) << "a device id that went away registers again";

    // Two attempts with the new token add one registration, from three to four, because the first
    // of them was accepted.
    registrar.setDeviceToken(u"cd02"_s);
    finish(registrar.attempt());
    finish(registrar.attempt());
    EXPECT_EQ(registrations().size(), 4);

    // Token and device id are unchanged, yet a sign-in sends again, as the person behind the new
    // session may be another one.
    finish(registrar.signIn(service()));
    EXPECT_EQ(registrations().size(), 5) << "a sign-in always sends once";
    EXPECT_EQ(registrar.lastAccepted(), u"cd02"_s);
}

TEST_F(PushRegistrarTest, A422IsSentOnceMoreWithoutTheDeviceId)
{
    struct Case
    {
        const char* name;
        std::optional<QString> deviceId;
        QList<FakeReply> replies;
        int sent;
        bool accepted;
    };
    // The second request exists to drop a device id that the platform refuses, so it needs both a
    // 422 and an id to leave out. With no id it would repeat the same body, and a 500 says nothing
    // about the id, so both of these stop after one.
    const QList<Case> cases = {
        {"422 with a device id",
         kDevice,
         {FakeReply::json(422, json::object()), FakeReply::json(200, json::object())},
         2,
         true},
        {"422 twice", kDevice, {FakeReply::json(422, json::object())}, 2, false},
        {"422 without a device id", std::nullopt, {FakeReply::json(422, json::object())}, 1, false},
        {"500 is not resent", kDevice, {FakeReply::json(500, json::object())}, 1, false},
    };
    for (const Case& c : cases) {
        platform.clearRequests();
        platform.onSequence(u"PUT"_s, kRegister, c.replies);
        deviceId = c.deviceId;
        // A new registrar per case starts with no accepted token, so lastAccepted() below speaks
        // for this case alone.
        PushRegistrar registrar(setup());
        registrar.setDeviceToken(u"ab01"_s);
        finish(registrar.signIn(service()));
        const QList<json> sent = registrations();
        ASSERT_EQ(sent.size(), c.sent) << c.name;
        EXPECT_EQ(sent.first().contains("registered_device_id"), c.deviceId.has_value()) << c.name;
        // The first body has the device id and the second must lack it. Cases that send one
        // request have nothing to compare here.
        if (sent.size() == 2) {
            EXPECT_FALSE(sent.last().contains("registered_device_id")) << c.name;
        }
        EXPECT_EQ(registrar.lastAccepted().has_value(), c.accepted) << c.name;
    }
}

TEST_F(PushRegistrarTest, AFailedRegistrationIsSentAgainAtTheNextAttempt)
{
    platform.onSequence(
        u"PUT"_s, kRegister,
        {FakeReply::json(503, json::object()), FakeReply::json(200, json::object())});
    PushRegistrar registrar(setup());
    registrar.setDeviceToken(u"ab01"_s);
    finish(registrar.signIn(service()));
    // The 503 leaves no accepted token, and that is what makes the next attempt send the same
    // token again.
    EXPECT_FALSE(registrar.lastAccepted());
    finish(registrar.attempt());
    EXPECT_EQ(registrations().size(), 2);
    EXPECT_EQ(registrar.lastAccepted(), u"ab01"_s);

    // From here the token source fails, so the new device token cannot be sent with authorization.
    // The count staying at two shows that the attempt stops before any request goes out.
    tokens->failure = PlatformFailure(PlatformAPIError::of(PlatformAPIError::Kind::unauthorized));
    registrar.setDeviceToken(u"cd02"_s);
    finish(registrar.attempt());
    EXPECT_EQ(registrations().size(), 2) << "without an access token nothing is sent";
}

TEST_F(PushRegistrarTest, ABuildWithoutPushEnvironmentRegistersNothing)
{
    // With no environment the registration body could not be filled, so the sign-in sends nothing.
    // The registrar still keeps the token and the service, and sign-out uses both.
    PushRegistrar registrar(setup(std::nullopt));
    registrar.setDeviceToken(u"ab01"_s);
    finish(registrar.signIn(service()));
    EXPECT_TRUE(registrations().isEmpty());
    finish(registrar.signOut());
    EXPECT_EQ(forgotten(), QStringList{u"ab01"_s}) << "a kept token is still forgotten";
}

TEST_F(PushRegistrarTest, SignOutForgetsTheCurrentTokenThenTheLastAcceptedOne)
{
    PushRegistrar registrar(setup());
    finish(registrar.signOut());
    EXPECT_TRUE(platform.requests().isEmpty()) << "nobody was signed in";

    registrar.setDeviceToken(u"aa"_s);
    finish(registrar.signIn(service()));
    // From now on registrations fail, so bb becomes the current token while aa remains the last
    // one the platform accepted. Sign-out must forget both, since the platform still holds aa.
    platform.on(u"PUT"_s, kRegister, FakeReply::json(500, json::object()));
    registrar.setDeviceToken(u"bb"_s);
    finish(registrar.attempt());
    finish(registrar.signOut());
    EXPECT_EQ(forgotten(), (QStringList{u"bb"_s, u"aa"_s}));
    EXPECT_FALSE(registrar.hasService());
    // Sign-out drops the service but keeps the device token, so the next sign-in can register
    // without a new call to setDeviceToken.
    EXPECT_EQ(registrar.deviceToken(), u"bb"_s);

    platform.clearRequests();
    platform.on(u"PUT"_s, kRegister, FakeReply::json(200, json::object()));
    // This time bb is accepted, so the current and the last accepted token are the same and one
    // forget request is enough.
    finish(registrar.signIn(service()));
    finish(registrar.signOut());
    EXPECT_EQ(forgotten(), QStringList{u"bb"_s}) << "the same token is forgotten once";
}

TEST_F(PushRegistrarTest, SignOutGivesUpOnASilentPlatformAfterEightSeconds)
{
    PushRegistrar registrar(setup());
    registrar.setDeviceToken(u"aa"_s);
    finish(registrar.signIn(service()));
    platform.on(u"POST"_s, kForget, FakeReply::hang());

    auto signingOut = test::start(registrar.signOut());
    // The clock may move only after the forget request has gone out, so that the time counts
    // against a sign-out that is really waiting for the platform.
    ASSERT_TRUE(test::runEventsUntil([&] { return !forgotten().isEmpty(); }));
    // At 7.9 seconds the sign-out must still be waiting, and the next 100 ms bring the total to 8
    // seconds, where it gives up. Settling the events first gives a limit that is too short the
    // chance to show itself.
    clock.advance(7900ms);
    test::settleEvents();
    EXPECT_FALSE(signingOut.done());
    clock.advance(100ms);
    EXPECT_TRUE(test::runEventsUntil([&] { return signingOut.done(); }));
    // The forget request is still held open by the fake platform, so it is let go before the
    // fixture is torn down.
    platform.releaseHeldReplies();
}

TEST_F(PushRegistrarTest, ARegistrationEndingAfterSignOutIsNotRecordedAsAccepted)
{
    PushRegistrar registrar(setup());
    registrar.setDeviceToken(u"aa"_s);
    // The delay keeps the registration open long enough for the sign-out to start while it is
    // under way.
    platform.on(u"PUT"_s, kRegister, FakeReply::json(200, json::object()).after(300ms));
    auto registering = test::start(registrar.signIn(service()));
    // The request must have reached the platform before sign-out begins; otherwise the
    // registration might not be sent at all, and the test would show nothing about a late answer.
    ASSERT_TRUE(test::runEventsUntil([&] { return !registrations().isEmpty(); }));
    auto signingOut = test::start(registrar.signOut());
    EXPECT_TRUE(test::runEventsUntil([&] { return signingOut.done() && registering.done(); }));
    // The late 200 belongs to a session that has ended. If it were recorded, the registrar would
    // hold a token as accepted after the sign-out that was meant to forget it.
    EXPECT_FALSE(registrar.lastAccepted());
}

} // namespace
} // namespace olvane
