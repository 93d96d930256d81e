// Tests of every typed endpoint against the fake platform: method, path, query, body and reply;
// the support service call with its status rules; the pre-signed bundle upload.
#include "app/platform/NetworkTransport.h"
#include "app/platform/PlatformAPIClient.h"
#include "app/platform/ProfileRecords.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeTokenSource.h"
#include "tests/support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using Json = nlohmann::json;

namespace olvane {
namespace {

using test::FakePlatform;
using test::FakeReply;
using Kind = PlatformAPIError::Kind;

// These replies are served by the fake platform, which records what a PlatformAPIClient sends
// through a NetworkTransport. Tests set a route, run the client's coroutine to its end with run(),
// then check the typed result, the recorded request and at times the captured console lines. The
// token source counts its calls, which shows when a call fails or succeeds without asking for a
// token. The profile tests at the end use no server and check decoding, encoding and derived names
// directly.
const Json kConversation = {{"session_id", "s-1"},
                            {"created_at", "2025-03-01T10:15:30Z"},
                            {"updated_at", "2025-03-01T10:15:30.250Z"}};
const Json kHistory = {{"messages", Json::array()}, {"available", true}};
const Json kRating = {{"rating", {{"stars", 4}}}};
const Json kLiveChat = {{"id", "lc-1"}, {"status", "open"}};
// Json::array keeps the outer level a list holding one object; nested braces alone leave
// nlohmann::json to infer the shape.
const Json kLiveMessages = Json::array({{{"id", "m-1"},
                                         {"seq", 3},
                                         {"author_kind", "engineer"},
                                         {"body", "Hello"},
                                         {"created_at", "2025-03-01T10:15:30Z"},
                                         {"is_mine", false}}});
const Json kNotification = {{"id", "n-1"},
                            {"recipient_email", "ada@example.com"},
                            {"category", "device"},
                            {"subject", "Approve"},
                            {"requires_approval", true},
                            {"created_at", "2025-03-01T10:15:30Z"}};
const Json kPurchase = {{"status", "approved"}};
const Json kBundle = {{"id", "b/1"}, {"status", "processing"}};

// Drives a coroutine to its end and unwraps the outcome. A task that does not finish is turned
// into an ordinary network failure, so the calling test fails on its own check instead of reading
// a missing value. Clients made inline as run(client().x()) stay alive until run returns, because
// a temporary lasts to the end of the full expression.
template <typename T>
PlatformResult<T> run(QCoro::Task<PlatformResult<T>> task)
{
    auto result = test::finish(std::move(task));
    if (!result) {
        return URLError{URLError::Code::unknown, u"did not finish"_s};
    }
    return std::move(result).value();
}

// Each test gets a fresh fixture, so routes, token counts and console lines start anew. The
// members are built in the order declared.
class PlatformEndpointsTest : public ::testing::Test
{
protected:
    // Returns a new client by value, so a test may clear baseURL on its copy without affecting
    // later calls. All copies share the same token source and transport, so tokens->calls adds up
    // over every client made in a test.
    PlatformAPIClient client() const
    {
        return PlatformAPIClient(tokens, {platform.baseURL(), u"3.0"_s, transport});
    }

