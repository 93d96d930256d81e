// Tests of the browser session: one delivery whatever the order of callback, cancellation,
// time-out and finish; the loopback listener taking one callback request only; the current
// session slot.
#include "app/signin/SignInBrowserSession.h"

#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

using Kind = SignInError::WebAuthKind;
using End = SignInBrowserSession::BrowserEnd;

/// What the sign-in client saw: every delivery, in order.
struct Deliveries
{
    // An entry without a value is a success; otherwise it is the kind of the failure. The number
    // of entries counts the deliveries, which is what most tests here are about.
    QList<std::optional<Kind>> results;
    // The callback keeps a pointer to this object, so the object must outlive the sessions that
    // were given it.
    WebAuthCompletion completion()
    {
        return [this](std::optional<SignInError> failure) {
            results.append(failure ? std::optional<Kind>(failure->webAuthKind) : std::nullopt);
        };
    }
};

/// Sends one raw request to the listener and returns the status line of the answer.
QByteArray request(quint16 port, const QByteArray& target, const QByteArray& headers = {},
                   QByteArray* whole = nullptr)
{
    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, port);
    // Waits for either outcome, since a refused connection falls back to the unconnected state.
    // Events must run meanwhile because the listener lives in this same thread; a blocking wait
    // would keep it from answering. No connection within five seconds also counts as "refused".
    if (!test::runEventsUntil(
            [&] {
                return socket.state() == QAbstractSocket::ConnectedState ||
                       socket.state() == QAbstractSocket::UnconnectedState;
            },
            5s) ||
        socket.state() != QAbstractSocket::ConnectedState) {
        return "refused";
    }
    // Extra headers must bring their own line ends, because the blank line that closes the request
    // follows them directly.
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
    QByteArray answer;
    // Reads up to the end of the headers or until the connection closes, so the body may be
    // incomplete in the answer.
    test::runEventsUntil(
        [&] {
            answer += socket.readAll();
            return answer.contains("\r\n\r\n") ||
                   socket.state() == QAbstractSocket::UnconnectedState;
        },
        5s);
    if (whole != nullptr) {
        *whole = answer;
    }
    // Without a line end indexOf gives -1, and left(-1) of a byte array is empty. A connection
    // closed without an answer therefore gives an empty status line, not "refused".
    return answer.left(answer.indexOf("\r\n"));
}

// Holds what a session calls back into: the clock, the recorded deliveries, the opened addresses
// and the callbacks passed on. Sessions are made by make() inside the tests and share these
// records, so tests that loop over cases clear them first.
class SignInBrowserSessionTest : public ::testing::Test
{
protected:
    /// A session whose client accepts callbacks with state "good" and then finishes the
    /// session with success, as the client does; others it refuses and goes on waiting.
    std::shared_ptr<SignInBrowserSession> make()
    {
        // The resume callback is needed before the session exists, so it gets an empty holder that
        // is filled once the factory has returned. The pointer inside is weak, because a strong
        // one would let the session own itself through its own callback.
        auto weak = std::make_shared<std::weak_ptr<SignInBrowserSession>>();
        ResumeWithURL resume = [this, weak](const QUrl& url) {
            resumed.append(url);
            auto session = weak->lock();
            const bool good = url.query().contains(u"state=good"_s);
            // Finishes from inside the callback, while the session is still handling the address.
            // The session must bear being ended at that point and still deliver once.
            if (session && good) {
                session->finish(std::nullopt);
            }
            return good;
        };
        // The opener records the address instead of starting a browser, and its return value tells
        // the session whether one could be opened.
        UserAgentFactory factory = SignInBrowserSession::factory(
            [this](const QUrl& url) {
                opened.append(url);
                return opens;
            },
            &clock);
        auto agent = factory(deliveries.completion(), resume);
        // The factory returns the general user agent type the sign-in client works with; the tests
        // need the session's own methods.
        auto session = std::dynamic_pointer_cast<SignInBrowserSession>(agent);
        *weak = session;
        return session;
    }

    test::FakeClock clock;
    // Set to false to play a computer on which no browser can be opened.
    bool opens = true;
    Deliveries deliveries;
    QList<QUrl> opened;
    // Holds refused callbacks too, but no requests for other paths, so its size tells what reached
    // the client.
    QList<QUrl> resumed;
    test::LogCapture logs;
};

