// ModelPictureStore: the lookup, the address rules, the download and the decoding.
#include "app/modelpictures/ModelPictureStore.h"

#include "app/diagnostics/DiagnosticsLog.h"
#include "base/log/Logger.h"
#include "os/LoopbackHost.h"
#include "os/ReplyEnd.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace olvane {

using namespace Qt::StringLiterals;

namespace {

// Finds, downloads and decodes one picture per model and keeps the outcome in a map of states
// keyed by the trimmed identifier. A load does nothing until configure has supplied the lookup;
// after that it joins the task already running for the key or starts one. That task asks the
// lookup for an address, checks it, downloads the bytes and decodes them, recording loading first
// and then a picture or none. Changes to the map emit changed, and picture reads the same map
// without starting any work.
const Logger& pictureLog()
{
    static const Logger logger(DiagnosticsLog::subsystem(), u"model-picture"_s);
    return logger;
}

QString keyOf(const QString& modelIdentifier)
{
    return modelIdentifier.trimmed();
}

// Cancellation is told apart from other failures because it leaves no state behind, whereas they
// set a retry time.
bool isCancellation(const PlatformFailure& failure)
{
    return failure.isNetwork(URLError::Code::cancelled);
}

} // namespace

ModelPictureStore::ModelPictureStore(Options options, QObject* parent)
    : ModelPictureSource(parent)
    , m_clock(options.clock ? options.clock : &Clock::system())
    , m_tls(std::move(options.tls))
    , m_allowLoopbackHttp(options.allowLoopbackHttp)
{
    // The default download is a member coroutine that uses this store's network manager and TLS
    // settings, hence the captured this.
    m_download = [this](QUrl url) { return defaultPictureDownload(std::move(url)); };
}

ModelPictureStore::~ModelPictureStore() = default;

ModelPictureStore& ModelPictureStore::shared()
{
    // The instance is never deleted, so its destructor doesn't run while the program's statics are
    // being torn down.
    static ModelPictureStore* const instance = new ModelPictureStore;
    return *instance;
}

void ModelPictureStore::configure(Thumbnail thumbnail, std::optional<QString> baseURL)
{
    m_thumbnail = std::move(thumbnail);
    m_baseURL = std::move(baseURL);
    // Raised before the signal, so a listener that reads generation from its slot sees the new
    // value.
    ++m_generation;
    Q_EMIT changed();
}

// A model that is still loading or is known to have no picture gives nullopt, just like one never
// asked for; stateOf tells them apart.
std::optional<QImage> ModelPictureStore::picture(const QString& modelIdentifier) const
{
    const auto found = m_states.constFind(keyOf(modelIdentifier));
    if (found == m_states.constEnd() || found->kind != Kind::picture) {
        return std::nullopt;
    }
    return found->image;
}

