// Strict JSON reading: parsing without exceptions, and typed access whose errors name the key path.
#pragma once

#include "base/core/Result.h"
#include "base/json/JsonError.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

/// In a function returning a `Result`: assigns the value of the `Result` expression to `target`, or
/// returns its error, so a strict decoder reads member after member without a check each.
#define OLVANE_TAKE(target, expression)                                                            \
    do {                                                                                           \
        auto taken = (expression);                                                                 \
        if (!taken) {                                                                              \
            return taken.error();                                                                  \
        }                                                                                          \
        target = std::move(taken).value();                                                         \
    } while (false)

namespace olvane {

/// Parses exactly one JSON value (surrounding whitespace and a leading UTF-8 BOM allowed).
/// Invalid UTF-8, bad syntax, trailing text, numbers beyond double range and nesting deeper
/// than kJsonMaxDepth fail with kJsonSyntaxError; the message never quotes the input.
/// A repeated key keeps its last value.
Result<nlohmann::json> parseJson(std::string_view text);
Result<nlohmann::json> parseJson(const QByteArray& bytes);
inline Result<nlohmann::json> parseJson(const char* text)
{
    return parseJson(std::string_view(text));
}
/// As parseJson, keeping members in document order (for rewriting a document as it was).
Result<nlohmann::ordered_json> parseOrderedJson(std::string_view text);
Result<nlohmann::ordered_json> parseOrderedJson(const QByteArray& bytes);
inline Result<nlohmann::ordered_json> parseOrderedJson(const char* text)
{
    return parseOrderedJson(std::string_view(text));
}

/// True when the number was written without fraction or exponent (`3`, not `3.0` or `3e0`).
bool isIntegerAsWritten(const nlohmann::json& value);

/// The one rule for a number read where an integer is expected: `3`, `3.0` and `3e0` are all
/// the integer 3; a fraction (`3.5`), a value outside int64 and anything not a number are not.
std::optional<qint64> wholeNumber(const nlohmann::json& value);

/// Whether a member is absent, present as null, or present with a value.
enum class JsonPresence { missing, null, present };

class JsonObjectReader;
class JsonArrayReader;

/// One value of a parsed document and its path (`checks[2].status`) for error messages.
/// Holds a pointer into the document: the document must outlive it.
class JsonValue
{
public:
    explicit JsonValue(const nlohmann::json& value, QString path = {});

    const nlohmann::json& json() const { return *m_value; }
    const QString& path() const { return m_path; }

    bool isNull() const { return m_value->is_null(); }

    Result<QString> asString() const;
    Result<bool> asBool() const;
    /// A JSON integer in int64 range; a number with a zero fraction (`3.0`, `1e2`) is taken
    /// as the integer it equals; any other fraction fails with kJsonTypeError, a value beyond
    /// int64 with kJsonRangeError.
    Result<qint64> asInt() const;
    /// Any JSON number.
    Result<double> asDouble() const;
    Result<JsonObjectReader> asObject() const;
    Result<JsonArrayReader> asArray() const;

    /// An error naming this value's path, for checks the caller makes itself.
    Error error(QStringView code, const QString& problem) const;

private:
    const nlohmann::json* m_value;
    QString m_path;
};

/// Reads the members of one JSON object; unknown members are ignored.
/// required*: missing fails with kJsonMissingError, null or another type with kJsonTypeError.
/// optional*: missing or null gives nullopt, another type fails.
class JsonObjectReader
{
public:
    /// Fails with kJsonTypeError unless value is an object. The value must outlive the reader.
    static Result<JsonObjectReader> from(const nlohmann::json& value, QString path = {});

    const nlohmann::json& json() const { return *m_value; }
    const QString& path() const { return m_path; }
    QString pathOf(std::string_view key) const;

    JsonPresence presence(std::string_view key) const;
    bool contains(std::string_view key) const { return presence(key) != JsonPresence::missing; }
    /// Member names in the order they are stored (sorted by UTF-8 bytes).
    QStringList keys() const;

    /// The member as it is, null included; nullopt when missing.
    std::optional<JsonValue> value(std::string_view key) const;
    /// The member as it is, null included; fails when missing.
    Result<JsonValue> requiredValue(std::string_view key) const;

