// Tests of the Qt transport against the fake platform: answers, broken transfers, time-outs,
// cancellation, closing at quit, refused addresses and redirects, capped bodies and file uploads.
#include "app/platform/NetworkTransport.h"

#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

using test::FakePlatform;
using test::FakeReply;
using Code = URLError::Code;

// Leaves every limit at its default, so a test that depends on a time-out or on the reply cap sets
// it on the returned request.
PlatformRequest get(const QString& url)
{
    PlatformRequest request;
    request.method = "GET";
    request.url = QUrl(url);
    return request;
}

/// A loopback port with nothing listening.
int closedPort()
{
    // Port 0 lets the system pick a free port; closing the server again leaves a number on which a
    // connection is refused.
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const int port = server.serverPort();
    server.close();
    return port;
}

// The fake platform is declared before the transport, so it is destroyed after it and the
// transport never outlives its server. This transport runs on real time; tests that need a movable
// clock build their own.
class NetworkTransportTest : public ::testing::Test
{
protected:
    PlatformResult<PlatformResponse> exchange(PlatformRequest request,
                                              CancellationToken cancel = {})
    {
        // The outer result tells whether the task ended within the wait, the inner one whether the
        // exchange succeeded. A task that did not end becomes Code::unknown, which no test here
        // expects, so a hang shows as a failed check and not as a read of an empty result.
        auto result = test::finish(transport.send(std::move(request), cancel));
        if (!result) {
            return URLError{Code::unknown, u"did not finish"_s};
        }
        return *result;
    }

    FakePlatform platform;
    NetworkTransport transport;
};

TEST_F(NetworkTransportTest, AnswersOfEveryStatusComeBackWithHeadersAndBody)
{
    // For the transport a 404 or a 503 is a successful exchange, since the server did answer;
    // turning a status into an error is left to the client above it.
    for (const int status : {200, 201, 204, 401, 403, 404, 409, 500, 503}) {
        SCOPED_TRACE(status);
        platform.on(u"GET"_s, u"/thing"_s,
                    FakeReply::text(status, status == 204 ? QByteArray() : "{\"detail\":\"x\"}",
                                    "application/json")
                        .withHeader("X-Olvane-Route", "app-events"));
        const auto result = exchange(get(platform.url(u"/thing"_s)));
        ASSERT_TRUE(result.ok()) << result.failure().logText().toStdString();
        EXPECT_EQ(result->status, status);
        // The name is looked up in lower case though it was sent in mixed case, so the lookup must
        // not depend on case.
        EXPECT_EQ(result->headers.value("x-olvane-route"), QByteArray("app-events"));
        EXPECT_EQ(result->body, status == 204 ? QByteArray() : QByteArray("{\"detail\":\"x\"}"));
    }
}

TEST_F(NetworkTransportTest, BrokenTransfersBecomeTheirURLErrors)
{
    struct Case
    {
        const char* name;
        FakeReply reply;
        Code expected;
    };
    // The two oversized bodies differ in how the excess can be noticed: a plain one can announce
    // its length up front, while a chunked one has no total, so its bytes have to be counted as
    // they come in.
    const Case cases[] = {
        {"closed without an answer", FakeReply::dropped(), Code::networkConnectionLost},
        {"closed inside the body", FakeReply::droppedAfterHeaders(), Code::networkConnectionLost},
        // Qt reads bytes that are not HTTP, then the close, as a connection that was lost.
        {"not HTTP", FakeReply::junk(), Code::networkConnectionLost},
        {"body beyond the cap", FakeReply::huge(3 * 1024 * 1024), Code::dataLengthExceedsMaximum},
        {"chunked body beyond the cap", FakeReply::huge(3 * 1024 * 1024, true),
         Code::dataLengthExceedsMaximum},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform.on(u"GET"_s, u"/broken"_s, c.reply);
        PlatformRequest request = get(platform.url(u"/broken"_s));
        request.maxReplyBytes = 1024 * 1024;
        const auto result = exchange(request);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.failure().kind(), PlatformFailure::Kind::network);
        EXPECT_EQ(result.failure().network().code, c.expected)
            << result.failure().logText().toStdString();
    }
}

