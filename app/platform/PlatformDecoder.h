// Strict decoding of the platform's records: required and optional members, nested records, lists.
#pragma once

#include "app/platform/PlatformDates.h"
#include "base/core/Result.h"
#include "base/json/JsonReader.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace olvane {

// One overload of decodePlatformValue per type that platform records hold. Each record declares
// its own overload beside the record, found through its namespace.
inline Result<QString> decodePlatformValue(const JsonValue& value, std::type_identity<QString>)
{
    return value.asString();
}
inline Result<bool> decodePlatformValue(const JsonValue& value, std::type_identity<bool>)
{
    return value.asBool();
}
/// 64-bit signed, exact; a number with a fraction fails.
inline Result<qint64> decodePlatformValue(const JsonValue& value, std::type_identity<qint64>)
{
    return value.asInt();
}
/// Any JSON number, an integer included.
inline Result<double> decodePlatformValue(const JsonValue& value, std::type_identity<double>)
{
    return value.asDouble();
}
inline Result<QDateTime> decodePlatformValue(const JsonValue& value, std::type_identity<QDateTime>)
{
    return parsePlatformDate(value);
}
inline Result<QStringList> decodePlatformValue(const JsonValue& value,
                                               std::type_identity<QStringList>)
{
    Result<JsonArrayReader> array = value.asArray();
    if (!array) {
        return array.error();
    }
    return array->strings();
}

template <typename T>
Result<T> decodePlatform(const JsonValue& value);

/// The case of an enumeration whose raw text is `raw`, if any.
template <typename E, std::size_t N>
std::optional<E> enumFromRawText(const QString& raw, const std::array<QStringView, N>& rawTexts)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (raw == rawTexts[i]) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

/// An enumeration stored by its raw text: only the exact texts are accepted.
template <typename E, std::size_t N>
Result<E> decodePlatformEnum(const JsonValue& value, const std::array<QStringView, N>& rawTexts)
{
    Result<QString> text = value.asString();
    if (!text) {
        return text.error();
    }
    if (auto known = enumFromRawText<E>(*text, rawTexts)) {
        return *known;
    }
    return value.error(kPlatformDataCorruptedError, QStringLiteral("not a known value"));
}

template <typename T>
Result<std::vector<T>> decodePlatformValue(const JsonValue& value,
                                           std::type_identity<std::vector<T>>)
{
    Result<JsonArrayReader> array = value.asArray();
    if (!array) {
        return array.error();
    }
    return array->map<T>([](const JsonValue& element) { return decodePlatform<T>(element); });
}

template <typename T>
Result<T> decodePlatform(const JsonValue& value)
{
    return decodePlatformValue(value, std::type_identity<T>{});
}

/// Reads the members of one record object and keeps the first failure. Members are read in the
/// order the record's decoder asks for them; unknown members are ignored.
class PlatformObjectReader
{
public:
    /// Fails unless the value is an object. The value must outlive the reader.
    static Result<PlatformObjectReader> from(const JsonValue& value)
    {
        Result<JsonObjectReader> object = value.asObject();
        if (!object) {
            return object.error();
        }
        return PlatformObjectReader(*object);
    }

    const JsonObjectReader& object() const { return m_object; }
    /// Present at all, even as null.
    bool contains(std::string_view key) const { return m_object.contains(key); }
    bool failed() const { return m_error.has_value(); }

    /// Missing, null or the wrong type fails the record.
    template <typename T>
    void required(std::string_view key, T& field)
    {
        if (failed()) {
            return;
        }
        Result<JsonValue> value = m_object.requiredValue(key);
        if (!value) {
            fail(value.error());
            return;
        }
        if (value->isNull()) {
            fail(value->error(kJsonTypeError, QStringLiteral("expected a value, found null")));
            return;
        }
        store(decodePlatform<T>(*value), field);
    }

    /// Missing or null leaves the field absent; the wrong type fails the record.
    template <typename T>
    void optional(std::string_view key, std::optional<T>& field)
    {
        field.reset();
        if (failed()) {
            return;
        }
        std::optional<JsonValue> value = m_object.value(key);
        if (!value || value->isNull()) {
            return;
        }
        Result<T> decoded = decodePlatform<T>(*value);
        if (!decoded) {
            fail(decoded.error());
            return;
        }
        field = std::move(decoded).value();
    }

    /// Keeps the first failure.
    void fail(Error error)
    {
        if (!m_error) {
            m_error = std::move(error);
        }
    }

    template <typename T>
    Result<T> finish(T record) const
    {
        if (m_error) {
            return *m_error;
        }
        return record;
    }

private:
    explicit PlatformObjectReader(JsonObjectReader object)
        : m_object(std::move(object))
    {}

    template <typename T>
    void store(Result<T> decoded, T& field)
    {
        if (!decoded) {
            fail(decoded.error());
            return;
        }
        field = std::move(decoded).value();
    }

    JsonObjectReader m_object;
    std::optional<Error> m_error;
};

/// Decodes a whole reply body as one record or, with std::vector<T>, a list of records.
template <typename T>
Result<T> decodePlatformReply(const QByteArray& bytes)
{
    Result<nlohmann::json> document = parseJson(bytes);
    if (!document) {
        return document.error();
    }
    return decodePlatform<T>(JsonValue(*document));
}

} // namespace olvane
