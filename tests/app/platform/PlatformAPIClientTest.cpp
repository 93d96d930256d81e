// Tests of the platform client against the fake platform: configuration, headers, addresses,
// status rules, console lines, the message guard, and time-out, cancellation and offline failures.
#include "app/platform/PlatformAPIClient.h"

#include "app/platform/NetworkTransport.h"
#include "app/platform/ProfileRecords.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeTokenSource.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace olvane {
namespace {

using test::FakePlatform;
using test::FakeReply;
using Kind = PlatformAPIError::Kind;

const Json kMe = {{"id", "u-1"}, {"email", "ada@example.com"}, {"name", "Ada Lovelace"}};

// client() builds a new client from the members on each call, so a test that swaps the transport
// affects the clients built after that. They share one token source, whose call counter adds up
// over the test. The fake platform is declared first and so destroyed last.
class PlatformAPIClientTest : public ::testing::Test
{
protected:
    // An absent base stands for the fake platform's address, while an absent version is passed on
    // as absent.
    PlatformAPIClient client(std::optional<QString> base = std::nullopt,
                             std::optional<QString> version = u"2.4.1"_s) const
    {
        return PlatformAPIClient(tokens, {base ? base : platform.baseURL(), version, transport});
    }

    template <typename T>
    T run(QCoro::Task<T> task)
    {
        // EXPECT_TRUE is used because the fatal ASSERT_TRUE only works in functions that return
        // void.
        auto result = test::finish(std::move(task));
        EXPECT_TRUE(result.has_value());
        return std::move(result).value();
    }

    PlatformResult<Me> me(const PlatformAPIClient& c, QueryItems query = {})
    {
        return run(c.send<Me>(u"GET"_s, u"/me"_s, std::move(query), std::nullopt, {}));
    }

    FakePlatform platform;
    std::shared_ptr<test::FakeTokenSource> tokens = std::make_shared<test::FakeTokenSource>();
    std::shared_ptr<PlatformTransport> transport = std::make_shared<NetworkTransport>();
    test::ConsoleCapture console;
};

TEST_F(PlatformAPIClientTest, BaseAddressFromConfigPlist)
{
    test::TempDir dir;
    // Each case rewrites the same path from scratch. The file is closed as the QFile goes out of
    // scope at the return, so the whole text is on disk before the path is read.
    const auto plist = [&](const QString& entries) {
        const QString path = dir.file(u"config.plist"_s);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
                   entries.toUtf8() + "</dict></plist>");
        return path;
    };
    struct Case
    {
        const char* name;
        QString entries;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"plain", u"<key>APIBaseURL</key><string>https://api.example.com</string>"_s,
         u"https://api.example.com"_s},
        {"blanks, line ends and slashes",
         u"<key>APIBaseURL</key><string> \n\thttps://api.example.com/v1// \n</string>"_s,
         u"https://api.example.com/v1"_s},
        {"leading slash", u"<key>APIBaseURL</key><string>/https://a.test/</string>"_s,
         u"https://a.test"_s},
        {"blanks and slashes only", u"<key>APIBaseURL</key><string> //\n</string>"_s, u""_s},
        {"missing key", u"<key>WebBaseURL</key><string>https://w.test</string>"_s, std::nullopt},
        {"another value is not text",
         u"<key>APIBaseURL</key><string>https://a.test</string><key>Retries</key><integer>3</integer>"_s,
         std::nullopt},
        {"not text itself", u"<key>APIBaseURL</key><true/>"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlatformAPIClient::readBaseURL(plist(c.entries)), c.expected);
    }
    // An absent file and a root that is an array give the same absent result as a missing key, so
    // a caller cannot tell these causes apart.
    EXPECT_EQ(PlatformAPIClient::readBaseURL(dir.file(u"absent.plist"_s)), std::nullopt);
    const QString array = dir.file(u"array.plist"_s);
    QFile file(array);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>");
    file.close();
    EXPECT_EQ(PlatformAPIClient::readBaseURL(array), std::nullopt);
}

