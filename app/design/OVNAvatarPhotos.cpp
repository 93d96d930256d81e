// OVNAvatarPhotos: the people's pictures shown in avatars, fetched over https once per run.
#include "app/design/OVNAvatarPhotos.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace olvane {

OVNAvatarPhotos::OVNAvatarPhotos(std::optional<QSslConfiguration> tls, QObject* parent)
    : QObject(parent)
    , m_tls(std::move(tls))
    , m_manager(new QNetworkAccessManager(this))
{}

OVNAvatarPhotos::~OVNAvatarPhotos() = default;

OVNAvatarPhotos& OVNAvatarPhotos::shared()
{
    static OVNAvatarPhotos* const instance = [] {
        auto* photos = new OVNAvatarPhotos;
        if (QCoreApplication* application = QCoreApplication::instance()) {
            connect(application, &QCoreApplication::aboutToQuit, photos, &OVNAvatarPhotos::close);
        }
        return photos;
    }();
    return *instance;
}

bool OVNAvatarPhotos::isAllowedAddress(const QUrl& url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

std::optional<QUrl> OVNAvatarPhotos::addressOf(const QString& photoURL)
{
    // Strict mode rejects a malformed address instead of repairing it, so surrounding blanks are
    // trimmed first.
    const QUrl url(photoURL.trimmed(), QUrl::StrictMode);
    if (!isAllowedAddress(url)) {
        return std::nullopt;
    }
    return url;
}

std::optional<QImage> OVNAvatarPhotos::cached(const QUrl& url) const
{
    const auto found = m_pictures.constFind(url);
    if (found == m_pictures.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

// Avatars asking for the same address share one request and hear the same finished signal. A call
// that returns early emits nothing. Failures are not remembered, so a later call for that address
// tries again.
void OVNAvatarPhotos::fetch(const QUrl& url)
{
    if (!m_manager || !isAllowedAddress(url) || m_pictures.contains(url) ||
        m_running.contains(url)) {
        return;
    }
    m_running.insert(url);
    QNetworkRequest request(url);
    // With this policy each redirect waits for redirectAllowed, which lets the handler below stop
    // a hop to an address that is not https.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(30'000);
    // Manual keeps stored cookies and cached credentials out of the request, and cookies from the
    // reply out of the store.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    if (m_tls) {
        request.setSslConfiguration(*m_tls);
    }
    QNetworkReply* reply = m_manager->get(request);
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& next) {
        if (isAllowedAddress(next)) {
            Q_EMIT reply->redirectAllowed();
        } else {
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        // The total is -1 when the server does not announce a length, so the bytes received are
        // checked as well.
        if (received > kMaxBytes || total > kMaxBytes) {
            reply->abort();
        }
    });
    // The address first asked for is captured, so a redirected picture is still filed under the
    // one the avatars know.
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] { complete(reply, url); });
}

void OVNAvatarPhotos::close()
{
    if (!m_manager) {
        return;
    }
    // An aborted reply finishes at once, which ends its fetch.
    const QList<QNetworkReply*> replies = m_manager->findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies) {
        if (reply->isRunning()) {
            reply->abort();
        }
    }
    // Replies are children of the manager and are deleted with it. The null pointer then turns
    // later calls to fetch and close into no-ops.
    delete m_manager;
    m_manager = nullptr;
}

// Ends a fetch, whether it succeeded, failed or was aborted, and emits finished in each case so
// that waiting avatars get their answer.
void OVNAvatarPhotos::complete(QNetworkReply* reply, const QUrl& url)
{
    reply->deleteLater();
    // Removed before finished is emitted, so a listener may fetch the same address again after a
    // failure.
    m_running.remove(url);
    std::optional<QImage> picture;
    // The reply's own address is the last one after redirects, so it is checked again. Integer
    // division accepts the 2xx codes: 204 / 100 is 2, while 304 / 100 is 3.
    if (reply->error() == QNetworkReply::NoError && isAllowedAddress(reply->url()) &&
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100 == 2) {
        // Reading one byte past the limit tells a body that is too long from one of exactly
        // kMaxBytes.
        QByteArray bytes = reply->read(kMaxBytes + 1);
        if (bytes.size() <= kMaxBytes) {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            // The size is asked for before decoding, so a small file that declares huge dimensions
            // is refused without allocating its pixels. An image whose size the reader cannot tell
            // is refused too.
            const QSize size = reader.size();
            if (size.isValid() && size.width() <= kMaxSide && size.height() <= kMaxSide) {
                QImage image = reader.read();
                if (!image.isNull()) {
                    picture = std::move(image);
                }
            }
        }
    }
    if (picture) {
        m_pictures.insert(url, *picture);
    }
    Q_EMIT finished(url, picture.has_value());
}

} // namespace olvane
