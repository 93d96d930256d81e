// Tests of the OpenID Connect client's own checks against a small provider on 127.0.0.1: a key
// set the provider rotated, token replies with numbers out of range, a token endpoint that
// redirects elsewhere, and id tokens whose members have the wrong type or impossible times.
#include "app/signin/OidcClient.h"

#include "app/platform/NetworkTransport.h"
#include "app/signin/CredentialsStore.h"
#include "app/signin/IdToken.h"
#include "tests/app/signin/TokenProvider.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

using test::SigningKey;

// The members are built in declaration order, and the client takes the provider's issuer and a
// pointer to the clock, so both must stay declared above it. Destruction runs the other way, which
// ends the fixture's hold on the client before the clock and provider go.
class OidcClientTest : public ::testing::Test
{
protected:
    OidcClientTest()
        // Whole seconds: the stored form keeps no fractions.
        : clock(QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC))
        , client(std::make_shared<OidcClient>(provider.issuer(), u"desktop"_s,
                                              std::make_shared<NetworkTransport>(&clock), &clock))
    {}

    // The claims of a token the client should accept: issued at the fake clock's present second
    // and valid for 3600 seconds after it. Reading the same clock as the client keeps the token
    // current however long the test takes.
    nlohmann::json claims() const
    {
        const qint64 now = clock.wallNow().toSecsSinceEpoch();
        return {{"iss", provider.issuer().toStdString()},
                {"aud", "desktop"},
                {"sub", "alice"},
                {"iat", now},
                {"exp", now + 3600}};
    }

    // The lifetime is passed as JSON rather than as an integer, so that a test can send a null, a
    // negative number or a double beyond 64 bits.
    nlohmann::json reply(const std::string& idToken, nlohmann::json expiresIn = 3600) const
    {
        return {{"access_token", "access"}, {"token_type", "Bearer"},  {"expires_in", expiresIn},
                {"id_token", idToken},      {"refresh_token", "next"}, {"scope", "openid"}};
    }

    // Runs one renewal to its end from a set that holds a refresh token and nothing else. It
    // returns a value, so it can only use EXPECT; a renewal that did not finish is turned into a
    // renewFailed error, and the callers can check ok() without unwrapping an optional.
    SignInResult<Credentials> renew()
    {
        Credentials current;
        current.refreshToken = u"refresh"_s;
        auto renewed = test::finish(client->renew(current, {}));
        EXPECT_TRUE(renewed);
        if (renewed && !renewed->ok()) {
            lastFailure = renewed->error().fullDescription();
        }
        return renewed ? *renewed
                       : SignInResult<Credentials>(
                             SignInError::credentials(SignInError::CredentialsKind::renewFailed));
    }

    // Set on a failed renewal and not cleared by a later success, so it is of use only in the
    // message of the renewal just made.
    QString lastFailure;
    test::TokenProvider provider;
    test::FakeClock clock;
    std::shared_ptr<OidcClient> client;
};

// The count of key set fetches shows what the client does: 1 after the first token, still 1 for a
// second token under the same key, 2 once a token comes under a key it does not hold, and 3 for a
// key that is nowhere published.
TEST_F(OidcClientTest, FetchesTheKeySetAgainWhenTheProviderRotatedItsKeys)
{
    SigningKey first("first");
    SigningKey second("second");
    SigningKey unknown("unknown");
    provider.publish({first.jwk()});
    provider.answer(reply(first.sign(claims())));
    ASSERT_TRUE(renew().ok()) << lastFailure.toStdString();
    EXPECT_EQ(provider.jwksFetches, 1);
    ASSERT_TRUE(renew().ok());
    EXPECT_EQ(provider.jwksFetches, 1) << "a known key needs no new fetch";

    // The client still holds the set with the first key only, so this token can pass only if the
    // client goes back to the provider.
    provider.publish({second.jwk()});
    provider.answer(reply(second.sign(claims())));
    EXPECT_TRUE(renew().ok()) << "signed with the new key";
    EXPECT_EQ(provider.jwksFetches, 2);

    // A key the provider does not publish either: one more fetch, then a clean refusal.
    provider.answer(reply(unknown.sign(claims())));
    const auto refused = renew();
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().isWebAuth(SignInError::WebAuthKind::idTokenValidationFailed));
    EXPECT_EQ(provider.jwksFetches, 3);
}

