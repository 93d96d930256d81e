// Error codes reported by the JSON reader and writer.
#pragma once

#include <QStringView>

namespace olvane {

/// The text is not one well-formed JSON value (syntax, encoding, number overflow, nesting depth).
inline constexpr QStringView kJsonSyntaxError = u"json.syntax";
/// A required member is absent.
inline constexpr QStringView kJsonMissingError = u"json.missing";
/// A value has another type than the one asked for (null included, for required values).
inline constexpr QStringView kJsonTypeError = u"json.type";
/// An integer does not fit the asked type.
inline constexpr QStringView kJsonRangeError = u"json.range";
/// The writer met a value it cannot write: a non-finite number, invalid UTF-8, binary data.
inline constexpr QStringView kJsonUnwritableError = u"json.unwritable";

/// Deepest nesting of arrays and objects the reader accepts and the writer writes.
inline constexpr int kJsonMaxDepth = 512;

} // namespace olvane
