// SignInBrowserSession: the browser sign-in in the system browser, with the callback received
// on a loopback address.
#include "app/signin/SignInBrowserSession.h"

#include "app/signin/SignInLog.h"
#include "base/async/Resumption.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

std::shared_ptr<SignInBrowserSession>& currentSlot()
{
    static std::shared_ptr<SignInBrowserSession> slot;
    return slot;
}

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

const QByteArray kEndedText = "This sign-in has ended. Return to Olvane to sign in again.\n";
const QByteArray kRefusedText = "This isn't the sign-in Olvane is waiting for.\n";

/// Closes a connection that has not sent a whole request in time, so an idle program cannot
/// hold the listener's attention.
QCoro::Task<> closeWhenIdle(QPointer<QTcpSocket> socket, Clock* clock)
{
    const bool elapsed = co_await clock->sleep(SignInBrowserSession::kIdleConnectionTimeout);
    if (elapsed && socket && !socket->property("answered").toBool()) {
        socket->abort();
        socket->deleteLater();
    }
}

QByteArray plainPage(int status, const QByteArray& reason, const QByteArray& text)
{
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
        callback = std::exchange(m_callback, nullptr);
    }
    if (!callback) {
        return false;
    }
    callback(std::move(failure));
    return true;
}

SignInBrowserSession::SignInBrowserSession(BrowserOpener open, Clock* clock,
                                           WebAuthCompletion completion, ResumeWithURL resume)
    : m_open(std::move(open))
    , m_clock(clock)
    , m_callback(std::make_shared<OnceCallback>(std::move(completion)))
    , m_resume(std::move(resume))
    , m_server(new QTcpServer(this))
{
    // Only this computer may answer; the port is the system's choice.
    if (m_server->listen(QHostAddress::LocalHost, 0)) {
        m_port = m_server->serverPort();
        connect(m_server, &QTcpServer::newConnection, this,
                &SignInBrowserSession::acceptConnection);
    }
}

SignInBrowserSession::~SignInBrowserSession()
{
    m_timeout.cancel();
}

UserAgentFactory SignInBrowserSession::factory(BrowserOpener open, Clock* clock)
{
    return [open, clock](WebAuthCompletion completion, ResumeWithURL resume) {
        auto session =
            std::make_shared<SignInBrowserSession>(open, clock, std::move(completion), resume);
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
    m_authorizeURL = std::move(authorizeURL);
    if (m_port == 0 || !m_open || !m_open(startURL())) {
        signInLog().error("The browser sign-in couldn't start");
        end(SignInError::webAuth(SignInError::WebAuthKind::unknown));
        return;
    }
    watchTimeout(weak_from_this(), m_clock, m_timeout.token());
}

void SignInBrowserSession::finish(std::optional<SignInError> failure)
{
    end(std::move(failure));
}

void SignInBrowserSession::end(std::optional<SignInError> failure)
{
    auto keep = shared_from_this();
    runOnMainThread([keep] { keep->stopListening(); });
    m_timeout.cancel();
    m_callback->fire(std::move(failure));
    runOnMainThread([keep] {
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
    if (end == BrowserEnd::cancelled) {
        signInLog().notice("The browser sign-in came back cancelled");
        this->end(SignInError::webAuth(SignInError::WebAuthKind::userCancelled));
        return;
    }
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
    if (m_resume && m_resume(callback)) {
        return true;
    }
    signInLog().error("The sign-in callback wasn't the one expected");
    // A wrong state may come from any program on this computer: only repeated ones end the wait.
    if (++m_refusedCallbacks >= kMaxRefusedCallbacks) {
        end(SignInError::webAuth(SignInError::WebAuthKind::invalidCallback,
                                 u"The callback URL didn't carry the state of this sign-in"_s));
    }
    return false;
}

void SignInBrowserSession::acceptConnection()
{
    const std::weak_ptr<SignInBrowserSession> session = weak_from_this();
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // Not a child of the session: a browser whose request comes after the end (and after the
        // session has gone) is still told that the sign-in ended.
        socket->setParent(nullptr);
        connect(socket, &QTcpSocket::readyRead, socket,
                [session, socket] { readRequest(session, socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        closeWhenIdle(socket, m_clock);
    }
}

bool SignInBrowserSession::readRequest(std::weak_ptr<SignInBrowserSession> session,
                                       QTcpSocket* socket)
{
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return true;
    }
    QByteArray buffer = socket->property("request").toByteArray();
    buffer += socket->read(kMaxRequestBytes + 1 - buffer.size());
    QByteArray answer;
    if (buffer.size() > kMaxRequestBytes) {
        answer = plainPage(431, "Request Header Fields Too Large", "Request too large.\n");
    } else if (buffer.indexOf("\r\n\r\n") < 0) {
        socket->setProperty("request", buffer);
        return false;
    } else {
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        const bool isGet = requestLine.size() == 3 && requestLine[0] == "GET";
        const QByteArray target = isGet ? requestLine[1] : QByteArray();
        const std::shared_ptr<SignInBrowserSession> running = session.lock();
        if (running && running->isListening()) {
            answer = running->answerCallback(target);
        } else {
            answer = plainPage(410, "Gone", kEndedText);
        }
    }
    socket->setProperty("answered", true);
    socket->write(answer);
    socket->disconnectFromHost();
    return true;
}

QByteArray SignInBrowserSession::answerCallback(const QByteArray& target)
{
    const qsizetype queryStart = target.indexOf('?');
    const QByteArray path = queryStart < 0 ? target : target.left(queryStart);
    if (path == "/start") {
        if (m_startServed || !m_authorizeURL.isValid()) {
            // Someone else has the sign-in page's state: this sign-in can no longer be trusted.
            signInLog().error("The sign-in page was asked for twice");
            end(SignInError::webAuth(SignInError::WebAuthKind::unknown,
                                     u"The sign-in start address was used twice"_s));
            return plainPage(410, "Gone", kEndedText);
        }
        m_startServed = true;
        const QByteArray location = m_authorizeURL.toEncoded();
        return "HTTP/1.1 302 Found\r\nLocation: " + location +
               "\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    }
    if (path != "/callback") {
        // Anything else (a favicon, another program probing the port) is not the answer.
        return plainPage(404, "Not Found", "Not found.\n");
    }
    QUrl url = redirectURL();
    url.setQuery(QString::fromLatin1(target.mid(queryStart + 1)), QUrl::StrictMode);
    auto keep = shared_from_this();
    if (queryStart < 0 || !url.isValid()) {
        return plainPage(400, "Bad Request", kRefusedText);
    }
    if (offerCallback(url)) {
        return plainPage(200, "OK", "You can close this window and return to Olvane.\n");
    }
    return isListening() ? plainPage(400, "Bad Request", kRefusedText)
                         : plainPage(410, "Gone", kEndedText);
}

void SignInBrowserSession::stopListening()
{
    if (m_server != nullptr && m_server->isListening()) {
        m_server->close();
    }
}

} // namespace olvane
