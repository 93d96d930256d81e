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

void SignInBrowserSession::start(QUrl authorizeURL)
{
    if (m_port == 0 || !m_open || !m_open(authorizeURL)) {
        signInLog().error("The browser sign-in couldn't start");
        m_callback->fire(SignInError::webAuth(SignInError::WebAuthKind::unknown));
        return;
    }
    watchTimeout(weak_from_this(), m_clock, m_timeout.token());
}

void SignInBrowserSession::finish(std::optional<SignInError> failure)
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

void SignInBrowserSession::cancel()
{
    handleCompletion(std::nullopt, BrowserEnd::cancelled);
}

void SignInBrowserSession::handleCompletion(std::optional<QUrl> callback, BrowserEnd end,
                                            const QString& failure)
{
    if (end == BrowserEnd::cancelled) {
        signInLog().notice("The browser sign-in came back cancelled");
        m_callback->fire(SignInError::webAuth(SignInError::WebAuthKind::userCancelled));
        return;
    }
    if (end == BrowserEnd::failed || !callback) {
        const QString reason = end == BrowserEnd::failed ? failure : u"No callback and no error"_s;
        signInLog().error("The browser sign-in failed: %1", priv(reason));
        m_callback->fire(SignInError::webAuth(SignInError::WebAuthKind::unknown));
        return;
    }
    if (!m_resume || !m_resume(*callback)) {
        signInLog().error("The sign-in callback wasn't the one expected");
    }
}

void SignInBrowserSession::acceptConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // Not a child of the session: the answer must still reach the browser when the sign-in
        // ends (and the session goes) right after reading the request.
        socket->setParent(nullptr);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void SignInBrowserSession::readRequest(QTcpSocket* socket)
{
    QByteArray buffer = socket->property("request").toByteArray();
    buffer += socket->read(kMaxRequestBytes + 1 - buffer.size());
    if (buffer.size() > kMaxRequestBytes) {
        socket->write(plainPage(431, "Request Header Fields Too Large", "Request too large.\n"));
        socket->disconnectFromHost();
        return;
    }
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        socket->setProperty("request", buffer);
        return;
    }
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    const bool isGet = requestLine.size() == 3 && requestLine[0] == "GET";
    const QByteArray target = isGet ? requestLine[1] : QByteArray();
    const qsizetype queryStart = target.indexOf('?');
    const QByteArray path = queryStart < 0 ? target : target.left(queryStart);
    if (path != "/callback" || m_server == nullptr || !m_server->isListening()) {
        // Anything else (a favicon, another program probing the port) is not the answer.
        socket->write(plainPage(404, "Not Found", "Not found.\n"));
        socket->disconnectFromHost();
        return;
    }
    socket->write(plainPage(200, "OK", "You can close this window and return to Olvane.\n"));
    socket->disconnectFromHost();
    // One callback only: later requests find nobody listening.
    stopListening();
    QUrl url = redirectURL();
    url.setQuery(QString::fromLatin1(target.mid(queryStart + 1)), QUrl::StrictMode);
    auto keep = shared_from_this();
    if (queryStart < 0 || !url.isValid()) {
        handleCompletion(std::nullopt, BrowserEnd::failed, u"Unreadable callback request"_s);
        return;
    }
    handleCompletion(url, BrowserEnd::none);
}

void SignInBrowserSession::stopListening()
{
    if (m_server != nullptr && m_server->isListening()) {
        m_server->close();
    }
}

} // namespace olvane
