// Text units: scalars by walking UTF-16, grapheme clusters with ICU's character break iterator.
#include "base/text/TextUnits.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace olvane {
namespace {

// Units taken by the scalar at `index`: 2 for a surrogate pair, 1 otherwise (a lone surrogate
// is one scalar of its own).
qsizetype scalarWidthAt(QStringView text, qsizetype index)
{
    if (text[index].isHighSurrogate() && index + 1 < text.size() &&
        text[index + 1].isLowSurrogate()) {
        return 2;
    }
    return 1;
}

// A break iterator is not thread-safe to share, and costly enough to build that each thread
// keeps its own. Null when ICU could not make one.
icu::BreakIterator* characterBreaks()
{
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return iterator.get();
}

// Walks grapheme boundaries over `text`; calls onBoundary(offset) for each boundary after the
// start until it returns false. Returns false when ICU could not do the walk.
template <typename OnBoundary>
bool walkGraphemes(QStringView text, OnBoundary&& onBoundary)
{
    icu::BreakIterator* breaks = characterBreaks();
    // The iterator reports offsets as int32_t.
    if (!breaks || text.size() > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUChars(&ut, reinterpret_cast<const UChar*>(text.utf16()), text.size(), &status);
    breaks->setText(&ut, status);
    if (U_FAILURE(status)) {
        utext_close(&ut);
        return false;
    }
    for (int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) {
        if (!onBoundary(qsizetype(at))) {
            break;
        }
    }
    utext_close(&ut);
    return true;
}

} // namespace

qsizetype unicodeScalarCount(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); i += scalarWidthAt(text, i)) {
        ++count;
    }
    return count;
}

QString prefixScalars(const QString& text, qsizetype maxScalars)
{
    if (maxScalars <= 0) {
        return QString();
    }
    qsizetype end = 0;
    for (qsizetype taken = 0; end < text.size() && taken < maxScalars; ++taken) {
        end += scalarWidthAt(text, end);
    }
    return end >= text.size() ? text : text.left(end);
}

qsizetype graphemeCount(QStringView text)
{
    qsizetype count = 0;
    const bool walked = walkGraphemes(text, [&](qsizetype) {
        ++count;
        return true;
    });
    return walked ? count : unicodeScalarCount(text);
}

QString prefixGraphemes(const QString& text, qsizetype maxGraphemes)
{
    if (maxGraphemes <= 0) {
        return QString();
    }
    // Every cluster takes at least one unit: a text no longer than the limit is kept whole.
    if (text.size() <= maxGraphemes) {
        return text;
    }
    qsizetype taken = 0;
    qsizetype end = text.size();
    const bool walked = walkGraphemes(text, [&](qsizetype boundary) {
        if (++taken < maxGraphemes) {
            return true;
        }
        end = boundary;
        return false;
    });
    if (!walked) {
        return prefixScalars(text, maxGraphemes); // never splits a pair, at worst a cluster
    }
    return end >= text.size() ? text : text.left(end);
}

QString prefixUtf16(const QString& text, qsizetype maxUnits)
{
    if (maxUnits <= 0) {
        return QString();
    }
    if (maxUnits >= text.size()) {
        return text;
    }
    qsizetype end = maxUnits;
    if (text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate()) {
        --end;
    }
    return text.left(end);
}

int compareScalars(QStringView a, QStringView b)
{
    // Surrogates (the scalars from U+10000) sort below U+E000..U+FFFF in UTF-16; shifting the two
    // ranges gives code point order without decoding.
    const auto shifted = [](char16_t c) -> int {
        if (c >= 0xD800 && c <= 0xDFFF) {
            return c + 0x2000;
        }
        return c >= 0xE000 ? c - 0x800 : c;
    };
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y) {
            return shifted(x) < shifted(y) ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace olvane
