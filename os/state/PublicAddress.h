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

/// The same lookup in a short-lived child process: a program that asks once and then idles for
/// hours would otherwise keep TLS, its libraries and their memory for the rest of its life.
class PublicAddressHelper
{
public:
    /// Time for the child to start and end on top of its services' time-outs.
    static constexpr Duration kStartGrace = std::chrono::seconds(5);

    /// Runs `program` (absolute) with `setup`'s services and time-out, under a limit that covers
    /// every service in turn, and reads its output as an address again. Nothing when it cannot
    /// start, fails, overruns or answers anything else. `setup.tls` stays with the caller.
    static QCoro::Task<std::optional<QString>> lookup(QString program,
                                                      PublicAddressLookup::Setup setup);

    /// The child's command line for `setup`: the time-out, then the services.
    static QStringList arguments(const PublicAddressLookup::Setup& setup);
    /// The child's side: its lookup from such a command line (the program's name left out);
    /// nothing for any other.
    static std::optional<PublicAddressLookup::Setup> setupFrom(const QStringList& arguments);
};

} // namespace olvane
