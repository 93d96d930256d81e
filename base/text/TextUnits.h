// Counting and cutting text in Unicode scalars, grapheme clusters and UTF-16 units.
#pragma once

#include <QString>
#include <QStringView>

namespace olvane {

/// Number of Unicode scalars (code points): a surrogate pair counts once, and so does a lone
/// surrogate.
qsizetype unicodeScalarCount(QStringView text);

/// The longest prefix of at most `maxScalars` scalars; never splits a surrogate pair.
QString prefixScalars(const QString& text, qsizetype maxScalars);

/// Number of extended grapheme clusters (user-perceived characters): "e" + U+0301, a flag of two
/// regional indicators and an emoji ZWJ sequence each count once.
qsizetype graphemeCount(QStringView text);

/// The longest prefix of at most `maxGraphemes` grapheme clusters.
QString prefixGraphemes(const QString& text, qsizetype maxGraphemes);

/// The longest prefix of at most `maxUnits` UTF-16 units that does not end inside a surrogate
/// pair (so it may be one unit shorter than asked).
QString prefixUtf16(const QString& text, qsizetype maxUnits);

/// Orders texts by Unicode scalar (code point), which differs from UTF-16 unit order for
/// characters from U+10000 on. Negative, zero or positive, like strcmp.
int compareScalars(QStringView a, QStringView b);
inline bool scalarLess(QStringView a, QStringView b)
{
    return compareScalars(a, b) < 0;
}

} // namespace olvane
