// SignInBrowserSession: the browser sign-in in the system browser, with the callback received
// on a loopback address.
#include "app/signin/SignInBrowserSession.h"

#include "app/signin/SignInLog.h"
#include "base/async/Resumption.h"

#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Holds a strong reference, which keeps the session alive while the browser is out; end() releases
// it.
std::shared_ptr<SignInBrowserSession>& currentSlot()
{
    static std::shared_ptr<SignInBrowserSession> slot;
    return slot;
}

// Holds the session weakly, so a wait of up to ten minutes doesn't prolong its life. Cancelling
// the token ends the sleep early, and then nothing is cancelled.
QCoro::Task<> watchTimeout(std::weak_ptr<SignInBrowserSession> session, Clock* clock,
                           CancellationToken token)
{
    const bool elapsed = co_await clock->sleep(SignInBrowserSession::kTimeout, token);
    if (!elapsed) {
        co_return;
    }
    if (auto running = session.lock()) {
        running->cancel();
    }
}

/// Tells the session when no browser has come for the start address in time.
QCoro::Task<> watchArrival(std::weak_ptr<SignInBrowserSession> session, Clock* clock,
                           CancellationToken token)
{
    // Runs on the same token as the timeout, so the end of the sign-in stops both waits together.
    const bool elapsed = co_await clock->sleep(SignInBrowserSession::kBrowserArrivalWait, token);
    if (!elapsed) {
        co_return;
    }
    if (auto running = session.lock()) {
        running->checkBrowserArrived();
    }
}

/// The values of every Cookie header of a request, as name=value pairs.
QList<QByteArray> requestCookies(const QByteArray& request)
{
    QList<QByteArray> cookies;
    // Cuts at the blank line that ends the headers, so text in a body can't pass for a Cookie
    // header.
    const QByteArray head = request.left(request.indexOf("\r\n\r\n"));
    const QList<QByteArray> lines = head.split('\n');
    // Starts at 1 to skip the request line. Splitting at '\n' leaves a '\r' on the lines, which
    // trimmed() removes.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // HTTP header names ignore case, so the name is lowered before comparing; a line without a
        // colon is no header.
        if (colon < 0 || line.left(colon).trimmed().toLower() != "cookie") {
            continue;
        }
        // "Cookie: a=1; b=2" gives the two entries "a=1" and "b=2".
        for (const QByteArray& pair : line.mid(colon + 1).split(';')) {
            cookies.append(pair.trimmed());
        }
    }
    return cookies;
}

/// Equal texts, in a time that does not tell how much of them matched.
bool sameSecret(const QByteArray& a, const QByteArray& b)
{
    // Equal sizes are also what keeps b[i] in range in the loop below. The length gives nothing
    // away, since the mark has a fixed one.
    if (a.size() != b.size()) {
        return false;
    }
    // XOR gives 0 only for equal bytes, and OR keeps any bit that ever differed: 'a' against 'b'
    // leaves 3, whatever follows. The loop must not stop early, or its duration would tell where
    // the first difference lies.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

const QByteArray kEndedText = "This sign-in has ended. Return to Olvane to sign in again.\n";
const QByteArray kRefusedText = "This isn't the sign-in Olvane is waiting for.\n";

/// Closes a connection that has not sent a whole request in time, so an idle program cannot
/// hold the listener's attention. Ends early when the connection goes: a wait left asleep would
/// outlive a quit.
QCoro::Task<> closeWhenIdle(QPointer<QTcpSocket> socket, Clock* clock, CancellationToken gone)
{
    const bool elapsed =
        co_await clock->sleep(SignInBrowserSession::kIdleConnectionTimeout, std::move(gone));
    // The QPointer is null if the socket was deleted during the wait. A socket marked as answered
    // is left alone, because abort() would discard the part of the answer not sent yet.
    if (elapsed && socket && !socket->property("answered").toBool()) {
        socket->abort();
        socket->deleteLater();
    }
}

QByteArray plainPage(int status, const QByteArray& reason, const QByteArray& text)
{
    // Content-Length must count bytes, and size() of a QByteArray does.
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
           "Connection: close\r\nContent-Length: " +
           QByteArray::number(text.size()) + "\r\n\r\n" + text;
}

} // namespace

OnceCallback::OnceCallback(WebAuthCompletion callback)
    : m_callback(std::move(callback))
{}