TEST_F(PlatformAPIClientTest, MissingOrUnsafeBaseAddressFailsBeforeTheTokenIsAsked)
{
    const QString port = QString::number(platform.port());
    // An address that is present but refused gets the same error and text as an absent one. The
    // row with a blank after the port uses the fake platform's own port, so a request that slipped
    // through would be counted.
    for (const std::optional<QString>& base :
         {std::optional<QString>(), std::optional<QString>(u""_s),
          std::optional<QString>(u"http://127.0.0.1:"_s + port + u" bad"_s),
          std::optional<QString>(u"file:///tmp/platform"_s),
          std::optional<QString>(u"http://api.example.com"_s),
          std::optional<QString>(u"ftp://127.0.0.1:"_s + port)}) {
        SCOPED_TRACE(base.value_or(u"(absent)"_s).toStdString());
        // client() would replace an absent base with the fake platform's address, so the value is
        // set on the finished client.
        PlatformAPIClient c = client();
        c.baseURL = base;
        const auto result = me(c);
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.failure().isPlatform(Kind::missingBaseURL));
        EXPECT_EQ(result.failure().userText(), u"APIBaseURL missing from config.plist."_s);
    }
    // The counters cover all rows together: the address is checked first, so a bad configuration
    // costs neither a token call nor a request.
    EXPECT_EQ(tokens->calls, 0);
    EXPECT_EQ(platform.requestCount(), 0);
    EXPECT_TRUE(console.lines().isEmpty());
}

TEST_F(PlatformAPIClientTest, RequestCarriesExactlyTheExpectedHeaders)
{
    platform.on(u"GET"_s, u"/me"_s, FakeReply::json(200, kMe));
    ASSERT_TRUE(me(client()).ok());
    const auto request = platform.lastRequest();
    EXPECT_EQ(request.method, u"GET"_s);
    EXPECT_EQ(request.target, u"/me"_s) << "no \"?\" without query items";
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer test-access-token"));
    EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
    EXPECT_EQ(request.header("X-Olvane-Channel"), QByteArray("mca"));
    EXPECT_EQ(request.header("X-Olvane-App-Version"), QByteArray("2.4.1"));
    EXPECT_FALSE(request.hasHeader("Content-Type"));
    EXPECT_TRUE(request.body.isEmpty());

    // An empty version is treated like an absent one: the header is left out, not sent empty. Both
    // are passed explicitly, since client() by itself fills in 2.4.1.
    for (const std::optional<QString>& version :
         {std::optional<QString>(), std::optional<QString>(u""_s)}) {
        ASSERT_TRUE(me(client(std::nullopt, version)).ok());
        EXPECT_FALSE(platform.lastRequest().hasHeader("X-Olvane-App-Version"));
    }
}

TEST_F(PlatformAPIClientTest, ExtraHeadersAndBody)
{
    platform.on(u"POST"_s, u"/me/app-events"_s, FakeReply::json(201, {{"id", "e-1"}}));
    // Two of these collide with headers the client sets itself, and the collisions resolve in
    // opposite ways: Accept goes to the extra header, Content-Type to the body.
    HeaderFields extra;
    extra.set("Idempotency-Key", "KEY-1");
    extra.set("Accept", "text/plain");
    extra.set("Content-Type", "text/plain");
    // The empty object and the null must reach the server as they are, not be dropped. The slash
    // is written with a backslash before it, which JSON reads back as a plain slash, so the parsed
    // body still equals this one.
    const Json body = {{"event", "app_update_install"},
                       {"details", Json::object()},
                       {"reason", nullptr},
                       {"path", "a/b"}};
    const auto result = run(client().sendRaw(u"POST"_s, u"/me/app-events"_s, {}, body, extra, {}));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->status, 201);
    const auto request = platform.lastRequest();
    EXPECT_EQ(request.header("Idempotency-Key"), QByteArray("KEY-1"));
    EXPECT_EQ(request.header("Accept"), QByteArray("text/plain")) << "an extra header replaces";
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"))
        << "a body's type wins over an extra header";
    EXPECT_EQ(request.json(), body);
    // nlohmann's own dump() leaves slashes alone, so this check fails if the body is ever written
    // with it directly.
    EXPECT_TRUE(request.body.contains("a\\/b")) << "slashes are escaped as the serialiser does";

    platform.on(u"POST"_s, u"/empty"_s, FakeReply::empty(204));
    // An empty object is still a body: its two bytes are sent with their type, unlike a call with
    // std::nullopt, which sends neither.
    ASSERT_TRUE(run(client().sendRaw(u"POST"_s, u"/empty"_s, {}, Json::object(), {}, {})).ok());
    EXPECT_EQ(platform.lastRequest().body, QByteArray("{}"));
    EXPECT_EQ(platform.lastRequest().header("Content-Type"), QByteArray("application/json"));
}

