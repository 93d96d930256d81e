// Tests for strict UTF-8 decoding.
#include "base/text/Utf8.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Checks a decoder that refuses the whole input for one malformed sequence, where a lenient one
// would put in U+FFFD. Empty input is still a text, so it gives an empty string and not nullopt.
// The second test holds the byte count against the length of Qt's own encoding.
TEST(Utf8Test, OnlyWholeValidBytesGiveText)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        std::optional<QString> expected;
    };
    // The NUL row passes its length, because a QByteArray made from a plain literal ends at the
    // first NUL.
    const Case cases[] = {
        {"empty", "", u""_s},
        {"ASCII", "lpstat", u"lpstat"_s},
        {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", u"é € 😀"_s},
        {"a byte-order mark is dropped", "\xEF\xBB\xBFname", u"name"_s},
        {"a NUL is a character", QByteArray("a\0b", 3), QString(u"a\0b"_s)},
        {"a stray continuation byte", "a\x80z", std::nullopt},
        {"a character cut at the end", "caf\xC3", std::nullopt},
        {"a character cut in the middle", "\xE2\x82z", std::nullopt},
        {"an overlong form", "\xC0\xAF", std::nullopt},
        {"an encoded surrogate", "\xED\xA0\x80", std::nullopt},
        {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
        {"Latin-1 text", "caf\xE9", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(strictUtf8(c.bytes), c.expected);
    }
}

TEST(Utf8Test, CountsTheBytesTextTakesWithoutEncodingIt)
{
    const QString loneHigh(QChar(0xD83D));
    const QString loneLow(QChar(0xDE00));
    // U+07FF is the last character of two bytes and U+0800 the first of three. The surrogate rows
    // include a pair in the wrong order and a lone high one before a real pair, which must not be
    // joined with its neighbour.
    const QString texts[] = {
        u""_s,    u"ascii"_s,         u"é € 😀"_s,        u"\u07FF\u0800\uFFFF"_s,
        loneHigh, loneLow + loneHigh, u"a"_s + loneHigh, loneHigh + u"😀"_s,
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(utf8Length(text), text.toUtf8().size());
    }
}

} // namespace
} // namespace olvane
