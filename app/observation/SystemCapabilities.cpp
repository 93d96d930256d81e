// The device-identity record's JSON form, and the interface's anchor.
#include "app/observation/SystemCapabilities.h"

#include "base/json/JsonReader.h"

#include <nlohmann/json.hpp>

namespace olvane {

// Turns a device-identity record into JSON and back, and holds the out-of-line destructor of the
// capability interface. Writer and reader spell the same seven keys separately, so a key changed
// in one must be changed in the other. Reading stops at the first member the reader refuses and
// returns that error instead of a record.
SystemCapabilities::~SystemCapabilities() = default;

nlohmann::ordered_json toJson(const SystemInfo& info)
{
    nlohmann::ordered_json json;
    json["hostname"] = info.hostname.toStdString();
    json["osVersion"] = info.osVersion.toStdString();
    json["modelIdentifier"] = info.modelIdentifier.toStdString();
    json["serialNumber"] = info.serialNumber.toStdString();
    json["cpuCores"] = info.cpuCores;
    json["memoryGB"] = info.memoryGB;
    json["uptimeSeconds"] = info.uptimeSeconds;
    return json;
}

Result<SystemInfo> systemInfoFromJson(const nlohmann::json& json)
{
    const auto object = JsonObjectReader::from(json);
    if (!object) {
        return object.error();
    }
    SystemInfo info;
    // Each pair ties a key to the address of the field it fills, so the loop writes straight into
    // `info`. A failure halfway leaves `info` partly filled, but then only the error is returned.
    for (const auto& [key, field] :
         {std::pair{"hostname", &info.hostname}, std::pair{"osVersion", &info.osVersion},
          std::pair{"modelIdentifier", &info.modelIdentifier},
          std::pair{"serialNumber", &info.serialNumber}}) {
        auto text = object->requiredString(key);
        if (!text) {
            return text.error();
        }
        *field = std::move(text).value();
    }
    const auto cores = object->requiredInt("cpuCores");
    if (!cores) {
        return cores.error();
    }
    info.cpuCores = *cores;
    for (const auto& [key, field] :
         {std::pair{"memoryGB", &info.memoryGB}, std::pair{"uptimeSeconds", &info.uptimeSeconds}}) {
        const auto number = object->requiredDouble(key);
        if (!number) {
            return number.error();
        }
        *field = *number;
    }
    return info;
}

} // namespace olvane
