// Process records: event kind names and the snapshot's JSON form.
#include "app/observation/ProcessCapabilities.h"

#include "base/core/EnumNames.h"
#include "base/dates/Dates.h"
#include "base/json/JsonReader.h"

#include <limits>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Converts event kinds to and from text, and process snapshots to and from JSON. Both kind
// conversions share this one table, whose names stand in the order of the enumerators, so the two
// must be changed together. processSnapshotFromJson reads the keys that toJson writes and returns
// the first error it meets, so a caller gets a complete snapshot or none.
constexpr std::array kProcessKindNames = {u"launched", u"exited", u"crashed"};

} // namespace

ProcessCapabilities::~ProcessCapabilities() = default;

QString toString(ProcessEvent::Kind kind)
{
    return enumName(kProcessKindNames, kind);
}

std::optional<ProcessEvent::Kind> processEventKindFromString(const QString& raw)
{
    return enumFromName<ProcessEvent::Kind>(kProcessKindNames, raw);
}

nlohmann::json toJson(const ProcessSnapshot& process)
{
    nlohmann::json json = {{"pid", process.pid},
                           {"name", process.name.toStdString()},
                           {"cpuPercent", process.cpuPercent},
                           {"memoryMB", process.memoryMB}};
    if (process.bundleIdentifier) {
        json["bundleIdentifier"] = process.bundleIdentifier->toStdString();
    }
    if (process.launchTime) {
        json["launchTime"] = iso8601(*process.launchTime).toStdString();
    }
    return json;
}

Result<ProcessSnapshot> processSnapshotFromJson(const nlohmann::json& json)
{
    const auto object = JsonObjectReader::from(json);
    if (!object) {
        return object.error();
    }
    ProcessSnapshot process;
    const auto pid = object->requiredInt("pid");
    if (!pid) {
        return pid.error();
    }
    // Checked before the narrowing cast, which would change the number: 2147483647 passes and
    // 2147483648 is refused.
    if (*pid < std::numeric_limits<std::int32_t>::min() ||
        *pid > std::numeric_limits<std::int32_t>::max()) {
        return Error{kJsonRangeError.toString(), u"pid: out of range"_s};
    }
    process.pid = std::int32_t(*pid);
    auto name = object->requiredString("name");
    if (!name) {
        return name.error();
    }
    process.name = std::move(name).value();
    auto bundle = object->optionalString("bundleIdentifier");
    if (!bundle) {
        return bundle.error();
    }
    process.bundleIdentifier = std::move(bundle).value();
    const auto launch = object->optionalString("launchTime");
    if (!launch) {
        return launch.error();
    }
    // The outer result tells whether the field could be read, the inner optional whether it was
    // there. A missing time is accepted, but text that is present and does not parse fails the
    // whole snapshot.
    if (*launch) {
        const auto date = parseIso8601(**launch);
        if (!date) {
            return Error{kJsonTypeError.toString(), u"launchTime: not an ISO 8601 date"_s};
        }
        process.launchTime = *date;
    }
    const auto cpu = object->requiredDouble("cpuPercent");
    if (!cpu) {
        return cpu.error();
    }
    process.cpuPercent = *cpu;
    const auto memory = object->requiredDouble("memoryMB");
    if (!memory) {
        return memory.error();
    }
    process.memoryMB = *memory;
    return process;
}

} // namespace olvane
