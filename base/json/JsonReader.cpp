// Strict JSON reading: parsing without exceptions, and typed access whose errors name the key path.
#include "base/json/JsonReader.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace olvane {

namespace {

using namespace Qt::StringLiterals;

// Builds the document through nlohmann's SAX interface so no exception is thrown, the nesting
// depth is capped before anything recurses over the result, and the error text is ours.
template <typename Json>
class DomBuilder
{
public:
    using Integer = typename Json::number_integer_t;
    using Unsigned = typename Json::number_unsigned_t;
    using Float = typename Json::number_float_t;
    using String = typename Json::string_t;
    using Binary = typename Json::binary_t;

    // The SAX callbacks return whether parsing should go on. place() returns the address of the
    // stored value, never null, so these value callbacks always continue; only open() and
    // parse_error() stop the parse.
    bool null() { return place(Json(nullptr)) != nullptr; }
    bool boolean(bool value) { return place(Json(value)) != nullptr; }
    bool number_integer(Integer value) { return place(Json(value)) != nullptr; }
    bool number_unsigned(Unsigned value) { return place(Json(value)) != nullptr; }
    bool number_float(Float value, const String&) { return place(Json(value)) != nullptr; }
    bool string(String& value) { return place(Json(std::move(value))) != nullptr; }
    bool binary(Binary& value) { return place(Json::binary(std::move(value))) != nullptr; }

    // The size argument is unused: JSON text doesn't announce how many members or elements follow,
    // so containers simply grow as their contents arrive.
    bool start_object(std::size_t) { return open(Json::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    // Creates the member as null, or finds it, and remembers its address for the value that
    // follows. The address is used at once by the next place(), before another key can be
    // inserted; that matters for ordered_json, whose members sit in a vector that may move them
    // when it grows.
    bool key(String& name)
    {
        // A repeated key lands on the existing member, so the last value wins.
        m_member = &(*m_stack.back())[name];
        return true;
    }

    // Called by the parser for malformed text. The message has to be built here, because the
    // exception is only passed in, not thrown, and the parser's result is a bare false.
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::json::exception& exception)
    {
        m_message = describe(position, exception);
        return false;
    }

    // Moves the document out, so call it once, after a successful parse.
    Json takeRoot() { return std::move(m_root); }
    const QString& message() const { return m_message; }

private:
    // Stores a finished scalar or a new empty container where the parser currently is: as the
    // root, at the end of the innermost array, or in the member that key() chose. Returns the
    // address of the stored value inside the tree, which open() needs to fill a container in
    // place.
    Json* place(Json value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json& parent = *m_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *m_member = std::move(value);
        return m_member;
    }

    bool open(Json container)
    {
        // The check comes before the container is stored: 512 open containers are accepted, the
        // 513th is refused. The message is set here because the parser doesn't call parse_error()
        // when a callback returns false.
        if (m_stack.size() >= static_cast<std::size_t>(kJsonMaxDepth)) {
            m_message = u"invalid JSON: nested deeper than %1 levels"_s.arg(kJsonMaxDepth);
            return false;
        }
        // The stack holds addresses inside the tree, not copies. They stay valid because only the
        // innermost container grows; its ancestors gain no element until it is closed and popped.
        m_stack.push_back(place(std::move(container)));
        return true;
    }

    bool close()
    {
        // The container is already in its parent, so closing it only makes the parent the
        // innermost one again.
        m_stack.pop_back();
        return true;
    }

    static QString describe(std::size_t position, const nlohmann::json::exception& exception)
    {
        // nlohmann reports a number beyond double range as out_of_range 406 and quotes it.
        constexpr int kNumberOverflow = 406;
        // The case needs its own text because the quoted number is not in the "last read" part cut
        // off below. For example, 1e999 gives only the byte position.
        if (exception.id == kNumberOverflow) {
            return u"invalid JSON: number out of range at byte %1"_s.arg(position);
        }
        // Keep the location and the reason, drop the "[json.exception...]" tag and the
        // "last read" excerpt, which could carry a secret from the input into a log.
        std::string_view text = exception.what();
        if (const auto tagEnd = text.find("] "); tagEnd != std::string_view::npos) {
            text.remove_prefix(tagEnd + 2);
        }
        // Everything from the marker to the end is dropped, so input text that itself contains the
        // marker can't shorten the cut.
        if (const auto excerpt = text.find("; last read:"); excerpt != std::string_view::npos) {
            text = text.substr(0, excerpt);
        }
        return u"invalid JSON: "_s + QString::fromUtf8(text.data(), qsizetype(text.size()));
    }

    Json m_root;
    std::vector<Json*> m_stack;
    Json* m_member = nullptr;
    QString m_message;
};

// Shared by the four public parse functions; Json decides only which document type is built.
template <typename Json>
Result<Json> parse(std::string_view text)
{
    // nlohmann's lexer takes a NUL byte for the end of the input and would accept whatever
    // follows; JSON allows no raw NUL anywhere, so one is always an error.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return Error{kJsonSyntaxError.toString(),
                     u"invalid JSON: NUL byte at byte %1"_s.arg(qulonglong(nul))};
    }
    DomBuilder<Json> builder;
    // The parser's default strict mode requires the input to end after one value, so "1 2" is an
    // error rather than 1.
    const bool parsed = Json::sax_parse(text.data(), text.data() + text.size(), &builder);
    if (!parsed) {
        // On each way to a false result a callback has filled the message: parse_error() for bad
        // text, open() for excessive depth.
        return Error{kJsonSyntaxError.toString(), builder.message()};
    }
    return builder.takeRoot();
}

