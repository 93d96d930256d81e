// WebFetch: one HTTP exchange through libcurl with its phase timings and failure word.
#pragma once

#include "base/async/Cancellation.h"
#include "base/async/Clock.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace olvane {

/// What one fetch gave. Phases are milliseconds, absent when not measured (a reused connection,
/// no TLS, a failure).
struct FetchOutcome
{
    /// A response came; `status` and `dateHeader` belong to the final response.
    bool responded = false;
    std::optional<std::int64_t> status;
    std::optional<QByteArray> dateHeader;
    std::optional<std::int64_t> connectMs;
    std::optional<std::int64_t> tlsMs;
    std::optional<std::int64_t> serverMs;
    /// Only when no response came: "timedOut", "cannotFindHost", "cannotConnectToHost",
    /// "notConnectedToInternet", "networkConnectionLost", "certDate", "tlsFailed", "ats", "other".
    std::optional<QString> errorKind;

    friend bool operator==(const FetchOutcome&, const FetchOutcome&) = default;
};

/// One fetch at a time per call, blocking the calling (worker) thread. Certificates are always
/// verified. Only https is fetched, or http to a loopback host; plain http elsewhere is refused
/// ("ats") and every other scheme too ("other"). Redirects are followed, never to a less safe
/// scheme. Bodies are read and dropped.
class WebFetch
{
public:
    enum class Method { head, get };

    struct Options
    {
        /// Trust anchors in place of the system's (tests); empty for the system store.
        QString caFile;
    };

    /// Runs the exchange under `timeout` (connection and whole transfer). A cancelled token ends
    /// it within about a second with "other".
    static FetchOutcome run(const QUrl& url, Method method, Duration timeout,
                            const CancellationToken& cancel, const Options& options);
};

} // namespace olvane
