// Exact JSON text from nlohmann values: optional sorted keys, escaped or raw slashes, " : " pretty
// form.
#include "base/json/JsonWriter.h"

#include <QByteArrayView>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace olvane {

namespace {

using namespace Qt::StringLiterals;

// Below this magnitude a double holds each whole number exactly, so appendDouble can print it
// through an int64 without losing a digit. From here upwards neighbouring whole numbers start to
// share one double.
constexpr double kTwoTo53 = 9007199254740992.0;

// The longest outputs, the minimum int64 with its sign and the maximum uint64, are both 20
// characters. The buffer therefore always suffices and the error code of to_chars needs no check.
template <typename Integer>
void appendInteger(QByteArray& out, Integer value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
}

// Mirrors the platform encoder's number text, which readers of our documents compare exactly.
void appendDouble(QByteArray& out, double value)
{
    if (value == std::trunc(value) && std::fabs(value) < kTwoTo53) {
        // The cast also folds -0.0 into 0.
        appendInteger(out, static_cast<std::int64_t>(value));
        return;
    }
    // Only fractions and magnitudes from 2^53 upwards get here, and the caller has already refused
    // infinities and NaN, whose text has no exponent to find. Without a precision, to_chars gives
    // the shortest digits that read back as the same double.
    char buffer[40];
    const auto scientific =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, std::size_t(scientific.ptr - buffer));
    const char* exponentStart = buffer + text.find('e') + 1;
    // from_chars accepts a minus sign but not a plus, so `1e+16` would otherwise leave the
    // exponent at 0.
    if (*exponentStart == '+') {
        ++exponentStart;
    }
    int exponent = 0;
    std::from_chars(exponentStart, scientific.ptr, exponent);
    // 0.00001 has exponent -5 and stays `1e-05`, while 0.0001 has -4 and becomes `0.0001` below.
    // 1e16 is above the limit and stays `1e+16`; 2^53 itself is not above it and is written in
    // full as 9007199254740992.
    if (exponent < -4 || std::fabs(value) > kTwoTo53) {
        out.append(text.data(), qsizetype(text.size()));
        return;
    }
    // Overwrites the buffer that `text` views, so the scientific form must not be used after this.
    const auto fixed =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    out.append(buffer, fixed.ptr - buffer);
}

// Recursive writer for one document, shared by the sorted and the insertion-ordered nlohmann
// types. It keeps references to the options and the output, so both must outlive it. A false
// return means the output may hold partial text and message() says what failed and where.
template <typename Json>
class Writer
{
public:
    Writer(const JsonWriteOptions& options, QByteArray& out)
        : m_options(options)
        , m_out(out)
    {}

    // depth counts the containers already open around value: 0 at the top, so an outermost array
    // is handled at depth 1.
    bool write(const Json& value, int depth)
    {
        switch (value.type()) {
        case nlohmann::json::value_t::null:
            m_out.append("null");
            return true;
        case nlohmann::json::value_t::boolean:
            m_out.append(value.template get<bool>() ? "true" : "false");
            return true;
        case nlohmann::json::value_t::number_integer:
            appendInteger(m_out, value.template get<std::int64_t>());
            return true;
        // Needs its own case because values above the int64 maximum, such as 18446744073709551615,
        // would turn negative in the signed one.
        case nlohmann::json::value_t::number_unsigned:
            appendInteger(m_out, value.template get<std::uint64_t>());
            return true;
        // JSON has no text for NaN or infinity, so these fail instead of being replaced by null.
        case nlohmann::json::value_t::number_float: {
            const double number = value.template get<double>();
            if (!std::isfinite(number)) {
                return fail(u"cannot write a non-finite number"_s);
            }
            appendDouble(m_out, number);
            return true;
        }
        case nlohmann::json::value_t::string:
            return writeString(value.template get_ref<const std::string&>());
        case nlohmann::json::value_t::array:
            return writeArray(value, depth + 1);
        case nlohmann::json::value_t::object:
            return writeObject(value, depth + 1);
        case nlohmann::json::value_t::binary:
            return fail(u"cannot write binary data"_s);
        case nlohmann::json::value_t::discarded:
            break;
        }
        return fail(u"cannot write a discarded value"_s);
    }