bool OnceCallback::fire(std::optional<SignInError> failure)
{
    WebAuthCompletion callback;
    {
        std::lock_guard lock(m_lock);
        // Taking the callback out under the lock decides which caller delivers: a second one finds
        // it null and gets false. Calling it after the lock is released lets the completion reach
        // fire() again without a deadlock.
        callback = std::exchange(m_callback, nullptr);
    }
    if (!callback) {
        return false;
    }
    callback(std::move(failure));
    return true;
}

SignInBrowserSession::SignInBrowserSession(BrowserOpener open, Clock* clock,
                                           WebAuthCompletion completion, ResumeWithURL resume,
                                           BrowserAbsent browserAbsent)
    : m_open(std::move(open))
    , m_clock(clock)
    , m_callback(std::make_shared<OnceCallback>(std::move(completion)))
    , m_resume(std::move(resume))
    , m_server(new QTcpServer(this))
    , m_browserAbsent(std::move(browserAbsent))
{
    // 16 random bytes, filled as four 32-bit numbers, become 32 hex digits, which a cookie value
    // can carry unquoted. The size must stay a multiple of 4, or the last bytes would be left
    // uninitialized.
    QByteArray mark(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(mark.data()), mark.size() / 4);
    m_browserMark = mark.toHex();
    // Only this computer may answer; the port is the system's choice.
    if (m_server->listen(QHostAddress::LocalHost, 0)) {
        // When listening fails, m_port keeps its 0, which start() takes as the sign that no
        // sign-in is possible.
        m_port = m_server->serverPort();
        // Browsers share cookies among a host's ports: each sign-in's mark has a name of its own.
        m_browserMarkName = "olvane-sign-in-" + QByteArray::number(m_port);
        connect(m_server, &QTcpServer::newConnection, this,
                &SignInBrowserSession::acceptConnection);
    }
}

SignInBrowserSession::~SignInBrowserSession()
{
    // Covers a session destroyed without passing through end(): its two waits wake now and don't
    // sleep out their time.
    m_timeout.cancel();
}

UserAgentFactory SignInBrowserSession::factory(BrowserOpener open, Clock* clock,
                                               BrowserAbsent browserAbsent)
{
    return [open, clock, browserAbsent](WebAuthCompletion completion, ResumeWithURL resume) {
        auto session = std::make_shared<SignInBrowserSession>(open, clock, std::move(completion),
                                                              resume, browserAbsent);
        // The slot is changed on the main thread, and the captured pointer keeps the session alive
        // until that has happened.
        runOnMainThread([session] { currentSlot() = session; });
        return std::shared_ptr<SignInUserAgent>(session);
    };
}

std::shared_ptr<SignInBrowserSession> SignInBrowserSession::current()
{
    return currentSlot();
}

bool SignInBrowserSession::cancelCurrent()
{
    // The copy keeps the session alive through cancel(), which empties the slot on its way.
    std::shared_ptr<SignInBrowserSession> session = currentSlot();
    if (!session) {
        return false;
    }
    session->cancel();
    return true;
}

QUrl SignInBrowserSession::redirectURL() const
{
    QUrl url;
    url.setScheme(u"http"_s);
    url.setHost(u"127.0.0.1"_s);
    url.setPort(m_port);
    url.setPath(u"/callback"_s);
    return url;
}

QUrl SignInBrowserSession::startURL() const
{
    QUrl url = redirectURL();
    url.setPath(u"/start"_s);
    return url;
}

void SignInBrowserSession::start(QUrl authorizeURL)
{
    // Stored before the browser is opened, since the answer to /start redirects to it.
    m_authorizeURL = std::move(authorizeURL);
    // The order matters: the opener is called only when there is a port to put in the address and
    // an opener to call. A failure reaches the caller through the completion, and neither wait is
    // started.
    if (m_port == 0 || !m_open || !m_open(startURL())) {
        signInLog().error("The browser sign-in couldn't start");
        end(SignInError::webAuth(SignInError::WebAuthKind::unknown));
        return;
    }
    watchTimeout(weak_from_this(), m_clock, m_timeout.token());
    watchArrival(weak_from_this(), m_clock, m_timeout.token());
}

void SignInBrowserSession::checkBrowserArrived()
{
    // A browser that was started and never came (an opener that starts and then finds no
    // browser) would otherwise leave the person waiting for a page that never shows.
    if (m_startServed || !isListening()) {
        // Nothing to report once the page was served or the sign-in ended. Otherwise the session
        // goes on listening, so the address still works when opened by hand.
        return;
    }
    signInLog().notice("No browser asked for the sign-in page");
    if (m_browserAbsent) {
        m_browserAbsent(startURL());
    }
}

