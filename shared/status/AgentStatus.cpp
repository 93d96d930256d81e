// The agent status records' names and their strict JSON form.
#include "shared/status/AgentStatus.h"

#include "base/core/EnumNames.h"
#include "base/dates/Dates.h"
#include "base/json/JsonReader.h"
#include "base/json/JsonWriter.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <limits>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Turns an agent status into JSON text and back, with both directions sharing these name tables
// and the same key spellings. Encoding builds the update, reporting and level objects before the
// outer one. Decoding parses the bytes, then reads the outer fields and those three objects in
// turn. Either direction stops at the first problem and returns an error instead of a partial
// status. The tables are matched to enumerators by position alone, so their order must follow the
// enum, and a changed string changes the stored format too.
constexpr std::array<const char16_t*, 7> kUpdatePhaseNames = {
    u"idle", u"checking", u"downloading", u"readyToInstall", u"installing", u"failed", u"disabled"};
constexpr std::array<const char16_t*, 3> kOutcomeNames = {u"installed", u"rolledBack",
                                                          u"leftUnfinished"};
constexpr std::array<const char16_t*, 3> kLevelPhaseNames = {u"idle", u"installing",
                                                             u"uninstalling"};

// Catches a date that has no usable number before it reaches the document, since JSON has no form
// for NaN or infinity. The message carries the bare key, such as "lastCheckIn: not a valid date".
Result<double> dateNumber(const QDateTime& date, const char* key)
{
    const double seconds = secondsSince2001(date);
    if (!std::isfinite(seconds)) {
        return Error{kJsonUnwritableError.toString(),
                     QString::fromUtf8(key) + u": not a valid date"_s};
    }
    return seconds;
}

// An absent date counts as success and leaves the key out, which optionalDate reads back as
// absent. Failure means that a date was present but could not be expressed as a number; the object
// is then left unchanged.
template <typename Json>
Result<void> putDate(Json& json, const char* key, const std::optional<QDateTime>& date)
{
    if (!date) {
        return {};
    }
    auto seconds = dateNumber(*date, key);
    if (!seconds) {
        return seconds.error();
    }
    json[key] = *seconds;
    return {};
}

// Absent and empty stay distinct: no value leaves the key out, while an empty string is written as
// "".
void putString(nlohmann::json& json, const char* key, const std::optional<QString>& text)
{
    if (text) {
        json[key] = text->toStdString();
    }
}

// Keeps three states apart: a missing key means not known, which differs from a written false.
void putBool(nlohmann::json& json, const char* key, std::optional<bool> value)
{
    if (value) {
        json[key] = *value;
    }
}

// For values of the right JSON type that the target field cannot hold. The message starts with the
// reader's path for the key.
Error rangeError(const JsonObjectReader& object, std::string_view key, const QString& problem)
{
    return Error{kJsonRangeError.toString(), object.pathOf(key) + u": "_s + problem};
}

// A number can be well-formed JSON and still lie beyond what a date can represent, so the
// converted date is checked here for both required and optional dates.
Result<QDateTime> dateFrom(const JsonObjectReader& object, std::string_view key, double seconds)
{
    const QDateTime date = fromSecondsSince2001(seconds);
    if (!date.isValid()) {
        return rangeError(object, key, u"date out of range"_s);
    }
    return date;
}

Result<QDateTime> requiredDate(const JsonObjectReader& object, std::string_view key)
{
    const auto seconds = object.requiredDouble(key);
    if (!seconds) {
        return seconds.error();
    }
    return dateFrom(object, key, *seconds);
}

// The result has two layers: an error for a value that cannot be used, and a successful empty
// optional for a date that is not there.
Result<std::optional<QDateTime>> optionalDate(const JsonObjectReader& object, std::string_view key)
{
    const auto seconds = object.optionalDouble(key);
    if (!seconds) {
        return seconds.error();
    }
    // This tests the optional, not the number, so a stored 0 still counts as a present date.
    if (!*seconds) {
        return std::optional<QDateTime>();
    }
    auto date = dateFrom(object, key, **seconds);
    if (!date) {
        return date.error();
    }
    return std::optional<QDateTime>(*date);
}

// The enum type must be named by the caller, because only the table's size can be deduced from the
// arguments. A string outside the table is an error, not a fallback to a default, so a new phase
// name has to be known to the reader before a writer uses it.
template <typename Phase, std::size_t N>
Result<Phase> requiredPhase(const JsonObjectReader& object, std::string_view key,
                            const std::array<const char16_t*, N>& names)
{
    const auto raw = object.requiredString(key);
    if (!raw) {
        return raw.error();
    }
    const auto phase = enumFromName<Phase>(names, *raw);
    if (!phase) {
        return Error{kJsonTypeError.toString(), object.pathOf(key) + u": unknown phase"_s};
    }
    return *phase;
}