TEST_F(PlatformAPIClientTest, QueryItemsAreEncodedAndKeptInOrder)
{
    platform.on(u"GET"_s, u"/me"_s, FakeReply::json(200, kMe));
    // The order b, a, e is not alphabetical, so sorting would show. Unencoded, the & in the second
    // value would start a new item and the # would cut off the rest. An item with an empty value
    // is kept.
    ASSERT_TRUE(me(client(), {{u"b"_s, u"2"_s}, {u"a"_s, u"x&y=z #+%/?"_s}, {u"e"_s, u""_s}}).ok());
    const auto request = platform.lastRequest();
    EXPECT_EQ(request.path, u"/me"_s);
    EXPECT_EQ(request.query, (QList<std::pair<QString, QString>>{
                                 {u"b"_s, u"2"_s}, {u"a"_s, u"x&y=z #+%/?"_s}, {u"e"_s, u""_s}}));
}

TEST_F(PlatformAPIClientTest, BaseAddressWithAPathPrefix)
{
    platform.on(u"GET"_s, u"/api/v1/me"_s, FakeReply::json(200, kMe));
    // The path is appended to the base, not resolved against it: resolving /me against an address
    // ending in /api/v1 would drop the prefix.
    ASSERT_TRUE(me(client(platform.baseURL() + u"/api/v1"_s)).ok());
    EXPECT_EQ(platform.lastRequest().path, u"/api/v1/me"_s);
}

