// The platform's compliance-fix records.
#include "app/fixes/FixRecords.h"

#include "base/dates/Dates.h"

#include <array>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Converts the fix records between the platform's JSON and the C++ structs. The object overloads
// of decodePlatformValue open a PlatformObjectReader, read the members into a fresh record and let
// finish produce the result; the toJson overloads write the same keys back, leaving out optional
// members that are unset. The larger records build on the smaller ones, a list holding fixes and a
// fix holding a guide and an open request. This table must follow the order of FixStatus, because
// toString indexes it by the enum's value: script_done is 3 and picks the fourth word.
constexpr std::array<QStringView, 9> kFixStatusWords = {
    u"requested", u"sent",           u"running",  u"script_done", u"verified",
    u"failed",    u"pending_reboot", u"deferred", u"unknown",
};

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// An unset value leaves the key out altogether instead of writing null; a set but empty string is
// still written.
void putOptional(nlohmann::json& object, const char* key, const std::optional<QString>& value)
{
    if (value) {
        object[key] = utf8(*value);
    }
}

void putOptionalDate(nlohmann::json& object, const char* key, const std::optional<QDateTime>& date)
{
    if (date) {
        // A fraction the platform sent must survive, or the record read back is another one.
        const bool whole = date->time().msec() == 0;
        // QDateTime holds milliseconds, so a time ending in .250 takes the fractional form and one
        // ending in .000 the plain one.
        object[key] = utf8(whole ? iso8601(*date) : iso8601Fractional(*date));
    }
}

} // namespace

QString toString(FixStatus status)
{
    // The index is not checked, so status must be one of the nine enumerators.
    return kFixStatusWords[static_cast<std::size_t>(status)].toString();
}

std::optional<FixStatus> fixStatusFromString(const QString& raw)
{
    return enumFromRawText<FixStatus>(raw, kFixStatusWords);
}

bool isSettled(FixStatus status)
{
    // Settled is wider than finished: a request waiting for a restart counts too. The mock's
    // requestFix therefore opens a new request beside a pending_reboot one, while its listFixes
    // still reports that one as open.
    return status == FixStatus::verified || status == FixStatus::failed || awaitsRestart(status);
}

bool awaitsRestart(FixStatus status)
{
    return status == FixStatus::pending_reboot || status == FixStatus::deferred;
}

QString describe(const FixAPIError& error)
{
    // For status 429 and code rate_limited this reads: fix service error rate_limited (HTTP 429).
    // The retryAfter value is left out.
    return u"fix service error "_s + error.code + u" (HTTP "_s + QString::number(error.status) +
           u')';
}

// The type_identity argument carries no data; it selects the overload by target type, which a
// return type alone cannot do.
Result<FixStatus> decodePlatformValue(const JsonValue& value, std::type_identity<FixStatus>)
{
    Result<QString> text = value.asString();
    if (!text) {
        return text.error();
    }
    // A text that matches no word, say "paused", becomes unknown, so one new word does not fail
    // the record around it. That word is not kept: toJson would write "unknown".
    return fixStatusFromString(*text).value_or(FixStatus::unknown);
}

Result<FixGuide> decodePlatformValue(const JsonValue& value, std::type_identity<FixGuide>)
{
    Result<PlatformObjectReader> reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    FixGuide guide;
    reader->optional("settings_url", guide.settings_url);
    reader->required("steps", guide.steps);
    // The outcome of the reads above is not tested one by one; finish turns the reader and the
    // filled record into the Result.
    return reader->finish(std::move(guide));
}

Result<FixFailure> decodePlatformValue(const JsonValue& value, std::type_identity<FixFailure>)
{
    Result<PlatformObjectReader> reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    FixFailure failure;
    reader->required("code", failure.code);
    reader->optional("message", failure.message);
    reader->optional("reason", failure.reason);
    return reader->finish(std::move(failure));
}

Result<FixRequest> decodePlatformValue(const JsonValue& value, std::type_identity<FixRequest>)
{
    Result<PlatformObjectReader> reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    FixRequest request;
    reader->required("request_id", request.request_id);
    reader->required("device_id", request.device_id);
    reader->required("fix_id", request.fix_id);
    reader->required("control_id", request.control_id);
    reader->optional("origin", request.origin);
    reader->required("status", request.status);
    reader->required("requires_reboot", request.requires_reboot);
    reader->optional("requested_at", request.requested_at);
    reader->optional("updated_at", request.updated_at);
    reader->optional("failure", request.failure);
    reader->optional("poll_after_seconds", request.poll_after_seconds);
    return reader->finish(std::move(request));
}

