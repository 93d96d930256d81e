// PublicAddress: the public address from plain-text services, checked and capped.
#include "os/state/PublicAddress.h"

#include "os/LoopbackHost.h"
#include "os/ReplyEnd.h"
#include "os/process/ProcessRunner.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>

#include <memory>

namespace olvane {

namespace {

// Both ask and setupFrom apply this rule, so the parent's and the child's lookups accept the same
// URLs.
bool allowedService(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    return scheme == u"https" || (scheme == u"http" && isLoopbackHost(url.host()));
}

/// Aborts the reply when the time-out passes first.
QCoro::Task<> abortAfter(Clock* clock, Duration timeout, QPointer<QNetworkReply> reply,
                         CancellationToken token)
{
    const bool fired = co_await clock->sleep(timeout, token);
    // The reply may have been deleted during the sleep, which the QPointer shows as null. One that
    // has already finished is left alone.
    if (fired && reply && reply->isRunning()) {
        reply->abort();
    }
}

} // namespace

std::optional<QString> addressFromReply(const QByteArray& body)
{
    const QByteArray trimmed = body.trimmed();
    // 45 characters is the longest IPv6 text, six groups of four digits followed by a full dotted
    // IPv4 part: 30 + 15.
    if (trimmed.isEmpty() || trimmed.size() > 45) {
        return std::nullopt;
    }
    // Only digits, hex letters, dots and colons pass, so a zone suffix such as "%eth0" is refused
    // before QHostAddress could accept it.
    for (const char c : trimmed) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                             (c >= 'A' && c <= 'F') || c == '.' || c == ':';
        if (!allowed) {
            return std::nullopt;
        }
    }
    QHostAddress address;
    if (!address.setAddress(QString::fromLatin1(trimmed))) {
        return std::nullopt;
    }
    const auto protocol = address.protocol();
    if (protocol == QAbstractSocket::IPv6Protocol) {
        // This is Qt's own rendering of the address, so it may be spelled differently from the
        // reply.
        return address.toString();
    }
    // The short forms ("12345", "10.1") and leading zeros are read as other addresses than a
    // person would: only the canonical four-part form stands for itself.
    if (protocol == QAbstractSocket::IPv4Protocol && address.toString().toLatin1() == trimmed) {
        return address.toString();
    }
    return std::nullopt;
}

QList<QUrl> PublicAddressLookup::Setup::defaultServices()
{
    return {QUrl(QStringLiteral("https://api.ipify.org/")),
            QUrl(QStringLiteral("https://ipv4.icanhazip.com/")),
            QUrl(QStringLiteral("https://checkip.amazonaws.com/"))};
}

PublicAddressLookup::PublicAddressLookup(Setup setup, QObject* parent)
    : QObject(parent)
    , m_setup(std::move(setup))
    , m_network(new QNetworkAccessManager(this))
{
    // A redirect then arrives as a plain 3xx reply, which ask refuses for its status. Following it
    // would contact a URL that allowedService has not checked.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_network->setAutoDeleteReplies(false);
}