    const QString& message() const { return m_message; }

private:
    using Member = std::pair<const std::string, Json>;
    using Segment = std::variant<std::string_view, std::size_t>;

    bool writeArray(const Json& array, int depth)
    {
        if (depth > kJsonMaxDepth) {
            return fail(u"nested deeper than %1 levels"_s.arg(kJsonMaxDepth));
        }
        // Returning before any line break keeps an empty array as `[]` in pretty form too. The
        // depth check comes first, so even an empty array fails when nested too deeply.
        if (array.empty()) {
            m_out.append("[]");
            return true;
        }
        m_out.append('[');
        std::size_t index = 0;
        for (const Json& element : array) {
            if (index > 0) {
                m_out.append(',');
            }
            breakLine(depth);
            // Pushed before the element is written so that a failure inside it can name the index.
            // It is popped only on success; after a failure the message is already built and
            // nothing more is written.
            m_path.emplace_back(index);
            if (!write(element, depth)) {
                return false;
            }
            m_path.pop_back();
            ++index;
        }
        // The closing bracket lines up with the line that opened the array, one level less than
        // its elements.
        breakLine(depth - 1);
        m_out.append(']');
        return true;
    }

    bool writeObject(const Json& object, int depth)
    {
        if (depth > kJsonMaxDepth) {
            return fail(u"nested deeper than %1 levels"_s.arg(kJsonMaxDepth));
        }
        if (object.empty()) {
            m_out.append("{}");
            return true;
        }
        const auto& members = object.template get_ref<const typename Json::object_t&>();
        // Pointers let the order change without copying members or touching the document. Unsorted
        // output follows the container: byte order for json, insertion order for ordered_json.
        std::vector<const Member*> order;
        order.reserve(members.size());
        for (const Member& member : members) {
            order.push_back(&member);
        }
        if (m_options.sortKeys) {
            sortByUtf16(order);
        }
        m_out.append('{');
        bool first = true;
        for (const Member* member : order) {
            if (!first) {
                m_out.append(',');
            }
            first = false;
            breakLine(depth);
            // Comes before the key is written, so a key that is not valid UTF-8 is also reported
            // under its own path.
            m_path.emplace_back(std::string_view(member->first));
            if (!writeString(member->first)) {
                return false;
            }
            m_out.append(m_options.pretty ? " : " : ":");
            if (!write(member->second, depth)) {
                return false;
            }
            m_path.pop_back();
        }
        breakLine(depth - 1);
        m_out.append('}');
        return true;
    }

