// The app-event wire exchange and the verdict table.
#include "app/platform/AppEventDelivery.h"

#include "base/dates/Dates.h"
#include "base/text/TextUnits.h"
#include "base/text/Trim.h"

using namespace Qt::StringLiterals;
using Json = nlohmann::json;

namespace olvane {

// Carries one app event to the platform and turns the answer into a verdict the queue can act on.
// send() puts the event's key and time in headers and the JSON from body() in the request, and
// read() reduces the response to a status, a routed flag and two optional strings. verdict() looks
// at the status and, for routed answers, the code. Outside 2xx, an answer without the routed flag
// never counts as a refusal; its 404 is retried for a day and the rest simply retried.
AppEventVerdict AppEventReply::verdict() const
{
    if (status >= 200 && status <= 299) {
        return AppEventVerdict::sent;
    }
    if (routed) {
        if (status == 409) {
            return AppEventVerdict::refused;
        }
        if (status == 403) {
            if (!code) {
                return AppEventVerdict::retryForADay;
            }
            return *code == u"not_allowed"_s ? AppEventVerdict::refused : AppEventVerdict::retry;
        }
        // A missing code compares unequal to any text, so without one a 404 is refused here and a
        // 422 gets a day of retries below.
        if (status == 404) {
            return code == u"not_approved"_s ? AppEventVerdict::retry : AppEventVerdict::refused;
        }
        if (status == 422) {
            return code == u"unknown_event"_s ? AppEventVerdict::retry
                                              : AppEventVerdict::retryForADay;
        }
    } else if (status == 404) {
        return AppEventVerdict::retryForADay;
    }
    return AppEventVerdict::retry;
}

// A body that isn't a JSON object leaves id and code empty instead of failing, so a 200 with
// broken text still counts as sent.
AppEventReply AppEventReply::read(const PlatformResponse& response)
{
    AppEventReply reply;
    reply.status = response.status;
    Result<Json> json = parseJson(response.body);
    if (json && json->is_object()) {
        const auto id = json->find("id");
        if (id != json->end() && id->is_string()) {
            reply.id = QString::fromStdString(id->get<std::string>());
        }
        const auto code = json->find("code");
        if (code != json->end() && code->is_string()) {
            reply.code = QString::fromStdString(code->get<std::string>());
        }
    }
    for (const auto& [name, value] : response.headers.fields()) {
        if (name.compare("X-Olvane-Route", Qt::CaseInsensitive) == 0 &&
            trimmedSpacesAndTabs(QString::fromUtf8(value)) == u"app-events"_s) {
            reply.routed = true;
        }
    }
    return reply;
}

// Absent members are left out rather than written as null. The event's person is not part of the
// body.
Json PlatformAppEventSender::body(const AppEvent& event, const std::optional<QString>& follows)
{
    Json body = Json::object();
    body["event"] = event.event.toStdString();
    body["outcome"] = toString(event.outcome).toStdString();
    if (event.deviceID) {
        body["device_id"] = event.deviceID->toStdString();
    }
    if (event.reason) {
        body["reason"] = prefixGraphemes(*event.reason, 1000).toStdString();
    }
    if (!event.details.isEmpty()) {
        Json details = Json::object();
        for (auto it = event.details.begin(); it != event.details.end(); ++it) {
            details[it.key().toStdString()] = prefixGraphemes(it.value(), 500).toStdString();
        }
        body["details"] = std::move(details);
    }
    if (follows) {
        body["follows"] = follows->toStdString();
    }
    return body;
}

QCoro::Task<PlatformResult<AppEventReply>>
PlatformAppEventSender::send(AppEvent event, std::optional<QString> follows,
                             CancellationToken cancel)
{
    HeaderFields headers;
    // The key is made once, when the event is recorded, so a resend carries the same one.
    headers.set("Idempotency-Key", event.key.toUtf8());
    headers.set("X-Olvane-Happened-At", iso8601Fractional(event.happenedAt).toUtf8());
    const Json payload = body(event, follows);
    // A copy: the sender may be replaced while the exchange runs.
    const PlatformAPIClient via = client;
    PlatformResult<PlatformResponse> response = co_await via.sendRaw(
        u"POST"_s, u"/me/app-events"_s, QueryItems(), payload, headers, std::move(cancel));
    if (!response) {
        // Becomes an unrouted reply whose verdict is retry; passed on as a failure, it would end
        // the queue's pass at once.
        if (response.failure().isPlatform(PlatformAPIError::Kind::unauthorized)) {
            AppEventReply refused;
            refused.status = 401;
            co_return refused;
        }
        co_return response.failure();
    }
    co_return AppEventReply::read(*response);
}

} // namespace olvane
