// PlatformTransport: one HTTP exchange with the platform, behind a small interface.
#pragma once

#include "app/platform/PlatformFailure.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

namespace olvane {

/// Header fields in the order they are set; names compare without regard to case.
class HeaderFields
{
public:
    /// Replaces a field of the same name in place, else appends.
    void set(const QByteArray& name, const QByteArray& value);
    void append(const QByteArray& name, const QByteArray& value) { m_fields.append({name, value}); }
    std::optional<QByteArray> value(const QByteArray& name) const;
    bool contains(const QByteArray& name) const { return value(name).has_value(); }
    const QList<std::pair<QByteArray, QByteArray>>& fields() const { return m_fields; }

    friend bool operator==(const HeaderFields&, const HeaderFields&) = default;

private:
    QList<std::pair<QByteArray, QByteArray>> m_fields;
};

/// What to send. Exactly one of `body` and `bodyFile` may be given; with neither the request has
/// no body.
struct PlatformRequest
{
    QByteArray method;
    QUrl url;
    HeaderFields headers;
    std::optional<QByteArray> body;
    /// A file whose contents are the body (uploads), read while sending.
    std::optional<QString> bodyFile;
    /// Longest time without progress before the exchange fails with timedOut.
    Duration timeout = seconds(30);
    /// Longest time for the whole exchange, progress or not: a server trickling a byte now and
    /// then is cut off too (timedOut).
    Duration totalTimeout = seconds(300);
    /// The body holds a secret (a refresh token, a code verifier): like a bearer token, it is
    /// never carried to another origin by a redirect.
    bool sendsSecrets = false;
    /// Longest reply body accepted; a longer one fails with dataLengthExceedsMaximum.
    qint64 maxReplyBytes = 16 * 1024 * 1024;
};

/// An HTTP answer, whatever its status.
struct PlatformResponse
{
    int status = 0;
    HeaderFields headers;
    QByteArray body;
};

/// Sends one request and yields the HTTP answer or the URLError of a failed transfer. A cancelled
/// token ends the exchange with URLError cancelled.
class PlatformTransport
{
public:
    virtual ~PlatformTransport() = default;
    virtual QCoro::Task<PlatformResult<PlatformResponse>> send(PlatformRequest request,
                                                               CancellationToken cancel) = 0;
};

/// Where requests may go: https anywhere, plain http only to a loopback host (tests and local
/// development). Everything else (file:, ftp:, http to another host) is refused before sending.
bool isAllowedPlatformAddress(const QUrl& url);

/// Whether a redirect from `from` to `to` may be followed: only to an allowed address, never
/// from https to a less safe scheme, and never to another origin while carrying the token.
bool isAllowedRedirect(const QUrl& from, const QUrl& to, bool carriesAuthorization);

} // namespace olvane