// Services are asked one at a time, the next only after the previous gave nothing, so the longest
// wait is about the sum of their time-outs.
QCoro::Task<std::optional<QString>> PublicAddressLookup::lookup()
{
    QPointer<PublicAddressLookup> self(this);
    const QList<QUrl> services = m_setup.services;
    for (const QUrl& service : services) {
        const std::optional<QString> answer = co_await ask(service);
        // The object may be destroyed while ask is suspended, and the next round would use its
        // members. This check must come first after the await.
        if (!self) {
            co_return std::nullopt;
        }
        if (answer) {
            co_return answer;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> PublicAddressLookup::ask(QUrl service)
{
    if (!allowedService(service)) {
        co_return std::nullopt;
    }
    QNetworkRequest request(service);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    if (m_setup.tls) {
        request.setSslConfiguration(*m_setup.tls);
    }
    QPointer<PublicAddressLookup> self(this);
    QNetworkReply* reply = m_network->get(request);
    const QPointer<QNetworkReply> replyAlive(reply);
    // A reply deleted with the network manager is gone already.
    const auto owned = qScopeGuard([replyAlive] {
        // The guard covers every return below. deleteLater is used because the coroutine may be
        // resumed from one of the reply's own signals.
        if (replyAlive) {
            replyAlive->deleteLater();
        }
    });
    // Shared rather than a plain local, because the connected lambda belongs to the reply and can
    // outlive this coroutine's frame.
    auto tooLarge = std::make_shared<bool>(false);
    // Checking during the download stops an oversized or endless body early instead of buffering
    // it until the time-out.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, tooLarge](qint64 received, qint64) {
                         if (received > kMaxReplyBytes && !*tooLarge) {
                             *tooLarge = true;
                             // The flag is set before this call because abort() itself emits
                             // signals, which may resume the waiting coroutine at once.
                             reply->abort();
                         }
                     });
    CancellationSource timer;
    // Not awaited: the timer runs beside the download, and its abort ends the wait on replyEnd
    // below.
    abortAfter(m_setup.clock, m_setup.timeout, QPointer<QNetworkReply>(reply), timer.token());
    co_await replyEnd(reply);
    timer.cancel();
    // The order matters: `reply` is a raw pointer and may be read only once replyAlive shows that
    // it still exists. A reply aborted by the timer leaves here through its error.
    if (!replyAlive || !self || *tooLarge || reply->error() != QNetworkReply::NoError) {
        co_return std::nullopt;
    }
    // A missing status attribute converts to 0 and is refused like any other status but 200.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        // A captive portal's page or an error page is not an address.
        co_return std::nullopt;
    }
    // Reading one byte past the cap tells a body of exactly 256 bytes, which is allowed, from a
    // longer one.
    const QByteArray body = reply->read(kMaxReplyBytes + 1);
    if (body.size() > kMaxReplyBytes) {
        co_return std::nullopt;
    }
    co_return addressFromReply(body);
}

namespace {
const QString kTimeoutOption = QStringLiteral("--timeout-ms");
/// A service's time-out the child accepts: enough for any real one, never hours.
constexpr qint64 kMaxTimeoutMs = 120'000;
} // namespace

QStringList PublicAddressHelper::arguments(const PublicAddressLookup::Setup& setup)
{
    // The cast drops fractions of a millisecond. A time-out below 1 ms would become 0, which
    // setupFrom refuses.
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(setup.timeout);
    QStringList list{kTimeoutOption, QString::number(qint64(milliseconds.count()))};
    for (const QUrl& service : setup.services) {
        list.append(service.toString(QUrl::FullyEncoded));
    }
    return list;
}

std::optional<PublicAddressLookup::Setup>
PublicAddressHelper::setupFrom(const QStringList& arguments)
{
    // The least that is accepted is the option, its number and one service.
    if (arguments.size() < 3 || arguments[0] != kTimeoutOption) {
        return std::nullopt;
    }
    bool number = false;
    const qint64 milliseconds = arguments[1].toLongLong(&number);
    if (!number || milliseconds <= 0 || milliseconds > kMaxTimeoutMs) {
        return std::nullopt;
    }
    PublicAddressLookup::Setup setup;
    setup.timeout = std::chrono::milliseconds(milliseconds);
    for (const QString& argument : arguments.mid(2)) {
        const QUrl service(argument, QUrl::StrictMode);
        // One unacceptable service refuses the whole command line, whereas ask merely passes over
        // such a service.
        if (!allowedService(service)) {
            return std::nullopt;
        }
        setup.services.append(service);
    }
    return setup;
}

QCoro::Task<std::optional<QString>> PublicAddressHelper::lookup(QString program,
                                                                PublicAddressLookup::Setup setup)
{
    // Without services the command line would have two entries, which setupFrom refuses, so no
    // child is started.
    if (setup.services.isEmpty()) {
        co_return std::nullopt;
    }
    // The child asks its services in turn, so each may use its full time-out: three services at 10
    // s give 3 × 10 + 5 = 35 s.
    const Duration limit = setup.timeout * setup.services.size() + kStartGrace;
    const std::optional<ProcessRunner::Result> run =
        co_await ProcessRunner::run(program, arguments(setup), limit, CancellationToken());
    if (!run || run->timedOut || run->outputCapped || run->status != 0 || !run->validUtf8) {
        co_return std::nullopt;
    }
    // The child is ours, but its answer is checked as strictly as a service's.
    co_return addressFromReply(run->stdout.toUtf8());
}

} // namespace olvane