// Refers to the bytes without copying them, so the array must outlive the view. The callers below
// finish parsing before they return.
std::string_view view(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), std::size_t(bytes.size()));
}

// Names only the type, never the value, so error messages don't repeat document content.
QString kindOf(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return u"null"_s;
    case nlohmann::json::value_t::boolean:
        return u"a boolean"_s;
    case nlohmann::json::value_t::number_integer:
    // Non-negative integers are parsed as unsigned and negative ones as signed; a reader of the
    // message needs no such distinction.
    case nlohmann::json::value_t::number_unsigned:
        return u"an integer"_s;
    case nlohmann::json::value_t::number_float:
        return u"a number"_s;
    case nlohmann::json::value_t::string:
        return u"a string"_s;
    case nlohmann::json::value_t::object:
        return u"an object"_s;
    case nlohmann::json::value_t::array:
        return u"an array"_s;
    case nlohmann::json::value_t::binary:
        return u"binary data"_s;
    case nlohmann::json::value_t::discarded:
        break;
    }
    return u"nothing"_s;
}

// The root has an empty path and gets the bare problem; a nested value gives, for example,
// "server.port: expected an integer, found null".
Error errorAt(const QString& path, QStringView code, const QString& problem)
{
    return Error{code.toString(), path.isEmpty() ? problem : path + u": "_s + problem};
}

Error typeError(const QString& path, const QString& expected, const nlohmann::json& found)
{
    return errorAt(path, kJsonTypeError, u"expected %1, found %2"_s.arg(expected, kindOf(found)));
}

QString keyText(std::string_view key)
{
    return QString::fromUtf8(key.data(), qsizetype(key.size()));
}

} // namespace

Result<nlohmann::json> parseJson(std::string_view text)
{
    return parse<nlohmann::json>(text);
}

Result<nlohmann::json> parseJson(const QByteArray& bytes)
{
    return parse<nlohmann::json>(view(bytes));
}

// Keeps object members in the order of the text, where parseJson sorts them by key.
Result<nlohmann::ordered_json> parseOrderedJson(std::string_view text)
{
    return parse<nlohmann::ordered_json>(text);
}

Result<nlohmann::ordered_json> parseOrderedJson(const QByteArray& bytes)
{
    return parse<nlohmann::ordered_json>(view(bytes));
}

// Looks at how the number is stored: 2 is an integer, while 2.0 and 2e0 are floats and give false.
// True for signed and unsigned storage alike, so it doesn't promise that the value fits qint64.
bool isIntegerAsWritten(const nlohmann::json& value)
{
    return value.is_number_integer();
}

// Accepts what asInt() accepts, so 2.0 gives 2, while 2.5, a string or an out-of-range number
// gives nullopt. The reason is dropped.
std::optional<qint64> wholeNumber(const nlohmann::json& value)
{
    const Result<qint64> number = JsonValue(value).asInt();
    return number ? std::optional<qint64>(*number) : std::nullopt;
}

// JsonValue

JsonValue::JsonValue(const nlohmann::json& value, QString path)
    : m_value(&value)
    , m_path(std::move(path))
{}