TEST_F(NetworkTransportTest, ABodyWithinTheCapArrivesWhole)
{
    // 900 KiB is 921,600 bytes, below the cap of 1,048,576. As the body is chunked, this also
    // shows that counting does not end a permitted body early.
    platform.on(u"GET"_s, u"/big"_s, FakeReply::huge(900 * 1024, true));
    PlatformRequest request = get(platform.url(u"/big"_s));
    request.maxReplyBytes = 1024 * 1024;
    const auto result = exchange(request);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->body.size(), 900 * 1024);
}

TEST_F(NetworkTransportTest, NothingListeningIsAnOfflineError)
{
    // A loopback http address passes the address check, so the failure comes from the connection
    // attempt and not from a refusal before it.
    const auto result =
        exchange(get(u"http://127.0.0.1:"_s + QString::number(closedPort()) + u"/me"_s));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.failure().isNetwork(Code::cannotConnectToHost));
    EXPECT_TRUE(isOfflineError(result.failure()));
}

// Qt ends its own transfer time-out as an aborted reply, which would read as a cancellation; this
// is why the transport runs the time-out itself.
TEST_F(NetworkTransportTest, QtsOwnTransferTimeOutLooksLikeACancellation)
{
    platform.on(u"GET"_s, u"/slow"_s, FakeReply::hang());
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(platform.url(u"/slow"_s)));
    request.setTransferTimeout(100);
    QNetworkReply* reply = manager.get(request);
    ASSERT_TRUE(test::runEventsUntil([reply] { return reply->isFinished(); }));
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    delete reply;
}

TEST_F(NetworkTransportTest, TimeOutOnTheInjectedClockIsTimedOutNeverCancelled)
{
    test::FakeClock clock;
    NetworkTransport timed(&clock);
    platform.on(u"GET"_s, u"/slow"_s, FakeReply::hang());
    auto running = test::start(timed.send(get(platform.url(u"/slow"_s)), {}));
    // Waiting until the server has the request makes sure the exchange is in flight before the
    // fake clock moves.
    ASSERT_TRUE(platform.waitForRequests(1));
    clock.advance(seconds(29));
    // The condition is never true, so this only runs the event loop for 50 ms of real time.
    // Without it a time-out that fired too early could still be waiting in the loop, and done()
    // would miss it.
    test::runEventsUntil([] { return false; }, 50ms);
    EXPECT_FALSE(running.done()) << "ended before its time-out";
    // 29 s plus 1 s reaches the default limit of 30 s exactly, as the request sets none of its
    // own. Reaching the limit is enough; it need not be passed.
    clock.advance(seconds(1));
    const auto result = test::finish(running);
    ASSERT_TRUE(result && !result->ok());
    EXPECT_TRUE(result->failure().isNetwork(Code::timedOut));
    EXPECT_TRUE(isOfflineError(result->failure()));
}

TEST_F(NetworkTransportTest, RealTimeOutIsTimedOut)
{
    platform.on(u"GET"_s, u"/slow"_s, FakeReply::hang());
    PlatformRequest request = get(platform.url(u"/slow"_s));
    request.timeout = std::chrono::milliseconds(150);
    const auto result = exchange(request);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.failure().isNetwork(Code::timedOut));
}

TEST_F(NetworkTransportTest, ProgressKeepsASlowAnswerAlive)
{
    test::FakeClock clock;
    NetworkTransport timed(&clock);
    platform.on(u"GET"_s, u"/slow"_s, FakeReply::json(200, {{"ok", true}}).after(100ms));
    PlatformRequest request = get(platform.url(u"/slow"_s));
    auto running = test::start(timed.send(request, {}));
    ASSERT_TRUE(platform.waitForRequests(1));
    // 20 s is less than the default 30 s, so the open exchange must survive the jump and take the
    // answer, which is held back for 100 ms of real time.
    clock.advance(seconds(20));
    const auto result = test::finish(running);
    ASSERT_TRUE(result && result->ok());
    EXPECT_EQ((*result)->status, 200);
}