TEST_F(PlatformAPIClientTest, StatusRulesOfTheTypedCall)
{
    struct Case
    {
        const char* name;
        FakeReply reply;
        std::optional<PlatformAPIError> expected;
    };
    // The fallback texts stand in when the body is not a JSON object with a string under detail.
    // An empty string is still a string, so it is kept and no fallback is used.
    const QString fallback403 = u"This account can't access that."_s;
    const QString fallback409 = u"That couldn't be done right now. Try again."_s;
    // Of these statuses only 200 and 201 are successes for the typed call; 202 and 204 become
    // server errors although they are in the 2xx range. 401 has a kind of its own, 403 and 409
    // carry the server's text, and the other error statuses keep just the number, so the detail of
    // the 400 is dropped. A 200 whose body does not decode, an empty one included, is
    // decodingFailed.
    const Case cases[] = {
        {"200", FakeReply::json(200, kMe), std::nullopt},
        {"201", FakeReply::json(201, kMe), std::nullopt},
        {"202", FakeReply::json(202, kMe), PlatformAPIError::serverError(202)},
        {"204", FakeReply::empty(204), PlatformAPIError::serverError(204)},
        {"400 with detail", FakeReply::json(400, {{"detail", "bad"}}),
         PlatformAPIError::serverError(400)},
        {"401", FakeReply::json(401, {{"detail", "expired"}}),
         PlatformAPIError::of(Kind::unauthorized)},
        {"403 detail", FakeReply::json(403, {{"detail", "Admins only."}}),
         PlatformAPIError::forbidden(u"Admins only."_s)},
        {"403 empty detail", FakeReply::json(403, {{"detail", ""}}),
         PlatformAPIError::forbidden({})},
        {"403 html", FakeReply::text(403, "<html>no</html>", "text/html"),
         PlatformAPIError::forbidden(fallback403)},
        {"403 empty body", FakeReply::empty(403), PlatformAPIError::forbidden(fallback403)},
        {"403 array", FakeReply::json(403, Json::array({"detail"})),
         PlatformAPIError::forbidden(fallback403)},
        {"403 empty object", FakeReply::json(403, Json::object()),
         PlatformAPIError::forbidden(fallback403)},
        {"403 null detail", FakeReply::json(403, {{"detail", nullptr}}),
         PlatformAPIError::forbidden(fallback403)},
        {"403 object detail", FakeReply::json(403, {{"detail", {{"msg", "x"}}}}),
         PlatformAPIError::forbidden(fallback403)},
        {"404", FakeReply::json(404, {{"detail", "Not Found"}}),
         PlatformAPIError::serverError(404)},
        {"409 detail", FakeReply::json(409, {{"detail", "Already decided."}}),
         PlatformAPIError::conflict(u"Already decided."_s)},
        {"409 number detail", FakeReply::json(409, {{"detail", 3}}),
         PlatformAPIError::conflict(fallback409)},
        {"422", FakeReply::json(422, {{"detail", "x"}}), PlatformAPIError::serverError(422)},
        {"500", FakeReply::empty(500), PlatformAPIError::serverError(500)},
        {"503", FakeReply::empty(503), PlatformAPIError::serverError(503)},
        {"200 empty body", FakeReply::empty(200), PlatformAPIError::of(Kind::decodingFailed)},
        {"200 missing email", FakeReply::json(200, {{"id", "u"}}),
         PlatformAPIError::of(Kind::decodingFailed)},
        {"200 not JSON", FakeReply::text(200, "<html/>", "text/html"),
         PlatformAPIError::of(Kind::decodingFailed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform.on(u"GET"_s, u"/me"_s, c.reply);
        const auto result = me(client());
        if (!c.expected) {
            ASSERT_TRUE(result.ok()) << result.failure().logText().toStdString();
            EXPECT_EQ(result->email, u"ada@example.com"_s);
            continue;
        }
        ASSERT_FALSE(result.ok());
        ASSERT_EQ(result.failure().kind(), PlatformFailure::Kind::platform);
        EXPECT_EQ(result.failure().platform(), *c.expected);
        // A server that answers has been reached, so no failing row counts as offline, not even
        // the 503.
        EXPECT_FALSE(isOfflineError(result.failure()));
    }
}

TEST_F(PlatformAPIClientTest, ConsoleLinesNameMethodPathAndStatusOnly)
{
    tokens->token = u"SECRET-TOKEN"_s;
    platform.on(u"GET"_s, u"/me"_s, FakeReply::json(200, kMe));
    // This is valid JSON but lacks the email. The status line is written before decoding and the
    // failure adds another, which is why two calls give three lines.
    platform.on(u"GET"_s, u"/broken"_s, FakeReply::json(200, {{"id", "u"}}));
    ASSERT_TRUE(me(client(), {{u"q"_s, u"private"_s}}).ok());
    const auto broken = run(client().send<Me>(u"GET"_s, u"/broken"_s, {}, std::nullopt, {}));
    EXPECT_TRUE(broken.failure().isPlatform(Kind::decodingFailed));
    const QStringList lines = console.lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], u"[PlatformAPIClient]   GET /me \u2192 HTTP 200"_s);
    EXPECT_EQ(lines[1], u"[PlatformAPIClient]   GET /broken \u2192 HTTP 200"_s);
    EXPECT_TRUE(lines[2].startsWith(u"[PlatformAPIClient]   \u274C Decode failed for /broken: "_s))
        << lines[2].toStdString();
    for (const QString& line : lines) {
        // The token, the query value and the email from the reply each hold a text that can be
        // searched for, so any of them in a console line fails here.
        EXPECT_FALSE(line.contains(u"SECRET"_s));
        EXPECT_FALSE(line.contains(u"private"_s));
        EXPECT_FALSE(line.contains(u"ada@"_s));
    }
}

TEST_F(PlatformAPIClientTest, TokenFailureIsPassedOnAndNothingIsSent)
{
    tokens->failure = PlatformFailure::signIn(Error{u"signedOut"_s, u"Not signed in."_s});
    const auto result = me(client());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure(), *tokens->failure);
    // A network failure met while getting the token keeps its meaning: the call counts as offline
    // although its own request never went out.
    tokens->failure = PlatformFailure(URLError{URLError::Code::notConnectedToInternet, u"off"_s});
    const auto offline = me(client());
    EXPECT_TRUE(isOfflineError(offline.failure()));
    EXPECT_EQ(platform.requestCount(), 0);
    EXPECT_TRUE(console.lines().isEmpty());
}

