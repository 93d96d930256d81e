// Trimming with the exact character sets the system uses (not QString::trimmed()'s isSpace set).
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace olvane {

/// Removes from both ends every character of General Category Zs, Zl or Zp, U+0009 to U+000D and
/// U+0085: white space and line breaks, including U+00A0 and U+2028.
QString trimmedWhitespaceAndNewlines(const QString& text);

/// Removes from both ends every character of General Category Zs and U+0009; line breaks stay.
QString trimmedWhitespace(const QString& text);

/// Removes from both ends only U+0020 SPACE and U+0009 TAB.
QString trimmedSpacesAndTabs(const QString& text);

/// Removes from both ends every character of `trimmedWhitespace`'s set and every character of
/// `extra` (which holds BMP characters only).
QString trimmedWhitespaceAnd(const QString& text, QStringView extra);

/// Removes from both ends only the characters of `characters` (which holds BMP characters only).
QString trimmedCharacters(const QString& text, QStringView characters);

/// The pieces between runs of `trimmedWhitespaceAndNewlines`' characters; no piece is empty.
QStringList splitAtWhitespaceAndNewlines(const QString& text);

} // namespace olvane