std::optional<ModelPictureStore::State>
ModelPictureStore::stateOf(const QString& modelIdentifier) const
{
    const auto found = m_states.constFind(keyOf(modelIdentifier));
    if (found == m_states.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

void ModelPictureStore::setState(const QString& key, State state)
{
    m_states.insert(key, std::move(state));
    Q_EMIT changed();
}

// Emits only if an entry was really removed.
void ModelPictureStore::removeState(const QString& key)
{
    if (m_states.remove(key) > 0) {
        Q_EMIT changed();
    }
}

QCoro::Task<> ModelPictureStore::load(QString modelIdentifier, CancellationToken)
{
    const QString key = keyOf(modelIdentifier);
    if (key.isEmpty() || !m_thumbnail) {
        co_return;
    }
    std::optional<SharedTask<bool>> running;
    if (const auto found = m_inFlight.constFind(key); found != m_inFlight.constEnd()) {
        running = *found;
    } else {
        // Not tied to the caller: a view that stops waiting leaves the lookup running.
        QPointer<ModelPictureStore> self(this);
        running = SharedTask<bool>::start([self, key](CancellationToken) -> QCoro::Task<bool> {
            if (!self) {
                co_return false;
            }
            const bool done = co_await self->loadBody(key);
            co_return done;
        });
        // loadBody can finish without ever suspending, and its own removal from m_inFlight has
        // then already run. Inserting the finished task now would leave it there, and later loads
        // would await it instead of starting a retry.
        if (!running->isFinished()) {
            m_inFlight.insert(key, *running);
        }
    }
    co_await running->value();
}

// Gives true once the key is settled and false when the store was destroyed during a wait. Every
// exit with a living store goes through finish, which takes the key out of m_inFlight so that a
// later load can start afresh.
QCoro::Task<bool> ModelPictureStore::loadBody(QString key)
{
    QPointer<ModelPictureStore> self(this);
    const auto finish = [self, key] {
        if (self) {
            self->m_inFlight.remove(key);
        }
        return true;
    };
    if (!m_thumbnail) {
        co_return finish();
    }
    if (const auto found = m_states.constFind(key); found != m_states.constEnd()) {
        // Only a none state with a retry time that has come is looked up again: a time of 12:10 is
        // due from 12:10 on. A picture, a loading state or a none without a retry time ends the
        // call here.
        const bool due = found->kind == Kind::none && found->retryAfter &&
                         *found->retryAfter <= m_clock->wallNow();
        if (!due) {
            co_return finish();
        }
    }
    setState(key, State{Kind::loading, {}, {}});
    // Called through a copy, because configure may replace m_thumbnail while the lookup is
    // suspended.
    const Thumbnail thumbnail = m_thumbnail;
    PlatformResult<std::optional<QString>> answer = co_await thumbnail(key);
    // The store may have been destroyed during the wait, so no member may be touched before this
    // test.
    if (!self) {
        co_return false;
    }
    const auto retryLater = [this, &key](const QString& why) {
        pictureLog().debug("No picture for model %1 yet: %2", pub(key), pub(why));
        setState(key, State{Kind::none, {}, m_clock->wallNow().addSecs(kRetryAfter.count())});
    };
    if (!answer) {
        if (isCancellation(answer.failure())) {
            // With the state gone, the next load starts as if the model had never been asked for.
            removeState(key);
        } else {
            retryLater(answer.failure().logText());
        }
        co_return finish();
    }
    if (!answer->has_value()) {
        pictureLog().debug("No picture for model %1: the platform has none", pub(key));
        // No retry time: the lookup succeeded and had no address, so later loads don't ask again.
        setState(key, State{Kind::none, {}, std::nullopt});
        co_return finish();
    }
    const std::optional<QUrl> url = pictureURL(**answer, m_baseURL, m_allowLoopbackHttp);
    if (!url) {
        pictureLog().debug("No picture for model %1: the address isn't usable", pub(key));
        setState(key, State{Kind::none, {}, std::nullopt});
        co_return finish();
    }
    // Copied for the same reason as the lookup: the callable must outlive the wait even if the
    // member is replaced.
    const Download download = m_download;
    PlatformResult<QByteArray> bytes = co_await download(*url);
    if (!self) {
        co_return false;
    }
    if (!bytes) {
        if (isCancellation(bytes.failure())) {
            removeState(key);
        } else {
            retryLater(bytes.failure().logText());
        }
        co_return finish();
    }
    std::optional<QImage> image = decodePicture(*bytes);
    if (!image) {
        pictureLog().debug("No picture for model %1: not an image", pub(key));
        // Undecodable bytes count as a passing failure and get a retry time, unlike an unusable
        // address.
        setState(key, State{Kind::none, {}, m_clock->wallNow().addSecs(kRetryAfter.count())});
    } else {
        setState(key, State{Kind::picture, std::move(*image), std::nullopt});
    }
    co_return finish();
}

// Accepts a full address or a path starting with one slash, which needs a base. Both results must
// pass the same test: a host, and https, or http to a loopback host when the option allows it.
std::optional<QUrl> ModelPictureStore::pictureURL(const QString& address,
                                                  const std::optional<QString>& baseURL,
                                                  bool allowLoopbackHttp)
{
    const QString text = address.trimmed();
    const auto allowed = [allowLoopbackHttp](const QUrl& url) {
        if (!url.isValid() || url.host().isEmpty()) {
            return false;
        }
        if (url.scheme() == u"https"_s) {
            return true;
        }
        return allowLoopbackHttp && url.scheme() == u"http"_s && isLoopbackHost(url.host());
    };
    QUrl url;
    // Text starting with two slashes names a host, so it isn't joined to the base; having no
    // scheme, it is then refused.
    if (!text.startsWith(u'/') || text.startsWith(u"//"_s)) {
        url = QUrl(text, QUrl::StrictMode);
    } else {
        if (!baseURL || baseURL->isEmpty()) {
            return std::nullopt;
        }
        // Joined as plain text, so a path in the base is kept: a base ending in /api with /p.png
        // ends in /api/p.png. Resolving it as a relative URL would drop /api.
        url = QUrl(*baseURL + text, QUrl::StrictMode);
    }
    if (!allowed(url)) {
        return std::nullopt;
    }
    return url;
}

QCoro::Task<PlatformResult<QByteArray>> ModelPictureStore::defaultPictureDownload(QUrl url)
{
    if (!m_manager) {
        // One manager for every download: no cache, and cookies and credentials are never used.
        m_manager = new QNetworkAccessManager(this);
        m_manager->setCookieJar(nullptr);
    }
    QNetworkRequest request(url);
    // Under this policy Qt waits at each redirect until redirectAllowed is emitted, which lets the
    // handler below judge the target first.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // Limits the time without any data moving, not the whole download.
    request.setTransferTimeout(30'000);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (m_tls) {
        request.setSslConfiguration(*m_tls);
    }
    QPointer<QNetworkReply> reply = m_manager->get(request);
    // Both flags live in the coroutine frame, which stays alive while the handlers run during the
    // wait. They record why the reply was aborted, so they are tested before the reply's own
    // error.
    bool tooLarge = false;
    bool refusedRedirect = false;
    const bool allowHttp = m_allowLoopbackHttp;
    QObject::connect(
        reply, &QNetworkReply::redirected, reply,
        [r = reply.data(), allowHttp, &refusedRedirect](const QUrl& next) {
            // A redirect target must pass the same test as the first address, with no base to
            // complete a bare path.
            if (pictureURL(next.toString(QUrl::FullyEncoded), std::nullopt, allowHttp)) {
                Q_EMIT r->redirectAllowed();
            } else {
                refusedRedirect = true;
                r->abort();
            }
        });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [r = reply.data(), &tooLarge](qint64 received, qint64 total) {
                         // The total is -1 when the server gives no length; the count of received
                         // bytes then enforces the limit.
                         if (received > kMaxBytes || total > kMaxBytes) {
                             tooLarge = true;
                             r->abort();
                         }
                     });
    co_await replyEnd(reply.data());
    if (!reply) {
        // Deleted with the store's network manager: the store is going.
        co_return URLError{URLError::Code::cancelled, u"the download was stopped"_s};
    }
    reply->deleteLater();
    if (tooLarge) {
        co_return URLError{URLError::Code::dataLengthExceedsMaximum,
                           u"the picture is larger than 2,000,000 bytes"_s};
    }
    if (refusedRedirect) {
        co_return URLError{URLError::Code::badServerResponse,
                           u"redirected to an address that isn't allowed"_s};
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP response arrived. A 404 also sets a reply error, but it has a status
    // and so is reported as HTTP status 404 below.
    if (reply->error() != QNetworkReply::NoError && status == 0) {
        co_return URLError{URLError::Code::cannotConnectToHost, reply->errorString()};
    }
    if (status != 200) {
        co_return URLError{URLError::Code::badServerResponse,
                           u"HTTP status "_s + QString::number(status)};
    }
    // Reading one byte past the limit tells a body of exactly kMaxBytes, which is accepted, from a
    // longer one.
    QByteArray body = reply->read(kMaxBytes + 1);
    if (body.size() > kMaxBytes) {
        co_return URLError{URLError::Code::dataLengthExceedsMaximum,
                           u"the picture is larger than 2,000,000 bytes"_s};
    }
    co_return body;
}

// Refuses a picture whose header gives no size or a side above kMaxSide; a side of exactly
// kMaxSide passes.
std::optional<QImage> ModelPictureStore::decodePicture(const QByteArray& bytes)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The header's size decides before any pixel memory is taken.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide) {
        return std::nullopt;
    }
    QImage image = reader.read();
    // A readable header doesn't guarantee the pixels: damaged data can still fail here.
    if (image.isNull()) {
        return std::nullopt;
    }
    return image;
}

} // namespace olvane