// The first end decides what is delivered, and whatever follows must change nothing. Each case is
// a list of steps run in order on a new session.
TEST_F(SignInBrowserSessionTest, DeliversOnceWhateverTheOrderOfTheEnds)
{
    using Step = std::function<void(SignInBrowserSession&)>;
    const Step cancel = [](SignInBrowserSession& s) { s.cancel(); };
    const Step finishFailed = [](SignInBrowserSession& s) {
        s.finish(SignInError::webAuth(Kind::unknown));
    };
    const Step finishDone = [](SignInBrowserSession& s) { s.finish(std::nullopt); };
    const Step browserFailed = [](SignInBrowserSession& s) {
        s.handleCompletion(std::nullopt, End::failed, u"broken"_s);
    };
    // A completion with neither address nor error still has to end the session, or the client
    // would wait until the time-out.
    const Step empty = [](SignInBrowserSession& s) { s.handleCompletion(std::nullopt, End::none); };
    const Step goodCallback = [](SignInBrowserSession& s) {
        QUrl url = s.redirectURL();
        url.setQuery(u"code=c&state=good"_s);
        s.handleCompletion(url, End::none);
    };
    const Step badCallback = [](SignInBrowserSession& s) {
        QUrl url = s.redirectURL();
        url.setQuery(u"code=c&state=bad"_s);
        s.handleCompletion(url, End::none);
    };
    // Needs no session: moving the shared clock by the full time fires the time-out of the one
    // that is running.
    const Step timeOut = [this](SignInBrowserSession&) {
        clock.advance(SignInBrowserSession::kTimeout);
    };
    struct Case
    {
        const char* name;
        QList<Step> steps;
        std::optional<Kind> delivered;
    };
    // A refused callback ends nothing at first, so a later cancel still delivers userCancelled. By
    // the third refusal the session has given up with invalidCallback, and the good callback after
    // it comes too late. A time-out is delivered as userCancelled, the same as a cancel by the
    // person.
    const Case cases[] = {
        {"cancel, then the client's finish", {cancel, finishFailed}, Kind::userCancelled},
        {"finish, then cancel", {finishFailed, cancel}, Kind::unknown},
        {"finish twice", {finishDone, finishFailed}, std::nullopt},
        {"accepted callback, then cancel and time-out",
         {goodCallback, cancel, timeOut},
         std::nullopt},
        {"refused callback, then cancel", {badCallback, cancel}, Kind::userCancelled},
        {"refused callbacks up to the cap",
         {badCallback, badCallback, badCallback, goodCallback, cancel},
         Kind::invalidCallback},
        {"time-out, then a late callback", {timeOut, goodCallback}, Kind::userCancelled},
        {"browser error, then finish", {browserFailed, finishDone}, Kind::unknown},
        {"neither address nor error", {empty, cancel}, Kind::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deliveries.results.clear();
        auto session = make();
        session->start(QUrl(u"https://id.example.test/authorize"_s));
        // Events are settled after each step, so work a step has posted runs before the next one.
        // The order in the table is then the order the session sees.
        for (const Step& step : c.steps) {
            step(*session);
            test::settleEvents();
        }
        ASSERT_EQ(deliveries.results.size(), 1);
        EXPECT_EQ(deliveries.results.first(), c.delivered);
    }
    // The log covers the cases together, so these lines are looked for after the loop. The
    // browser's own error text "broken" must appear as <private>.
    EXPECT_TRUE(logs.contains(LogPriority::notice, u"The browser sign-in came back cancelled"_s));
    EXPECT_TRUE(logs.contains(LogPriority::error, u"The browser sign-in failed: <private>"_s));
    EXPECT_TRUE(
        logs.contains(LogPriority::error, u"The sign-in callback wasn't the one expected"_s));
}

TEST_F(SignInBrowserSessionTest, WaitsGenerouslyBeforeTheTimeOut)
{
    auto session = make();
    session->start(QUrl(u"https://id.example.test/authorize"_s));
    // One second short of the limit nothing may be delivered; the second added below reaches it
    // exactly. Together they pin the limit itself, not just that there is one.
    clock.advance(SignInBrowserSession::kTimeout - 1s);
    test::settleEvents();
    EXPECT_TRUE(deliveries.results.isEmpty());
    clock.advance(1s);
    test::settleEvents();
    EXPECT_EQ(deliveries.results, (QList<std::optional<Kind>>{Kind::userCancelled}));
}

TEST_F(SignInBrowserSessionTest, TakesOneCallbackRequestOnTheLoopback)
{
    auto session = make();
    // The address with its port is known before start(), because the client has to put it into the
    // authorize request it then opens.
    const QUrl redirect = session->redirectURL();
    EXPECT_EQ(redirect.scheme(), u"http"_s);
    EXPECT_EQ(redirect.host(), u"127.0.0.1"_s);
    EXPECT_EQ(redirect.path(), u"/callback"_s);
    ASSERT_GT(redirect.port(), 0);
    session->start(QUrl(u"https://id.example.test/authorize"_s));
    ASSERT_EQ(opened.size(), 1);

    const quint16 port = quint16(redirect.port());
    // A browser may ask for an icon by itself. Other paths get a 404 and do not reach the client,
    // nor do they count as refused callbacks.
    EXPECT_EQ(request(port, "/favicon.ico"), "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(resumed.isEmpty());
    // Any program here can call the port: a forged callback is refused and the wait goes on.
    EXPECT_EQ(request(port, "/callback?code=forged&state=guess"), "HTTP/1.1 400 Bad Request");
    // A callback without any state is refused like one with a wrong state.
    EXPECT_EQ(request(port, "/callback?code=forged"), "HTTP/1.1 400 Bad Request");
    EXPECT_TRUE(session->isListening());
    EXPECT_TRUE(deliveries.results.isEmpty());
    EXPECT_EQ(request(port, "/callback?code=abc&state=good"), "HTTP/1.1 200 OK");
    // Three are the two forged callbacks and the good one; the request for the icon is not among
    // them.
    ASSERT_EQ(resumed.size(), 3);
    EXPECT_EQ(resumed.last().query(QUrl::FullyDecoded), u"code=abc&state=good"_s);
    EXPECT_EQ(resumed.last().port(), port);
    // The client's finish on the good callback closed the listener, so a replay of the same
    // address finds no open port.
    EXPECT_EQ(request(port, "/callback?code=again&state=good"), "refused") << "one request only";
    EXPECT_EQ(resumed.size(), 3);
    EXPECT_EQ(deliveries.results, (QList<std::optional<Kind>>{std::nullopt}));
}

/// A connection made to the listener before anything ends.
std::unique_ptr<QTcpSocket> connectTo(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(u"127.0.0.1"_s, port);
    test::runEventsUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; });
    // Lets the listener take the connection in. Otherwise it could still be queued when the
    // session ends and would be dropped instead of answered.
    test::settleEvents();
    return socket;
}