TEST_F(NetworkTransportTest, TheWholeExchangeHasALimitWhateverItsProgress)
{
    // A server trickling a byte before each idle limit would otherwise never be cut off: with an
    // idle limit beyond reach, only the total limit can end this exchange.
    test::FakeClock clock;
    NetworkTransport timed(&clock);
    platform.on(u"GET"_s, u"/trickle"_s, FakeReply::hang());
    PlatformRequest request = get(platform.url(u"/trickle"_s));
    request.timeout = std::chrono::hours(10);
    request.totalTimeout = seconds(300);
    auto running = test::start(timed.send(request, {}));
    ASSERT_TRUE(platform.waitForRequests(1));
    clock.advance(seconds(299));
    test::runEventsUntil([] { return false; }, 50ms);
    EXPECT_FALSE(running.done()) << "ended before its total limit";
    // 299 s plus 1 s reaches the total limit exactly. It ends with the same timedOut code as the
    // idle limit, so a caller sees no difference between the two.
    clock.advance(seconds(1));
    const auto result = test::finish(running, 5s);
    ASSERT_TRUE(result && !result->ok());
    EXPECT_TRUE(result->failure().isNetwork(Code::timedOut));
}

TEST_F(NetworkTransportTest, CancellationIsCancelledAndNotOffline)
{
    platform.on(u"GET"_s, u"/slow"_s, FakeReply::hang());
    CancellationSource source;
    auto running = test::start(transport.send(get(platform.url(u"/slow"_s)), source.token()));
    ASSERT_TRUE(platform.waitForRequests(1));
    source.cancel();
    const auto result = test::finish(running);
    ASSERT_TRUE(result && !result->ok());
    EXPECT_TRUE(result->failure().isNetwork(Code::cancelled));
    EXPECT_FALSE(isOfflineError(result->failure()));

    CancellationSource already;
    already.cancel();
    const auto before = exchange(get(platform.url(u"/slow"_s)), already.token());
    EXPECT_TRUE(before.failure().isNetwork(Code::cancelled));
    // The count is still the 1 of the first half: a token that is already cancelled ends the call
    // before anything is sent.
    EXPECT_EQ(platform.requestCount(), 1) << "a cancelled request was sent";
}

TEST_F(NetworkTransportTest, ClosingEndsWhatIsInFlightAndRefusesWhatFollows)
{
    platform.on(u"GET"_s, u"/slow"_s, FakeReply::hang());
    platform.on(u"POST"_s, u"/slow"_s, FakeReply::hang());
    PlatformRequest post = get(platform.url(u"/slow"_s));
    post.method = "POST";
    post.body = QByteArray("{}");
    // Both calls get an empty token, so the cancelled code they end with can only come from
    // close().
    auto first = test::start(transport.send(get(platform.url(u"/slow"_s)), {}));
    auto second = test::start(transport.send(post, {}));
    ASSERT_TRUE(platform.waitForRequests(2));

    transport.close();
    for (const auto* running : {&first, &second}) {
        const auto result = test::finish(*running);
        ASSERT_TRUE(result && !result->ok());
        EXPECT_TRUE(result->failure().isNetwork(Code::cancelled))
            << result->failure().logText().toStdString();
    }
    // A call after closing gets the code of a cancellation, not one of its own, so it does not
    // count as offline either.
    const auto later = exchange(get(platform.url(u"/slow"_s)));
    EXPECT_TRUE(later.failure().isNetwork(Code::cancelled));
    EXPECT_EQ(platform.requestCount(), 2) << "a request was sent after closing";
    transport.close(); // a second close changes nothing
}

