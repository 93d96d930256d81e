// Trim sets as code-point tests; every member is in the BMP, so UTF-16 units can be tested
// directly and a surrogate never matches.
#include "base/text/Trim.h"

#include <unicode/uchar.h>

namespace olvane {
namespace {

// Each trim hands a test for single UTF-16 units to one shared routine, which moves an index
// inward from either end and cuts once. The splitter applies the widest fixed test across the
// whole text instead.
bool isWhitespaceOrNewline(char16_t c)
{
    // ICU classes these as control characters, so the category test below would miss them.
    if ((c >= 0x0009 && c <= 0x000D) || c == 0x0085) {
        return true;
    }
    const int8_t category = u_charType(c);
    return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR ||
           category == U_PARAGRAPH_SEPARATOR;
}

bool isWhitespace(char16_t c)
{
    return c == 0x0009 || u_charType(c) == U_SPACE_SEPARATOR;
}

bool isSpaceOrTab(char16_t c)
{
    return c == 0x0020 || c == 0x0009;
}

template <typename InSet>
QString trimmedBy(const QString& text, InSet inSet)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Text made up wholly of set members stops here with begin == end, so the second loop does
    // nothing and the result is empty.
    while (begin < end && inSet(text.at(begin).unicode())) {
        ++begin;
    }
    while (end > begin && inSet(text.at(end - 1).unicode())) {
        --end;
    }
    if (begin == 0 && end == text.size()) {
        return text;
    }
    return text.mid(begin, end - begin);
}

} // namespace

QString trimmedWhitespaceAndNewlines(const QString& text)
{
    return trimmedBy(text, isWhitespaceOrNewline);
}

QString trimmedWhitespace(const QString& text)
{
    return trimmedBy(text, isWhitespace);
}

QString trimmedSpacesAndTabs(const QString& text)
{
    return trimmedBy(text, isSpaceOrTab);
}

QString trimmedWhitespaceAnd(const QString& text, QStringView extra)
{
    return trimmedBy(text,
                     [extra](char16_t c) { return isWhitespace(c) || extra.contains(QChar(c)); });
}

QString trimmedCharacters(const QString& text, QStringView characters)
{
    return trimmedBy(text, [characters](char16_t c) { return characters.contains(QChar(c)); });
}

QStringList splitAtWhitespaceAndNewlines(const QString& text)
{
    QStringList pieces;
    qsizetype start = -1;
    // The index runs one past the last unit so that the end of the text closes an open piece. For
    // "ab  c", pieces are added at 2 and 5; the second space finds start at -1 and adds nothing.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool separator = i == text.size() || isWhitespaceOrNewline(text.at(i).unicode());
        if (separator && start >= 0) {
            pieces.append(text.mid(start, i - start));
            start = -1;
        } else if (!separator && start < 0) {
            start = i;
        }
    }
    return pieces;
}

} // namespace olvane