// Like request(), but on a connection that is already open. The result is empty if the other side
// closed it without an answer.
QByteArray statusLine(QTcpSocket& socket, const QByteArray& target)
{
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    test::runEventsUntil([&] {
        answer += socket.readAll();
        return answer.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
    });
    return answer.left(answer.indexOf("\r\n"));
}

// Whichever way a session ends, the same cleanup must follow: one delivery, a closed port and an
// empty current slot.
TEST_F(SignInBrowserSessionTest, EveryEndStopsListeningReleasesTheSessionAndTellsALateBrowser)
{
    enum class Way { cancel, timeOut, noBrowser, refusedCallbacks, finished };
    for (Way end :
         {Way::cancel, Way::timeOut, Way::noBrowser, Way::refusedCallbacks, Way::finished}) {
        SCOPED_TRACE(int(end));
        deliveries.results.clear();
        // With no browser to open, start() itself ends the session, which is why that way has
        // nothing to do in the switch below.
        opens = end != Way::noBrowser;
        auto session = make();
        const quint16 port = quint16(session->redirectURL().port());
        // Connects before start(), which works because the port is open from the moment the
        // session is made.
        auto late = connectTo(port);
        session->start(QUrl(u"https://id.example.test/authorize"_s));
        switch (end) {
        case Way::cancel:
            session->cancel();
            break;
        case Way::timeOut:
            clock.advance(SignInBrowserSession::kTimeout);
            break;
        case Way::noBrowser:
            break;
        case Way::refusedCallbacks:
            for (int i = 0; i < SignInBrowserSession::kMaxRefusedCallbacks; ++i) {
                // Each refused callback must get an answer, the one that reaches the cap included,
                // although the session ends while handling it.
                EXPECT_NE(request(port, "/callback?code=c&state=bad"), "refused");
            }
            break;
        case Way::finished:
            session->finish(SignInError::webAuth(Kind::unknown));
            break;
        }
        test::settleEvents();
        EXPECT_EQ(deliveries.results.size(), 1);
        EXPECT_FALSE(session->isListening());
        EXPECT_EQ(SignInBrowserSession::current(), nullptr);
        EXPECT_EQ(request(port, "/callback?code=c&state=good"), "refused");
        // A browser already connected is told that the sign-in ended, not that all went well,
        // even once the session is gone.
        session.reset();
        const QByteArray answer = statusLine(*late, "/callback?code=c&state=good");
        // The time-out is longer than the limit for idle connections, so moving the clock that far
        // has closed this one too, and its status line is empty.
        if (end == Way::timeOut) {
            EXPECT_EQ(answer, QByteArray()) << "closed long before, as an idle connection";
        } else {
            EXPECT_EQ(answer, "HTTP/1.1 410 Gone");
        }
        // The late request carries a good state, yet it must not cause a second delivery.
        EXPECT_EQ(deliveries.results.size(), 1);
    }
}

