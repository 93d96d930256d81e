// Exact JSON text from nlohmann values: optional sorted keys, escaped or raw slashes, " : " pretty
// form.
#pragma once

#include "base/core/Result.h"
#include "base/json/JsonError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace olvane {

/// How JsonWriter lays out its text. The defaults give compact text with "\/" and members in
/// the value's own order.
struct JsonWriteOptions
{
    /// Members in ascending UTF-16 code-unit order of their keys. Off, an ordered_json keeps
    /// insertion order and a plain json its own UTF-8 byte order (the same for ASCII keys).
    bool sortKeys = false;
    /// "/" written as "\/"; off, written raw.
    bool escapeSlashes = true;
    /// One member or element per line, two spaces per level, `"key" : value`; empty containers
    /// stay `{}` and `[]`; no newline at the end. Off, no whitespace at all.
    bool pretty = false;
};

/// A JSON array of the strings, in order.
nlohmann::json jsonStringArray(const QStringList& strings);

/// Writes JSON text exactly, so documents and signatures come out byte for byte the same.
///
/// Strings: `"` and `\` escaped, U+0008/9/A/C/D as \b \t \n \f \r, other controls below U+0020
/// as \u00xx (lower-case hex), everything else raw UTF-8; a string or key that is not valid UTF-8
/// fails.
/// Numbers: integers in plain decimal. A double that is a whole number of magnitude below 2^53
/// is written as an integer (2.0 -> `2`, -0.0 -> `0`). Other doubles take the shortest digits
/// that read back to the same double: plain decimal (`12.35`, `0.0001`) from 1e-4 up to 2^53,
/// otherwise `d.ddde±XX` with at least two exponent digits (`1e-07`, `1.5e+300`).
/// NaN and infinities fail, as do binary values and nesting deeper than kJsonMaxDepth; errors
/// carry kJsonUnwritableError and the path of the value.
class JsonWriter
{
public:
    explicit JsonWriter(JsonWriteOptions options = {})
        : m_options(options)
    {}

    const JsonWriteOptions& options() const { return m_options; }

    /// UTF-8 bytes of the text.
    Result<QByteArray> write(const nlohmann::json& value) const;
    Result<QByteArray> write(const nlohmann::ordered_json& value) const;
    Result<QString> writeString(const nlohmann::json& value) const;
    Result<QString> writeString(const nlohmann::ordered_json& value) const;

private:
    JsonWriteOptions m_options;
};

} // namespace olvane