    FakePlatform platform;
    std::shared_ptr<test::FakeTokenSource> tokens = std::make_shared<test::FakeTokenSource>();
    std::shared_ptr<PlatformTransport> transport = std::make_shared<NetworkTransport>();
    test::ConsoleCapture console;
};

TEST_F(PlatformEndpointsTest, EveryEndpointSendsItsRequestAndDecodesItsReply)
{
    using Query = QList<std::pair<QString, QString>>;
    // One row per call. The path is the percent-encoded form expected on the wire. No query means
    // the URL has no query part at all, and no body means neither bytes nor a Content-Type header.
    // The call returns true only when the reply also decoded as expected.
    struct Case
    {
        const char* name;
        QString method;
        QString path;
        std::optional<Query> query;
        std::optional<Json> body;
        Json reply;
        std::function<bool(const PlatformAPIClient&)> call;
    };
    // Written in upper case with braces on purpose: the expected bodies below hold the same id in
    // lower case without braces.
    const QUuid request = QUuid(u"{6F1D2C3B-4A5E-4F60-8A7B-9C0D1E2F3A4B}"_s);
    // 1200 characters against a comment limit of 1000, so the expected body holds exactly 1000.
    const QString longComment(1200, u'c');
    // 600 characters against a note limit of 500, so 100 are cut.
    const QString longNote(600, u'n');
    // Combining marks make characters of several code units; cuts count characters.
    QString accented;
    // Each turn adds one visible character made of two code units, giving 600 characters in 1200
    // units. That is under the limit of 1000 characters, so the comment must arrive whole; a cut
    // by code units would drop the last 200. The expected value uses left(2000), which returns the
    // full text because it is shorter than that.
    for (int i = 0; i < 600; ++i) {
        accented += u"e\u0301"_s;
    }
    // The lambdas that capture by reference point at locals declared above this table, which
    // outlive it. The three history rows differ only in the id: a text with a blank, an empty text
    // that is still sent as a parameter, and no id, which leaves the query out.
    const Case cases[] = {
        {"history", u"GET"_s, u"/support/history"_s, Query{{u"session_id"_s, u"s 1"_s}},
         std::nullopt, kHistory,
         [](const PlatformAPIClient& c) { return run(c.chatHistory(u"s 1"_s, {})).ok(); }},
        {"history empty id", u"GET"_s, u"/support/history"_s, Query{{u"session_id"_s, u""_s}},
         std::nullopt, kHistory,
         [](const PlatformAPIClient& c) { return run(c.chatHistory(u""_s, {})).ok(); }},
        {"history without id", u"GET"_s, u"/support/history"_s, std::nullopt, std::nullopt,
         kHistory,
         [](const PlatformAPIClient& c) { return run(c.chatHistory(std::nullopt, {})).ok(); }},
        {"retitle", u"PATCH"_s, u"/support/chats/s%2F1"_s, std::nullopt, Json{{"title", "Wi-Fi"}},
         kConversation,
         [](const PlatformAPIClient& c) {
             // The slash in the id must be sent as %2F; left as it is, it would split the id into
             // two path segments.
             return run(c.retitleChat(u"s/1"_s, u"Wi-Fi"_s, {})).ok();
         }},
        {"close", u"PATCH"_s, u"/support/chats/s-1"_s, std::nullopt, Json{{"closed", true}},
         kConversation,
         [](const PlatformAPIClient& c) { return run(c.closeChat(u"s-1"_s, {})).ok(); }},
        {"archive", u"PATCH"_s, u"/support/chats/s-1"_s, std::nullopt, Json{{"archived", false}},
         kConversation,
         [](const PlatformAPIClient& c) {
             return run(c.setChatArchived(u"s-1"_s, false, {})).ok();
         }},
        {"rating", u"GET"_s, u"/support/chats/s-1/rating"_s, std::nullopt, std::nullopt, kRating,
         [](const PlatformAPIClient& c) { return run(c.chatRating(u"s-1"_s, {})).ok(); }},
        {"rate skipped", u"POST"_s, u"/support/chats/s-1/rating"_s, std::nullopt,
         Json{{"skipped", true}}, kRating,
         [](const PlatformAPIClient& c) {
             // With no stars the request says only that rating was skipped, and the comment passed
             // along is dropped.
             return run(c.rateChat(u"s-1"_s, std::nullopt, u"ignored"_s, {})).ok();
         }},
        {"rate without comment", u"POST"_s, u"/support/chats/s-1/rating"_s, std::nullopt,
         Json{{"stars", 5}, {"comment", nullptr}}, kRating,
         [](const PlatformAPIClient& c) {
             // A missing comment is sent as an explicit null next to the stars, unlike a missing
             // reason or note, whose key is left out.
             return run(c.rateChat(u"s-1"_s, 5, std::nullopt, {})).ok();
         }},
        {"rate long comment", u"POST"_s, u"/support/chats/s-1/rating"_s, std::nullopt,
         Json{{"stars", 2}, {"comment", QString(1000, u'c').toStdString()}}, kRating,
         [&longComment](const PlatformAPIClient& c) {
             return run(c.rateChat(u"s-1"_s, 2, longComment, {})).ok();
         }},
        {"rate accented comment", u"POST"_s, u"/support/chats/s-1/rating"_s, std::nullopt,
         Json{{"stars", 3}, {"comment", accented.left(2000).toStdString()}}, kRating,
         [&accented](const PlatformAPIClient& c) {
             return run(c.rateChat(u"s-1"_s, 3, accented, {})).ok();
         }},
        {"start live chat", u"POST"_s, u"/live-chat/conversations"_s, std::nullopt,
         Json{{"request_id", "6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b"}, {"session_id", "s-1"}},
         kLiveChat,
         [request](const PlatformAPIClient& c) {
             return run(c.startLiveChat(request, u"s-1"_s, {})).ok();
         }},
        {"start live chat without session", u"POST"_s, u"/live-chat/conversations"_s, std::nullopt,
         Json{{"request_id", "6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b"}}, kLiveChat,
         [request](const PlatformAPIClient& c) {
             // An empty session id counts as none here: the key is absent, not sent as empty text.
             // The chat history call treats empty text differently and sends it.
             return run(c.startLiveChat(request, u""_s, {})).ok();
         }},
        {"end live chat", u"POST"_s, u"/live-chat/conversations/lc-1/end"_s, std::nullopt,
         std::nullopt, kLiveChat,
         [](const PlatformAPIClient& c) { return run(c.endLiveChat(u"lc-1"_s, {})).ok(); }},
        {"live chat", u"GET"_s, u"/live-chat/conversations/lc-1"_s, std::nullopt, std::nullopt,
         kLiveChat, [](const PlatformAPIClient& c) { return run(c.liveChat(u"lc-1"_s, {})).ok(); }},
        {"live messages", u"GET"_s, u"/live-chat/conversations/lc-1/messages"_s,
         Query{{u"after_seq"_s, u"0"_s}}, std::nullopt, kLiveMessages,
         [](const PlatformAPIClient& c) {
             // Zero is still sent as after_seq=0, so the first fetch has the same form as later
             // ones.
             const auto messages = run(c.liveChatMessages(u"lc-1"_s, 0, {}));
             return messages.ok() && messages->size() == 1 && messages->front().seq == 3;
         }},
        {"accept call", u"POST"_s, u"/live-chat/conversations/lc-1/calls/c%3F1/accept"_s,
         std::nullopt, std::nullopt, kLiveChat,
         [](const PlatformAPIClient& c) {
             // An unescaped question mark would end the path and start the query, so the id must
             // be sent as c%3F1.
             return run(c.acceptCall(u"lc-1"_s, u"c?1"_s, {})).ok();
         }},
        {"decline call", u"POST"_s, u"/live-chat/conversations/lc-1/calls/c-1/decline"_s,
         std::nullopt, std::nullopt, kLiveChat,
         [](const PlatformAPIClient& c) {
             return run(c.declineCall(u"lc-1"_s, u"c-1"_s, {})).ok();
         }},
        {"notifications", u"GET"_s, u"/me/notifications"_s, Query{{u"limit"_s, u"100"_s}},
         std::nullopt, Json::array({kNotification}),
         [](const PlatformAPIClient& c) {
             const auto items = run(c.notifications(100, {}));
             return items.ok() && items->size() == 1;
         }},
        {"mark read", u"POST"_s, u"/me/notifications/n-1/read"_s, std::nullopt, std::nullopt,
         kNotification,
         [](const PlatformAPIClient& c) { return run(c.markNotificationRead(u"n-1"_s, {})).ok(); }},
        {"approve", u"POST"_s, u"/notifications/n-1/approve"_s, std::nullopt, std::nullopt,
         kNotification,
         [](const PlatformAPIClient& c) { return run(c.approveNotification(u"n-1"_s, {})).ok(); }},
        {"decline without reason", u"POST"_s, u"/notifications/n-1/decline"_s, std::nullopt,
         Json::object(), kNotification,
         [](const PlatformAPIClient& c) {
             // Without a reason the body is an empty object, not an empty body, so the
             // Content-Type header is still expected.
             return run(c.declineNotification(u"n-1"_s, std::nullopt, {})).ok();
         }},
        {"decline with empty reason", u"POST"_s, u"/notifications/n-1/decline"_s, std::nullopt,
         Json{{"reason", ""}}, kNotification,
         [](const PlatformAPIClient& c) {
             // Empty text counts as a given reason and is sent; only a missing one drops the key.
             return run(c.declineNotification(u"n-1"_s, u""_s, {})).ok();
         }},
        {"approve purchase with note", u"POST"_s, u"/marketplace/approvals/p-1/approve"_s,
         std::nullopt, Json::object(), kPurchase,
         [](const PlatformAPIClient& c) {
             // A note goes out only with a decline. Approving with "fine" must send an empty
             // object.
             return run(c.decidePurchase(u"p-1"_s, true, u"fine"_s, {})).ok();
         }},
        {"decline purchase with empty note", u"POST"_s, u"/marketplace/approvals/p-1/decline"_s,
         std::nullopt, Json{{"note", ""}}, kPurchase,
         [](const PlatformAPIClient& c) {
             return run(c.decidePurchase(u"p-1"_s, false, u""_s, {})).ok();
         }},
        {"decline purchase with long note", u"POST"_s, u"/marketplace/approvals/p-1/decline"_s,
         std::nullopt, Json{{"note", QString(500, u'n').toStdString()}}, kPurchase,
         [&longNote](const PlatformAPIClient& c) {
             return run(c.decidePurchase(u"p-1"_s, false, longNote, {})).ok();
         }},
        {"decline purchase without note", u"POST"_s, u"/marketplace/approvals/p-1/decline"_s,
         std::nullopt, Json::object(), kPurchase,
         [](const PlatformAPIClient& c) {
             return run(c.decidePurchase(u"p-1"_s, false, std::nullopt, {})).ok();
         }},
        {"complete bundle", u"POST"_s, u"/support/diagnostics-bundles/b%2F1/complete"_s,
         std::nullopt, std::nullopt, kBundle,
         [](const PlatformAPIClient& c) {
             // The id is escaped in the path only. The reply carries it as b/1, and that is how
             // the decoded state must hold it.
             const auto state = run(c.completeBundle(u"b/1"_s, {}));
             return state.ok() && *state == BundleState{u"b/1"_s, u"processing"_s};
         }},
        {"thumbnail", u"GET"_s, u"/apple-models/thumbnail"_s,
         Query{{u"identifier"_s, u"Mac14,2"_s}}, std::nullopt,
         Json{{"thumbnail_url", "https://cdn.test/m.png"}},
         [](const PlatformAPIClient& c) {
             const auto url = run(c.modelThumbnail(u"Mac14,2"_s, {}));
             return url.ok() && *url == std::optional<QString>(u"https://cdn.test/m.png"_s);
         }},
        {"thumbnail null", u"GET"_s, u"/apple-models/thumbnail"_s,
         Query{{u"identifier"_s, u"Mac14,2"_s}}, std::nullopt, Json{{"thumbnail_url", nullptr}},
         [](const PlatformAPIClient& c) {
             // A null URL is a successful answer meaning no thumbnail. The next row expects the
             // same when the key is absent.
             const auto url = run(c.modelThumbnail(u"Mac14,2"_s, {}));
             return url.ok() && !url->has_value();
         }},
        {"thumbnail empty", u"GET"_s, u"/apple-models/thumbnail"_s,
         Query{{u"identifier"_s, u"Mac14,2"_s}}, std::nullopt, Json::object(),
         [](const PlatformAPIClient& c) {
             const auto url = run(c.modelThumbnail(u"Mac14,2"_s, {}));
             return url.ok() && !url->has_value();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests and routes are cleared for each row, so the count of 1 below belongs to this
        // row and an earlier row's route cannot answer a wrong path.
        platform.clearRequests();
        platform.clearRoutes();
        platform.on(c.method, c.path, FakeReply::json(200, c.reply));
        EXPECT_TRUE(c.call(client()));
        // An assertion rather than an expectation, since the lines below read the last request and
        // mean nothing if none or several were sent.
        ASSERT_EQ(platform.requestCount(), 1);
        const auto sent = platform.lastRequest();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.path, c.path);
        // Checked apart from the parameter list so that a URL with an empty parameter value and
        // one with no query cannot be confused.
        EXPECT_EQ(sent.hasQuery, c.query.has_value());
        if (c.query) {
            EXPECT_EQ(sent.query, *c.query);
        }
        if (c.body) {
            EXPECT_EQ(sent.json(), *c.body);
            EXPECT_EQ(sent.header("Content-Type"), QByteArray("application/json"));
        } else {
            EXPECT_TRUE(sent.body.isEmpty());
            EXPECT_FALSE(sent.hasHeader("Content-Type"));
        }
        EXPECT_EQ(sent.header("Authorization"), QByteArray("Bearer test-access-token"));
    }
}

TEST_F(PlatformEndpointsTest, EndpointsFollowTheTypedStatusRules)
{
    platform.on(u"POST"_s, u"/notifications/n-1/approve"_s,
                FakeReply::json(409, {{"detail", "Already decided."}}));
    // Binding the returned client to a const reference of its base type extends its life to the
    // end of the test. This also shows that approval works through the ApprovalDeciding interface
    // alone.
    const ApprovalDeciding& deciding = client();
    const auto conflict = run(deciding.approveNotification(u"n-1"_s, {}));
    ASSERT_FALSE(conflict.ok());
    // A 409 on a typed endpoint is a conflict carrying the server's detail. The support call maps
    // the same status to an archived conversation instead, as the table further down shows.
    EXPECT_EQ(conflict.failure().platform(), PlatformAPIError::conflict(u"Already decided."_s));

    platform.on(u"GET"_s, u"/support/chats/s-1/rating"_s, FakeReply::json(405, {}));
    const auto rating = run(client().chatRating(u"s-1"_s, {}));
    // A status without a rule of its own, here 405, comes back as serverError with its number.
    EXPECT_EQ(rating.failure().platform(), PlatformAPIError::serverError(405));

    // The second item has only an id, so it cannot be decoded. The good first item is not returned
    // on its own.
    platform.on(u"GET"_s, u"/me/notifications"_s,
                FakeReply::json(200, Json::array({kNotification, {{"id", "n-2"}}})));
    const auto list = run(client().notifications(100, {}));
    EXPECT_TRUE(list.failure().isPlatform(Kind::decodingFailed)) << "one bad item fails the list";
    // Only the start of the line is compared, because the rest is the decoder's own wording. The
    // path is part of the fixed start.
    EXPECT_TRUE(console.lines().last().startsWith(
        u"[PlatformAPIClient]   \u274C Decode failed for /me/notifications: "_s));
}

const Json kInvokeReply = {{"session_id", "s-9"}, {"reply", "Try restarting the router."}};

TEST_F(PlatformEndpointsTest, SupportInvokeSendsItsBodyAndHeaders)
{
    platform.on(u"POST"_s, u"/support/invoke"_s, FakeReply::json(200, kInvokeReply));
    // 5000 characters against a message limit of 4000, which makes the client print its truncation
    // line.
    const QString longMessage(5000, u'm');
    const auto reply = run(client().invoke(longMessage, u"s-9"_s, {}));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->sessionId, u"s-9"_s);
    EXPECT_EQ(reply->reply, u"Try restarting the router."_s);
    EXPECT_FALSE(reply->phishCheck);
    EXPECT_FALSE(reply->diagnosticsRequest);

    // Taken before the further calls below, which would add their own lines. With exactly two
    // lines, first() and last() also prove their order.
    const QStringList lines = console.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.first(), u"[PlatformAPIClient]   message truncated 5000 \u2192 4000 scalars"_s)
        << "the cut is printed before the status line";
    EXPECT_EQ(lines.last(), u"[PlatformAPIClient]   POST /support/invoke \u2192 HTTP 200"_s);