/// The name=value of the cookie an answer sets.
QByteArray setCookie(const QByteArray& answer)
{
    // The searched text is 14 characters long: the line break and "Set-Cookie: ". Searching on
    // from start + 2 skips that first line break and finds the end of the header. For "a=b;
    // HttpOnly" the value is cut at the semicolon and gives "a=b"; a cookie without attributes
    // would give an empty result.
    const qsizetype start = answer.indexOf("\r\nSet-Cookie: ");
    if (start < 0) {
        return {};
    }
    const QByteArray value = answer.mid(start + 14, answer.indexOf("\r\n", start + 2) - start - 14);
    return value.left(value.indexOf(';'));
}

// The opened address is a local start page that redirects to the authorize address. The first
// request gets a cookie as its mark, and a later one must show the same mark. A request without it
// ends the sign-in, since the redirect carries the state that protects the callback.
TEST_F(SignInBrowserSessionTest, TheSignInPageIsHandedOutOnlyToTheBrowserThatAskedFirst)
{
    const QUrl authorize(u"https://id.example.test/authorize?state=secret&code_challenge=c"_s);
    // The browser's own cookie of an earlier sign-in on another port, and its mark under this
    // sign-in's name with another value, are both another browser's.
    enum class Second { none, sameBrowser, noCookie, wrongValue, earlierSignIn };
    struct Case
    {
        const char* name;
        Second second;
        bool ends;
    };
    const Case cases[] = {
        {"one request", Second::none, false},
        {"a reload in the same browser", Second::sameBrowser, false},
        {"another program", Second::noCookie, true},
        {"a guessed mark", Second::wrongValue, true},
        {"the mark of an earlier sign-in", Second::earlierSignIn, true},
    };
    // Keeps the mark of the first case for the last one, so the order of the table matters: the
    // case of an earlier sign-in needs one that ran before it.
    QByteArray earlierMark;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deliveries.results.clear();
        opened.clear();
        auto session = make();
        session->start(authorize);
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened.first(), session->startURL());
        // The state must not be in the address handed to the opener, which goes outside this
        // program on its way to the browser.
        EXPECT_FALSE(opened.first().toString().contains(u"secret"_s));
        const quint16 port = quint16(session->redirectURL().port());

        QByteArray answer;
        EXPECT_EQ(request(port, "/start", {}, &answer), "HTTP/1.1 302 Found");
        EXPECT_TRUE(answer.contains("\r\nLocation: " + authorize.toEncoded() + "\r\n"));
        const QByteArray mark = setCookie(answer);
        ASSERT_FALSE(mark.isEmpty());
        EXPECT_TRUE(answer.contains("HttpOnly"));
        QByteArray cookie;
        // The reload sends the mark behind another cookie, so it must be found within the list.
        // The wrong value keeps the name up to the equals sign and changes what follows, which
        // shows that the name alone does not count. The first case and the one without a cookie
        // both reach the default; they differ in whether a second request is made.
        switch (c.second) {
        case Second::sameBrowser:
            cookie = "Cookie: theme=dark; " + mark + "\r\n";
            break;
        case Second::wrongValue:
            cookie = "Cookie: " + mark.left(mark.indexOf('=') + 1) + QByteArray(32, 'a') + "\r\n";
            break;
        case Second::earlierSignIn:
            cookie = "Cookie: " + earlierMark + "\r\n";
            break;
        default:
            break;
        }
        if (c.second != Second::none) {
            QByteArray again;
            const QByteArray status = request(port, "/start", cookie, &again);
            if (c.ends) {
                // Another program has the page's state: this sign-in can no longer be trusted.
                EXPECT_EQ(status, "HTTP/1.1 410 Gone");
                // The end is reported as unknown and not as a cancel, since the person did nothing
                // to stop the sign-in.
                EXPECT_EQ(deliveries.results, (QList<std::optional<Kind>>{Kind::unknown}));
                EXPECT_FALSE(session->isListening());
            } else {
                EXPECT_EQ(status, "HTTP/1.1 302 Found");
                EXPECT_TRUE(again.contains("\r\nLocation: " + authorize.toEncoded() + "\r\n"));
            }
        }
        // Where the session goes on, it must still be usable: the callback completes it as if the
        // start page had been asked for once.
        if (!c.ends) {
            EXPECT_TRUE(deliveries.results.isEmpty());
            EXPECT_EQ(request(port, "/callback?code=abc&state=good"), "HTTP/1.1 200 OK");
        }
        if (earlierMark.isEmpty()) {
            earlierMark = mark;
        }
    }
}