// Only the phase is required. The last outcome may be absent, but once present it needs its kind,
// version and date.
Result<AgentUpdateStatus> updateFrom(const JsonObjectReader& object)
{
    AgentUpdateStatus update;
    OLVANE_TAKE(update.phase,
                requiredPhase<AgentUpdateStatus::Phase>(object, "phase", kUpdatePhaseNames));
    OLVANE_TAKE(update.version, object.optionalString("version"));
    OLVANE_TAKE(update.lastChecked, optionalDate(object, "lastChecked"));
    OLVANE_TAKE(update.message, object.optionalString("message"));
    const auto outcome = object.optionalObject("lastOutcome");
    if (!outcome) {
        return outcome.error();
    }
    // The first dereference opens the result and the second the optional, so a missing outcome
    // skips the block and leaves lastOutcome empty.
    if (*outcome) {
        AgentUpdateOutcome last;
        OLVANE_TAKE(last.kind,
                    requiredPhase<AgentUpdateOutcome::Kind>(**outcome, "kind", kOutcomeNames));
        OLVANE_TAKE(last.version, (*outcome)->requiredString("version"));
        OLVANE_TAKE(last.date, requiredDate(**outcome, "date"));
        // Assigned only after all three members have been read, so a half-filled outcome never
        // reaches the update.
        update.lastOutcome = last;
    }
    return update;
}

// The two required flags are the ones toJson always writes. The other flags stay optional so that
// a missing key is not mistaken for false.
Result<AgentReportingStatus> reportingFrom(const JsonObjectReader& object)
{
    AgentReportingStatus reporting;
    OLVANE_TAKE(reporting.hasCredential, object.requiredBool("hasCredential"));
    OLVANE_TAKE(reporting.deviceID, object.optionalString("deviceID"));
    OLVANE_TAKE(reporting.lastCheckIn, optionalDate(object, "lastCheckIn"));
    OLVANE_TAKE(reporting.lastError, object.optionalString("lastError"));
    OLVANE_TAKE(reporting.needsReenrollment, object.requiredBool("needsReenrollment"));
    OLVANE_TAKE(reporting.complianceActive, object.optionalBool("complianceActive"));
    OLVANE_TAKE(reporting.levelAvailable, object.optionalBool("levelAvailable"));
    OLVANE_TAKE(reporting.firewallEnabled, object.optionalBool("firewallEnabled"));
    OLVANE_TAKE(reporting.firewallDropsUnasked, object.optionalBool("firewallDropsUnasked"));
    OLVANE_TAKE(reporting.actsForCaller, object.optionalBool("actsForCaller"));
    return reporting;
}

// Here installed, running and phase are required, matching what toJson writes unconditionally for
// this object.
Result<LevelStatus> levelFrom(const JsonObjectReader& object)
{
    LevelStatus level;
    OLVANE_TAKE(level.installed, object.requiredBool("installed"));
    OLVANE_TAKE(level.running, object.requiredBool("running"));
    OLVANE_TAKE(level.version, object.optionalString("version"));
    OLVANE_TAKE(level.phase, requiredPhase<LevelStatus::Phase>(object, "phase", kLevelPhaseNames));
    OLVANE_TAKE(level.lastResult, object.optionalString("lastResult"));
    OLVANE_TAKE(level.appLeftBehind, object.optionalBool("appLeftBehind"));
    return level;
}

} // namespace

// Uses the same table as the JSON form, so the text shown elsewhere and the stored text cannot
// drift apart.
QString toString(AgentUpdateStatus::Phase phase)
{
    return enumName(kUpdatePhaseNames, phase);
}

// Gives an empty optional for an unknown name, leaving the caller to decide; requiredPhase turns
// that same case into an error.
std::optional<AgentUpdateStatus::Phase> agentUpdatePhaseFromString(QStringView raw)
{
    return enumFromName<AgentUpdateStatus::Phase>(kUpdatePhaseNames, raw);
}

QString toString(LevelStatus::Phase phase)
{
    return enumName(kLevelPhaseNames, phase);
}

std::optional<LevelStatus::Phase> levelPhaseFromString(QStringView raw)
{
    return enumFromName<LevelStatus::Phase>(kLevelPhaseNames, raw);
}

