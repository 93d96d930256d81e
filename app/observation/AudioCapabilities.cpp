// Audio records: raw names of the change and interruption kinds, and the device's JSON form.
#include "app/observation/AudioCapabilities.h"

#include "base/core/EnumNames.h"
#include "base/json/JsonReader.h"

namespace olvane {
namespace {

// Converts the sound records to and from their raw forms: enum values through two name tables,
// each shared by both directions, and devices through JSON objects. The tables follow the
// declaration order of their enums, so a new or moved enumerator needs the same change here.
constexpr std::array kChangeTypeNames = {u"added", u"removed", u"defaultChanged", u"muteChanged"};
constexpr std::array kInterruptionNames = {u"began", u"ended", u"ducking", u"unducking"};

} // namespace

// The class's other virtual functions are pure, so this out-of-line definition gives its vtable a
// single home on common ABIs.
AudioCapabilities::~AudioCapabilities() = default;

QString toString(AudioDeviceChange::ChangeType type)
{
    return enumName(kChangeTypeNames, type);
}

std::optional<AudioDeviceChange::ChangeType> audioDeviceChangeTypeFromString(const QString& raw)
{
    return enumFromName<AudioDeviceChange::ChangeType>(kChangeTypeNames, raw);
}

QString toString(AudioInterruption::Kind kind)
{
    return enumName(kInterruptionNames, kind);
}

std::optional<AudioInterruption::Kind> audioInterruptionKindFromString(const QString& raw)
{
    return enumFromName<AudioInterruption::Kind>(kInterruptionNames, raw);
}

nlohmann::json toJson(const AudioDevice& device)
{
    // A list made up of pairs that start with a string becomes a JSON object, not an array.
    // toStdString encodes the text as UTF-8.
    return {{"id", device.id.toStdString()},
            {"name", device.name.toStdString()},
            {"isDefault", device.isDefault},
            {"transportType", device.transportType.toStdString()}};
}

Result<AudioDevice> audioDeviceFromJson(const nlohmann::json& json)
{
    const auto object = JsonObjectReader::from(json);
    if (!object) {
        return object.error();
    }
    // Fields are checked one at a time, so the caller learns of the first bad one only.
    const auto id = object->requiredString("id");
    if (!id) {
        return id.error();
    }
    const auto name = object->requiredString("name");
    if (!name) {
        return name.error();
    }
    const auto isDefault = object->requiredBool("isDefault");
    if (!isDefault) {
        return isDefault.error();
    }
    const auto transport = object->requiredString("transportType");
    if (!transport) {
        return transport.error();
    }
    // The values must follow AudioDevice's member order; three are strings, so swapping two of
    // them would still compile. The transport text is not compared with the known kinds here.
    return AudioDevice{*id, *name, *isDefault, *transport};
}

} // namespace olvane
