// The platform transport on QNetworkAccessManager: address checks, redirects, time-outs, caps.
#include "app/platform/NetworkTransport.h"

#include "base/async/OneShot.h"
#include "base/async/Resumption.h"
#include "os/LoopbackHost.h"
#include "os/ReplyEnd.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <variant>

using namespace Qt::StringLiterals;

namespace olvane {

namespace detail {

/// Why the exchange was ended from our side; Qt reports all of these as an aborted reply.
enum class Ending { none, cancelled, timedOut, tooLarge, redirectRefused };

// Carries HTTP exchanges over QNetworkAccessManager and turns the end of each into a response or a
// URLError. send() checks the address, starts the reply and suspends; meanwhile the reply's
// signals, the clock watcher, the cancellation handler and close() work on the exchange through
// this shared state. Whichever stops it first records a reason with end(). errorFor looks at that
// reason before Qt's own error, since an abort looks the same to Qt whatever caused it. The reply
// is held by a guarded pointer because it may be destroyed with the manager while send() is still
// suspended.
struct TransportExchange
{
    QPointer<QNetworkReply> reply;
    Ending ending = Ending::none;
    Duration lastProgress{};
    QUrl currentUrl;
    bool carriesAuthorization = false;
    CancellationSource watchdogStop;

    // The reason is stored before abort(), because aborting makes the reply finish and send() must
    // find the reason when it resumes. A later call keeps the first reason: a time-out followed by
    // close() still reports timedOut.
    void end(Ending why)
    {
        if (ending == Ending::none) {
            ending = why;
        }
        if (reply && reply->isRunning()) {
            reply->abort();
        }
    }
};

} // namespace detail

namespace {

using Code = URLError::Code;
using detail::Ending;
using Exchange = detail::TransportExchange;

// Handed to Qt as the limit per request; going over it comes back as TooManyRedirectsError, which
// codeFor turns into httpTooManyRedirects.
constexpr int kMaxRedirects = 16;

// Scheme, host and port must all agree. A missing port counts as the scheme's default, so https
// with port 443 written out equals https with none, while port 8443 on the same host is another
// origin.
bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == u"https"_s ? 443 : 80) ==
               b.port(b.scheme() == u"https"_s ? 443 : 80);
}

/// Qt's errors that still come with a usable HTTP answer: the ones it derives from the status.
bool isStatusError(QNetworkReply::NetworkError error)
{
    // Qt groups its error numbers: 201 to 299 are derived from 4xx answers and 401 to 499 from 5xx
    // answers. A 404 arrives as ContentNotFoundError (203) and so still reaches the caller as a
    // response with its status. ContentReSendError lies in the first range but means the upload
    // could not be sent again, so it is taken out beforehand.
    const int value = int(error);
    if (error == QNetworkReply::ContentReSendError) {
        return false;
    }
    return error == QNetworkReply::NoError || (value >= 201 && value <= 299) ||
           error == QNetworkReply::ProtocolInvalidOperationError || (value >= 401 && value <= 499);
}

// Reached only when the exchange was not ended from our side, so a cancellation or time-out seen
// here is one that Qt itself reported.
Code codeFor(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return Code::cannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ContentReSendError:
        return Code::networkConnectionLost;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return Code::cannotFindHost;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return Code::timedOut;
    case QNetworkReply::OperationCanceledError:
        return Code::cancelled;
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::UnknownProxyError:
        return Code::secureConnectionFailed;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return Code::notConnectedToInternet;
    case QNetworkReply::TooManyRedirectsError:
        return Code::httpTooManyRedirects;
    case QNetworkReply::InsecureRedirectError:
        return Code::badServerResponse;
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return Code::userAuthenticationRequired;
    case QNetworkReply::ProtocolUnknownError:
        return Code::unsupportedURL;
    case QNetworkReply::ProtocolFailure:
        return Code::badServerResponse;
    default:
        return Code::unknown;
    }
}

URLError errorFor(const Exchange& exchange, QNetworkReply::NetworkError error,
                  const QString& qtText)
{
    // Our own reason wins. After the watcher's abort Qt reports OperationCanceledError, which
    // codeFor alone would turn into cancelled instead of timedOut.
    switch (exchange.ending) {
    case Ending::cancelled:
        return {Code::cancelled, u"cancelled"_s};
    case Ending::timedOut:
        return {Code::timedOut, u"The request timed out."_s};
    case Ending::tooLarge:
        return {Code::dataLengthExceedsMaximum, u"The reply is larger than allowed."_s};
    case Ending::redirectRefused:
        return {Code::badServerResponse, u"A redirect to an address not allowed was refused."_s};
    case Ending::none:
        break;
    }
    return {codeFor(error), qtText};
}