// The app's shared transport at quit: its request still in flight against a server that never
// answers ends as cancelled before the application object goes, and nothing runs after it.
TEST(NetworkTransportQuitTest, QuittingEndsTheSharedTransportsRequestInFlight)
{
    // A bare TCP server that reads but never writes keeps the request open until the program
    // itself ends it. The program is a separate process because it quits its application object,
    // which this process still needs for its event loop.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QProcess program;
    QByteArray received;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
            // The request can arrive in several reads, so the bytes are gathered and searched as a
            // whole for the blank line that ends the HTTP headers. The socket is captured by
            // value, since the local pointer is gone by the time this runs.
            received += socket->readAll();
            if (received.contains("\r\n\r\n")) {
                program.write("quit\n"); // the request is in flight: quit now
            }
        });
    });

    program.start(QStringLiteral(OLVANE_TRANSPORT_QUIT_PROGRAM),
                  {u"http://127.0.0.1:%1/me"_s.arg(server.serverPort())});
    ASSERT_TRUE(program.waitForStarted());
    const bool ended =
        test::runEventsUntil([&] { return program.state() == QProcess::NotRunning; }, 60s);
    // The program is killed before the assertion, because a failing ASSERT_TRUE leaves the test at
    // once.
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    ASSERT_TRUE(ended);
    const QByteArray errors = program.readAllStandardError();
    EXPECT_TRUE(received.startsWith("GET /me HTTP/1.1"));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << errors.toStdString();
    EXPECT_EQ(program.readAllStandardOutput(), QByteArray("cancelled\n"));
    // A sanitizer can report an error without changing the exit code, so its text is searched for
    // as well.
    EXPECT_FALSE(errors.contains("Sanitizer")) << errors.toStdString();
}

TEST_F(NetworkTransportTest, UnsafeAddressesAreRefusedBeforeSending)
{
    const QString port = QString::number(platform.port());
    for (const QString& url : {u"file:///etc/passwd"_s, u"ftp://127.0.0.1:"_s + port + u"/x"_s,
                               u"http://example.com/me"_s, u"http://10.0.0.1/me"_s,
                               u"https:///nohost"_s, u"/relative/path"_s}) {
        SCOPED_TRACE(url.toStdString());
        PlatformRequest request = get(url);
        request.method = "PUT";
        request.body = "data";
        const auto result = exchange(request);
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.failure().isNetwork(Code::unsupportedURL));
    }
    EXPECT_EQ(platform.requestCount(), 0);
}

TEST(PlatformAddressTest, AllowedAddressesAndRedirects)
{
    EXPECT_TRUE(isAllowedPlatformAddress(QUrl(u"https://api.example.com/v1"_s)));
    EXPECT_TRUE(isAllowedPlatformAddress(QUrl(u"http://127.0.0.1:8080/v1"_s)));
    EXPECT_TRUE(isAllowedPlatformAddress(QUrl(u"http://localhost/v1"_s)));
    EXPECT_TRUE(isAllowedPlatformAddress(QUrl(u"http://[::1]:99/"_s)));
    EXPECT_FALSE(isAllowedPlatformAddress(QUrl(u"http://api.example.com/v1"_s)));
    EXPECT_FALSE(isAllowedPlatformAddress(QUrl(u"file:///tmp/x"_s)));

    struct Case
    {
        const char* name;
        QString from;
        QString to;
        bool token;
        bool allowed;
    };
    const Case cases[] = {
        {"same origin with token", u"https://a.test/x"_s, u"https://a.test/y"_s, true, true},
        {"other host with token", u"https://a.test/x"_s, u"https://b.test/y"_s, true, false},
        {"other port with token", u"https://a.test/x"_s, u"https://a.test:8443/y"_s, true, false},
        {"other host without token", u"https://a.test/x"_s, u"https://b.test/y"_s, false, true},
        {"to plain http", u"https://localhost/x"_s, u"http://localhost/y"_s, false, false},
        {"to file", u"https://a.test/x"_s, u"file:///etc/passwd"_s, false, false},
        {"http loopback to https", u"http://127.0.0.1/x"_s, u"https://b.test/y"_s, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isAllowedRedirect(QUrl(c.from), QUrl(c.to), c.token), c.allowed);
    }
}