TEST_F(PlatformAPIClientTest, BodyTheWriterRefusesIsNotSent)
{
    // JSON has no form for NaN, and nlohmann's dump() would quietly write null for it. The refusal
    // therefore has to come from a check besides dump(), and it is reported as an encoding
    // failure.
    const Json body = {{"value", std::nan("")}};
    const auto result = run(client().sendRaw(u"POST"_s, u"/x"_s, {}, body, {}, {}));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure().kind(), PlatformFailure::Kind::encoding);
    EXPECT_EQ(platform.requestCount(), 0);
}

TEST_F(PlatformAPIClientTest, TimeOutCancellationAndOfflineStayApart)
{
    test::FakeClock clock;
    // The swap comes before the first client() call, since a client takes the transport the
    // fixture holds at that moment.
    transport = std::make_shared<NetworkTransport>(&clock);
    platform.on(u"GET"_s, u"/me"_s, FakeReply::hang());

    auto timing = test::start(client().send<Me>(u"GET"_s, u"/me"_s, {}, std::nullopt, {}));
    ASSERT_TRUE(platform.waitForRequests(1));
    clock.advance(seconds(29.9));
    test::runEventsUntil([] { return false; }, 30ms);
    EXPECT_FALSE(timing.done()) << "the time-out is 30 s";
    // 29.9 s plus 0.2 s is 30.1 s, so the two steps enclose the limit of 30 s.
    clock.advance(seconds(0.2));
    const auto timedOut = test::finish(timing);
    ASSERT_TRUE(timedOut && !timedOut->ok());
    EXPECT_TRUE(timedOut->failure().isNetwork(URLError::Code::timedOut));
    EXPECT_TRUE(isOfflineError(timedOut->failure()));

    CancellationSource source;
    auto cancelling =
        test::start(client().send<Me>(u"GET"_s, u"/me"_s, {}, std::nullopt, source.token()));
    // The count runs on over the whole test: the request that timed out is still one of these 2.
    ASSERT_TRUE(platform.waitForRequests(2));
    source.cancel();
    const auto cancelled = test::finish(cancelling);
    ASSERT_TRUE(cancelled && !cancelled->ok());
    EXPECT_TRUE(cancelled->failure().isNetwork(URLError::Code::cancelled));
    EXPECT_FALSE(isOfflineError(cancelled->failure()));

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString unreachable = u"http://127.0.0.1:"_s + QString::number(closed.serverPort());
    closed.close();
    const auto offline = me(client(unreachable));
    ASSERT_FALSE(offline.ok());
    EXPECT_TRUE(isOfflineError(offline.failure()));
    EXPECT_TRUE(console.lines().isEmpty()) << "no answer, no status line";
}

TEST(OfflineErrorTest, OnlyTheTenURLErrorsAreOffline)
{
    using Code = URLError::Code;
    for (const Code code : {Code::notConnectedToInternet, Code::networkConnectionLost,
                            Code::cannotFindHost, Code::cannotConnectToHost, Code::dnsLookupFailed,
                            Code::timedOut, Code::internationalRoamingOff, Code::dataNotAllowed,
                            Code::secureConnectionFailed, Code::cannotLoadFromNetwork}) {
        SCOPED_TRACE(int(code));
        EXPECT_TRUE(isOfflineError(PlatformFailure(URLError{code, {}})));
    }
    for (const Code code :
         {Code::cancelled, Code::badServerResponse, Code::unknown, Code::unsupportedURL,
          Code::dataLengthExceedsMaximum, Code::callIsActive, Code::resourceUnavailable}) {
        SCOPED_TRACE(int(code));
        EXPECT_FALSE(isOfflineError(PlatformFailure(URLError{code, {}})));
    }
    // An error status and a sign-in error are not network failures at all. The sign-in error's
    // code and message could be taken for a network problem, but the text does not decide.
    EXPECT_FALSE(isOfflineError(PlatformAPIError::serverError(503)));
    EXPECT_FALSE(isOfflineError(PlatformAPIError::of(Kind::agentUnavailable)));
    EXPECT_FALSE(isOfflineError(PlatformFailure::signIn(Error{u"net"_s, u"-1009"_s})));

    // The transient set is not the offline set: badServerResponse and callIsActive are transient
    // but not offline, cannotLoadFromNetwork is offline but not transient, and cancelled is
    // neither. One check cannot replace the other.
    EXPECT_TRUE(isTransientNetworkError(PlatformFailure(URLError{Code::badServerResponse, {}})));
    EXPECT_TRUE(isTransientNetworkError(PlatformFailure(URLError{Code::callIsActive, {}})));
    EXPECT_FALSE(
        isTransientNetworkError(PlatformFailure(URLError{Code::cannotLoadFromNetwork, {}})));
    EXPECT_FALSE(isTransientNetworkError(PlatformFailure(URLError{Code::cancelled, {}})));
}

