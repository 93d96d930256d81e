// PlatformAPIClient: the signed-in person's client of the platform API.
#pragma once

#include "app/platform/AccessTokenSource.h"
#include "app/platform/PlatformFailure.h"
#include "app/platform/PlatformTransport.h"
#include "base/async/Cancellation.h"
#include "base/json/JsonReader.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace olvane {

/// Query items in order, each name and value percent-encoded when the address is made.
using QueryItems = QList<std::pair<QString, QString>>;

/// Decodes one reply record from the reply's parsed JSON.
template <typename T>
using PlatformDecode = Result<T> (*)(const JsonValue&);

/// Decodes a JSON list whose elements each decode with `Decode`; one bad element fails the list.
template <typename T, Result<T> (*Decode)(const JsonValue&)>
Result<std::vector<T>> decodeList(const JsonValue& value)
{
    Result<JsonArrayReader> array = value.asArray();
    if (!array) {
        return array.error();
    }
    return array->map<T>(Decode);
}

/// One id as a single path segment: everything but letters, digits, "-", "_" and "~" is
/// percent-encoded, "." and "%" included, so no id can reach another endpoint.
QString pathSegment(const QString& id);

/// A value: the sign-in service, the base address and the transport. Every call composes the
/// address, adds the bearer token and the app's headers, prints one console line per answer and
/// turns statuses into PlatformAPIError. Nothing is kept between calls. Calls start and resume
/// on the main thread.
class PlatformAPIClient
{
public:
    /// What a client is made of besides the sign-in service; the app reads it from the bundle.
    struct Setup
    {
        std::optional<QString> baseURL;
        std::optional<QString> appVersion;
        std::shared_ptr<PlatformTransport> transport;
    };

    /// Reads the base address from config.plist and the short version from Info.plist, and
    /// sends through the shared transport.
    explicit PlatformAPIClient(std::shared_ptr<AccessTokenSource> authService);
    PlatformAPIClient(std::shared_ptr<AccessTokenSource> authService, Setup setup);

    std::shared_ptr<AccessTokenSource> authService;
    /// Trimmed; absent when the setting is missing. Empty counts as missing at call time.
    std::optional<QString> baseURL;
    std::optional<QString> appVersion;
    std::shared_ptr<PlatformTransport> transport;

    /// APIBaseURL of a config.plist: absent when the file does not read as a dictionary of texts
    /// or lacks the key; otherwise trimmed of white space and line ends, then of "/", at both ends.
    static std::optional<QString> readBaseURL(const QString& configPlistPath);
    /// The bundle's Contents/Resources/config.plist, when the program runs from a bundle.
    static std::optional<QString> configPlistPath();

    /// One request, answered whatever its status. Fails with missingBaseURL (nothing asked or
    /// sent), the token source's failure, the JSON writer's failure, a URLError, never with a
    /// status.
    QCoro::Task<PlatformResult<PlatformResponse>>
    sendRaw(QString method, QString path, QueryItems query, std::optional<nlohmann::json> body,
            HeaderFields extraHeaders, CancellationToken cancel) const;

    /// sendRaw without extra headers, then the status rules: 200 and 201 decode, 401
    /// unauthorized, 403 forbidden, 409 conflict (with the reply's detail or their sentence),
    /// anything else serverError; a reply that does not decode is decodingFailed.
    template <typename T>
    QCoro::Task<PlatformResult<T>> send(QString method, QString path, QueryItems query,
                                        std::optional<nlohmann::json> body,
                                        PlatformDecode<T> decode, CancellationToken cancel) const;

    /// At most 4000 Unicode scalars: a longer text keeps its first 2650 and last 1326 scalars
    /// around a marker, and the cut is printed.
    static QString truncatedMessage(const QString& text);

private:
    /// The status rules of the typed call up to decoding: the reply's bytes on 200 and 201.
    QCoro::Task<PlatformResult<QByteArray>> sendForBody(QString method, QString path,
                                                        QueryItems query,
                                                        std::optional<nlohmann::json> body,
                                                        CancellationToken cancel) const;
    /// The address of `path` under the base address with `query`, or missingBaseURL.
    PlatformResult<QUrl> address(const QString& path, const QueryItems& query) const;
    /// Prints the decode-failure line and yields decodingFailed, or the decoded record.
    template <typename T>
    static PlatformResult<T> decodeReply(const QString& path, const QByteArray& bytes,
                                         PlatformDecode<T> decode);
    static void printDecodeFailure(const QString& path, const Error& error);
    static Result<nlohmann::json> parseReply(const QByteArray& bytes);
};

template <typename T>
PlatformResult<T> PlatformAPIClient::decodeReply(const QString& path, const QByteArray& bytes,
                                                 PlatformDecode<T> decode)
{
    Result<nlohmann::json> json = parseReply(bytes);
    if (!json) {
        printDecodeFailure(path, json.error());
        return PlatformAPIError::of(PlatformAPIError::Kind::decodingFailed);
    }
    Result<T> decoded = decode(JsonValue(*json));
    if (!decoded) {
        printDecodeFailure(path, decoded.error());
        return PlatformAPIError::of(PlatformAPIError::Kind::decodingFailed);
    }
    return std::move(decoded).value();
}

template <typename T>
QCoro::Task<PlatformResult<T>>
PlatformAPIClient::send(QString method, QString path, QueryItems query,
                        std::optional<nlohmann::json> body, PlatformDecode<T> decode,
                        CancellationToken cancel) const
{
    PlatformResult<QByteArray> bytes =
        co_await sendForBody(method, path, std::move(query), std::move(body), std::move(cancel));
    if (!bytes) {
        co_return bytes.failure();
    }
    co_return decodeReply<T>(path, *bytes, decode);
}

} // namespace olvane
