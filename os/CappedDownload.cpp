// cappedDownload: reads the reply as it arrives, so that an oversized body is cut off at the cap
// rather than held in memory.
#include "os/CappedDownload.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <qcoro/qcoronetworkreply.h>

namespace olvane {

// Downloads through one handler, `take`, which runs when data or headers arrive and once more
// after the reply has finished. The handler and the coroutine share the outcome and the byte count
// through shared pointers. On a stop, `out` keeps what was written before it, so a caller must
// discard that itself.
QCoro::Task<CappedDownload> cappedDownload(QUrl url, std::shared_ptr<QIODevice> out, qint64 cap,
                                           std::optional<QSslConfiguration> tls)
{
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    // Only the site's own origin: a redirect elsewhere, or to http, ends the download.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(60000);
    if (tls) {
        request.setSslConfiguration(*tls);
    }
    QNetworkReply* reply = network.get(request);
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    auto ended = std::make_shared<CappedDownload>();
    auto written = std::make_shared<qint64>(0);
    const auto take = [reply, out, cap, ended, written] {
        // The flags are set before abort(), so a call that abort() itself brings about ends here.
        if (ended->tooLarge || ended->writeFailed) {
            return;
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // One byte more than still fits is enough to prove an excess. With a cap of 100 and 90
        // written, up to 11 bytes are read; 11 would make 101, and none of that chunk is written.
        const QByteArray chunk = reply->read(cap + 1 - *written);
        if ((length.isValid() && length.toLongLong() > cap) || *written + chunk.size() > cap) {
            ended->tooLarge = true;
            reply->abort();
            return;
        }
        if (out->write(chunk) != chunk.size()) {
            ended->writeFailed = true;
            reply->abort();
            return;
        }
        *written += chunk.size();
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    // Lets an announced length over the cap stop the transfer before any body arrives.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, take);
    co_await qCoro(reply).waitForFinished();
    // Takes what was still unread at the end.
    take();
    CappedDownload answer = *ended;
    // After a stop by `take` this reports the abort, so the two flags tell the real cause.
    answer.error = reply->error();
    answer.errorString = reply->errorString();
    if (const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        status.isValid()) {
        answer.status = status.toInt();
    }
    co_return answer;
}

} // namespace olvane
