/*
 * Checks the compliance fix API from both ends of the wire. A fixture wires
 * PlatformComplianceFixAPI to a real NetworkTransport and a fake platform that plays set replies
 * and records what reached it, so paths, headers and bodies are seen as sent. Replies are then
 * turned into FixAPIError values and compared whole, status and code together. Failures that arise
 * before a request leaves are told apart by the request count staying at zero. The last test needs
 * no network and hands client failures straight to errorOfFailure.
 */
#include "app/fixes/ComplianceFixAPI.h"

#include "app/platform/NetworkTransport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeTokenSource.h"

#include <gtest/gtest.h>

using namespace olvane;
using namespace olvane::test;
using namespace Qt::StringLiterals;

namespace {

// Holds enough members to decode as a FixRequest, so it serves as the good answer in the tests
// below. A 200 body with only device_id is expected to come back as bad_reply instead.
const nlohmann::json kRequest = {{"request_id", "r1"},  {"device_id", "d1"},
                                 {"fix_id", "f1"},      {"control_id", "c1"},
                                 {"status", "running"}, {"requires_reboot", false}};

class FixAPIOverPlatform : public ::testing::Test
{
protected:
    // Without an argument the fake platform's own address is used. An empty string is still a set
    // optional, so it is passed on as an empty address and is not replaced by the fake's.
    PlatformComplianceFixAPI api(std::optional<QString> base = {})
    {
        return PlatformComplianceFixAPI(
            PlatformAPIClient(tokens, {base ? base : platform.baseURL(), u"1.0"_s, transport}));
    }
    // Drives one task to its end and unwraps its result. A task that does not end yields status
    // -1, which no case expects, so a hang shows up as a failed comparison and not as a read of an
    // empty optional.
    template <typename T>
    FixResult<T> run(QCoro::Task<FixResult<T>> task)
    {
        auto done = finish(start(std::move(task)));
        return done ? *done : FixResult<T>(FixAPIError{-1, u"never ended"_s, {}});
    }

    FakePlatform platform;
    std::shared_ptr<FakeTokenSource> tokens = std::make_shared<FakeTokenSource>();
    std::shared_ptr<PlatformTransport> transport = std::make_shared<NetworkTransport>();
};

TEST_F(FixAPIOverPlatform, EachOperationSendsItsPathAndBody)
{
    // The fallback answers every operation that returns a single request. The list call needs its
    // own route because its reply is a different shape, an object with a fixes array.
    platform.setFallback(FakeReply::json(200, kRequest));
    platform.on(u"GET"_s, u"/compliance/devices/d1/fixes"_s,
                FakeReply::json(200, {{"device_id", "d1"}, {"fixes", nlohmann::json::array()}}));
    PlatformComplianceFixAPI fixes = api();
    // The half second is there on purpose: 08:00:05.500 must be sent as 08:00:05Z, with the
    // milliseconds dropped.
    const QDateTime booted(QDate(2025, 3, 1), QTime(8, 0, 5, 500), Qt::UTC);
    struct Case
    {
        const char* name;
        std::function<bool()> call;
        QString method;
        QString path;
        nlohmann::json body; // null: no body at all
    };
    // A nullptr in the last place becomes JSON null, the mark for no body. The id r/../1?x must
    // stay one path segment: unescaped, its slashes would split the path and its question mark
    // would start a query, so they are expected as %2F and %3F while the dots stay as they are.
    const Case cases[] = {
        {"list", [&] { return bool(run(fixes.listFixes(u"d1"_s))); }, u"GET"_s,
         u"/compliance/devices/d1/fixes"_s, nullptr},
        {"request",
         [&] { return bool(run(fixes.requestFix(u"d1"_s, u"f1"_s))); },
         u"POST"_s,
         u"/compliance/devices/d1/fix-requests"_s,
         {{"fix_id", "f1"}}},
        {"read, id escaped as one segment",
         [&] { return bool(run(fixes.fixRequest(u"r/../1?x"_s))); }, u"GET"_s,
         u"/compliance/fix-requests/r%2F..%2F1%3Fx"_s, nullptr},
        {"restart done",
         [&] { return bool(run(fixes.reportReboot(u"r1"_s, booted))); },
         u"POST"_s,
         u"/compliance/fix-requests/r1/reboot"_s,
         {{"outcome", "done"}, {"booted_at", "2025-03-01T08:00:05Z"}}},
        {"restart put off",
         [&] { return bool(run(fixes.reportReboot(u"r1"_s, std::nullopt))); },
         u"POST"_s,
         u"/compliance/fix-requests/r1/reboot"_s,
         {{"outcome", "deferred"}}},
        {"stop waiting", [&] { return bool(run(fixes.stopWaiting(u"r1"_s))); }, u"POST"_s,
         u"/compliance/fix-requests/r1/stop-waiting"_s, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgetting earlier requests keeps lastRequest from returning the one of the case before
        // if this call sends nothing.
        platform.clearRequests();
        EXPECT_TRUE(c.call());
        const RecordedRequest sent = platform.lastRequest();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.path, c.path);
        EXPECT_EQ(sent.header("Authorization"), QByteArray("Bearer test-access-token"));
        // An operation without a body, the stop-waiting POST included, must send neither bytes nor
        // a Content-Type header.
        if (c.body.is_null()) {
            EXPECT_TRUE(sent.body.isEmpty());
            EXPECT_FALSE(sent.hasHeader("Content-Type"));
        } else {
            EXPECT_EQ(sent.json(), c.body);
        }
    }
}

// Pins how a reply becomes an error, using one read of r1 with a different reply each time.
TEST_F(FixAPIOverPlatform, RepliesBecomeErrorsByStatusAndBody)
{
    struct Case
    {
        const char* name;
        FakeReply reply;
        FixAPIError expected;
    };
    // A 401 is signed_out whatever code it carries. Otherwise a text code in the body is used as
    // it is, even on a 500. Without one, a 503 becomes server_error and a 4xx is named after its
    // status, so 409 with the number 7 gives http_409. A 2xx that does not hold the record is
    // bad_reply under its own status, and a dropped connection has status 0.
    const Case cases[] = {
        {"401 with its own code is still signed out",
         FakeReply::json(401, {{"code", "token_expired"}}),
         {401, u"signed_out"_s, {}}},
        {"404 with a code",
         FakeReply::json(404, {{"code", "not_found"}}),
         {404, u"not_found"_s, {}}},
        {"409 with a numeric code", FakeReply::json(409, {{"code", 7}}), {409, u"http_409"_s, {}}},
        {"422 with no body", FakeReply::empty(422), {422, u"http_422"_s, {}}},
        {"429 keeps no retry time",
         FakeReply::json(429, {{"code", "rate_limited"}}).withHeader("Retry-After", "120"),
         {429, u"rate_limited"_s, {}}},
        {"503 html page",
         FakeReply::text(503, "<html>down</html>", "text/html"),
         {503, u"server_error"_s, {}}},
        {"500 with a code", FakeReply::json(500, {{"code", "boom"}}), {500, u"boom"_s, {}}},
        {"an array body",
         FakeReply::json(400, nlohmann::json::array({"code"})),
         {400, u"http_400"_s, {}}},
        {"204 has no record", FakeReply::empty(204), {204, u"bad_reply"_s, {}}},
        {"200 that is another record",
         FakeReply::json(200, {{"device_id", "d1"}}),
         {200, u"bad_reply"_s, {}}},
        {"no answer at all", FakeReply::dropped(), {0, u"unreachable"_s, {}}},
    };
    PlatformComplianceFixAPI fixes = api();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The route stays the same for each case, so this reply has to take the place of the
        // previous one.
        platform.on(u"GET"_s, u"/compliance/fix-requests/r1"_s, c.reply);
        const FixResult<FixRequest> result = run(fixes.fixRequest(u"r1"_s));
        // Stops the test here on success, because the next line dereferences the pointer.
        ASSERT_NE(result.error(), nullptr);
        EXPECT_EQ(*result.error(), c.expected);
    }
    // Unknown members beside the record are no failure.
    nlohmann::json extra = kRequest;
    extra["later"] = {{"a", 1}};
    platform.on(u"GET"_s, u"/compliance/fix-requests/r1"_s, FakeReply::json(200, extra));
    EXPECT_TRUE(run(fixes.fixRequest(u"r1"_s)));
}

