// Tests of the sign-in service's rules that need no provider: the issuer check, the sentences
// and log summaries of each failure kind, the configuration, and the stored credentials' form.
#include "app/signin/CredentialsStore.h"
#include "app/signin/SignInService.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeSecretStore.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

using Match = SignInService::IssuerMatch;

// Compares hosts, not text: the domain may come bare, padded, in capitals or as a full address.
// `no` means both sides were readable and differ, while `cannotTell` means the claim itself gave
// no host to compare.
TEST(SignInRulesTest, IssuerMatchesByHostWhateverTheDomainsForm)
{
    struct Case
    {
        const char* name;
        // `nullopt` stands for a token without the claim. The type is JSON, not text, so that a
        // row can hold a claim of the wrong type, such as the number 42.
        std::optional<nlohmann::json> claim;
        QString domain;
        Match expected;
    };
    // The two sides are not read alike. As a domain, "tenant.example.com" is accepted without a
    // scheme, but the same text as the claim gives `cannotTell`, because a claim must be an
    // address with a host. Hosts must be equal as a whole, so "eu.tenant.example.com" does not
    // pass for "tenant.example.com", and a blank domain matches nothing.
    const Case cases[] = {
        {"bare domain", "https://tenant.example.com/", u"tenant.example.com"_s, Match::yes},
        {"domain in capitals", "https://tenant.example.com/", u"TENANT.Example.COM"_s, Match::yes},
        {"issuer host in capitals", "https://TENANT.example.com/", u"tenant.example.com"_s,
         Match::yes},
        {"domain with trailing slashes", "https://tenant.example.com/", u"tenant.example.com//"_s,
         Match::yes},
        {"domain as an address", "https://tenant.example.com/", u"https://tenant.example.com/"_s,
         Match::yes},
        {"domain with another scheme", "https://tenant.example.com/",
         u"http://tenant.example.com"_s, Match::yes},
        {"padded claim and domain", " https://tenant.example.com/\n", u"  tenant.example.com \n"_s,
         Match::yes},
        {"another tenant", "https://other.example.com/", u"tenant.example.com"_s, Match::no},
        {"a subdomain", "https://eu.tenant.example.com/", u"tenant.example.com"_s, Match::no},
        {"blank domain", "https://tenant.example.com/", u"   "_s, Match::no},
        {"no claim", std::nullopt, u"tenant.example.com"_s, Match::cannotTell},
        {"claim not text", 42, u"tenant.example.com"_s, Match::cannotTell},
        {"claim not an address", "tenant.example.com", u"tenant.example.com"_s, Match::cannotTell},
        {"claim without host", "urn:tenant", u"tenant.example.com"_s, Match::cannotTell},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer goes into the table row, which outlives the call; a missing claim is passed
        // as null.
        EXPECT_EQ(SignInService::issuerMatches(c.claim ? &*c.claim : nullptr, c.domain),
                  c.expected);
    }
}

// Checks the sentence and the log summary side by side because they carry different things. The
// sentence may quote the service's own reason, such as "Grant expired", while the log line for
// that failure says just "refused by Auth0".
TEST(SignInRulesTest, EachFailureKindHasItsSentenceAndLogSummary)
{
    using Kind = SignInError::WebAuthKind;
    // Expected for a cancelled session, an empty one, a refused callback and an `other` failure
    // without a cause. The descriptions given in those rows must not reach the person.
    const QString didNotFinish =
        u"Sign-in didn't finish. Try again, and complete it in your browser."_s;
    // The fallback for `access_denied` when the service sends no reason or a blank one.
    const QString notAllowed =
        u"That account can't sign in to Olvane. Use your work Google or Microsoft 365 account."_s;
    // Builds a refusal with a fixed status and message, so that rows differ in code and
    // description alone. The message shows up in a sentence just when the description is missing,
    // as in the `server_error` row.
    auto refused = [](QString code, std::optional<QString> description) {
        return SignInError::authentication(std::move(code), std::move(description), 403,
                                           u"Token request refused (HTTP 403)"_s);
    };
    struct Case
    {
        const char* name;
        SignInError failure;
        QString sentence;
        QString summary;
    };
    const Case cases[] = {
        {"cancelled", SignInError::webAuth(Kind::userCancelled), didNotFinish, u"cancelled"_s},
        {"browser came back empty", SignInError::webAuth(Kind::unknown), didNotFinish,
         u"the browser session couldn't start or came back empty"_s},
        {"callback refused",
         SignInError::webAuth(Kind::invalidCallback, u"The Callback URL was odd"_s), didNotFinish,
         u"web auth error"_s},
        {"description with an address", SignInError::webAuth(Kind::other, u"net.olvane://x"_s),
         didNotFinish, u"web auth error"_s},
        {"access denied with padded reason",
         SignInError::webAuth(Kind::other, u"refused"_s,
                              refused(u"access_denied"_s, u"  Ask your admin. \n"_s)),
         u"Ask your admin."_s, u"refused by Auth0"_s},
        {"access denied, blank reason", refused(u"access_denied"_s, u"  "_s), notAllowed,
         u"refused by Auth0"_s},
        {"access denied, no reason", refused(u"access_denied"_s, std::nullopt), notAllowed,
         u"refused by Auth0"_s},
        {"another code with a reason", refused(u"invalid_grant"_s, u"Grant expired"_s),
         u"Authentication error: Grant expired"_s, u"refused by Auth0"_s},
        {"another code, no reason", refused(u"server_error"_s, std::nullopt),
         u"Authentication error: Token request refused (HTTP 403)"_s, u"refused by Auth0"_s},
        {"id token refused", SignInError::webAuth(Kind::idTokenValidationFailed),
         u"Authentication error: The identity service's ID token couldn't be verified."_s,
         u"web auth error"_s},
        {"network", SignInError::transfer({URLError::Code::notConnectedToInternet, u"offline"_s}),
         u"Authentication error: offline"_s, u"URLError"_s},
        {"credentials store", SignInError::credentials(SignInError::CredentialsKind::noCredentials),
         u"Authentication error: No credentials are stored."_s, u"CredentialsManagerError"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SignInService::userMessage(c.failure), c.sentence);
        EXPECT_EQ(SignInService::logSummary(c.failure), c.summary);
    }
}