Result<ComplianceFix> decodePlatformValue(const JsonValue& value, std::type_identity<ComplianceFix>)
{
    Result<PlatformObjectReader> reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    ComplianceFix fix;
    reader->required("fix_id", fix.fix_id);
    reader->required("control_id", fix.control_id);
    reader->required("os", fix.os);
    reader->required("requires_reboot", fix.requires_reboot);
    reader->required("needs_user", fix.needs_user);
    reader->required("user_summary", fix.user_summary);
    reader->optional("guide", fix.guide);
    reader->required("mode", fix.mode);
    reader->required("control_status", fix.control_status);
    reader->optional("open_request", fix.open_request);
    return reader->finish(std::move(fix));
}

Result<ComplianceFixList> decodePlatformValue(const JsonValue& value,
                                              std::type_identity<ComplianceFixList>)
{
    Result<PlatformObjectReader> reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    ComplianceFixList list;
    reader->required("device_id", list.device_id);
    reader->optional("catalogue_version", list.catalogue_version);
    reader->required("fixes", list.fixes);
    return reader->finish(std::move(list));
}

nlohmann::json toJson(const FixGuide& guide)
{
    nlohmann::json object = nlohmann::json::object();
    putOptional(object, "settings_url", guide.settings_url);
    // Started as an array because a default json value is null, and a guide without steps would
    // then write null under a key the decoder requires.
    nlohmann::json steps = nlohmann::json::array();
    for (const QString& step : guide.steps) {
        steps.push_back(utf8(step));
    }
    object["steps"] = std::move(steps);
    return object;
}

nlohmann::json toJson(const FixFailure& failure)
{
    nlohmann::json object = {{"code", utf8(failure.code)}};
    putOptional(object, "message", failure.message);
    putOptional(object, "reason", failure.reason);
    return object;
}

nlohmann::json toJson(const FixRequest& request)
{
    // These six are the members the decoder reads as required, so they are written whatever their
    // value; a new required member belongs in both places.
    nlohmann::json object = {
        {"request_id", utf8(request.request_id)},   {"device_id", utf8(request.device_id)},
        {"fix_id", utf8(request.fix_id)},           {"control_id", utf8(request.control_id)},
        {"status", utf8(toString(request.status))}, {"requires_reboot", request.requires_reboot},
    };
    putOptional(object, "origin", request.origin);
    putOptionalDate(object, "requested_at", request.requested_at);
    putOptionalDate(object, "updated_at", request.updated_at);
    if (request.failure) {
        object["failure"] = toJson(*request.failure);
    }
    // Presence is tested, not the number, so an interval of 0 is written too.
    if (request.poll_after_seconds) {
        object["poll_after_seconds"] = *request.poll_after_seconds;
    }
    return object;
}

nlohmann::json toJson(const ComplianceFix& fix)
{
    nlohmann::json object = {
        {"fix_id", utf8(fix.fix_id)},   {"control_id", utf8(fix.control_id)},
        {"os", utf8(fix.os)},           {"requires_reboot", fix.requires_reboot},
        {"needs_user", fix.needs_user}, {"user_summary", utf8(fix.user_summary)},
        {"mode", utf8(fix.mode)},       {"control_status", utf8(fix.control_status)},
    };
    if (fix.guide) {
        object["guide"] = toJson(*fix.guide);
    }
    if (fix.open_request) {
        object["open_request"] = toJson(*fix.open_request);
    }
    return object;
}

nlohmann::json toJson(const ComplianceFixList& list)
{
    // Same reason as for the steps of a guide: an empty list must come out as [] and not null.
    nlohmann::json fixes = nlohmann::json::array();
    for (const ComplianceFix& fix : list.fixes) {
        fixes.push_back(toJson(fix));
    }
    nlohmann::json object = {{"device_id", utf8(list.device_id)}, {"fixes", std::move(fixes)}};
    putOptional(object, "catalogue_version", list.catalogue_version);
    return object;
}

} // namespace olvane
