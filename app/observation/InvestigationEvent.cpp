// Observed events and their metadata values.
#include "app/observation/InvestigationEvent.h"

#include "base/core/EnumNames.h"
#include "base/dates/Dates.h"
#include "base/json/JsonReader.h"

#include <array>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Converts observed events and their typed metadata to and from JSON, and supplies the value
// accessors and equality that this rests on. Metadata values and metadata maps call each other in
// both directions, so arrays and objects may nest. Each value carries its type name beside it,
// which keeps an int apart from a double after a round trip. Decoders return the first error they
// meet and never a partly read result.
constexpr std::array kSeverityNames = {u"debug", u"info", u"warning", u"error", u"critical"};
// Indexed by MetadataValue::Kind, which is itself the index of the variant's active alternative.
// This table, the enum and the variant's alternatives must therefore keep one order: an array
// value has index 4 and gets "array".
constexpr std::array kMetadataTypes = {"string", "int",    "double", "bool",
                                       "array",  "object", "null"};

Error decodeError(const QString& message)
{
    return Error{kJsonTypeError.toString(), message};
}

} // namespace

std::string uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

std::optional<QUuid> uuidFromText(const QString& text)
{
    // Admits only the plain hyphenated form, 32 digits and 4 hyphens. QUuid::fromString would also
    // take the braced form, which has 38 characters.
    if (text.size() != 36) {
        return std::nullopt;
    }
    const QUuid id = QUuid::fromString(text);
    // Parsing reports failure by returning the null id, so a null result counts as valid only when
    // the text really spells the null id.
    if (id.isNull() && text != u"00000000-0000-0000-0000-000000000000"_s) {
        return std::nullopt;
    }
    return id;
}

// The switch on kind makes each dereference below valid, since an accessor returns a null pointer
// for any other kind. The int 5 becomes {"type":"int","value":5}, and null becomes
// {"type":"null"}.
nlohmann::json toJson(const MetadataValue& value)
{
    const auto kind = value.kind();
    nlohmann::json json{{"type", kMetadataTypes[std::size_t(kind)]}};
    switch (kind) {
    case MetadataValue::Kind::string:
        json["value"] = value.stringValue()->toStdString();
        break;
    case MetadataValue::Kind::int_:
        json["value"] = *value.intValue();
        break;
    case MetadataValue::Kind::double_:
        json["value"] = *value.doubleValue();
        break;
    case MetadataValue::Kind::bool_:
        json["value"] = *value.boolValue();
        break;
    case MetadataValue::Kind::array: {
        auto array = nlohmann::json::array();
        for (const auto& item : *value.arrayValue()) {
            array.push_back(toJson(item));
        }
        json["value"] = std::move(array);
        break;
    }
    case MetadataValue::Kind::object:
        json["value"] = toJson(*value.objectValue());
        break;
    case MetadataValue::Kind::null:
        break;
    }
    return json;
}

Result<MetadataValue> metadataValueFromJson(const nlohmann::json& json)
{
    auto reader = JsonObjectReader::from(json);
    if (!reader) {
        return reader.error();
    }
    auto type = reader->requiredString("type");
    if (!type) {
        return type.error();
    }
    // Must come before "value" is required, because an encoded null has no such key.
    if (*type == u"null"_s) {
        return MetadataValue::null();
    }
    auto value = reader->requiredValue("value");
    if (!value) {
        return value.error();
    }
    if (*type == u"string"_s) {
        auto s = value->asString();
        // Both arms name the result type because the value and the error have no common type for
        // the conditional operator.
        return s ? Result<MetadataValue>(MetadataValue(*s)) : Result<MetadataValue>(s.error());
    }
    if (*type == u"int"_s) {
        auto i = value->asInt();
        // The cast picks the 64-bit constructor explicitly; with int, double and bool overloads
        // also present, another integer type could be ambiguous.
        return i ? Result<MetadataValue>(MetadataValue(std::int64_t(*i)))
                 : Result<MetadataValue>(i.error());
    }
    if (*type == u"double"_s) {
        auto d = value->asDouble();
        return d ? Result<MetadataValue>(MetadataValue(*d)) : Result<MetadataValue>(d.error());
    }
    if (*type == u"bool"_s) {
        auto b = value->asBool();
        return b ? Result<MetadataValue>(MetadataValue(*b)) : Result<MetadataValue>(b.error());
    }
    if (*type == u"array"_s) {
        // The JSON library lets other types be iterated too: without this check null would read as
        // an empty array and an object as the list of its values.
        if (!value->json().is_array()) {
            return decodeError(u"metadata value: expected an array"_s);
        }
        MetadataValue::Array items;
        for (const auto& item : value->json()) {
            auto decoded = metadataValueFromJson(item);
            if (!decoded) {
                return decoded.error();
            }
            items.append(*decoded);
        }
        return MetadataValue(std::move(items));
    }
    if (*type == u"object"_s) {
        auto object = metadataFromJson(value->json());
        return object ? Result<MetadataValue>(MetadataValue(MetadataValue::Object(*object)))
                      : Result<MetadataValue>(object.error());
    }
    return decodeError(u"metadata value: unknown type"_s);
}