TEST(TruncatedMessageTest, KeepsHeadAndTailAroundTheMarker)
{
    test::ConsoleCapture console;
    // The marker is 24 characters long, which leaves 3976 of the 4000 for text. Two thirds go to
    // the head, 3976 * 2 / 3 = 2650 rounded down, and the remaining 1326 to the tail. A change to
    // the marker's length or to the limit therefore changes both numbers in the checks below.
    const QString marker = u"\n\n[\u2026middle truncated\u2026]\n\n"_s;
    const QString exact(4000, u'a');
    EXPECT_EQ(*PlatformAPIClient::truncatedMessage(exact), exact);
    EXPECT_TRUE(console.lines().isEmpty());

    QString numbered;
    for (int i = 0; i < 10000; ++i) {
        // The repeating alphabet makes a position visible: a head or tail shifted by one would
        // differ in its letters, which a run of a single letter could not show.
        numbered += QChar(u'A' + i % 26);
    }
    const QString cut = *PlatformAPIClient::truncatedMessage(numbered);
    EXPECT_EQ(cut, numbered.left(2650) + marker + numbered.right(1326));
    EXPECT_EQ(cut.size(), 4000);
    EXPECT_EQ(console.lines(),
              QStringList{u"[PlatformAPIClient]   message truncated 10000 \u2192 4000 scalars"_s});

    const QString oneOver(4001, u'b');
    EXPECT_EQ(*PlatformAPIClient::truncatedMessage(oneOver),
              QString(2650, u'b') + marker + QString(1326, u'b'));

    // A family emoji is several scalars; the count is of scalars and the cut may split it.
    const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s; // 5 scalars, 8 units
    QString emoji;
    // 801 times 5 scalars is 4005, just over the limit; 800 families would be exactly 4000 and
    // stay whole. In UTF-16 units the text is 6408 long, so a count of units would give another
    // result.
    for (int i = 0; i < 801; ++i) {
        emoji += family;
    }
    const QString emojiCut = *PlatformAPIClient::truncatedMessage(emoji);
    EXPECT_EQ(emojiCut.toUcs4().size(), 4000);
    const QList<uint> scalars = emoji.toUcs4();
    const QList<uint> result = emojiCut.toUcs4();
    // The head of 2650 scalars is 530 whole families. The tail of 1326 is 265 families and one
    // scalar more, so it begins inside a family. It starts at 4000 - 1326 = 2674, right after head
    // and marker.
    EXPECT_EQ(result.mid(0, 2650), scalars.mid(0, 2650));
    EXPECT_EQ(result.mid(4000 - 1326), scalars.mid(scalars.size() - 1326));
}