Error JsonValue::error(QStringView code, const QString& problem) const
{
    return errorAt(m_path, code, problem);
}

Result<QString> JsonValue::asString() const
{
    if (!m_value->is_string()) {
        return typeError(m_path, u"a string"_s, *m_value);
    }
    return QString::fromStdString(m_value->get_ref<const std::string&>());
}

Result<bool> JsonValue::asBool() const
{
    if (!m_value->is_boolean()) {
        return typeError(m_path, u"a boolean"_s, *m_value);
    }
    return m_value->get<bool>();
}

Result<qint64> JsonValue::asInt() const
{
    constexpr auto kMax = std::numeric_limits<qint64>::max();
    // Must come before the is_number_integer() test, which is also true for unsigned values:
    // 9223372036854775808 would otherwise be converted to a negative number instead of being
    // refused.
    if (m_value->is_number_unsigned()) {
        const auto value = m_value->get<std::uint64_t>();
        if (value > std::uint64_t(kMax)) {
            return error(kJsonRangeError, u"integer out of range"_s);
        }
        return qint64(value);
    }
    if (m_value->is_number_integer()) {
        return m_value->get<std::int64_t>();
    }
    if (m_value->is_number_float()) {
        // Written with a fraction or exponent: fine while it names a whole number exactly.
        const double value = m_value->get<double>();
        // 1e3 passes as 1000; 1.5 differs from its truncated value 1 and is a type error, not a
        // range error.
        if (value != std::trunc(value)) {
            return error(kJsonTypeError, u"expected an integer, found a fractional number"_s);
        }
        constexpr double kLimit = 9223372036854775808.0; // 2^63
        // The limits are uneven because -2^63 fits qint64 and 2^63 doesn't. The check must precede
        // the cast, since converting an out-of-range double to an integer is undefined. Integers
        // too long for 64 bits also arrive here, because the parser stores them as floats.
        if (value < -kLimit || value >= kLimit) {
            return error(kJsonRangeError, u"integer out of range"_s);
        }
        return qint64(value);
    }
    return typeError(m_path, u"an integer"_s, *m_value);
}

// Accepts integers as well; beyond 2^53 they may be rounded to a nearby double.
Result<double> JsonValue::asDouble() const
{
    if (!m_value->is_number()) {
        return typeError(m_path, u"a number"_s, *m_value);
    }
    return m_value->get<double>();
}

Result<JsonObjectReader> JsonValue::asObject() const
{
    // Hands the path on, so errors from deeper members still name the full way from the root.
    return JsonObjectReader::from(*m_value, m_path);
}

Result<JsonArrayReader> JsonValue::asArray() const
{
    return JsonArrayReader::from(*m_value, m_path);
}

// JsonObjectReader

Result<JsonObjectReader> JsonObjectReader::from(const nlohmann::json& value, QString path)
{
    // The other methods look up and iterate members without checking the type again; they rely on
    // this test.
    if (!value.is_object()) {
        return typeError(path, u"an object"_s, value);
    }
    return JsonObjectReader(value, std::move(path));
}

QString JsonObjectReader::pathOf(std::string_view key) const
{
    // At the root the key stands alone; below it, "server" and "port" give "server.port". Dots
    // inside a key are not escaped, so the path is for people to read, not for looking values up.
    return m_path.isEmpty() ? keyText(key) : m_path + u'.' + keyText(key);
}

JsonPresence JsonObjectReader::presence(std::string_view key) const
{
    const auto it = m_value->find(key);
    if (it == m_value->end()) {
        return JsonPresence::missing;
    }
    return it->is_null() ? JsonPresence::null : JsonPresence::present;
}

// The keys come sorted, not in the order of the text, because nlohmann::json keeps its members in
// a sorted map.
QStringList JsonObjectReader::keys() const
{
    QStringList names;
    names.reserve(qsizetype(m_value->size()));
    for (auto it = m_value->begin(); it != m_value->end(); ++it) {
        names.append(QString::fromStdString(it.key()));
    }
    return names;
}

// Only an absent member gives nullopt; an explicit null is returned as a value. The JsonValue
// points into the document, which must outlive it.
std::optional<JsonValue> JsonObjectReader::value(std::string_view key) const
{
    const auto it = m_value->find(key);
    if (it == m_value->end()) {
        return std::nullopt;
    }
    return JsonValue(*it, pathOf(key));
}