    // UTF-16 order differs from UTF-8 byte order only above U+FFFF, which sorts before
    // U+E000..U+FFFF in UTF-16; comparing the converted keys settles it.
    static void sortByUtf16(std::vector<const Member*>& order)
    {
        std::vector<std::pair<QString, const Member*>> keyed;
        keyed.reserve(order.size());
        for (const Member* member : order) {
            keyed.emplace_back(QString::fromStdString(member->first), member);
        }
        std::sort(keyed.begin(), keyed.end(),
                  [](const auto& lhs, const auto& rhs) { return lhs.first < rhs.first; });
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            order[i] = keyed[i].second;
        }
    }

    // Starts a new line indented by two spaces per level, or does nothing in compact form.
    void breakLine(int depth)
    {
        if (!m_options.pretty) {
            return;
        }
        m_out.append('\n');
        m_out.append(QByteArray(qsizetype(depth) * 2, ' '));
    }

    // Writes keys and values alike. Unescaped bytes are copied in runs: for `a"b` the quote
    // flushes `a`, its escape is appended, and the final append copies `b`.
    bool writeString(const std::string& text)
    {
        if (!QByteArrayView(text.data(), qsizetype(text.size())).isValidUtf8()) {
            return fail(u"cannot write a string that is not valid UTF-8"_s);
        }
        static constexpr char kHex[] = "0123456789abcdef";
        m_out.append('"');
        std::size_t runStart = 0;
        // Copies the pending run up to end and moves past the byte there, which the caller
        // replaces with an escape.
        const auto flush = [&](std::size_t end) {
            m_out.append(text.data() + runStart, qsizetype(end - runStart));
            runStart = end + 1;
        };
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Unsigned, so the bytes of multi-byte characters are 0x80 or more and stay in the
            // run. As negative chars they would pass the control character test below.
            const auto byte = static_cast<unsigned char>(text[i]);
            switch (byte) {
            case '"':
                flush(i);
                m_out.append("\\\"");
                break;
            case '\\':
                flush(i);
                m_out.append("\\\\");
                break;
            case '/':
                // When slashes stay raw there is no flush, so the slash is copied with its run.
                if (m_options.escapeSlashes) {
                    flush(i);
                    m_out.append("\\/");
                }
                break;
            case '\b':
                flush(i);
                m_out.append("\\b");
                break;
            case '\f':
                flush(i);
                m_out.append("\\f");
                break;
            case '\n':
                flush(i);
                m_out.append("\\n");
                break;
            case '\r':
                flush(i);
                m_out.append("\\r");
                break;
            case '\t':
                flush(i);
                m_out.append("\\t");
                break;
            default:
                if (byte < 0x20) {
                    flush(i);
                    const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]};
                    m_out.append(escape, sizeof escape);
                }
                break;
            }
        }
        m_out.append(text.data() + runStart, qsizetype(text.size() - runStart));
        m_out.append('"');
        return true;
    }

    // Builds the message from the path at the moment of failure, such as `checks[2].status: `
    // before the problem. A failure at the top level has no prefix. Returns false so callers can
    // return it directly.
    bool fail(const QString& problem)
    {
        QString path;
        for (const Segment& segment : m_path) {
            if (const auto* key = std::get_if<std::string_view>(&segment)) {
                if (!path.isEmpty()) {
                    path += u'.';
                }
                path += QString::fromUtf8(key->data(), qsizetype(key->size()));
            } else {
                path += u'[' + QString::number(std::get<std::size_t>(segment)) + u']';
            }
        }
        m_message = path.isEmpty() ? problem : path + u": "_s + problem;
        return false;
    }

    const JsonWriteOptions& m_options;
    QByteArray& m_out;
    // Keys are views into the document being written, which must stay unchanged until writing
    // ends.
    std::vector<Segment> m_path;
    QString m_message;
};

// Uses a new Writer for each call, so no path or message carries over, and drops partial output on
// failure.
template <typename Json>
Result<QByteArray> writeValue(const Json& value, const JsonWriteOptions& options)
{
    QByteArray out;
    Writer<Json> writer(options, out);
    if (!writer.write(value, 0)) {
        return Error{kJsonUnwritableError.toString(), writer.message()};
    }
    return out;
}

// Lossless, since each string was checked as UTF-8 while writing and all other output is ASCII.
Result<QString> toText(Result<QByteArray> bytes)
{
    if (!bytes) {
        return bytes.error();
    }
    return QString::fromUtf8(*bytes);
}

} // namespace

nlohmann::json jsonStringArray(const QStringList& strings)
{
    // Starting from an explicit array makes an empty list `[]`; a default-constructed json would
    // be null.
    auto array = nlohmann::json::array();
    for (const auto& s : strings) {
        array.push_back(s.toStdString());
    }
    return array;
}

Result<QByteArray> JsonWriter::write(const nlohmann::json& value) const
{
    return writeValue(value, m_options);
}

Result<QByteArray> JsonWriter::write(const nlohmann::ordered_json& value) const
{
    return writeValue(value, m_options);
}

Result<QString> JsonWriter::writeString(const nlohmann::json& value) const
{
    return toText(write(value));
}

Result<QString> JsonWriter::writeString(const nlohmann::ordered_json& value) const
{
    return toText(write(value));
}

} // namespace olvane