TEST_F(NetworkTransportTest, RedirectsKeepTheTokenAtItsOrigin)
{
    // The second fake platform listens on a port of its own, which already makes it another
    // origin.
    FakePlatform other;
    other.on(u"GET"_s, u"/landing"_s, FakeReply::json(200, {{"where", "other"}}));
    platform.on(u"GET"_s, u"/landing"_s, FakeReply::json(200, {{"where", "same"}}));
    platform.on(u"GET"_s, u"/away"_s, FakeReply::redirect(302, other.url(u"/landing"_s)));
    platform.on(u"GET"_s, u"/home"_s, FakeReply::redirect(307, platform.url(u"/landing"_s)));

    for (const auto& [name, value] :
         {std::pair<QByteArray, QByteArray>{"Authorization", "Bearer secret"},
          {"X-Device-Token", "olvdev_secret"}}) {
        SCOPED_TRACE(name.toStdString());
        PlatformRequest withToken = get(platform.url(u"/away"_s));
        withToken.headers.set(name, value);
        const auto refused = exchange(withToken);
        ASSERT_FALSE(refused.ok());
        // A refused redirect ends as an error; the 302 is not handed to the caller as an ordinary
        // answer.
        EXPECT_TRUE(refused.failure().isNetwork(Code::badServerResponse));
        EXPECT_EQ(other.requestCount(), 0) << "the token went to another origin";
    }

    // Without a credential the same redirect is followed, and the body comes from the other
    // platform.
    const auto followed = exchange(get(platform.url(u"/away"_s)));
    ASSERT_TRUE(followed.ok());
    EXPECT_EQ(followed->body, QByteArray(R"({"where":"other"})"));

    PlatformRequest home = get(platform.url(u"/home"_s));
    home.headers.set("Authorization", "Bearer secret");
    const auto sameOrigin = exchange(home);
    ASSERT_TRUE(sameOrigin.ok());
    EXPECT_EQ(sameOrigin->body, QByteArray(R"({"where":"same"})"));
    // The last request this platform saw is the one for /landing, so the header went along to the
    // redirect's target and not only to /home.
    EXPECT_EQ(platform.lastRequest().header("Authorization"), QByteArray("Bearer secret"));
}

TEST_F(NetworkTransportTest, UploadsSendTheFileAndReportAMissingOne)
{
    test::TempDir dir;
    const QString path = dir.path() + u"/bundle.zip"_s;
    QByteArray contents(300 * 1024, '\0');
    for (qsizetype i = 0; i < contents.size(); ++i) {
        // 7 shares no factor with 256, so the bytes run through all 256 values before they repeat;
        // at i = 37 the product 259 wraps to 3. Zero bytes and line ends are thus part of the
        // upload.
        contents[i] = char(i * 7);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();

    platform.on(u"PUT"_s, u"/upload"_s, FakeReply::empty(204));
    PlatformRequest request;
    request.method = "PUT";
    request.url = QUrl(platform.url(u"/upload"_s));
    request.headers.set("Content-Type", "application/zip");
    request.bodyFile = path;
    const auto result = exchange(request);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->status, 204);
    EXPECT_EQ(platform.lastRequest().body, contents);

    // Only the file changes, so the failure is due to it alone. The count stays at the 1 of the
    // first upload: a missing file is noticed before anything is sent.
    request.bodyFile = dir.path() + u"/missing.zip"_s;
    const auto missing = exchange(request);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.failure().isNetwork(Code::fileDoesNotExist));
    EXPECT_EQ(platform.requestCount(), 1);
}

} // namespace
} // namespace olvane