// The expiry is the clock's time plus the lifetime, held between now and now plus
// kMaxLifetimeSeconds. Without the upper bound, a huge lifetime would give a date that the stored
// form could not bring back.
TEST_F(OidcClientTest, ATokenLifetimeIsBoundedSoTheStoredSetStaysReadable)
{
    SigningKey key("key");
    provider.publish({key.jwk()});
    const std::string idToken = key.sign(claims());
    const QDateTime now = clock.wallNow();
    const QDateTime latest = now.addSecs(OidcClient::kMaxLifetimeSeconds);
    struct Case
    {
        const char* name;
        nlohmann::json expiresIn;
        QDateTime expected;
    };
    // 1e12 fits a 64-bit integer and is merely too long, while 1e19 is above the largest one,
    // about 9.22e18, and could not be converted before it is bounded. A negative or null lifetime
    // gives an expiry of now, not a failed renewal.
    const Case cases[] = {
        {"an hour", 3600, now.addSecs(3600)},
        {"a million million seconds", 1e12, latest},
        {"beyond any integer", 1e19, latest},
        {"the largest integer", std::numeric_limits<std::int64_t>::max(), latest},
        {"negative", -5, now},
        {"none", nullptr, now},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        provider.answer(reply(idToken, c.expiresIn));
        const auto renewed = renew();
        ASSERT_TRUE(renewed.ok());
        EXPECT_EQ(renewed->expiresAt, c.expected);
        // The next start reads back what this one stored.
        EXPECT_EQ(CredentialsStore::decode(CredentialsStore::encode(renewed.value())),
                  renewed.value());
    }
}

// A second server counts what reaches it. The form carries the refresh token, so following the
// redirect would hand that token to another origin.
TEST_F(OidcClientTest, TheTokenFormIsNeverRedirectedToAnotherOrigin)
{
    test::CountingServer elsewhere;
    provider.redirectTo = elsewhere.address("/token");
    const auto refused = renew();
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(provider.tokenRequests, 1);
    // Shows that the token really was sent to the provider; otherwise the zero count below could
    // just mean that nothing was sent at all.
    EXPECT_NE(provider.lastTokenBody.find("refresh_token=refresh"), std::string::npos);
    EXPECT_EQ(elsewhere.requests, 0) << "the refresh token stayed with its own origin";
}

// Calls the validator directly, with no provider. Each case spoils one thing in a token or key set
// that is otherwise accepted.
TEST(IdTokenTest, MalformedTokensFailCleanly)
{
    SigningKey key("key");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 seconds = now.toSecsSinceEpoch();
    const nlohmann::json good = {{"iss", "https://id.example.test"},
                                 {"aud", "desktop"},
                                 {"iat", seconds},
                                 {"exp", seconds + 3600}};
    const QByteArray keys = nlohmann::json{{"keys", {key.jwk()}}}.dump().c_str();
    const IdTokenExpectations expected{u"https://id.example.test"_s, u"desktop"_s, std::nullopt,
                                       now, keys};
    auto with = [&good](const char* name, nlohmann::json value) {
        nlohmann::json changed = good;
        changed[name] = std::move(value);
        return changed;
    };
    // The unchanged token must pass first, or the refusals below could have a cause common to
    // every case.
    ASSERT_TRUE(validateIdToken(QString::fromStdString(key.sign(good)), expected).ok());

    // Two audiences make azp matter: OpenID Connect uses it to say which of them the token was
    // issued to.
    nlohmann::json azp = with("aud", nlohmann::json::array({"desktop", "other"}));
    azp["azp"] = 5;
    nlohmann::json badKey = key.jwk();
    badKey["kty"] = 5;
    struct Case
    {
        const char* name;
        std::string token;
        QByteArray jwks;
    };
    // 1e300 fits no integer type, whereas 2 to the 62nd, about 4.6e18, fits a signed 64-bit
    // integer but overflows it once multiplied by 1000 for milliseconds. The smallest integer is
    // the one that cannot be negated.
    const Case cases[] = {
        {"alg a number", key.sign(good, {{"alg", 5}}), keys},
        {"alg an object", key.sign(good, {{"alg", {{"x", 1}}}}), keys},
        {"kty a number", key.sign(good), nlohmann::json{{"keys", {badKey}}}.dump().c_str()},
        {"azp a number", key.sign(azp), keys},
        {"exp far beyond any date", key.sign(with("exp", 1e300)), keys},
        {"exp an integer past year 9999", key.sign(with("exp", std::uint64_t(1) << 62)), keys},
        {"iat the smallest integer",
         key.sign(with("iat", std::numeric_limits<std::int64_t>::min())), keys},
        {"iat negative", key.sign(with("iat", -1e300)), keys},
        {"exp text", key.sign(with("exp", "tomorrow")), keys},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a different kind of error, so that if the validator threw, the kind checked at
        // the end would not match by accident.
        SignInResult<SignInDone> checked = SignInError::webAuth(SignInError::WebAuthKind::unknown);
        EXPECT_NO_THROW(checked = validateIdToken(
                            QString::fromStdString(c.token),
                            {expected.issuer, expected.clientID, std::nullopt, now, c.jwks}));
        ASSERT_FALSE(checked.ok());
        EXPECT_TRUE(checked.error().isWebAuth(SignInError::WebAuthKind::idTokenValidationFailed));
    }
}

} // namespace
} // namespace olvane
