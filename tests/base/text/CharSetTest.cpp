// Tests for CharSet: it holds exactly the characters the same set matches in a Regex.
#include "base/text/CharSet.h"

#include "base/text/Regex.h"

#include <QSet>
#include <QString>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Every code point but the surrogates, each once, with some beyond the first plane.
QString everyCharacter()
{
    QString text;
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (!QChar::isSurrogate(c)) {
            text += QChar(char16_t(c));
        }
    }
    for (const char32_t c : {0x10400u, 0x10428u, 0x1D400u, 0x1D41Au, 0x1F600u, 0x20000u}) {
        text += QString::fromUcs4(&c, 1);
    }
    return text;
}

TEST(CharSet, AgreesWithTheSameSetInAPattern)
{
    struct Case
    {
        QString set;
        bool caseInsensitive;
    };
    const Case cases[] = {
        {u"[\\p{L}-]"_s, false},
        {u"[\\p{Lu}]"_s, false},
        {u"[\\p{L}\\p{N}'\u2019]"_s, false},
        // Closed over case, the set gains the Kelvin sign and the long s.
        {u"[a-z0-9-]"_s, true},
        {u"[\\p{White_Space}]"_s, false},
    };
    const QString text = everyCharacter();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set.toStdString());
        const Result<CharSet> set = CharSet::compile(c.set, c.caseInsensitive);
        ASSERT_TRUE(set);
        const Regex regex(c.set,
                          c.caseInsensitive ? Regex::Option::CaseInsensitive : Regex::Option::None);
        const Result<QList<RegexMatch>> matches = regex.findAll(text);
        ASSERT_TRUE(matches);
        QSet<char32_t> matched;
        for (const RegexMatch& match : *matches) {
            matched.insert(match.text.toUcs4().first());
        }
        int disagreements = 0;
        for (const char32_t c32 : text.toUcs4()) {
            if (set->contains(c32) != matched.contains(c32) && ++disagreements <= 5) {
                ADD_FAILURE() << "U+" << std::hex << quint32(c32);
            }
        }
        EXPECT_EQ(disagreements, 0);
    }
    const Result<CharSet> closed = CharSet::compile(u"[a-z]"_s, true);
    ASSERT_TRUE(closed);
    EXPECT_TRUE(closed->contains(U'\u212A'));
    EXPECT_TRUE(closed->contains(U'\u017F'));
    EXPECT_TRUE(CharSet::compile(u"[\\p{Lu}]"_s)->contains(U'\U0001D400'));
}

TEST(CharSet, RefusesAnInvalidSet)
{
    EXPECT_FALSE(CharSet::compile(u"[a-"_s));
    EXPECT_FALSE(CharSet::compile(u"[\\p{NoSuchProperty}]"_s));
}

} // namespace
} // namespace olvane
