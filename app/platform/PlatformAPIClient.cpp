// The platform client's configuration, raw call, status rules and message-length guard.
#include "app/platform/PlatformAPIClient.h"

#include "app/platform/NetworkTransport.h"
#include "base/json/JsonWriter.h"
#include "base/log/Console.h"
#include "base/log/Logger.h"
#include "base/text/TextUnits.h"
#include "base/text/Trim.h"
#include "os/MainBundle.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Builds platform requests, sends them through the transport and turns the answers into values or
// failures. A call first makes and checks its address, then waits for the access token, then
// sends; a failure at any of these steps is returned at once. Typed calls go through sendForBody
// and sendRaw, while the support chat has its own path in postSupport, because its statuses carry
// other meanings and its time-out is longer. Bundle uploads bypass both address and token, as
// their slot brings a complete address and headers. Messages for the chat are shortened before
// they are put into a body.
constexpr qsizetype kMessageLimit = 4000;
const QString kTruncationMarker = u"\n\n[\u2026middle truncated\u2026]\n\n"_s;
// How the chat's attachment block opens and closes.
constexpr QStringView kAttachmentOpening = u"<olvane-diagnostics";
constexpr QStringView kAttachmentClosing = u"</olvane-diagnostics>";

const Logger& platformLog()
{
    static const Logger logger(MainBundle::identifier().value_or(u"net.olvane.mac"_s),
                               u"platform"_s);
    return logger;
}

std::optional<QString> appShortVersion()
{
    // An empty version is treated as absent, so the version header is left out and not sent blank.
    std::optional<QString> version = MainBundle::infoString(u"CFBundleShortVersionString"_s);
    if (!version || version->isEmpty()) {
        return std::nullopt;
    }
    return version;
}

QByteArray percentEncoded(const QString& text)
{
    return QUrl::toPercentEncoding(text);
}