    const auto sent = platform.lastRequest();
    const Json body = sent.json();
    // The expected text comes from the client's own static cut, so this checks that the cut
    // message is the one sent; the limit itself shows in the console line above.
    EXPECT_EQ(QString::fromStdString(body["message"].get<std::string>()),
              *PlatformAPIClient::truncatedMessage(longMessage));
    EXPECT_EQ(body["client_capabilities"], Json::array({"phish.check/1", "diagnostics.bundle/1"}));
    EXPECT_EQ(body["session_id"], "s-9");
    EXPECT_EQ(sent.header("Authorization"), QByteArray("Bearer test-access-token"));
    EXPECT_EQ(sent.header("X-Olvane-Channel"), QByteArray("mca"));
    EXPECT_EQ(sent.header("X-Olvane-App-Version"), QByteArray("3.0"));
    EXPECT_EQ(sent.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(sent.header("Accept"), QByteArray("application/json"));

    // A missing and an empty session id both leave the key out, which asks for no existing
    // conversation.
    for (const std::optional<QString>& session :
         {std::optional<QString>(), std::optional<QString>(u""_s)}) {
        ASSERT_TRUE(run(client().invoke(u"hi"_s, session, {})).ok());
        EXPECT_FALSE(platform.lastRequest().json().contains("session_id"));
    }
    // Two blanks are not empty, so they are sent as they are. The id is not trimmed.
    ASSERT_TRUE(run(client().invoke(u"hi"_s, u"  "_s, {})).ok());
    EXPECT_EQ(platform.lastRequest().json()["session_id"], "  ");
}

TEST_F(PlatformEndpointsTest, SupportStatusRules)
{
    struct Case
    {
        const char* name;
        FakeReply reply;
        PlatformAPIError expected;
    };
    // The support call has its own status table. 400, 502 and 503 mean the agent is unavailable,
    // and 504 means it timed out. A detail that is present is used even when empty, as in the
    // second 403 row; the default sentence appears only when there is none. The 404 text must
    // match exactly, so a lower-case "conversation" gives a plain serverError. Although 204 is a
    // success status, it is a failure here because a reply is needed.
    const Case cases[] = {
        {"400", FakeReply::json(400, {{"detail", "bad"}}),
         PlatformAPIError::of(Kind::agentUnavailable)},
        {"401", FakeReply::empty(401), PlatformAPIError::of(Kind::unauthorized)},
        {"403 detail", FakeReply::json(403, {{"detail", "No chat."}}),
         PlatformAPIError::forbidden(u"No chat."_s)},
        {"403 empty detail", FakeReply::json(403, {{"detail", ""}}),
         PlatformAPIError::forbidden({})},
        {"403 none", FakeReply::empty(403),
         PlatformAPIError::forbidden(u"This account cannot use support chat."_s)},
        {"404 gone", FakeReply::json(404, {{"detail", "Conversation not found"}}),
         PlatformAPIError::of(Kind::conversationNotFound)},
        {"404 other case", FakeReply::json(404, {{"detail", "conversation not found"}}),
         PlatformAPIError::serverError(404)},
        {"404 no body", FakeReply::empty(404), PlatformAPIError::serverError(404)},
        {"409 none", FakeReply::empty(409),
         PlatformAPIError::conversationArchived(
             u"That conversation is archived. Unarchive it or start a new one."_s)},
        {"409 detail", FakeReply::json(409, {{"detail", "Archived."}}),
         PlatformAPIError::conversationArchived(u"Archived."_s)},
        {"422", FakeReply::empty(422), PlatformAPIError::serverError(422)},
        {"500", FakeReply::empty(500), PlatformAPIError::serverError(500)},
        {"502", FakeReply::empty(502), PlatformAPIError::of(Kind::agentUnavailable)},
        {"503", FakeReply::empty(503), PlatformAPIError::of(Kind::agentUnavailable)},
        {"504", FakeReply::empty(504), PlatformAPIError::of(Kind::agentTimedOut)},
        {"204", FakeReply::empty(204), PlatformAPIError::serverError(204)},
        {"200 without session", FakeReply::json(200, {{"reply", "x"}}),
         PlatformAPIError::of(Kind::decodingFailed)},
        {"200 reply not text", FakeReply::json(200, {{"session_id", "s"}, {"reply", 3}}),
         PlatformAPIError::of(Kind::decodingFailed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform.on(u"POST"_s, u"/support/invoke"_s, c.reply);
        const auto result = run(client().invoke(u"hello"_s, std::nullopt, {}));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.failure(), PlatformFailure(c.expected));
    }
    // This relies on the table's order: the last row is a 200 whose reply cannot be decoded.
    // Unlike the typed endpoints, the support call prints this line without a path.
    EXPECT_TRUE(
        console.lines().last().startsWith(u"[PlatformAPIClient]   \u274C Decode failed: "_s));

    PlatformAPIClient unset = client();
    unset.baseURL.reset();
    const int asked = tokens->calls;
    EXPECT_TRUE(
        run(unset.invoke(u"hi"_s, std::nullopt, {})).failure().isPlatform(Kind::missingBaseURL));
    // The count is unchanged, so the missing base URL is noticed before a token is requested.
    EXPECT_EQ(tokens->calls, asked);
}

TEST_F(PlatformEndpointsTest, SupportReplyReadsPhishingChecksByThePlatformDateRule)
{
    // A copy, since the shared reply is constant and this test adds optional parts to it.
    Json reply = kInvokeReply;
    reply["phish_check"] = {{"id", "pc-1"},
                            {"status", "waiting"},
                            {"address", "check@phish.test"},
                            {"expires_at", "2025-03-01T10:15:30.250+01:00"}};
    reply["diagnostics_request"] = {{"modules", {"network", "wifi"}}, {"reason", "slow"}};
    platform.on(u"POST"_s, u"/support/invoke"_s, FakeReply::json(200, reply));
    const auto result = run(client().invoke(u"is this phishing?"_s, std::nullopt, {}));
    ASSERT_TRUE(result.ok()) << result.failure().logText().toStdString();
    ASSERT_TRUE(result->phishCheck);
    // 10:15:30.250 at +01:00 is 09:15:30.250 UTC, so both the fraction and the offset survive
    // decoding of a nested record.
    EXPECT_EQ(result->phishCheck->expiresAt,
              QDateTime(QDate(2025, 3, 1), QTime(9, 15, 30, 250), Qt::UTC));
    // The middle field is not in the reply and stays unset. The extra parentheses are needed
    // because the preprocessor would otherwise split the macro arguments at the commas inside the
    // braces.
    EXPECT_EQ(result->diagnosticsRequest,
              (DiagnosticsRequest{QStringList{u"network"_s, u"wifi"_s}, std::nullopt, u"slow"_s}));

    // An explicit null must decode like an absent key. The first invoke test covers the absent
    // case.
    reply["phish_check"] = nullptr;
    reply["diagnostics_request"] = nullptr;
    platform.on(u"POST"_s, u"/support/invoke"_s, FakeReply::json(200, reply));
    const auto bare = run(client().invoke(u"hi"_s, std::nullopt, {}));
    ASSERT_TRUE(bare.ok());
    EXPECT_FALSE(bare->phishCheck);
    EXPECT_FALSE(bare->diagnosticsRequest);
}

TEST_F(PlatformEndpointsTest, BundleUploadIsPreSignedAndCarriesNoToken)
{
    test::TempDir dir;
    const QString zip = dir.file(u"logs.zip"_s);
    QFile file(zip);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("PK\x03\x04 zip bytes");
    // Closing flushes the bytes to disk, so the upload reads the complete file by its path.
    file.close();

    BundleUploadSlot slot;
    // The escaped slash in the query matters: a pre-signed URL is bound to its exact text, so %2F
    // must not be decoded or encoded again on the way.
    slot.uploadURL = QUrl(platform.url(u"/bucket/b-1?X-Sig=abc%2Fdef"_s));
    // The headers come from the slot and must be sent as given, including a Content-Type that
    // differs from the JSON type used elsewhere.
    slot.uploadHeaders = {{u"x-amz-meta-id"_s, u"b-1"_s},
                          {u"Content-Type"_s, u"application/x-zip"_s}};
    PlatformAPIClient c = client();
    // Clearing the base URL shows that the upload uses only the slot's URL and does not fail with
    // missingBaseURL.
    c.baseURL.reset();

    struct Case
    {
        int status;
        bool ok;
    };
    // 200, 204 and 299 count as success, so the rule covers the 2xx range and not just 200. The
    // failing statuses share one kind, uploadFailed, and are not mapped to the errors of the other
    // calls.
    for (const Case& result : {Case{200, true}, Case{204, true}, Case{299, true}, Case{403, false},
                               Case{500, false}, Case{400, false}}) {
        SCOPED_TRACE(result.status);
        platform.on(u"PUT"_s, u"/bucket/b-1"_s, FakeReply::empty(result.status));
        const auto uploaded = run(c.uploadBundle(zip, slot, {}));
        EXPECT_EQ(uploaded.ok(), result.ok);
        if (!result.ok) {
            EXPECT_EQ(uploaded.failure().kind(), PlatformFailure::Kind::uploadFailed);
        }
    }
    // This is the request from the last row, status 400. The same file and slot are used in every
    // turn, so one request stands for the rest.
    const auto sent = platform.lastRequest();
    EXPECT_EQ(sent.method, u"PUT"_s);
    EXPECT_EQ(sent.rawQuery, u"X-Sig=abc%2Fdef"_s);
    EXPECT_EQ(sent.body, QByteArray("PK\x03\x04 zip bytes"));
    EXPECT_EQ(sent.header("Content-Type"), QByteArray("application/x-zip"));
    EXPECT_EQ(sent.header("x-amz-meta-id"), QByteArray("b-1"));
    // The client's usual headers must not go to the storage URL, above all the bearer token, which
    // belongs to the platform only.
    for (const QByteArray name :
         {"Authorization", "Accept", "X-Olvane-Channel", "X-Olvane-App-Version"}) {
        EXPECT_FALSE(sent.hasHeader(name)) << name.constData();
    }
    // Zero holds for the whole test, since the fixture is new and no other kind of call was made.
    // The console stays empty too, even after failed uploads.
    EXPECT_EQ(tokens->calls, 0);
    EXPECT_TRUE(console.lines().isEmpty());

    // This URL is turned down as an unsupported URL, which is a network failure and not
    // uploadFailed.
    slot.uploadURL = QUrl(u"http://uploads.example.com/b-1"_s);
    EXPECT_TRUE(
        run(c.uploadBundle(zip, slot, {})).failure().isNetwork(URLError::Code::unsupportedURL));
}

TEST(ProfileRecordsTest, MeInitialsAndRoundTrip)
{
    struct Case
    {
        const char* name;
        // The trailing underscore keeps this value apart from the row's label, which already uses
        // the plain name.
        std::optional<QString> name_;
        QString email;
        QString expected;
    };
    // Two or more words give the first letters of the first and last word, so "Ada King Lovelace"
    // is AL. One word gives its first two characters. Only a missing name falls back to the email;
    // an empty one stays empty. A name of three blanks has no words, and its first two characters
    // are returned as they are. In the last row the o and its combining accent count as one
    // character.
    const Case cases[] = {
        {"two words", u"ada lovelace"_s, u"x@y"_s, u"AL"_s},
        {"three words", u"Ada King Lovelace"_s, u"x@y"_s, u"AL"_s},
        {"extra blanks", u"  ada   lovelace "_s, u"x@y"_s, u"AL"_s},
        {"one word", u"ada"_s, u"x@y"_s, u"AD"_s},
        {"one character", u"a"_s, u"x@y"_s, u"A"_s},
        {"empty", u""_s, u"x@y"_s, u""_s},
        {"blanks only", u"   "_s, u"x@y"_s, u"  "_s},
        {"no name", std::nullopt, u"grace@example.com"_s, u"GR"_s},
        {"accented", u"\u00e9lodie o\u0301"_s, u"x@y"_s, u"\u00c9O\u0301"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Me me;
        me.email = c.email;
        me.name = c.name_;
        EXPECT_EQ(me.initials(), c.expected);
    }

    // The values are positional, so they depend on the order of the fields in Me. One flag is true
    // and the other false, so swapping the two would show up.
    const Me full{u"u-1"_s, u"ada@example.com"_s, u"admin"_s, u"Ada"_s, u"c-1"_s, true, false};
    const Json written = toJson(full);
    EXPECT_EQ(written, (Json{{"id", "u-1"},
                             {"email", "ada@example.com"},
                             {"role", "admin"},
                             {"name", "Ada"},
                             {"company_id", "c-1"},
                             {"live_chat_enabled", true},
                             {"log_collection_enabled", false}}));
    EXPECT_EQ(decodePlatform<Me>(JsonValue(written)).value(), full);
    Me sparse;
    sparse.email = u"grace@example.com"_s;
    // Unset fields are left out of the JSON, not written as null, and the record read back equals
    // the one written.
    EXPECT_EQ(toJson(sparse), (Json{{"email", "grace@example.com"}}));
    EXPECT_EQ(decodePlatform<Me>(JsonValue(toJson(sparse))).value(), sparse);

    // The email is required and must be text, so leaving it out, null and a number all fail. A
    // wrongly typed optional field fails the whole record as well, rather than being read as
    // unset.
    for (const Json& bad : {Json{{"id", "u"}}, Json{{"email", nullptr}}, Json{{"email", 3}},
                            Json{{"email", "a@b"}, {"live_chat_enabled", "yes"}}}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_FALSE(decodePlatform<Me>(JsonValue(bad)).ok());
    }
    // For an optional field such as the name, null is accepted and means no value.
    EXPECT_FALSE(decodePlatform<Me>(JsonValue(Json{{"email", "a@b"}, {"name", nullptr}}))->name);
}

TEST(ProfileRecordsTest, CompanyTierName)
{
    struct Case
    {
        std::optional<QString> tier;
        std::optional<QString> expected;
    };
    // Each word gets a capital and the rest is lowered, so "sTARTUP" becomes "Startup". Blanks and
    // tabs at the ends are removed, and a tier with nothing left counts as none. A line break is
    // not trimmed: "\nbasic" keeps it, and the word after it is still capitalised.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {u"basic"_s, u"Basic"_s},
        {u"Professional"_s, u"Professional"_s},
        {u"  ENTERPRISE \t"_s, u"Enterprise"_s},
        {u"   "_s, std::nullopt},
        {u"growth plus"_s, u"Growth Plus"_s},
        {u"sTARTUP"_s, u"Startup"_s},
        {u"\nbasic"_s, u"\nBasic"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tier.value_or(u"(none)"_s).toStdString());
        EXPECT_EQ((Company{u"Acme"_s, c.tier}.tierName()), c.expected);
    }
    // The company name is required even when a tier is given, while a null tier reads as none.
    EXPECT_FALSE(decodePlatform<Company>(JsonValue(Json{{"tier", "basic"}})).ok());
    EXPECT_EQ(decodePlatform<Company>(JsonValue(Json{{"name", "Acme"}, {"tier", nullptr}})).value(),
              (Company{u"Acme"_s, std::nullopt}));
}

} // namespace
} // namespace olvane