/// Ends the exchange after `timeout` without progress, or at `deadline` whatever the progress.
QCoro::Task<> watchTime(std::shared_ptr<Exchange> exchange, Clock* clock, Duration timeout,
                        Duration deadline, CancellationToken stop)
{
    // Progress does not wake the watcher; it only moves lastProgress, and the watcher measures
    // again when its sleep ends. With a 30 s timeout and progress at 20 s, it wakes at 30 s, finds
    // 10 s idle and sleeps 20 s more. The deadline is fixed at the start and does not move.
    for (;;) {
        const Duration now = clock->monotonicNow();
        const Duration idle = now - exchange->lastProgress;
        if (idle >= timeout || now >= deadline) {
            exchange->end(Ending::timedOut);
            co_return;
        }
        // Both differences are above zero here, because the check before has already returned
        // otherwise. The smaller one makes the watcher wake at whichever limit comes first.
        const Duration wait = std::min(timeout - idle, deadline - now);
        const bool slept = co_await clock->sleep(wait, stop, ClockKind::monotonic);
        // A sleep that was cut short means send() has stopped the watchdog, so the exchange must
        // not be ended as timed out.
        if (!slept) {
            co_return;
        }
    }
}

} // namespace

// Names match without regard to case. A match keeps its place and its first spelling and only the
// value changes, so setting "accept" after "Accept" leaves one field.
void HeaderFields::set(const QByteArray& name, const QByteArray& value)
{
    for (auto& field : m_fields) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0) {
            field.second = value;
            return;
        }
    }
    m_fields.append({name, value});
}

// Gives the first match; nullopt means no such field, which differs from a field with an empty
// value.
std::optional<QByteArray> HeaderFields::value(const QByteArray& name) const
{
    for (const auto& field : m_fields) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0) {
            return field.second;
        }
    }
    return std::nullopt;
}

bool isAllowedPlatformAddress(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https"_s) {
        return true;
    }
    // Plain http is accepted only for this computer, where the request does not cross a network.
    return scheme == u"http"_s && isLoopbackHost(url.host());
}

// The new address must pass on its own and also against the hop before it. From https to http on
// loopback is refused as weaker, although that address alone would be allowed. With credentials,
// even a change of port or from http to https on one host is refused, as the origin differs.
bool isAllowedRedirect(const QUrl& from, const QUrl& to, bool carriesAuthorization)
{
    const bool weaker = from.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0 &&
                        to.scheme().compare(u"https"_s, Qt::CaseInsensitive) != 0;
    const bool leaksToken = carriesAuthorization && !sameOrigin(from, to);
    return isAllowedPlatformAddress(to) && !weaker && !leaksToken;
}