    Result<QString> requiredString(std::string_view key) const;
    Result<std::optional<QString>> optionalString(std::string_view key) const;
    Result<bool> requiredBool(std::string_view key) const;
    Result<std::optional<bool>> optionalBool(std::string_view key) const;
    Result<qint64> requiredInt(std::string_view key) const;
    Result<std::optional<qint64>> optionalInt(std::string_view key) const;
    Result<double> requiredDouble(std::string_view key) const;
    Result<std::optional<double>> optionalDouble(std::string_view key) const;
    Result<JsonObjectReader> requiredObject(std::string_view key) const;
    Result<std::optional<JsonObjectReader>> optionalObject(std::string_view key) const;
    Result<JsonArrayReader> requiredArray(std::string_view key) const;
    Result<std::optional<JsonArrayReader>> optionalArray(std::string_view key) const;

    /// Decodes every member value with `decode(const JsonValue&) -> Result<T>` into a map
    /// keyed by member name; the first failure is returned.
    template <typename T, typename Decode>
    Result<QMap<QString, T>> mapValues(Decode&& decode) const;

private:
    JsonObjectReader(const nlohmann::json& value, QString path)
        : m_value(&value)
        , m_path(std::move(path))
    {}

    template <typename T>
    Result<T> required(std::string_view key, Result<T> (JsonValue::*convert)() const) const;
    template <typename T>
    Result<std::optional<T>> optional(std::string_view key,
                                      Result<T> (JsonValue::*convert)() const) const;

    const nlohmann::json* m_value;
    QString m_path;
};

/// Reads the elements of one JSON array, naming elements `path[index]` in errors.
class JsonArrayReader
{
public:
    /// Fails with kJsonTypeError unless value is an array. The value must outlive the reader.
    static Result<JsonArrayReader> from(const nlohmann::json& value, QString path = {});

    const nlohmann::json& json() const { return *m_value; }
    const QString& path() const { return m_path; }
    QString pathOf(std::size_t index) const;

    std::size_t size() const { return m_value->size(); }
    bool isEmpty() const { return m_value->empty(); }
    /// index must be below size().
    JsonValue at(std::size_t index) const;

    /// Decodes every element with `decode(const JsonValue&) -> Result<T>`; the first failure
    /// is returned.
    template <typename T, typename Decode>
    Result<std::vector<T>> map(Decode&& decode) const;
    /// Every element as a string; the first that is not one fails.
    Result<QStringList> strings() const;
    /// Decodes every element, each required to be an object, with
    /// `decode(const JsonObjectReader&) -> Result<T>`.
    template <typename T, typename Decode>
    Result<std::vector<T>> mapObjects(Decode&& decode) const;

private:
    JsonArrayReader(const nlohmann::json& value, QString path)
        : m_value(&value)
        , m_path(std::move(path))
    {}

    const nlohmann::json* m_value;
    QString m_path;
};

template <typename T, typename Decode>
Result<QMap<QString, T>> JsonObjectReader::mapValues(Decode&& decode) const
{
    QMap<QString, T> values;
    for (auto it = m_value->begin(); it != m_value->end(); ++it) {
        Result<T> decoded = decode(JsonValue(it.value(), pathOf(it.key())));
        if (!decoded) {
            return decoded.error();
        }
        values.insert(QString::fromStdString(it.key()), std::move(decoded).value());
    }
    return values;
}

template <typename T, typename Decode>
Result<std::vector<T>> JsonArrayReader::map(Decode&& decode) const
{
    std::vector<T> values;
    values.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) {
        Result<T> decoded = decode(at(i));
        if (!decoded) {
            return decoded.error();
        }
        values.push_back(std::move(decoded).value());
    }
    return values;
}

template <typename T, typename Decode>
Result<std::vector<T>> JsonArrayReader::mapObjects(Decode&& decode) const
{
    return map<T>([&decode](const JsonValue& element) -> Result<T> {
        Result<JsonObjectReader> object = element.asObject();
        if (!object) {
            return object.error();
        }
        return decode(*object);
    });
}

} // namespace olvane