void SignInBrowserSession::finish(std::optional<SignInError> failure)
{
    end(std::move(failure));
}

void SignInBrowserSession::end(std::optional<SignInError> failure)
{
    // The completion or the emptied slot may drop the last other reference, so this one keeps the
    // object valid to the end of the method and inside both lambdas.
    auto keep = shared_from_this();
    runOnMainThread([keep] { keep->stopListening(); });
    m_timeout.cancel();
    // A later end passes through here without effect, because OnceCallback has already given its
    // completion away.
    m_callback->fire(std::move(failure));
    runOnMainThread([keep] {
        // A newer session may have taken the slot by now; the comparison keeps an older one from
        // clearing it.
        if (currentSlot() == keep) {
            currentSlot().reset();
        }
    });
}

bool SignInBrowserSession::isListening() const
{
    return m_server != nullptr && m_server->isListening();
}

void SignInBrowserSession::cancel()
{
    handleCompletion(std::nullopt, BrowserEnd::cancelled);
}

void SignInBrowserSession::handleCompletion(std::optional<QUrl> callback, BrowserEnd end,
                                            const QString& failure)
{
    // Cancellation is tested first, so it wins even if a callback address was passed along.
    if (end == BrowserEnd::cancelled) {
        signInLog().notice("The browser sign-in came back cancelled");
        // The parameter named end hides the method, hence this->.
        this->end(SignInError::webAuth(SignInError::WebAuthKind::userCancelled));
        return;
    }
    // An end of kind none without an address counts as a failure too, so the caller isn't left
    // without a result.
    if (end == BrowserEnd::failed || !callback) {
        const QString reason = end == BrowserEnd::failed ? failure : u"No callback and no error"_s;
        signInLog().error("The browser sign-in failed: %1", priv(reason));
        this->end(SignInError::webAuth(SignInError::WebAuthKind::unknown));
        return;
    }
    offerCallback(*callback);
}

bool SignInBrowserSession::offerCallback(const QUrl& callback)
{
    // True means the client accepted the address. Without a resume function every callback is
    // refused.
    if (m_resume && m_resume(callback)) {
        return true;
    }
    signInLog().error("The sign-in callback wasn't the one expected");
    // A wrong state may come from any program on this computer: only repeated ones end the wait.
    if (++m_refusedCallbacks >= kMaxRefusedCallbacks) {
        // With a limit of 3, the first and second refusals return false and leave the listener
        // open; the third ends the sign-in.
        end(SignInError::webAuth(SignInError::WebAuthKind::invalidCallback,
                                 u"The callback URL didn't carry the state of this sign-in"_s));
    }
    return false;
}