/// The "detail" text of an error reply: a top-level object with at least one member whose
/// "detail" is a string. Anything else has no detail; parse failures are not reported.
std::optional<QString> detailText(const QByteArray& bytes)
{
    // Bodies that are not JSON, arrays and a "detail" that is itself an object or list all give
    // nullopt, and callers then put in their own sentence.
    Result<nlohmann::json> json = parseJson(bytes);
    if (!json || !json->is_object() || json->empty()) {
        return std::nullopt;
    }
    const auto it = json->find("detail");
    if (it == json->end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

QString pathSegment(const QString& id)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

PlatformAPIClient::PlatformAPIClient(std::shared_ptr<AccessTokenSource> authService_)
    : authService(std::move(authService_))
    , appVersion(appShortVersion())
    , transport(NetworkTransport::shared())
{
    // Outside a bundle there is no config.plist, and baseURL stays absent. Construction still
    // succeeds; the calls that need an address then fail with missingBaseURL.
    if (const auto path = configPlistPath()) {
        baseURL = readBaseURL(*path);
    }
}

PlatformAPIClient::PlatformAPIClient(std::shared_ptr<AccessTokenSource> authService_, Setup setup)
    : authService(std::move(authService_))
    , baseURL(std::move(setup.baseURL))
    , appVersion(std::move(setup.appVersion))
    , transport(setup.transport ? std::move(setup.transport) : NetworkTransport::shared())
{}

std::optional<QString> PlatformAPIClient::configPlistPath()
{
    return MainBundle::resourcePath(u"config.plist"_s);
}

std::optional<QString> PlatformAPIClient::readBaseURL(const QString& configPlistPath)
{
    const auto settings = MainBundle::readStringDictionary(configPlistPath);
    if (!settings) {
        return std::nullopt;
    }
    const auto it = settings->find(u"APIBaseURL"_s);
    if (it == settings->end()) {
        return std::nullopt;
    }
    // White space goes first, since a slash before a trailing line end would not be at the edge
    // otherwise: "host/api/\n" becomes "host/api". Paths bring their own leading slash, so the
    // joined address has just one there.
    return trimmedCharacters(trimmedWhitespaceAndNewlines(*it), u"/");
}

// Joins base and path, then checks the result as a whole, so the segments of the base address are
// held to the same rules as those of the path. The query is added last and does not take part in
// the segment check.
PlatformResult<QUrl> PlatformAPIClient::address(const QString& path, const QueryItems& query) const
{
    const auto missing = PlatformAPIError::of(PlatformAPIError::Kind::missingBaseURL);
    if (!baseURL || baseURL->isEmpty()) {
        return missing;
    }
    QUrl url(*baseURL + path, QUrl::StrictMode);
    // A base address without a scheme parses as a relative URL; it is as unusable as none and is
    // reported the same way.
    if (!url.isValid() || url.isRelative()) {
        return missing;
    }
    // "%2E" is "." to every URL parser, so an id of "." or ".." (or none) cannot be encoded
    // into a harmless segment: such a path is never sent.
    const QStringList segments = url.path(QUrl::FullyEncoded).split(u'/');
    // "/support/invoke" splits into "", "support" and "invoke"; the first piece is the empty text
    // before the leading slash, hence the start at 1. A doubled or trailing slash gives an empty
    // piece and is refused. Decoding comes after splitting, so an encoded "/" inside an id does
    // not make a new segment, while "%2E%2E" is still recognised as "..".
    for (qsizetype i = 1; i < segments.size(); ++i) {
        const QString segment = QUrl::fromPercentEncoding(segments.at(i).toLatin1());
        if (segment.isEmpty() || segment == u"."_s || segment == u".."_s) {
            return URLError{URLError::Code::badURL, u"The path has an empty or dot segment."_s};
        }
    }
    // The transport of the app makes the same check, but here it comes before the token is asked
    // for, and the refusal is logged with the scheme only.
    if (!isAllowedPlatformAddress(url)) {
        platformLog().error("platform base address refused: only https, or http to this computer, "
                            "is allowed (scheme %1)",
                            pub(url.scheme()));
        return missing;
    }
    if (!query.isEmpty()) {
        QByteArray encoded;
        for (const auto& [name, value] : query) {
            if (!encoded.isEmpty()) {
                encoded += '&';
            }
            // Name and value are encoded one by one, so "&" and "=" inside them cannot be taken
            // for separators: the value "a&b" is sent as "a%26b".
            encoded += percentEncoded(name) + '=' + percentEncoded(value);
        }
        url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    }
    return url;
}

QCoro::Task<PlatformResult<PlatformResponse>>
PlatformAPIClient::sendRaw(QString method, QString path, QueryItems query,
                           std::optional<nlohmann::json> body, HeaderFields extraHeaders,
                           CancellationToken cancel) const
{
    PlatformResult<QUrl> url = address(path, query);
    if (!url) {
        co_return url.failure();
    }
    // A copy keeps the call independent of the value it was started on.
    const std::shared_ptr<PlatformTransport> via = transport;
    const std::optional<QString> version = appVersion;

    // This may suspend for as long as the token source needs. The address, transport and version
    // were taken before it, so changing the client in the meantime does not affect this call.
    PlatformResult<QString> token = co_await authService->accessToken(cancel);
    if (!token) {
        co_return token.failure();
    }

    PlatformRequest request;
    request.method = method.toLatin1();
    request.url = *url;
    request.timeout = seconds(30);
    request.headers.set("Authorization", "Bearer " + token->toUtf8());
    request.headers.set("Accept", "application/json");
    request.headers.set("X-Olvane-Channel", "mca");
    if (version && !version->isEmpty()) {
        request.headers.set("X-Olvane-App-Version", version->toUtf8());
    }
    // Set after the app's own headers, so an extra header with the same name replaces one of them,
    // whatever its case.
    for (const auto& [name, value] : extraHeaders.fields()) {
        request.headers.set(name, value);
    }
    // Content-Type comes after the extra headers and therefore wins over one given there. Without
    // a body it is not set at all.
    if (body) {
        request.headers.set("Content-Type", "application/json");
        Result<QByteArray> bytes = JsonWriter().write(*body);
        if (!bytes) {
            co_return PlatformFailure::encoding(bytes.error());
        }
        request.body = std::move(bytes).value();
    }

    PlatformResult<PlatformResponse> response = co_await via->send(std::move(request), cancel);
    if (!response) {
        co_return response.failure();
    }
    // The line shows the path without the query, and neither headers nor body. It is printed for
    // error statuses too, but not when the transport itself failed.
    Console::line(u"[PlatformAPIClient]   "_s + method + u" "_s + path + u" \u2192 HTTP "_s +
                  QString::number(response->status));
    co_return response;
}

// Here statuses become failures for the first time; sendRaw returns them as plain answers. The
// bytes are left undecoded so that this part need not be a template: send<T> decodes them in the
// header.
QCoro::Task<PlatformResult<QByteArray>>
PlatformAPIClient::sendForBody(QString method, QString path, QueryItems query,
                               std::optional<nlohmann::json> body, CancellationToken cancel) const
{
    PlatformResult<PlatformResponse> response =
        co_await sendRaw(std::move(method), std::move(path), std::move(query), std::move(body),
                         HeaderFields(), cancel);
    if (!response) {
        co_return response.failure();
    }
    const int status = response->status;
    if (status == 200 || status == 201) {
        co_return std::move(response->body);
    }
    if (status == 401) {
        co_return PlatformAPIError::of(PlatformAPIError::Kind::unauthorized);
    }
    if (status == 403) {
        // The reply's own detail is preferred, as it can say more than the fixed sentence; the
        // same holds for 409 below.
        co_return PlatformAPIError::forbidden(
            detailText(response->body).value_or(u"This account can't access that."_s));
    }
    if (status == 409) {
        co_return PlatformAPIError::conflict(detailText(response->body)
                                                 .value_or(u"That couldn't be done right now. "
                                                           u"Try again."_s));
    }
    co_return PlatformAPIError::serverError(status);
}

QCoro::Task<PlatformResult<SupportInvokeResponse>>
PlatformAPIClient::invoke(QString message, std::optional<QString> sessionId,
                          CancellationToken cancel) const
{
    Result<QString> sent = truncatedMessage(message);
    // A message whose attachment block cannot fit is refused here, before the token is asked for
    // or anything is sent.
    if (!sent) {
        co_return PlatformFailure::encoding(sent.error());
    }
    nlohmann::json body = nlohmann::json::object();
    body["message"] = sent->toStdString();
    // A list of two texts becomes a JSON array.
    body["client_capabilities"] = {"phish.check/1", "diagnostics.bundle/1"};
    // An empty id counts as none, and the key is then left out of the body altogether.
    if (sessionId && !sessionId->isEmpty()) {
        body["session_id"] = sessionId->toStdString();
    }
    co_return co_await postSupport(u"/support/invoke"_s, std::move(body), seconds(180),
                                   std::move(cancel));
}

// Follows the same order as sendRaw, but reads the statuses by the rules of the support service:
// 400, 502 and 503 mean the agent is unavailable, and 409 an archived conversation. Kept apart
// from sendForBody, which would report a 409 as a general conflict and the others as serverError.
QCoro::Task<PlatformResult<SupportInvokeResponse>>
PlatformAPIClient::postSupport(QString path, nlohmann::json body, Duration timeout,
                               CancellationToken cancel) const
{
    PlatformResult<QUrl> url = address(path, {});
    if (!url) {
        co_return url.failure();
    }
    const std::shared_ptr<PlatformTransport> via = transport;
    const std::optional<QString> version = appVersion;

    PlatformResult<QString> token = co_await authService->accessToken(cancel);
    if (!token) {
        co_return token.failure();
    }

    PlatformRequest request;
    request.method = "POST";
    request.url = *url;
    request.timeout = timeout;
    request.headers.set("Authorization", "Bearer " + token->toUtf8());
    request.headers.set("X-Olvane-Channel", "mca");
    if (version && !version->isEmpty()) {
        request.headers.set("X-Olvane-App-Version", version->toUtf8());
    }
    request.headers.set("Content-Type", "application/json");
    request.headers.set("Accept", "application/json");
    Result<QByteArray> bytes = JsonWriter().write(body);
    if (!bytes) {
        co_return PlatformFailure::encoding(bytes.error());
    }
    request.body = std::move(bytes).value();

    PlatformResult<PlatformResponse> response = co_await via->send(std::move(request), cancel);
    if (!response) {
        co_return response.failure();
    }
    const int status = response->status;
    Console::line(u"[PlatformAPIClient]   POST "_s + path + u" \u2192 HTTP "_s +
                  QString::number(status));

    using Kind = PlatformAPIError::Kind;
    switch (status) {
    case 200:
    case 201: {
        Result<SupportInvokeResponse> decoded =
            decodePlatformReply<SupportInvokeResponse>(response->body);
        // The cause is printed here because the failure returned carries only its kind.
        if (!decoded) {
            Console::line(u"[PlatformAPIClient]   \u274C Decode failed: "_s +
                          decoded.error().message);
            co_return PlatformAPIError::of(Kind::decodingFailed);
        }
        co_return std::move(decoded).value();
    }
    case 400:
    case 502:
    case 503:
        co_return PlatformAPIError::of(Kind::agentUnavailable);
    case 401:
        co_return PlatformAPIError::of(Kind::unauthorized);
    case 403:
        co_return PlatformAPIError::forbidden(
            detailText(response->body).value_or(u"This account cannot use support chat."_s));
    case 404:
        // A 404 has two meanings, told apart by the exact detail text. With another detail, or
        // none, the comparison is false and the result is a plain serverError.
        if (detailText(response->body) == u"Conversation not found"_s) {
            co_return PlatformAPIError::of(Kind::conversationNotFound);
        }
        co_return PlatformAPIError::serverError(404);
    case 409:
        co_return PlatformAPIError::conversationArchived(
            detailText(response->body)
                .value_or(u"That conversation is archived. Unarchive it or start a new one."_s));
    case 504:
        co_return PlatformAPIError::of(Kind::agentTimedOut);
    default:
        co_return PlatformAPIError::serverError(status);
    }
}

QCoro::Task<PlatformResult<PlatformDone>>
PlatformAPIClient::uploadBundle(QString zipPath, BundleUploadSlot slot,
                                CancellationToken cancel) const
{
    PlatformRequest request;
    request.method = "PUT";
    request.url = slot.uploadURL;
    request.timeout = seconds(120);
    // A bundle of many megabytes on a slow link.
    request.totalTimeout = std::chrono::hours(1);
    // Only the status of the answer is used, so a small cap of 1 MiB is enough. It limits the
    // reply, not the size of the uploaded file.
    request.maxReplyBytes = 1024 * 1024;
    request.headers.set("Content-Type", "application/zip");
    // The slot's headers come last, so a Content-Type among them replaces the one set above.
    for (const auto& [name, value] : slot.uploadHeaders) {
        request.headers.set(name.toUtf8(), value.toUtf8());
    }
    // The body is given as a path and not as bytes, so the transport can read the file while
    // sending instead of holding the whole bundle in memory.
    request.bodyFile = zipPath;

    const std::shared_ptr<PlatformTransport> via = transport;
    PlatformResult<PlatformResponse> response = co_await via->send(std::move(request), cancel);
    if (!response) {
        co_return response.failure();
    }
    // Any 2xx counts as done, unlike in the JSON calls, which accept only 200 and 201.
    if (response->status < 200 || response->status > 299) {
        co_return PlatformFailure::uploadFailed(response->status);
    }
    co_return PlatformDone{};
}

void PlatformAPIClient::printDecodeFailure(const QString& path, const Error& error)
{
    Console::line(u"[PlatformAPIClient]   \u274C Decode failed for "_s + path + u": "_s +
                  error.message);
}

Result<QString> PlatformAPIClient::truncatedMessage(const QString& text)
{
    const qsizetype count = unicodeScalarCount(text);
    // Counted in scalars, not in QString's UTF-16 units: an emoji outside the basic plane is two
    // units but one scalar. A text of exactly 4000 passes unchanged.
    if (count <= kMessageLimit) {
        return text;
    }
    // The attachment block the chat puts at the end of a message is kept whole.
    QString visible = text;
    QString block;
    // The last opening is taken, so an earlier mention in the person's own text is not mistaken
    // for the block. The closing tag must also end the text, apart from white space; otherwise the
    // whole text is open to cutting.
    const qsizetype open = text.lastIndexOf(kAttachmentOpening);
    if (open >= 0 && QStringView(text).trimmed().endsWith(kAttachmentClosing)) {
        visible = text.left(open);
        block = text.mid(open);
    }
    const qsizetype room =
        kMessageLimit - unicodeScalarCount(kTruncationMarker) - unicodeScalarCount(block);
    // Room of exactly zero is still accepted: the result is then just the marker and the block.
    if (room < 0) {
        return Error{u"messageTooLarge"_s, u"The message's attachment is too large to send."_s};
    }
    // The marker has 24 scalars. Without a block the room is 3976, so the head gets 2650 and the
    // tail 1326; with a block of 1000 it is 2976, giving 1984 and 992. Taking the tail as the
    // remainder loses nothing to rounding.
    const qsizetype headCount = room * 2 / 3;
    const qsizetype tailCount = room - headCount;
    // Cut by scalars, so a character made of several scalars may be split.
    const QList<uint> scalars = visible.toUcs4();
    const auto* data = reinterpret_cast<const char32_t*>(scalars.constData());
    const QString head = QString::fromUcs4(data, headCount);
    // Head and tail cannot overlap: the text was over the limit, so the visible part is longer
    // than the room by more than the marker's length. This also keeps the start of the tail inside
    // the list.
    const QString tail = QString::fromUcs4(data + scalars.size() - tailCount, tailCount);
    const QString result = head + kTruncationMarker + tail + block;
    Console::line(u"[PlatformAPIClient]   message truncated "_s + QString::number(count) +
                  u" \u2192 "_s + QString::number(unicodeScalarCount(result)) + u" scalars"_s);
    return result;
}

} // namespace olvane