// An error comes back only from the four dates: lastChecked, the outcome's date, lastCheckIn and
// startedAt. Optional members that are absent leave no key behind.
Result<nlohmann::json> toJson(const AgentStatus& status)
{
    nlohmann::json update = nlohmann::json::object();
    update["phase"] = toString(status.update.phase).toStdString();
    putString(update, "version", status.update.version);
    if (auto put = putDate(update, "lastChecked", status.update.lastChecked); !put) {
        return put.error();
    }
    putString(update, "message", status.update.message);
    if (const auto& last = status.update.lastOutcome) {
        nlohmann::json outcome = nlohmann::json::object();
        outcome["kind"] = enumName(kOutcomeNames, last->kind).toStdString();
        outcome["version"] = last->version.toStdString();
        // The outcome's date is a plain member, so it is wrapped to fit putDate; being always
        // present, its key is written or the call fails.
        if (auto put = putDate(outcome, "date", std::optional<QDateTime>(last->date)); !put) {
            return put.error();
        }
        update["lastOutcome"] = std::move(outcome);
    }

    nlohmann::json reporting = nlohmann::json::object();
    reporting["hasCredential"] = status.reporting.hasCredential;
    putString(reporting, "deviceID", status.reporting.deviceID);
    if (auto put = putDate(reporting, "lastCheckIn", status.reporting.lastCheckIn); !put) {
        return put.error();
    }
    putString(reporting, "lastError", status.reporting.lastError);
    reporting["needsReenrollment"] = status.reporting.needsReenrollment;
    putBool(reporting, "complianceActive", status.reporting.complianceActive);
    putBool(reporting, "levelAvailable", status.reporting.levelAvailable);
    putBool(reporting, "firewallEnabled", status.reporting.firewallEnabled);
    putBool(reporting, "firewallDropsUnasked", status.reporting.firewallDropsUnasked);
    putBool(reporting, "actsForCaller", status.reporting.actsForCaller);

    nlohmann::json level = nlohmann::json::object();
    level["installed"] = status.level.installed;
    level["running"] = status.level.running;
    putString(level, "version", status.level.version);
    level["phase"] = toString(status.level.phase).toStdString();
    putString(level, "lastResult", status.level.lastResult);
    putBool(level, "appLeftBehind", status.level.appLeftBehind);

    // Uses dateNumber directly because startedAt is required and has no absent case to skip.
    const auto startedAt = dateNumber(status.startedAt, "startedAt");
    if (!startedAt) {
        return startedAt.error();
    }
    nlohmann::json json = nlohmann::json::object();
    json["version"] = status.version.toStdString();
    json["build"] = status.build.toStdString();
    json["pid"] = status.pid;
    json["uid"] = status.uid;
    json["startedAt"] = *startedAt;
    putString(json, "serialNumber", status.serialNumber);
    json["update"] = std::move(update);
    json["reporting"] = std::move(reporting);
    json["level"] = std::move(level);
    return json;
}

// Reads strictly: the outer fields except serialNumber are required, and so are the three nested
// objects, so an empty "update" object still fails for want of its phase.
Result<AgentStatus> agentStatusFromJson(const nlohmann::json& json)
{
    const auto object = JsonObjectReader::from(json);
    if (!object) {
        return object.error();
    }
    AgentStatus status;
    OLVANE_TAKE(status.version, object->requiredString("version"));
    OLVANE_TAKE(status.build, object->requiredString("build"));
    const auto pid = object->requiredInt("pid");
    if (!pid) {
        return pid.error();
    }
    // The range is checked before the cast, which would otherwise silently change the number.
    // 2147483647 passes and 2147483648 is refused; negative values within range are accepted.
    if (*pid < std::numeric_limits<std::int32_t>::min() ||
        *pid > std::numeric_limits<std::int32_t>::max()) {
        return rangeError(*object, "pid", u"outside 32-bit signed range"_s);
    }
    status.pid = static_cast<std::int32_t>(*pid);
    const auto uid = object->requiredInt("uid");
    if (!uid) {
        return uid.error();
    }
    // Negative input is refused explicitly, since the cast would turn -1 into 4294967295. That
    // largest value itself is accepted, and 4294967296 is not.
    if (*uid < 0 || *uid > std::numeric_limits<std::uint32_t>::max()) {
        return rangeError(*object, "uid", u"outside 32-bit unsigned range"_s);
    }
    status.uid = static_cast<std::uint32_t>(*uid);
    OLVANE_TAKE(status.startedAt, requiredDate(*object, "startedAt"));
    OLVANE_TAKE(status.serialNumber, object->optionalString("serialNumber"));

    const auto update = object->requiredObject("update");
    if (!update) {
        return update.error();
    }
    OLVANE_TAKE(status.update, updateFrom(*update));
    const auto reporting = object->requiredObject("reporting");
    if (!reporting) {
        return reporting.error();
    }
    OLVANE_TAKE(status.reporting, reportingFrom(*reporting));
    const auto level = object->requiredObject("level");
    if (!level) {
        return level.error();
    }
    OLVANE_TAKE(status.level, levelFrom(*level));
    return status;
}

// Fails before any text is produced if a date cannot be written.
Result<QByteArray> encodeAgentStatus(const AgentStatus& status)
{
    const auto json = toJson(status);
    if (!json) {
        return json.error();
    }
    return JsonWriter().write(*json);
}

// Malformed text and well-formed JSON of the wrong shape both arrive as errors through the same
// result.
Result<AgentStatus> decodeAgentStatus(const QByteArray& bytes)
{
    const auto json = parseJson(bytes);
    if (!json) {
        return json.error();
    }
    return agentStatusFromJson(*json);
}

} // namespace olvane
