// OVNAvatarPhotos: the people's pictures shown in avatars, fetched over https once per run.
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSslConfiguration>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace olvane {

/// Fetches a picture only from an https address (never file:, data:, http or a redirect to
/// them), without credentials, capped in size, and keeps each decoded picture for the rest of
/// the run. One fetch per address at a time. Main thread only.
class OVNAvatarPhotos final : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kMaxBytes = 8 * 1024 * 1024;
    static constexpr int kMaxSide = 4096;

    /// `tls` replaces the system's TLS settings (tests trust their own root with it).
    explicit OVNAvatarPhotos(std::optional<QSslConfiguration> tls = std::nullopt,
                             QObject* parent = nullptr);
    ~OVNAvatarPhotos() override;

    /// The process's cache, made on first use. It closes when the application is about to quit.
    static OVNAvatarPhotos& shared();

    /// An absolute https address with a host.
    static bool isAllowedAddress(const QUrl& url);
    /// The address a photo text stands for, when it parses and is allowed.
    static std::optional<QUrl> addressOf(const QString& photoURL);

    /// The picture fetched earlier from `url`.
    std::optional<QImage> cached(const QUrl& url) const;
    /// Starts fetching `url` unless it is cached, running or not allowed; `finished` follows
    /// for a fetch that starts.
    void fetch(const QUrl& url);
    /// Ends the fetches in flight (each with `finished` false) and frees the manager with its
    /// network thread, so no reply runs on once the application object is gone. Later fetches do
    /// nothing.
    void close();

Q_SIGNALS:
    /// A fetch ended; `ok` says whether a picture is now cached for `url`.
    void finished(const QUrl& url, bool ok);

private:
    void complete(QNetworkReply* reply, const QUrl& url);

    std::optional<QSslConfiguration> m_tls;
    QNetworkAccessManager* m_manager;
    QHash<QUrl, QImage> m_pictures;
    QSet<QUrl> m_running;
};

} // namespace olvane
