// The OpenID issuer the tests and the development platform start: what it refuses, and what it
// keeps of its key and sessions.
#include "tools/oidc/OidcIssuer.h"

#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

using tools::OidcIssuer;

// Runs issuers on the loopback address and checks them from outside, by their HTTP replies, their
// start errors and the files in their state folder. This helper fetches /jwks and returns the id
// of the first key listed, which the key test compares between starts to tell a kept key from a
// new one. It gives an empty string when the request fails or is not answered with 200. Each
// issuer is a local of its test or inner block, so leaving the block ends it before the next one
// starts.
std::string keyId(quint16 port)
{
    httplib::Client client("127.0.0.1", port);
    auto keys = client.Get("/jwks");
    if (!keys || keys->status != 200) {
        return {};
    }
    // With exceptions off, a body that is not JSON parses to a discarded value; that is not an
    // object, so the id comes back empty and nothing is thrown.
    const nlohmann::json set = nlohmann::json::parse(keys->body, nullptr, false);
    return set.is_object() && !set["keys"].empty() ? set["keys"][0].value("kid", "") : "";
}

TEST(OidcIssuerTest, RefusesToStartWithoutItsScriptOrPackages)
{
    // An empty folder has no provider.mjs to run, so start() must fail and its message must name
    // that script.
    test::TempDir empty;
    OidcIssuer issuer;
    const Result<quint16> started = issuer.start({empty.path(), {}, {}, 0, {}});
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().message.contains(u"provider.mjs"_s));
    EXPECT_FALSE(issuer.isRunning());
}

TEST(OidcIssuerTest, MakesANewKeyEachStartUnlessItKeepsStateAndThenOnlyForItsOwner)
{
    const QString folder = test::sourcePath(u"tools/oidc"_s);
    std::string first;
    {
        OidcIssuer issuer;
        ASSERT_TRUE(issuer.start({folder, {}, {}, 0, {}}));
        first = keyId(issuer.port());
        // Without this check a failed key request would leave `first` empty, and the comparison
        // below would pass without showing anything.
        ASSERT_FALSE(first.empty());
    }
    {
        OidcIssuer issuer;
        ASSERT_TRUE(issuer.start({folder, {}, {}, 0, {}}));
        EXPECT_NE(keyId(issuer.port()), first) << "a key without a state folder is made anew";
    }

    test::TempDir temp;
    const QString state = temp.file(u"state"_s);
    std::string kept;
    {
        OidcIssuer issuer;
        ASSERT_TRUE(issuer.start({folder, u"harbourlane.test"_s, {}, 0, state}));
        kept = keyId(issuer.port());
    }
    // Qt may report the current user's rights as the User flags beside the Owner ones. They are
    // masked off, so the comparison demands exactly 0700: one right for the group or others fails
    // it.
    EXPECT_EQ(QFile::permissions(state) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString keys = state + u"/issuer-keys.json"_s;
    ASSERT_TRUE(QFile::exists(keys));
    EXPECT_EQ(QFile::permissions(keys) & ~(QFile::ReadUser | QFile::WriteUser),
              QFile::ReadOwner | QFile::WriteOwner);
    OidcIssuer again;
    ASSERT_TRUE(again.start({folder, u"harbourlane.test"_s, {}, 0, state}));
    EXPECT_EQ(keyId(again.port()), kept);
}

TEST(OidcIssuerTest, TheCompanyLoginPageTakesOnlyTheCompanysAddressesAndEscapesWhatItShows)
{
    OidcIssuer issuer;
    ASSERT_TRUE(
        issuer.start({test::sourcePath(u"tools/oidc"_s), u"harbourlane.test"_s, {}, 0, {}}));
    httplib::Client client("127.0.0.1", issuer.port());
    // The test-only control paths are not there for the development platform.
    auto control = client.Get("/test/stats");
    ASSERT_TRUE(control);
    EXPECT_EQ(control->status, 404);

    const std::string authorize =
        "/auth?response_type=code&client_id=desktop&redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2F"
        "callback&scope=openid%20email&state=s&nonce=n&code_challenge="
        "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256";
    auto start = client.Get(authorize);
    ASSERT_TRUE(start);
    // httplib does not follow redirects unless told to, so the 3xx itself arrives here and its
    // Location can be read.
    ASSERT_EQ(start->status / 100, 3);
    const std::string page = start->get_header_value("Location");
    ASSERT_EQ(page.rfind("/interaction/", 0), 0u) << page;
    std::string cookies;
    // A reply may set several cookies, so all headers are walked. Only the part before the first
    // ';' is sent back: "a=1; path=/" and "b=2; path=/" become "a=1; b=2".
    for (const auto& [name, value] : start->headers) {
        if (name == "Set-Cookie") {
            cookies += (cookies.empty() ? "" : "; ") + value.substr(0, value.find(';'));
        }
    }
    const httplib::Headers jar{{"Cookie", cookies}};

    struct Case
    {
        const char* login;
        bool signsIn;
    };
    // The accepted address stands last because every case posts to the same login page with the
    // same cookies, and a refusal must leave that page usable. The second address only begins with
    // the company's domain; the fourth is the domain without a user.
    const Case cases[] = {
        {"mallory@example.test", false},      {"alex@harbourlane.test.example", false},
        {"<script>@harbourlane.test", false}, {"harbourlane.test", false},
        {"alex@harbourlane.test", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        auto posted =
            client.Post(page, jar, httplib::Params{{"prompt", "login"}, {"login", c.login}});
        ASSERT_TRUE(posted);
        if (c.signsIn) {
            EXPECT_EQ(posted->status, 303);
        } else {
            EXPECT_EQ(posted->status, 200);
            EXPECT_NE(posted->body.find("Use an e-mail address of harbourlane.test."),
                      std::string::npos);
            // Matters for the login that holds the tag itself: if the page shows it again, it must
            // be escaped.
            EXPECT_EQ(posted->body.find("<script>"), std::string::npos);
        }
    }
}

} // namespace
} // namespace olvane
