// ModelPictureStore: the one cache of product pictures, keyed by model identifier.
#pragma once

#include "app/modelpictures/ModelPictureSource.h"
#include "app/platform/PlatformFailure.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"
#include "base/async/SharedTask.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QSslConfiguration>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace olvane {

/// How a model-picture store fetches; the defaults are the running app's.
struct ModelPictureStoreOptions
{
    Clock* clock = nullptr;
    /// Replaces the system's TLS settings for the default download (tests trust their root).
    std::optional<QSslConfiguration> tls;
    /// Lets plain http to a loopback host through; for tests against loopback servers only.
    bool allowLoopbackHttp = false;
};

/// Looks each model's picture up on the platform once, downloads it from a safe address and keeps
/// the decoded image, or keeps that there is none (for good, or until a retry time after a
/// failure that may pass). Loads of one model share one lookup and download. Main thread only.
class ModelPictureStore final : public ModelPictureSource
{
    Q_OBJECT

public:
    /// Pictures above this many bytes are refused (2,000,000 itself is accepted).
    static constexpr qint64 kMaxBytes = 2'000'000;
    /// Decoding refuses pictures with a side above this, before any pixel is allocated.
    static constexpr int kMaxSide = 4096;
    static constexpr std::chrono::seconds kRetryAfter{300};

    enum class Kind { picture, none, loading };
    struct State
    {
        Kind kind = Kind::loading;
        QImage image;
        /// For `none`: when a load may try again; absent when the answer is final.
        std::optional<QDateTime> retryAfter;

        friend bool operator==(const State& a, const State& b)
        {
            return a.kind == b.kind && a.image.cacheKey() == b.image.cacheKey() &&
                   a.retryAfter == b.retryAfter;
        }
    };

    /// The platform's thumbnail address for a model, absent when it has none.
    using Thumbnail =
        std::function<QCoro::Task<PlatformResult<std::optional<QString>>>(QString modelIdentifier)>;
    /// Fetches a picture's bytes.
    using Download = std::function<QCoro::Task<PlatformResult<QByteArray>>(QUrl url)>;

    using Options = ModelPictureStoreOptions;
    explicit ModelPictureStore(Options options = Options(), QObject* parent = nullptr);
    ~ModelPictureStore() override;

    /// The process's store, made on first use; unconfigured until someone signs in.
    static ModelPictureStore& shared();

    /// Sets the lookup and the base address for path answers, and raises the generation. Known
    /// pictures and answers are kept.
    void configure(Thumbnail thumbnail, std::optional<QString> baseURL);
    /// Replaces the default download (tests).
    void setDownload(Download download) { m_download = std::move(download); }

    std::optional<QImage> picture(const QString& modelIdentifier) const override;
    qint64 generation() const override { return m_generation; }
    /// Looks the model up unless its picture or a final answer is known, its retry time has not
    /// come, or the store is not configured. Waits for a load of the same model already running.
    QCoro::Task<> load(QString modelIdentifier, CancellationToken cancel = {}) override;

    std::optional<State> stateOf(const QString& modelIdentifier) const;

    /// The address to download for the platform's answer: an absolute https address with a host,
    /// or a path beginning with one "/" under an https base address. Plain http only to a loopback
    /// host and only when `allowLoopbackHttp`.
    static std::optional<QUrl> pictureURL(const QString& address,
                                          const std::optional<QString>& baseURL,
                                          bool allowLoopbackHttp);
    /// A plain GET without cookies, stored credentials or cache; status exactly 200; at most
    /// kMaxBytes; redirects only to allowed addresses.
    QCoro::Task<PlatformResult<QByteArray>> defaultPictureDownload(QUrl url);
    /// The decoded picture, or nothing for bytes that are not an image or too large to decode.
    static std::optional<QImage> decodePicture(const QByteArray& bytes);

private:
    QCoro::Task<bool> loadBody(QString key);
    void setState(const QString& key, State state);
    void removeState(const QString& key);

    QHash<QString, State> m_states;
    qint64 m_generation = 0;
    QHash<QString, SharedTask<bool>> m_inFlight;
    Thumbnail m_thumbnail;
    Download m_download;
    std::optional<QString> m_baseURL;
    Clock* m_clock;
    std::optional<QSslConfiguration> m_tls;
    bool m_allowLoopbackHttp;
    QNetworkAccessManager* m_manager = nullptr;
};

} // namespace olvane