// The token source fails in both halves, which makes the order of the checks visible: a missing
// address must win over a missing session. Were the token asked for first, the first half would
// report signed_out.
TEST_F(FixAPIOverPlatform, FailuresBeforeSendingKeepTheirOwnMeaning)
{
    // No base address: nothing is sent, and a signed-out person is told the same.
    tokens->failure = PlatformFailure::signIn(Error{u"signIn"_s, u"no session"_s});
    PlatformComplianceFixAPI unconfigured = api(u""_s);
    EXPECT_EQ(*run(unconfigured.listFixes(u"d1"_s)).error(),
              (FixAPIError{0, u"not_configured"_s, {}}));
    // The error alone would not prove that the network was left alone; the count does.
    EXPECT_EQ(platform.requestCount(), 0);
    // Signed out: no request either.
    PlatformComplianceFixAPI configured = api();
    EXPECT_EQ(*run(configured.listFixes(u"d1"_s)).error(), (FixAPIError{401, u"signed_out"_s, {}}));
    EXPECT_EQ(platform.requestCount(), 0);
}

// Calls the mapping directly, since failures such as a URLError with a chosen code are easier to
// build than to provoke. A client failure must not fall back to signed_out unless it is one.
TEST(FixAPIFailures, ClientErrorsAreNotAllSignedOut)
{
    struct Case
    {
        const char* name;
        PlatformFailure failure;
        FixAPIError expected;
    };
    // A server error keeps the status it was built with, here 502. The unauthorized kind is given
    // none here, yet maps to 401. Two URLErrors must part ways: a bad address means
    // not_configured, a time-out means unreachable, both with status 0.
    const Case cases[] = {
        {"server error keeps its status",
         PlatformAPIError::serverError(502),
         {502, u"server_error"_s, {}}},
        {"reply that did not decode",
         PlatformAPIError::of(PlatformAPIError::Kind::decodingFailed),
         {0, u"bad_reply"_s, {}}},
        {"client's 401",
         PlatformAPIError::of(PlatformAPIError::Kind::unauthorized),
         {401, u"signed_out"_s, {}}},
        {"no address can be formed",
         URLError{URLError::Code::badURL, {}},
         {0, u"not_configured"_s, {}}},
        {"time-out", URLError{URLError::Code::timedOut, {}}, {0, u"unreachable"_s, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlatformComplianceFixAPI::errorOfFailure(c.failure), c.expected);
    }
}

} // namespace