NetworkTransport::NetworkTransport(Clock* clock)
    : m_clock(clock)
    , m_manager(std::make_unique<QNetworkAccessManager>())
{
    // Under this policy Qt holds each redirect until redirectAllowed is emitted on the reply,
    // which gives send() the chance to check the target first.
    m_manager->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

NetworkTransport::~NetworkTransport() = default;

// A second call does nothing, as the manager is already gone. The exchanges are ended before the
// manager is freed, so that each has its reason recorded while its reply still exists.
void NetworkTransport::close()
{
    if (!m_manager) {
        return;
    }
    for (const std::weak_ptr<Exchange>& open : m_inFlight) {
        if (const std::shared_ptr<Exchange> exchange = open.lock()) {
            exchange->end(Ending::cancelled);
        }
    }
    m_inFlight.clear();
    // Waits for the manager's network thread to end; the replies go with the manager.
    m_manager.reset();
}

std::shared_ptr<PlatformTransport> NetworkTransport::shared()
{
    // Never freed, as other process-wide objects may still hold it at exit; the manager inside is
    // freed at quit instead, while the application object still exists.
    static auto* instance = [] {
        auto transport = std::make_shared<NetworkTransport>();
        if (QCoreApplication* application = QCoreApplication::instance()) {
            QObject::connect(application, &QCoreApplication::aboutToQuit, application, [transport] {
                transport->close();
                runPostedMainThreadWork();
            });
        }
        return new std::shared_ptr<PlatformTransport>(transport);
    }();
    return *instance;
}

QCoro::Task<PlatformResult<PlatformResponse>> NetworkTransport::send(PlatformRequest request,
                                                                     CancellationToken cancel)
{
    if (!isAllowedPlatformAddress(request.url)) {
        co_return URLError{Code::unsupportedURL, u"The address is not allowed."_s};
    }
    // A missing manager means close() has run; such requests are answered like cancelled ones.
    if (cancel.isCancelled() || !m_manager) {
        co_return URLError{Code::cancelled, u"cancelled"_s};
    }

    std::unique_ptr<QFile> upload;
    if (request.bodyFile) {
        upload = std::make_unique<QFile>(*request.bodyFile);
        if (!upload->exists()) {
            co_return URLError{Code::fileDoesNotExist, u"The file to upload does not exist."_s};
        }
        if (!upload->open(QIODevice::ReadOnly)) {
            co_return URLError{Code::cannotOpenFile, u"The file to upload cannot be opened."_s};
        }
    }

    QNetworkRequest qtRequest(request.url);
    qtRequest.setMaximumRedirectsAllowed(kMaxRedirects);
    for (const auto& [name, value] : request.headers.fields()) {
        qtRequest.setRawHeader(name, value);
    }
    // A POST, PUT or PATCH without a body still says so; servers and proxies may otherwise wait
    // for one or refuse the request.
    const bool bodyless = !request.body && !request.bodyFile;
    if (bodyless &&
        (request.method == "POST" || request.method == "PUT" || request.method == "PATCH")) {
        qtRequest.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    }

    auto exchange = std::make_shared<Exchange>();
    // Redirect checks start from the requested address and then move on with each hop that is
    // allowed.
    exchange->currentUrl = request.url;
    // The device token is as much a credential as the person's bearer token.
    exchange->carriesAuthorization = request.headers.contains("Authorization") ||
                                     request.headers.contains("X-Device-Token") ||
                                     request.sendsSecrets;
    exchange->lastProgress = m_clock->monotonicNow();

    QNetworkReply* reply = nullptr;
    if (upload) {
        reply = m_manager->sendCustomRequest(qtRequest, request.method, upload.get());
        // Qt reads the file while it sends, so the file must live as long as the reply. Making it
        // a child of the reply hands over ownership, and both are freed together.
        upload.release()->setParent(reply);
    } else if (request.body) {
        reply = m_manager->sendCustomRequest(qtRequest, request.method, *request.body);
    } else {
        reply = m_manager->sendCustomRequest(qtRequest, request.method);
    }
    exchange->reply = reply;
    // The list holds weak pointers, so finished exchanges leave dead entries behind; sweeping them
    // at each send keeps the list from growing for the life of the transport.
    std::erase_if(m_inFlight, [](const std::weak_ptr<Exchange>& open) { return open.expired(); });
    m_inFlight.push_back(exchange);

    Clock* clock = m_clock;
    const qint64 cap = request.maxReplyBytes;
    const OneShot<std::monostate> ended = replyEnd(reply);
    // The reply is the context of each connection, so the handlers go when it goes. They own the
    // exchange, but the exchange only watches the reply, so no ownership cycle arises.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [exchange, clock, cap](qint64 received, qint64 total) {
                         exchange->lastProgress = clock->monotonicNow();
                         // The total is -1 while the length is unknown and then never exceeds the
                         // cap. A declared length over the cap ends the exchange without waiting
                         // for that many bytes to arrive.
                         if (received > cap || total > cap) {
                             exchange->end(Ending::tooLarge);
                         }
                     });
    QObject::connect(
        reply, &QNetworkReply::uploadProgress, reply,
        [exchange, clock](qint64, qint64) { exchange->lastProgress = clock->monotonicNow(); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                     [exchange, clock] { exchange->lastProgress = clock->monotonicNow(); });
    QObject::connect(reply, &QNetworkReply::redirected, reply, [exchange](const QUrl& target) {
        // The target is judged against the latest hop, not the first address. When it is refused,
        // redirectAllowed is not emitted and the reply is aborted.
        if (!isAllowedRedirect(exchange->currentUrl, target, exchange->carriesAuthorization)) {
            exchange->end(Ending::redirectRefused);
            return;
        }
        exchange->currentUrl = target;
        Q_EMIT exchange->reply->redirectAllowed();
    });

    QPointer<QObject> context = currentThreadContext();
    // The abort is posted to the sending thread instead of being made inside the cancelling call,
    // because the reply belongs to that thread. If the post runs after the reply has finished,
    // end() finds nothing running to abort.
    CancellationHandler onCancel(cancel, [context, exchange] {
        postTo(context, [exchange] { exchange->end(Ending::cancelled); });
    });
    // The watcher shares ownership of the exchange and runs beside this coroutine until a limit is
    // reached or watchdogStop is cancelled below.
    watchTime(exchange, m_clock, request.timeout, exchange->lastProgress + request.totalTimeout,
              exchange->watchdogStop.token());

    co_await ended;
    exchange->watchdogStop.cancel();
    onCancel.reset();
    // The manager owns its replies, so after close() the reply may be gone. The raw pointer may be
    // used only after this check, and no member of the transport is touched from here on.
    if (!exchange->reply) {
        co_return URLError{Code::cancelled, u"cancelled"_s};
    }
    // Deletion waits for the event loop, and nothing below suspends, so the reply can still be
    // read to the end of this function.
    reply->deleteLater();

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // All three are needed: a status may have arrived before we ended the exchange, a failed
    // connection has no status, and a connection lost in the middle of a body can have status 200
    // and still be a failure.
    if (exchange->ending != Ending::none || !status.isValid() || !isStatusError(error)) {
        co_return errorFor(*exchange, error, reply->errorString());
    }

    PlatformResponse response;
    response.status = status.toInt();
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        response.headers.append(name, value);
    }
    // Asking for one byte more than the cap tells a body of exactly the cap, which passes, from a
    // longer one, without reading all of the latter. This check does not depend on the progress
    // signals.
    response.body = reply->read(cap + 1);
    if (response.body.size() > cap) {
        co_return URLError{Code::dataLengthExceedsMaximum, u"The reply is larger than allowed."_s};
    }
    co_return response;
}

} // namespace olvane
