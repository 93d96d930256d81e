// Tests for counting and cutting text in scalars, grapheme clusters and UTF-16 units.
#include "base/text/TextUnits.h"

#include <QString>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Lone surrogates cannot be written as u"" literals of their own.
const QString kLoneHigh = QString(QChar(0xD83D));
const QString kLoneLow = QString(QChar(0xDE00));

// Five scalars in eight UTF-16 units, shown as one character: the joiners bind the three people
// into a single grapheme cluster.
const QString kFamily = u"👨\u200D👩\u200D👧"_s; // man ZWJ woman ZWJ girl
// A flag is a pair of regional indicator letters, each one scalar outside the BMP, so it takes
// four UTF-16 units.
const QString kFrance = u"🇫🇷"_s;
const QString kGermany = u"🇩🇪"_s;

TEST(TextUnitsTest, CountsScalarsAndGraphemes)
{
    struct Case
    {
        const char* name;
        QString text;
        qsizetype scalars;
        qsizetype graphemes;
    };
    // Two flags in a row are four indicators, which have to be paired from the left to give two
    // clusters. A surrogate without its partner counts as one scalar and one cluster, so malformed
    // text still has a defined count.
    const Case cases[] = {
        {"empty", u""_s, 0, 0},
        {"ascii", u"abc"_s, 3, 3},
        {"composed e acute", u"\u00E9"_s, 1, 1},
        {"decomposed e acute", u"e\u0301"_s, 2, 1},
        {"two combining marks", u"a\u0323\u0307b"_s, 4, 2},
        {"emoji outside the BMP", u"😀"_s, 1, 1},
        {"emoji with skin tone", u"👍🏽"_s, 2, 1},
        {"flag", kFrance, 2, 1},
        {"two flags", kFrance + kGermany, 4, 2},
        {"family ZWJ sequence", kFamily, 5, 1},
        {"CR LF", u"\r\n"_s, 2, 1},
        {"Hangul jamo", u"\u1100\u1161"_s, 2, 1},
        {"lone high surrogate", kLoneHigh + u"a"_s, 2, 2},
        {"lone low surrogate", u"a"_s + kLoneLow, 2, 2},
        {"swapped pair is two lone surrogates", kLoneLow + kLoneHigh, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unicodeScalarCount(c.text), c.scalars);
        EXPECT_EQ(graphemeCount(c.text), c.graphemes);
    }
}

// Each function may cut through a larger unit than its own but not through its own. A limit of
// zero or less gives an empty text, and one beyond the end gives the whole text.
TEST(TextUnitsTest, CutsNeverSplitWhatTheyCount)
{
    using Cut = QString (*)(const QString&, qsizetype);
    struct Case
    {
        const char* name;
        // The three functions have the same signature, so each row can name the one it exercises
        // and a single loop serves them all.
        Cut cut;
        QString text;
        qsizetype limit;
        QString expected;
    };
    // For prefixUtf16, limit 2 in "a😀" falls between the halves of the pair, so the cut moves back
    // to 1. A lone high surrogate followed by "a" stays at limit 1, because no low surrogate
    // follows and there is no pair to split.
    const Case cases[] = {
        {"scalars: pair kept whole", prefixScalars, u"a😀b"_s, 2, u"a😀"_s},
        {"scalars: stop before pair", prefixScalars, u"a😀b"_s, 1, u"a"_s},
        {"scalars: may split a cluster", prefixScalars, u"e\u0301x"_s, 1, u"e"_s},
        {"scalars: lone surrogate is one", prefixScalars, kLoneHigh + u"ab"_s, 2,
         kLoneHigh + u"a"_s},
        {"scalars: zero", prefixScalars, u"abc"_s, 0, u""_s},
        {"scalars: negative", prefixScalars, u"abc"_s, -1, u""_s},
        {"scalars: more than there are", prefixScalars, u"a😀"_s, 10, u"a😀"_s},

        {"graphemes: decomposed kept whole", prefixGraphemes, u"e\u0301x"_s, 1, u"e\u0301"_s},
        {"graphemes: flag kept whole", prefixGraphemes, kFrance + kGermany, 1, kFrance},
        {"graphemes: family kept whole", prefixGraphemes, kFamily + u"x"_s, 1, kFamily},
        {"graphemes: two", prefixGraphemes, u"ab\u0301c"_s, 2, u"ab\u0301"_s},
        {"graphemes: zero", prefixGraphemes, u"abc"_s, 0, u""_s},
        {"graphemes: exactly all", prefixGraphemes, kFamily + kFrance, 2, kFamily + kFrance},
        {"graphemes: more than there are", prefixGraphemes, u"ab"_s, 5, u"ab"_s},

        {"utf16: cut inside a pair steps back", prefixUtf16, u"a😀"_s, 2, u"a"_s},
        {"utf16: after the pair", prefixUtf16, u"a😀b"_s, 3, u"a😀"_s},
        {"utf16: pair at the start", prefixUtf16, u"😀"_s, 1, u""_s},
        {"utf16: lone high surrogate may end it", prefixUtf16, kLoneHigh + u"a"_s, 1, kLoneHigh},
        {"utf16: splits a cluster, not a pair", prefixUtf16, u"e\u0301"_s, 1, u"e"_s},
        {"utf16: zero", prefixUtf16, u"abc"_s, 0, u""_s},
        {"utf16: more than there are", prefixUtf16, u"abc"_s, 9, u"abc"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.cut(c.text, c.limit), c.expected);
    }
}

} // namespace
} // namespace olvane

namespace olvane {
namespace {

TEST(CompareScalars, OrdersByCodePointNotByUtf16Unit)
{
    const QString emoji = QString::fromUcs4(U"\U0001F600"); // a surrogate pair in UTF-16
    const QString privateUse = QString(QChar(0xE000));
    // The emoji starts with the unit 0xD83D, which is below 0xE000, so QString puts it first. By
    // code point 0x1F600 is the larger, and the next two checks expect the opposite order.
    EXPECT_LT(emoji, privateUse) << "QString compares UTF-16 units";
    EXPECT_TRUE(scalarLess(privateUse, emoji));
    EXPECT_FALSE(scalarLess(emoji, privateUse));
    EXPECT_EQ(compareScalars(u"abc", u"abc"), 0);
    // A prefix comes before the longer text, but length counts only when everything before it is
    // equal: "b" follows "abc" because the first character decides.
    EXPECT_LT(compareScalars(u"ab", u"abc"), 0);
    EXPECT_GT(compareScalars(u"b", u"abc"), 0);
    // No case folding or locale takes part: Z is 0x5A and a is 0x61, so every ASCII capital sorts
    // before the small letters.
    EXPECT_LT(compareScalars(u"Z", u"a"), 0);
}

} // namespace
} // namespace olvane
