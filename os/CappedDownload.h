// cappedDownload: an HTTPS download into a device that never takes more than a set size.
#pragma once

#include <QIODevice>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace olvane {

/// How a capped download ended; each caller words its own failures from it.
struct CappedDownload
{
    /// The announced length or the body went over the cap, and the transfer was stopped.
    bool tooLarge = false;
    /// The device took less than it was given, and the transfer was stopped.
    bool writeFailed = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    /// The HTTP status, when an answer arrived.
    std::optional<int> status;
};

/// Fetches `url` into `out`, never writing more than `cap` bytes. Redirects are followed only
/// within the same origin; a transfer stalled for 60 s ends. `tls`, when given, replaces the
/// default TLS settings.
QCoro::Task<CappedDownload> cappedDownload(QUrl url, std::shared_ptr<QIODevice> out, qint64 cap,
                                           std::optional<QSslConfiguration> tls);

} // namespace olvane