// The search has to follow causes through any mix of wrappers, and it returns the transfer error
// itself, not just a yes or no.
TEST(SignInRulesTest, FindsAnOfflineCauseAnywhereInTheChain)
{
    const URLError lost{URLError::Code::networkConnectionLost, u"lost"_s};
    // Two layers deep: a failed renewal, caused by a web failure, caused by the lost connection.
    const SignInError deep = SignInError::credentials(
        SignInError::CredentialsKind::renewFailed, {},
        SignInError::webAuth(SignInError::WebAuthKind::other, {}, SignInError::transfer(lost)));
    EXPECT_EQ(offlineError(deep), lost);

    // A transfer error is in this chain too, but a bad server response means that something
    // answered, so it does not count as being offline.
    const SignInError refusedServer = SignInError::credentials(
        SignInError::CredentialsKind::renewFailed, {},
        SignInError::transfer({URLError::Code::badServerResponse, u"bad"_s}));
    EXPECT_EQ(offlineError(refusedServer), std::nullopt);
    // A failure without a cause ends the search with nothing.
    EXPECT_EQ(offlineError(SignInError::credentials(SignInError::CredentialsKind::noCredentials)),
              std::nullopt);
}

// Builds services from a written property list, over an empty secret store unless the test fills
// it. The store and the log capture belong to the fixture, so they carry over from one `make()` to
// the next within a test.
class SignInConfigurationTest : public ::testing::Test
{
protected:
    // Returns a service whose `restore()` has already finished, so tests can check its state at
    // once. Passing `nullopt` means that no configuration file exists.
    std::unique_ptr<SignInService> make(std::optional<QByteArray> plist)
    {
        const QString path = temp.file(u"config.plist"_s);
        // The path is the same for each call, so a file left by an earlier call must go before
        // `nullopt` can mean a missing file.
        QFile::remove(path);
        if (plist) {
            // The inner scope closes the file, which flushes it, before the service reads the
            // path.
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*plist);
        }
        SignInService::Dependencies deps;
        deps.secrets = secrets;
        // The service gets a plain pointer to the fixture's clock, so it must be destroyed before
        // the fixture is. Services held in a test body's local variables meet this.
        deps.clock = &clock;
        deps.browser = [](const QUrl&) { return false; };
        auto service = std::make_unique<SignInService>(path, deps);
        // An EXPECT is needed here: the ASSERT macros return without a value, which does not
        // compile in a function that returns the service.
        EXPECT_TRUE(test::finish(service->restore()));
        return service;
    }

    static QByteArray dict(const QByteArray& entries)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
               entries + "</dict></plist>\n";
    }

    test::TempDir temp;
    test::FakeClock clock;
    std::shared_ptr<test::FakeSecretStore> secrets = std::make_shared<test::FakeSecretStore>();
    test::LogCapture logs;
};