// An explicit null counts as present here. The typed conversions refuse it afterwards, so
// requiredString() reports a type error for null and a missing-member error for an absent key.
Result<JsonValue> JsonObjectReader::requiredValue(std::string_view key) const
{
    std::optional<JsonValue> member = value(key);
    if (!member) {
        return errorAt(pathOf(key), kJsonMissingError, u"missing required member"_s);
    }
    return std::move(*member);
}

// Looks the member up, then runs the given JsonValue conversion on it; the lookup's error or the
// conversion's error is returned unchanged.
template <typename T>
Result<T> JsonObjectReader::required(std::string_view key,
                                     Result<T> (JsonValue::*convert)() const) const
{
    Result<JsonValue> member = requiredValue(key);
    if (!member) {
        return member.error();
    }
    return ((*member).*convert)();
}

template <typename T>
Result<std::optional<T>> JsonObjectReader::optional(std::string_view key,
                                                    Result<T> (JsonValue::*convert)() const) const
{
    std::optional<JsonValue> member = value(key);
    // Absent and null both mean "not given" and succeed with an empty optional. A value of the
    // wrong type remains an error: optionalInt() on "x" fails instead of returning empty.
    if (!member || member->isNull()) {
        return std::optional<T>();
    }
    Result<T> converted = ((*member).*convert)();
    if (!converted) {
        return converted.error();
    }
    return std::optional<T>(std::move(converted).value());
}

Result<QString> JsonObjectReader::requiredString(std::string_view key) const
{
    return required(key, &JsonValue::asString);
}

Result<std::optional<QString>> JsonObjectReader::optionalString(std::string_view key) const
{
    return optional(key, &JsonValue::asString);
}

Result<bool> JsonObjectReader::requiredBool(std::string_view key) const
{
    return required(key, &JsonValue::asBool);
}

Result<std::optional<bool>> JsonObjectReader::optionalBool(std::string_view key) const
{
    return optional(key, &JsonValue::asBool);
}

Result<qint64> JsonObjectReader::requiredInt(std::string_view key) const
{
    return required(key, &JsonValue::asInt);
}

Result<std::optional<qint64>> JsonObjectReader::optionalInt(std::string_view key) const
{
    return optional(key, &JsonValue::asInt);
}

Result<double> JsonObjectReader::requiredDouble(std::string_view key) const
{
    return required(key, &JsonValue::asDouble);
}

Result<std::optional<double>> JsonObjectReader::optionalDouble(std::string_view key) const
{
    return optional(key, &JsonValue::asDouble);
}

Result<JsonObjectReader> JsonObjectReader::requiredObject(std::string_view key) const
{
    return required(key, &JsonValue::asObject);
}

Result<std::optional<JsonObjectReader>> JsonObjectReader::optionalObject(std::string_view key) const
{
    return optional(key, &JsonValue::asObject);
}

Result<JsonArrayReader> JsonObjectReader::requiredArray(std::string_view key) const
{
    return required(key, &JsonValue::asArray);
}

Result<std::optional<JsonArrayReader>> JsonObjectReader::optionalArray(std::string_view key) const
{
    return optional(key, &JsonValue::asArray);
}

// JsonArrayReader

Result<QStringList> JsonArrayReader::strings() const
{
    // asString() refuses null as well, so a null element is not turned into an empty string.
    auto values = map<QString>([](const JsonValue& value) { return value.asString(); });
    if (!values) {
        return values.error();
    }
    return QStringList(values->begin(), values->end());
}

Result<JsonArrayReader> JsonArrayReader::from(const nlohmann::json& value, QString path)
{
    if (!value.is_array()) {
        return typeError(path, u"an array"_s, value);
    }
    return JsonArrayReader(value, std::move(path));
}

// Adds the index to the array's own path: "hosts" and 2 give "hosts[2]", and a member below it
// reads "hosts[2].name". In a root array the path is just "[2]".
QString JsonArrayReader::pathOf(std::size_t index) const
{
    return m_path + u'[' + QString::number(index) + u']';
}

// The index must be below the array's size: operator[] on a const array makes no bounds check.
JsonValue JsonArrayReader::at(std::size_t index) const
{
    return JsonValue((*m_value)[index], pathOf(index));
}

} // namespace olvane
