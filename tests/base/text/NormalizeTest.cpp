// Tests for NFC normalization.
#include "base/text/Normalize.h"

#include <QString>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

TEST(NormalizeTest, ProducesNFC)
{
    struct Case
    {
        const char* name;
        QString input;
        QString expected;
    };
    // In the rows with two dots, the marks must first be sorted by combining class, below before
    // above. For s that gives U+0323 then U+0307, which compose in two steps to U+1E69. No
    // composed q exists, so only the reordering shows there.
    const Case cases[] = {
        {"empty", u""_s, u""_s},
        {"ascii unchanged", u"abc"_s, u"abc"_s},
        {"composes e acute", u"cafe\u0301"_s, u"caf\u00E9"_s},
        {"already composed", u"caf\u00E9"_s, u"caf\u00E9"_s},
        {"angstrom sign is a singleton", u"\u212B"_s, u"\u00C5"_s},
        {"combining marks reordered then composed", u"q\u0307\u0323"_s, u"q\u0323\u0307"_s},
        {"dot below and above compose onto s", u"s\u0307\u0323"_s, u"\u1E69"_s},
        {"Hangul jamo compose", u"\u1100\u1161\u11A8"_s, u"\uAC01"_s},
        {"compatibility forms are kept", u"\uFB01"_s, u"\uFB01"_s},
        {"outside the BMP unchanged", u"😀e\u0301"_s, u"😀\u00E9"_s},
        {"lone surrogate passes through", QString(QChar(0xD800)) + u"e\u0301"_s,
         QString(QChar(0xD800)) + u"\u00E9"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString normalized = normalizedNFC(c.input);
        EXPECT_EQ(normalized, c.expected);
        EXPECT_TRUE(isNormalizedNFC(normalized));
        // A row whose input equals its expected text is already NFC, so the check's answer follows
        // from the table: true for "abc", false for U+212B, which must become U+00C5.
        EXPECT_EQ(isNormalizedNFC(c.input), c.input == c.expected);
    }
}

} // namespace
} // namespace olvane
