// Bluetooth records: the audio-device rule, event kind names and the device's JSON form.
#include "app/observation/BluetoothCapabilities.h"

#include "base/core/EnumNames.h"
#include "base/json/JsonReader.h"

namespace olvane {
namespace {

// Turns Bluetooth devices and event kinds into text or JSON and back, and decides which device
// classes count as audio. The device encoder and decoder share the same six keys, so a key changed
// on one side must change on the other. Decoding stops at the first bad field and returns its
// error, so a half-filled device never gets out. The names below stand in the order of
// BluetoothEvent::Kind and serve both directions of the kind conversion.
constexpr std::array kBluetoothKindNames = {u"deviceConnected", u"deviceDisconnected",
                                            u"devicePaired",    u"deviceUnpaired",
                                            u"profileChanged",  u"signalStrengthChanged"};

} // namespace

BluetoothCapabilities::~BluetoothCapabilities() = default;

bool BluetoothDevice::isAudioDevice() const
{
    return deviceClass == u"headset" || deviceClass == u"headphones" || deviceClass == u"speaker";
}

QString toString(BluetoothEvent::Kind kind)
{
    return enumName(kBluetoothKindNames, kind);
}

std::optional<BluetoothEvent::Kind> bluetoothEventKindFromString(const QString& raw)
{
    return enumFromName<BluetoothEvent::Kind>(kBluetoothKindNames, raw);
}

nlohmann::json toJson(const BluetoothDevice& device)
{
    nlohmann::json json = {{"address", device.address.toStdString()},
                           {"name", device.name.toStdString()},
                           {"deviceClass", device.deviceClass.toStdString()},
                           {"isConnected", device.isConnected},
                           {"isPaired", device.isPaired}};
    if (device.rssi) {
        json["rssi"] = *device.rssi;
    }
    return json;
}

Result<BluetoothDevice> bluetoothDeviceFromJson(const nlohmann::json& json)
{
    const auto object = JsonObjectReader::from(json);
    if (!object) {
        return object.error();
    }
    BluetoothDevice device;
    // Each key is paired with the address of the field it fills. A braced list needs one element
    // type, so the strings and the bools take separate loops.
    for (const auto& [key, field] :
         {std::pair{"address", &device.address}, std::pair{"name", &device.name},
          std::pair{"deviceClass", &device.deviceClass}}) {
        auto text = object->requiredString(key);
        if (!text) {
            return text.error();
        }
        *field = std::move(text).value();
    }
    for (const auto& [key, field] :
         {std::pair{"isConnected", &device.isConnected}, std::pair{"isPaired", &device.isPaired}}) {
        const auto flag = object->requiredBool(key);
        if (!flag) {
            return flag.error();
        }
        *field = *flag;
    }
    // Two layers: the outer result fails on a bad value, while a good result may still hold an
    // empty optional, which leaves rssi unset.
    const auto rssi = object->optionalInt("rssi");
    if (!rssi) {
        return rssi.error();
    }
    device.rssi = *rssi;
    return device;
}

} // namespace olvane