TEST(TruncatedMessageTest, AnAttachmentBlockAtTheEndIsKeptWholeOrTheMessageRefused)
{
    const QString marker = u"\n\n[\u2026middle truncated\u2026]\n\n"_s;
    // The leading blank line counts as part of the text before the block, hence the mid(2) in the
    // checks. From its opening tag on, the block is 1078 characters long.
    const QString block = u"\n\n<olvane-diagnostics schema=\"olvane.findings/1\">\n{\"a\":\""_s +
                          QString(1000, u'x') + u"\"}\n</olvane-diagnostics>"_s;
    const QString text = QString(6000, u't');
    const QString cut = *PlatformAPIClient::truncatedMessage(text + block + u"\n"_s);
    EXPECT_EQ(cut.size(), 4000);
    EXPECT_TRUE(cut.endsWith(block.mid(2) + u"\n"_s)) << "the block reaches the platform whole";
    // With the last line end, 1079 characters are kept at the end, so the room is 4000 - 24 - 1079
    // = 2897. The head gets 2897 * 2 / 3 = 1931 and the tail 966, of which two are the line ends
    // before the block, leaving 964 letters.
    const qsizetype room = 4000 - marker.size() - (block.size() - 2 + 1);
    // The text before the block ends with the block's blank line, which its tail keeps.
    EXPECT_EQ(cut, QString(room * 2 / 3, u't') + marker + QString(room - room * 2 / 3 - 2, u't') +
                       u"\n\n"_s + block.mid(2) + u"\n"_s);

    // A block that leaves no room even for the marker cannot be sent in a usable form.
    const QString huge =
        u"<olvane-diagnostics schema=\"s\">"_s + QString(4000, u'y') + u"</olvane-diagnostics>"_s;
    // The result is an error and not a shortened text: neither a broken block nor the words before
    // it alone are handed back.
    const Result<QString> refused = PlatformAPIClient::truncatedMessage(u"hi "_s + huge);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, u"messageTooLarge"_s);
    // Something that only mentions the tag is plain text, cut as such.
    const QString mention = QString(3000, u'm') + u" <olvane-diagnostics "_s + QString(3000, u'n');
    // There is no closing tag, so the usual split applies. Head and tail lie within the runs of m
    // and n, and the tag falls into the part removed.
    EXPECT_EQ(*PlatformAPIClient::truncatedMessage(mention),
              mention.left(2650) + marker + mention.right(1326));
}

TEST(PathSegmentTest, IdsStayInsideTheirSegment)
{
    struct Case
    {
        QString id;
        QString expected;
    };
    const Case cases[] = {
        {u"abc-123_X~"_s, u"abc-123_X~"_s}, {u"a/b"_s, u"a%2Fb"_s},   {u"a.b"_s, u"a.b"_s},
        {u"x?y=1#z"_s, u"x%3Fy%3D1%23z"_s}, {u"100%"_s, u"100%25"_s}, {u"a b+c"_s, u"a%20b%2Bc"_s},
        {u"caf\u00e9"_s, u"caf%C3%A9"_s},   {u""_s, u""_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        EXPECT_EQ(pathSegment(c.id), c.expected);
    }
}

TEST_F(PlatformAPIClientTest, EncodedIdsReachTheServerAsOneSegment)
{
    platform.setFallback(FakeReply::json(200, kMe));
    for (const QString& id : {u"../../me"_s, u"..%2F"_s, u"x?admin=1"_s, u"a#frag"_s, u"50%2F"_s,
                              u"a/b"_s, u"..\\x"_s}) {
        SCOPED_TRACE(id.toStdString());
        const QString path = u"/support/chats/"_s + pathSegment(id) + u"/rating"_s;
        ASSERT_TRUE(run(client().send<Me>(u"GET"_s, path, {}, std::nullopt, {})).ok());
        const auto request = platform.lastRequest();
        EXPECT_FALSE(request.hasQuery);
        // The path has four slashes of its own, before support, chats, the id and rating. A fifth
        // would mean that the id opened a new segment, fewer that a .. was resolved away.
        EXPECT_EQ(request.path.count(u'/'), 4) << request.path.toStdString();
        // Decoding once must give back the id exactly: 50%2F travels as 50%252F, which decodes to
        // 50%2F and not to a slash.
        EXPECT_EQ(QUrl::fromPercentEncoding(request.path.toLatin1()),
                  u"/support/chats/"_s + id + u"/rating"_s);
    }
    platform.clearRequests();
    const int asked = tokens->calls;
    // Encoding leaves these ids as they are, yet in a path they do not stay a plain segment:
    // /support/chats/../rating would resolve to /support/rating, and an empty id leaves an empty
    // segment. So the client itself has to refuse the path, which it does before it asks for a
    // token.
    for (const QString& id : {u".."_s, u"."_s, u""_s}) {
        SCOPED_TRACE(id.toStdString());
        const QString path = u"/support/chats/"_s + pathSegment(id) + u"/rating"_s;
        const auto refused = run(client().send<Me>(u"GET"_s, path, {}, std::nullopt, {}));
        ASSERT_FALSE(refused.ok());
        EXPECT_TRUE(refused.failure().isNetwork(URLError::Code::badURL));
        EXPECT_FALSE(isOfflineError(refused.failure()));
    }
    EXPECT_EQ(platform.requestCount(), 0);
    EXPECT_EQ(tokens->calls, asked);
}

} // namespace
} // namespace olvane