TEST_F(SignInBrowserSessionTest, TellsWhenNoBrowserAsksForTheSignInPage)
{
    // Opening can succeed and still no page be loaded, so the session watches for a request to the
    // start page and reports its absence through the third callback of the factory.
    for (const bool browserComes : {false, true}) {
        SCOPED_TRACE(browserComes ? "a browser comes" : "no browser comes");
        QList<QUrl> absent;
        auto weak = std::make_shared<std::weak_ptr<SignInBrowserSession>>();
        UserAgentFactory factory =
            SignInBrowserSession::factory([](const QUrl&) { return true; }, &clock,
                                          [&absent](const QUrl& url) { absent.append(url); });
        auto session = std::dynamic_pointer_cast<SignInBrowserSession>(
            factory(deliveries.completion(), [](const QUrl&) { return false; }));
        session->start(QUrl(u"https://id.example.test/authorize"_s));
        const quint16 port = quint16(session->redirectURL().port());
        if (browserComes) {
            EXPECT_EQ(request(port, "/start"), "HTTP/1.1 302 Found");
        }
        // One second short of the limit there must be no report yet. In the second round the
        // request made above has settled the matter, so reaching the limit changes nothing.
        clock.advance(SignInBrowserSession::kBrowserArrivalWait - 1s);
        test::settleEvents();
        EXPECT_TRUE(absent.isEmpty());
        clock.advance(1s);
        test::settleEvents();
        if (browserComes) {
            EXPECT_TRUE(absent.isEmpty());
        } else {
            // The report brings the start address, so the caller can offer it to the person to
            // open.
            EXPECT_EQ(absent, QList<QUrl>{session->startURL()});
        }
        EXPECT_TRUE(session->isListening()) << "the person may still open it by hand";
        session->cancel();
    }
}

