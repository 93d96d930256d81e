// CharSet: an ICU UnicodeSet, with a bit table for the Basic Multilingual Plane.
#include "base/text/CharSet.h"

#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace olvane {

// Compiles a set pattern with ICU and keeps the result in two forms: a table of 1024 words with
// one bit for each of the 65536 BMP code points, and the ICU set itself. Lookups below U+10000
// read the table; the others ask the ICU set. Both are complete before compile() returns.
struct CharSet::Supplementary
{
    icu::UnicodeSet set;
};

Result<CharSet> CharSet::compile(const QString& pattern, bool caseInsensitive)
{
    const icu::UnicodeString icuPattern(reinterpret_cast<const UChar*>(pattern.utf16()),
                                        int32_t(pattern.size()));
    UErrorCode status = U_ZERO_ERROR;
    auto supplementary = std::make_shared<Supplementary>();
    supplementary->set.applyPattern(icuPattern, status);
    if (U_FAILURE(status)) {
        return Error{u"charset.invalidPattern"_s, u"character set does not compile: "_s +
                                                      QString::fromLatin1(u_errorName(status))};
    }
    if (caseInsensitive) {
        supplementary->set.closeOver(USET_CASE_INSENSITIVE);
    }
    // Strings (from case closing) are not single characters; a pattern never matches them as one.
    supplementary->set.removeAllStrings();
    // Must follow the last change, because a frozen set ignores further edits.
    supplementary->set.freeze();

    auto bmp = std::make_shared<std::array<std::uint64_t, 1024>>();
    bmp->fill(0);
    const icu::UnicodeSet& ranges = supplementary->set;
    for (int32_t r = 0; r < ranges.getRangeCount(); ++r) {
        // For a range that starts above U+FFFF, `last` lies before its start and the inner loop
        // does nothing.
        const UChar32 last = std::min<UChar32>(ranges.getRangeEnd(r), 0xFFFF);
        // "A" (65) sets bit 1 of word 1.
        for (UChar32 c = ranges.getRangeStart(r); c <= last; ++c) {
            (*bmp)[c >> 6] |= std::uint64_t(1) << (c & 63);
        }
    }
    CharSet set;
    set.m_bmp = std::move(bmp);
    set.m_supplementary = std::move(supplementary);
    return set;
}

bool CharSet::containsSupplementary(char32_t c) const
{
    // The bound is checked before the cast to a signed type, where a huge value would turn
    // negative.
    return c <= 0x10FFFF && m_supplementary->set.contains(UChar32(c));
}

} // namespace olvane
