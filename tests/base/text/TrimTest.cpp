// Tests for the trim sets.
#include "base/text/Trim.h"

#include <QString>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Runs one table of inputs through the three trim functions that have a built-in set, so each row
// shows where the sets differ. A no-break space goes under both the newline set and the whitespace
// set but stays under spaces and tabs, while a line feed goes under the first set alone. Trimming
// stops at the first character outside the set, so " \n ab" becomes "\n ab" under the two narrower
// sets. The second test covers the function whose set comes from the caller.
TEST(TrimTest, EachSetTrimsOnlyItsOwnCharacters)
{
    struct Case
    {
        const char* name;
        QString input;
        QString whitespaceAndNewlines;
        QString whitespace;
        QString spacesAndTabs;
    };
    // The last row puts a surrogate pair right beside the trimmed spaces, so a trim that cut into
    // the pair would show up here.
    const Case cases[] = {
        {"empty", u""_s, u""_s, u""_s, u""_s},
        {"nothing to trim", u"a b"_s, u"a b"_s, u"a b"_s, u"a b"_s},
        {"space and tab", u" \tab c\t "_s, u"ab c"_s, u"ab c"_s, u"ab c"_s},
        {"only trim characters", u" \t \t"_s, u""_s, u""_s, u""_s},
        {"line feed", u"\nab\n"_s, u"ab"_s, u"\nab\n"_s, u"\nab\n"_s},
        {"CR, VT and FF", u"\r\u000B\u000Cab\r"_s, u"ab"_s, u"\r\u000B\u000Cab\r"_s,
         u"\r\u000B\u000Cab\r"_s},
        {"no-break space is Zs", u"\u00A0ab\u00A0"_s, u"ab"_s, u"ab"_s, u"\u00A0ab\u00A0"_s},
        {"ideographic space is Zs", u"\u3000ab"_s, u"ab"_s, u"ab"_s, u"\u3000ab"_s},
        {"ogham space mark is Zs", u"\u1680ab"_s, u"ab"_s, u"ab"_s, u"\u1680ab"_s},
        {"line separator is Zl", u"\u2028ab\u2028"_s, u"ab"_s, u"\u2028ab\u2028"_s,
         u"\u2028ab\u2028"_s},
        {"paragraph separator is Zp", u"ab\u2029"_s, u"ab"_s, u"ab\u2029"_s, u"ab\u2029"_s},
        {"next line U+0085", u"\u0085ab\u0085"_s, u"ab"_s, u"\u0085ab\u0085"_s,
         u"\u0085ab\u0085"_s},
        {"whitespace after a newline stays inside", u" \n ab"_s, u"ab"_s, u"\n ab"_s, u"\n ab"_s},
        {"zero-width space is not white space", u"\u200Bab\u200B"_s, u"\u200Bab\u200B"_s,
         u"\u200Bab\u200B"_s, u"\u200Bab\u200B"_s},
        {"byte order mark is not white space", u"\uFEFFab"_s, u"\uFEFFab"_s, u"\uFEFFab"_s,
         u"\uFEFFab"_s},
        {"inner white space kept", u"\u00A0a\u2028\u00A0b "_s, u"a\u2028\u00A0b"_s,
         u"a\u2028\u00A0b"_s, u"\u00A0a\u2028\u00A0b"_s},
        {"pairs at the ends kept", u" 😀 "_s, u"😀"_s, u"😀"_s, u"😀"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trimmedWhitespaceAndNewlines(c.input), c.whitespaceAndNewlines);
        EXPECT_EQ(trimmedWhitespace(c.input), c.whitespace);
        EXPECT_EQ(trimmedSpacesAndTabs(c.input), c.spacesAndTabs);
    }
}

TEST(TrimTest, GivenCharactersAreTrimmedFromTheEndsOnly)
{
    EXPECT_EQ(trimmedCharacters(u"//api/v1//"_s, u"/"), u"api/v1"_s);
    // The blanks are not in the given set, so they shield the slashes behind them.
    EXPECT_EQ(trimmedCharacters(u" /a/ "_s, u"/"), u" /a/ "_s);
    // The second argument is a set of characters, not a string to match whole: "/-/" is no repeat
    // of "/-", yet nothing of it is left.
    EXPECT_EQ(trimmedCharacters(u"/-/"_s, u"/-"), u""_s);
}

} // namespace
} // namespace olvane
