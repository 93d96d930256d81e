// PublicAddress: this computer's public address, asked of plain-text what-is-my-address services.
#pragma once

#include "base/async/Clock.h"

#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <optional>

class QNetworkAccessManager;

namespace olvane {

/// The reply text of such a service as an address: the body trimmed, then a whole IPv4 or IPv6
/// address in numeric form (no zone); nothing for anything else (an HTML page, a host name).
std::optional<QString> addressFromReply(const QByteArray& body);

class PublicAddressLookup : public QObject
{
    Q_OBJECT

public:
    /// An address is at most 45 characters; a longer reply is not what was asked for.
    static constexpr qint64 kMaxReplyBytes = 256;

    struct Setup
    {
        /// Asked in order; https, or http to a loopback host (tests).
        QList<QUrl> services;
        Clock* clock = &Clock::system();
        /// Per service, on `clock`.
        Duration timeout = std::chrono::seconds(10);
        std::optional<QSslConfiguration> tls;

        /// Three public services that answer at their root path with the address as text.
        static QList<QUrl> defaultServices();
    };

    explicit PublicAddressLookup(Setup setup, QObject* parent = nullptr);

    /// The first service's answer that comes with HTTP 200 within the time-out, at most
    /// kMaxReplyBytes, and reads as an address; nothing when none does.
    QCoro::Task<std::optional<QString>> lookup();

private:
    QCoro::Task<std::optional<QString>> ask(QUrl service);

    Setup m_setup;
    QNetworkAccessManager* m_network;
};

} // namespace olvane