nlohmann::json toJson(const Metadata& metadata)
{
    // Starts as an explicit object so that empty metadata is written as {} and not as null, which
    // the decoder would refuse.
    auto object = nlohmann::json::object();
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it) {
        object[it.key().toStdString()] = toJson(it.value());
    }
    return object;
}

Result<Metadata> metadataFromJson(const nlohmann::json& json)
{
    // Needed before items(), which on an array would hand out the positions as keys.
    if (!json.is_object()) {
        return decodeError(u"metadata: expected an object"_s);
    }
    Metadata metadata;
    for (const auto& [key, raw] : json.items()) {
        auto value = metadataValueFromJson(raw);
        if (!value) {
            return value.error();
        }
        metadata.insert(QString::fromStdString(key), *value);
    }
    return metadata;
}

nlohmann::json toJson(const InvestigationEvent& event)
{
    return nlohmann::json{
        {"id", uuidText(event.id)},
        {"timestamp", iso8601(event.timestamp).toStdString()},
        {"observer", event.observer.toStdString()},
        {"severity", toString(event.severity).toStdString()},
        {"category", event.category.toStdString()},
        {"summary", event.summary.toStdString()},
        {"metadata", toJson(event.metadata)},
    };
}

Result<InvestigationEvent> investigationEventFromJson(const nlohmann::json& json)
{
    auto reader = JsonObjectReader::from(json, u"event"_s);
    if (!reader) {
        return reader.error();
    }
    InvestigationEvent event;
    auto id = reader->requiredString("id");
    if (!id) {
        return id.error();
    }
    const auto uuid = uuidFromText(*id);
    if (!uuid) {
        return decodeError(u"event.id: not a UUID"_s);
    }
    event.id = *uuid;
    auto timestamp = reader->requiredString("timestamp");
    if (!timestamp) {
        return timestamp.error();
    }
    const auto date = parseIso8601(*timestamp);
    if (!date) {
        return decodeError(u"event.timestamp: not an ISO 8601 date"_s);
    }
    event.timestamp = *date;
    auto observer = reader->requiredString("observer");
    auto severity = reader->requiredString("severity");
    auto category = reader->requiredString("category");
    auto summary = reader->requiredString("summary");
    // All four results are read first and checked here in a fixed order, so the first bad one is
    // reported. None may be dereferenced before this loop has passed.
    for (const auto* field : {&observer, &severity, &category, &summary}) {
        if (!*field) {
            return field->error();
        }
    }
    const auto severityValue = eventSeverityFromString(*severity);
    if (!severityValue) {
        return decodeError(u"event.severity: unknown severity"_s);
    }
    event.observer = *observer;
    event.severity = *severityValue;
    event.category = *category;
    event.summary = *summary;
    // The key is required even when there is nothing to record; an empty object is accepted.
    auto metadataJson = reader->requiredObject("metadata");
    if (!metadataJson) {
        return metadataJson.error();
    }
    auto metadata = metadataFromJson(metadataJson->json());
    if (!metadata) {
        return metadata.error();
    }
    event.metadata = *metadata;
    return event;
}

QString toString(EventSeverity severity)
{
    return enumName(kSeverityNames, severity);
}

std::optional<EventSeverity> eventSeverityFromString(const QString& raw)
{
    return enumFromName<EventSeverity>(kSeverityNames, raw);
}

// Returns null for any other kind. The pointer does not own the array, so it is valid only while
// some value still shares it.
const MetadataValue::Array* MetadataValue::arrayValue() const
{
    const auto* p = std::get_if<std::shared_ptr<const Array>>(&m_value);
    return p ? p->get() : nullptr;
}

const MetadataValue::Object* MetadataValue::objectValue() const
{
    const auto* p = std::get_if<std::shared_ptr<const Object>>(&m_value);
    return p ? p->get() : nullptr;
}

// Values of different kinds are never equal, so the int 1 differs from the double 1.0. Containers
// are compared by content, because the variant's own comparison would compare the shared pointers
// and call two separately built equal arrays different.
bool operator==(const MetadataValue& a, const MetadataValue& b)
{
    if (a.kind() != b.kind()) {
        return false;
    }
    switch (a.kind()) {
    case MetadataValue::Kind::array:
        return *a.arrayValue() == *b.arrayValue();
    case MetadataValue::Kind::object:
        return *a.objectValue() == *b.objectValue();
    default:
        return a.m_value == b.m_value;
    }
}

} // namespace olvane
