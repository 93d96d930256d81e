// The fix operations over the platform client.
#include "app/fixes/ComplianceFixAPI.h"

#include "base/dates/Dates.h"

using namespace Qt::StringLiterals;

namespace olvane {

FixAPIError PlatformComplianceFixAPI::errorOfReply(int status, const QByteArray& body)
{
    // Tested before the body is read, so a 401 stays "signed_out" even when its body carries a
    // code of its own.
    if (status == 401) {
        return {401, u"signed_out"_s, std::nullopt};
    }
    // The last argument turns parse exceptions off: an empty or non-JSON body gives a discarded
    // value instead of throwing. A 503 with {"code":"busy"} becomes "busy", a 503 with an HTML
    // page "server_error", and a 409 without a code "http_409".
    const nlohmann::json parsed =
        nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) {
        const auto code = parsed.find("code");
        if (code != parsed.end() && code->is_string()) {
            return {status, QString::fromStdString(code->get<std::string>()), std::nullopt};
        }
    }
    if (status >= 500) {
        return {status, u"server_error"_s, std::nullopt};
    }
    return {status, u"http_"_s + QString::number(status), std::nullopt};
}

// Status 0 marks errors for which no HTTP status is known. Sign-in problems get 401 even without a
// reply, so callers see the same error as for a real 401.
FixAPIError PlatformComplianceFixAPI::errorOfFailure(const PlatformFailure& failure)
{
    switch (failure.kind()) {
    case PlatformFailure::Kind::network:
        // A path segment no address can carry is a request that cannot be formed, not a
        // connection problem.
        if (failure.network().code == URLError::Code::badURL) {
            return {0, u"not_configured"_s, std::nullopt};
        }
        return {0, u"unreachable"_s, std::nullopt};
    case PlatformFailure::Kind::signIn:
        return {401, u"signed_out"_s, std::nullopt};
    case PlatformFailure::Kind::platform:
        switch (failure.platform().kind) {
        case PlatformAPIError::Kind::missingBaseURL:
            return {0, u"not_configured"_s, std::nullopt};
        case PlatformAPIError::Kind::unauthorized:
            return {401, u"signed_out"_s, std::nullopt};
        case PlatformAPIError::Kind::decodingFailed:
            return {0, u"bad_reply"_s, std::nullopt};
        // The remaining platform kinds keep the status the client recorded, which lets a caller
        // still tell them apart by number.
        default:
            return {int(failure.platform().status), u"server_error"_s, std::nullopt};
        }
    // Both kinds leave the switch for the general error at the end, with status 0.
    case PlatformFailure::Kind::encoding:
    case PlatformFailure::Kind::uploadFailed:
        break;
    }
    return {0, u"server_error"_s, std::nullopt};
}

// The single path behind all five operations, ending in a decoded value, a FixAPIError or
// FixCancelled. Parameters are taken by value because the coroutine frame must own them across the
// suspension.
template <typename T>
QCoro::Task<FixResult<T>> PlatformComplianceFixAPI::send(QString method, QString path,
                                                         std::optional<nlohmann::json> body,
                                                         CancellationToken cancel)
{
    PlatformResult<PlatformResponse> reply =
        co_await client.sendRaw(method, path, {}, std::move(body), {}, cancel);
    if (!reply) {
        // Both conditions are needed: a transfer that was cancelled without the caller's token
        // asking for it is no cancellation by the caller, and goes on to errorOfFailure() as
        // "unreachable".
        if (reply.failure().isNetwork(URLError::Code::cancelled) && cancel.isCancelled()) {
            co_return FixCancelled{};
        }
        co_return errorOfFailure(reply.failure());
    }
    const int status = reply->status;
    if (status == 401) {
        co_return FixAPIError{401, u"signed_out"_s, std::nullopt};
    }
    if (status >= 200 && status <= 299) {
        Result<T> decoded = decodePlatformReply<T>(reply->body);
        // A success status with an undecodable body is still an error. It keeps its real status,
        // such as 200 with "bad_reply".
        if (!decoded) {
            co_return FixAPIError{status, u"bad_reply"_s, std::nullopt};
        }
        co_return std::move(decoded).value();
    }
    co_return errorOfReply(status, reply->body);
}

QCoro::Task<FixResult<ComplianceFixList>>
PlatformComplianceFixAPI::listFixes(QString deviceID, CancellationToken cancel)
{
    // The task of send() is returned without being awaited here. That works because send() owns
    // copies of its arguments, so nothing refers to this function's locals after it returns.
    return send<ComplianceFixList>(u"GET"_s,
                                   u"/compliance/devices/"_s + pathSegment(deviceID) + u"/fixes"_s,
                                   std::nullopt, std::move(cancel));
}

QCoro::Task<FixResult<FixRequest>>
PlatformComplianceFixAPI::requestFix(QString deviceID, QString fixID, CancellationToken cancel)
{
    // The nested braces make a JSON object with one member, not an array. The fix id travels in
    // the body and so needs no path encoding.
    nlohmann::json body = {{"fix_id", fixID.toStdString()}};
    return send<FixRequest>(u"POST"_s,
                            u"/compliance/devices/"_s + pathSegment(deviceID) + u"/fix-requests"_s,
                            std::move(body), std::move(cancel));
}

QCoro::Task<FixResult<FixRequest>> PlatformComplianceFixAPI::fixRequest(QString requestID,
                                                                        CancellationToken cancel)
{
    return send<FixRequest>(u"GET"_s, u"/compliance/fix-requests/"_s + pathSegment(requestID),
                            std::nullopt, std::move(cancel));
}

QCoro::Task<FixResult<FixRequest>>
PlatformComplianceFixAPI::reportReboot(QString requestID, std::optional<QDateTime> bootedAt,
                                       CancellationToken cancel)
{
    // A boot time gives outcome "done" plus booted_at. Without one the outcome is "deferred" and
    // booted_at is left out altogether, not sent as null.
    nlohmann::json body = {{"outcome", bootedAt ? "done" : "deferred"}};
    if (bootedAt) {
        body["booted_at"] = iso8601(*bootedAt).toStdString();
    }
    return send<FixRequest>(u"POST"_s,
                            u"/compliance/fix-requests/"_s + pathSegment(requestID) + u"/reboot"_s,
                            std::move(body), std::move(cancel));
}

QCoro::Task<FixResult<FixRequest>> PlatformComplianceFixAPI::stopWaiting(QString requestID,
                                                                         CancellationToken cancel)
{
    // The request id in the path says everything, so this POST goes out without a body.
    return send<FixRequest>(
        u"POST"_s, u"/compliance/fix-requests/"_s + pathSegment(requestID) + u"/stop-waiting"_s,
        std::nullopt, std::move(cancel));
}

} // namespace olvane