TEST_F(SignInBrowserSessionTest, ClosesConnectionsThatSendNothing)
{
    auto session = make();
    session->start(QUrl(u"https://id.example.test/authorize"_s));
    const quint16 port = quint16(session->redirectURL().port());
    auto idle = connectTo(port);
    // The half request ends in the middle of its first line. Sending something must not keep a
    // connection open for longer than sending nothing.
    auto partial = connectTo(port);
    partial->write("GET /callback?state=");
    test::settleEvents();
    clock.advance(SignInBrowserSession::kIdleConnectionTimeout - 1s);
    test::settleEvents();
    // Still open one second before the limit, so a slow browser is not cut off early.
    EXPECT_EQ(idle->state(), QAbstractSocket::ConnectedState);
    clock.advance(1s);
    EXPECT_TRUE(test::runEventsUntil([&] {
        return idle->state() == QAbstractSocket::UnconnectedState &&
               partial->state() == QAbstractSocket::UnconnectedState;
    }));
    EXPECT_TRUE(session->isListening()) << "the browser may still come";
    // Closing idle connections counts neither as an end nor as a refused callback: a new
    // connection still completes the sign-in.
    EXPECT_EQ(request(port, "/callback?code=abc&state=good"), "HTTP/1.1 200 OK");
}

// Making a session puts it in the current slot, in place of the one before. A session may clear
// the slot on its end only if the slot still holds that session; otherwise the newer one could no
// longer be cancelled through cancelCurrent().
TEST_F(SignInBrowserSessionTest, ANewerSessionIsNotClearedByTheOldOnesFinish)
{
    auto first = make();
    EXPECT_EQ(SignInBrowserSession::current(), first);
    auto second = make();
    EXPECT_EQ(SignInBrowserSession::current(), second);
    first->finish(SignInError::webAuth(Kind::unknown));
    EXPECT_EQ(SignInBrowserSession::current(), second);
    EXPECT_TRUE(SignInBrowserSession::cancelCurrent());
    // The client answers a cancel with its own finish. The list below still has two entries, one
    // for each session, so this adds no delivery.
    second->finish(SignInError::webAuth(Kind::userCancelled));
    EXPECT_EQ(SignInBrowserSession::current(), nullptr);
    // With the slot empty there is nothing to cancel, and false tells the caller so.
    EXPECT_FALSE(SignInBrowserSession::cancelCurrent());
    EXPECT_EQ(deliveries.results, (QList<std::optional<Kind>>{Kind::unknown, Kind::userCancelled}));
}

TEST_F(SignInBrowserSessionTest, FinishingOnAnotherThreadNeverWaitsForTheMainThread)
{
    auto session = make();
    // Fulfilled after finish() has returned on the worker, so its arrival proves that the call did
    // not block. The main thread runs no events while it waits, and work posted to it cannot have
    // helped.
    std::promise<void> finished;
    auto returned = finished.get_future();
    std::thread worker([&] {
        session->finish(SignInError::webAuth(Kind::unknown));
        finished.set_value();
    });
    // The main thread waits on the worker, as a caller joining it would.
    const bool waitedForNothing = returned.wait_for(5s) == std::future_status::ready;
    // A worker stuck on the main thread is let go before it is joined.
    test::runEventsUntil([&] { return returned.wait_for(0s) == std::future_status::ready; });
    worker.join();
    EXPECT_TRUE(waitedForNothing) << "finish waited for the main thread";

    // The posted work then ends the listener and clears the slot on the main thread.
    const quint16 port = quint16(session->redirectURL().port());
    // Gives up the test's own reference before the posted work has run, so that work must reach
    // the listener and the slot without it.
    session.reset();
    EXPECT_TRUE(test::runEventsUntil([] { return SignInBrowserSession::current() == nullptr; }));
    EXPECT_EQ(request(port, "/callback?state=good"), "refused");
    EXPECT_EQ(deliveries.results, (QList<std::optional<Kind>>{Kind::unknown}));
}

TEST(OnceCallbackTest, OneDeliveryAmongThreadsFiringAtOnce)
{
    // Atomic, so that two deliveries at the same moment would be counted as two and not be lost in
    // a race of the test's own.
    std::atomic<int> calls = 0;
    OnceCallback once([&calls](std::optional<SignInError>) { ++calls; });
    std::atomic<bool> go = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            // Holds the threads back until they have been created, so that they fire close
            // together. Without this the first could be done before the last one starts, and
            // nothing would compete.
            while (!go) {
            }
            once.fire(std::nullopt);
        });
    }
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace olvane