void SignInBrowserSession::acceptConnection()
{
    // The socket handlers can outlive the session, so they hold it weakly and readRequest checks
    // whether it is still there.
    const std::weak_ptr<SignInBrowserSession> session = weak_from_this();
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // Not a child of the session: a browser whose request comes after the end (and after the
        // session has gone) is still told that the sign-in ended.
        socket->setParent(nullptr);
        connect(socket, &QTcpSocket::readyRead, socket,
                [session, socket] { readRequest(session, socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        const CancellationSource gone;
        connect(socket, &QObject::destroyed, [gone] { gone.cancel(); });
        // The wait counts from the moment of acceptance; bytes that trickle in don't extend it.
        closeWhenIdle(socket, m_clock, gone.token());
    }
}

bool SignInBrowserSession::readRequest(std::weak_ptr<SignInBrowserSession> session,
                                       QTcpSocket* socket)
{
    // One answer per connection: whatever arrives after it is read and dropped.
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return true;
    }
    // A request may arrive in pieces, so the part received so far is kept on the socket between
    // calls.
    QByteArray buffer = socket->property("request").toByteArray();
    // Reads at most one byte past the limit, enough to recognise an oversized request without
    // storing the rest. With 16000 bytes held, up to 385 more are read, and 16385 exceeds 16384.
    buffer += socket->read(kMaxRequestBytes + 1 - buffer.size());
    QByteArray answer;
    if (buffer.size() > kMaxRequestBytes) {
        answer = plainPage(431, "Request Header Fields Too Large", "Request too large.\n");
    } else if (buffer.indexOf("\r\n\r\n") < 0) {
        socket->setProperty("request", buffer);
        return false;
    } else {
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        // Another method or a malformed request line leaves the target empty, which answerCallback
        // meets with 404.
        const bool isGet = requestLine.size() == 3 && requestLine[0] == "GET";
        const QByteArray target = isGet ? requestLine[1] : QByteArray();
        // The strong reference lasts through answerCallback, which may end the session.
        const std::shared_ptr<SignInBrowserSession> running = session.lock();
        if (running && running->isListening()) {
            answer = running->answerCallback(target, buffer);
        } else {
            answer = plainPage(410, "Gone", kEndedText);
        }
    }
    // Tells closeWhenIdle to leave the socket alone and later calls to ignore further input.
    socket->setProperty("answered", true);
    socket->write(answer);
    // Qt sends the pending bytes before it closes the connection; the disconnected signal then
    // deletes the socket.
    socket->disconnectFromHost();
    return true;
}

// The caller has checked that the sign-in address is valid. toEncoded() percent-encodes it, so it
// fits on one header line. With port 50000 the cookie is named olvane-sign-in-50000.
QByteArray SignInBrowserSession::startRedirect() const
{
    // HttpOnly: no page script reads it; Lax: a reload or a return from the sign-in page still
    // carries it.
    return "HTTP/1.1 302 Found\r\nLocation: " + m_authorizeURL.toEncoded() +
           "\r\nSet-Cookie: " + m_browserMarkName + '=' + m_browserMark +
           "; Path=/; HttpOnly; SameSite=Lax\r\nCache-Control: no-store\r\nConnection: "
           "close\r\nContent-Length: 0\r\n\r\n";
}

bool SignInBrowserSession::fromMarkedBrowser(const QByteArray& request) const
{
    // The '=' belongs to the prefix so that a longer name doesn't match: olvane-sign-in-5000 must
    // not accept the cookie of olvane-sign-in-50001.
    const QByteArray prefix = m_browserMarkName + '=';
    const QList<QByteArray> cookies = requestCookies(request);
    return std::any_of(cookies.begin(), cookies.end(), [&](const QByteArray& cookie) {
        return cookie.startsWith(prefix) && sameSecret(cookie.mid(prefix.size()), m_browserMark);
    });
}

QByteArray SignInBrowserSession::answerCallback(const QByteArray& target, const QByteArray& request)
{
    // "/callback?code=a&state=b" has the path "/callback"; without a '?' the whole target is the
    // path.
    const qsizetype queryStart = target.indexOf('?');
    const QByteArray path = queryStart < 0 ? target : target.left(queryStart);
    if (path == "/start") {
        if (!m_authorizeURL.isValid() || (m_startServed && !fromMarkedBrowser(request))) {
            // Someone else has the sign-in page's state: this sign-in can no longer be trusted.
            signInLog().error("The sign-in page was asked for twice");
            end(SignInError::webAuth(SignInError::WebAuthKind::unknown,
                                     u"The sign-in start address was used twice"_s));
            return plainPage(410, "Gone", kEndedText);
        }
        // From here on a request for /start needs the cookie, and checkBrowserArrived stays
        // silent.
        m_startServed = true;
        return startRedirect();
    }
    if (path != "/callback") {
        // Anything else (a favicon, another program probing the port) is not the answer.
        return plainPage(404, "Not Found", "Not found.\n");
    }
    // Scheme, host, port and path come from the session itself; only the query is taken from the
    // request. Strict parsing makes a malformed query yield an invalid address, which is refused
    // below.
    QUrl url = redirectURL();
    url.setQuery(QString::fromLatin1(target.mid(queryStart + 1)), QUrl::StrictMode);
    // Accepting or refusing the callback may end the session, and isListening() is still called on
    // it afterwards.
    auto keep = shared_from_this();
    // A callback without a query or with a malformed one never reaches the client, so it doesn't
    // count towards kMaxRefusedCallbacks.
    if (queryStart < 0 || !url.isValid()) {
        return plainPage(400, "Bad Request", kRefusedText);
    }
    if (offerCallback(url)) {
        return plainPage(200, "OK", "You can close this window and return to Olvane.\n");
    }
    // A refusal that leaves the listener open gets 400, as the wait goes on; once the last
    // permitted one has closed it, the browser gets 410.
    return isListening() ? plainPage(400, "Bad Request", kRefusedText)
                         : plainPage(410, "Gone", kEndedText);
}

void SignInBrowserSession::stopListening()
{
    // Closing stops new connections only. Sockets already accepted have no parent and can still
    // receive their answer.
    if (m_server != nullptr && m_server->isListening()) {
        m_server->close();
    }
}

} // namespace olvane