// Both settings must be present as non-empty strings. When one is not, the service says so in the
// log, refuses to sign in and leaves the secret store alone.
TEST_F(SignInConfigurationTest, MissingSettingsTurnSignInOff)
{
    // The ways to lack a setting: no file, an unreadable file, an empty client ID, no domain, and
    // a client ID stored as an integer.
    const std::optional<QByteArray> cases[] = {
        std::nullopt,
        QByteArray("not a property list"),
        dict("<key>Auth0Domain</key><string>tenant.example.com</string>"
             "<key>Auth0ClientID</key><string></string>"),
        dict("<key>Auth0ClientID</key><string>abc</string>"),
        dict("<key>Auth0Domain</key><string>tenant.example.com</string>"
             "<key>Auth0ClientID</key><integer>5</integer>"),
    };
    // A stored session is not even looked at.
    secrets->items.insert({u"net.olvane.auth0"_s, u"credentials"_s}, "{}");
    for (const auto& plist : cases) {
        SCOPED_TRACE(plist.value_or("(no file)").toStdString());
        auto service = make(plist);
        EXPECT_FALSE(service->isConfigured());
        EXPECT_TRUE(logs.contains(
            LogPriority::error,
            u"Auth0Domain or Auth0ClientID is missing from config.plist: sign-in is off"_s));
        // The checks below follow without running the event loop, so the refusal must be complete
        // by the time `signIn()` returns, with no loading state left behind.
        service->signIn(SignInService::SignInProvider::google);
        EXPECT_EQ(service->errorMessage(),
                  u"Auth0 is not configured. Add Auth0Domain and Auth0ClientID to config.plist."_s);
        EXPECT_FALSE(service->isLoading());
        EXPECT_FALSE(service->isAuthenticated());
    }
    // Counted over all the launches above: the configuration is judged before the store is read.
    EXPECT_EQ(secrets->reads, 0);
}

// Surrounding blanks and line breaks are removed from the three settings before they are used or
// logged.
TEST_F(SignInConfigurationTest, SettingsAreTrimmedAndLogged)
{
    auto service =
        make(dict("<key>Auth0Domain</key><string>  tenant.example.com\n</string>"
                  "<key>Auth0ClientID</key><string> abcdefghijkl </string>"
                  "<key>Auth0Audience</key><string> https://api.example.test </string>"));
    EXPECT_TRUE(service->isConfigured());
    EXPECT_EQ(service->domain(), u"tenant.example.com"_s);
    EXPECT_EQ(service->clientID(), u"abcdefghijkl"_s);
    EXPECT_EQ(service->audience(), u"https://api.example.test"_s);
    // The client ID is cut in the log: of the twelve characters "abcdefghijkl" the first eight are
    // kept, followed by an ellipsis.
    EXPECT_TRUE(logs.contains(LogPriority::info,
                              u"Auth0 tenant.example.com, client abcdefgh…, audience "
                              u"https://api.example.test"_s));
    // Shows that a configured service, unlike an unconfigured one, goes on to look for a session;
    // the store is empty here.
    EXPECT_TRUE(logs.contains(LogPriority::info, u"No stored session"_s));

    // A domain of blanks passes the presence test and ends up empty.
    auto blank = make(dict("<key>Auth0Domain</key><string>   </string>"
                           "<key>Auth0ClientID</key><string>abc</string>"));
    EXPECT_TRUE(blank->isConfigured());
    // Qt treats a null and an empty string as equal, so this and the next check test for
    // emptiness, not for null.
    EXPECT_EQ(blank->domain(), QString());
    // The audience is optional: leaving its key out gives an empty value and does not turn sign-in
    // off.
    EXPECT_EQ(blank->audience(), QString());
}

TEST(CredentialsStoreTest, StoredFormReadsBackAndJunkReadsAsNone)
{
    // The expiry is in whole seconds and UTC, so the comparison after the round trip does not
    // depend on how fractions of a second or local zones are stored.
    const Credentials credentials{u"access"_s,
                                  u"Bearer"_s,
                                  u"a.b.c"_s,
                                  u"refresh"_s,
                                  QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC),
                                  u"openid"_s};
    EXPECT_EQ(CredentialsStore::decode(CredentialsStore::encode(credentials)), credentials);
    // A missing refresh token must come back as missing, not as an empty string, or the two sets
    // would compare unequal.
    Credentials noRefresh = credentials;
    noRefresh.refreshToken.reset();
    EXPECT_EQ(CredentialsStore::decode(CredentialsStore::encode(noRefresh)), noRefresh);
    // Covers no bytes at all, valid JSON that is not an object, an object whose token has the
    // wrong type, and text that is not JSON. Each one reads as no credentials.
    for (const QByteArray& junk : {QByteArray(""), QByteArray("[]"),
                                   QByteArray("{\"access_token\":1}"), QByteArray("not json")}) {
        SCOPED_TRACE(junk.toStdString());
        EXPECT_EQ(CredentialsStore::decode(junk), std::nullopt);
    }
}

} // namespace
} // namespace olvane
