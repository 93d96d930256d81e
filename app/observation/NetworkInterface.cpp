// Network interface records: raw names and the interface's JSON form.
#include "app/observation/NetworkInterface.h"

#include "base/core/EnumNames.h"
#include "base/json/JsonReader.h"

#include <QHash>

#include <array>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Turns network interface records into JSON and back, and maps the two enums to and from their raw
// names. The name tables are the shared base: the string conversions and the hashes read them, and
// the JSON functions store the interface type by its name. Position ties a name to its enumerator,
// so InterfaceType::vpn, value 2, is u"vpn"; a table and its enum must change together.
constexpr std::array kTypeNames = {u"wifi",     u"ethernet", u"vpn",
                                   u"loopback", u"cellular", u"other"};
constexpr std::array kInterfaceKindNames = {u"interfaceUp", u"interfaceDown", u"ssidChanged",
                                            u"ipChanged",   u"vpnConnected",  u"vpnDisconnected",
                                            u"dnsChanged"};

} // namespace

QString toString(NetworkInterface::InterfaceType type)
{
    return enumName(kTypeNames, type);
}

std::optional<NetworkInterface::InterfaceType> interfaceTypeFromString(const QString& raw)
{
    return enumFromName<NetworkInterface::InterfaceType>(kTypeNames, raw);
}

// Hashes the raw name found at the enumerator's index. The array access is unchecked, so the value
// must be a declared enumerator.
size_t qHash(NetworkInterface::InterfaceType type, size_t seed) noexcept
{
    return qHash(QStringView(kTypeNames[std::size_t(type)]), seed);
}

QString toString(NetworkEvent::Kind kind)
{
    return enumName(kInterfaceKindNames, kind);
}

std::optional<NetworkEvent::Kind> networkEventKindFromString(const QString& raw)
{
    return enumFromName<NetworkEvent::Kind>(kInterfaceKindNames, raw);
}

size_t qHash(NetworkEvent::Kind kind, size_t seed) noexcept
{
    return qHash(QStringView(kInterfaceKindNames[std::size_t(kind)]), seed);
}

nlohmann::json toJson(const NetworkInterface& interface)
{
    nlohmann::json json{
        {"name", interface.name.toStdString()},
        {"displayName", interface.displayName.toStdString()},
        {"type", toString(interface.type).toStdString()},
        {"isActive", interface.isActive},
    };
    // An absent value leaves its key out instead of writing null; a present but empty one is still
    // written as "".
    if (interface.ipAddress) {
        json["ipAddress"] = interface.ipAddress->toStdString();
    }
    if (interface.ssid) {
        json["ssid"] = interface.ssid->toStdString();
    }
    return json;
}

Result<NetworkInterface> networkInterfaceFromJson(const nlohmann::json& json)
{
    auto reader = JsonObjectReader::from(json, u"networkInterface"_s);
    if (!reader) {
        return reader.error();
    }
    // Filled member by member and returned only at the end: the first member that fails ends the
    // read with its own error.
    NetworkInterface out;
    auto name = reader->requiredString("name");
    if (!name) {
        return name.error();
    }
    out.name = *name;
    auto displayName = reader->requiredString("displayName");
    if (!displayName) {
        return displayName.error();
    }
    out.displayName = *displayName;
    auto typeName = reader->requiredString("type");
    if (!typeName) {
        return typeName.error();
    }
    // A well-formed string can still name no type: "Wi-Fi" passes requiredString and is rejected
    // here, with the member's path in the message.
    const auto type = interfaceTypeFromString(*typeName);
    if (!type) {
        return Error{kJsonTypeError.toString(),
                     reader->pathOf("type") + u": unknown interface type"_s};
    }
    out.type = *type;
    auto isActive = reader->requiredBool("isActive");
    if (!isActive) {
        return isActive.error();
    }
    out.isActive = *isActive;
    // Two layers: the outer result carries a read failure, while the optional inside it may be
    // empty and is copied as it is.
    auto ipAddress = reader->optionalString("ipAddress");
    if (!ipAddress) {
        return ipAddress.error();
    }
    out.ipAddress = *ipAddress;
    auto ssid = reader->optionalString("ssid");
    if (!ssid) {
        return ssid.error();
    }
    out.ssid = *ssid;
    return out;
}

} // namespace olvane
