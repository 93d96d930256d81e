// Tests of the survey upload filters.
#include "agent/compliance/SurveyFilters.h"

#include <gtest/gtest.h>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;

TEST(SurveyFilters, RemovesC0ControlsAndDeleteOnly)
{
    const struct
    {
        QString input;
        QString expected;
    } cases[] = {
        {u"a\tb"_s, u"ab"_s},
        {u"line\nbreak\r"_s, u"linebreak"_s},
        {u"del\u007f"_s, u"del"_s},
        {u"next\u0085line\u00a0nbsp"_s, u"next\u0085line\u00a0nbsp"_s},
        {QString::fromUcs4(U"caf\u00e9 \U0001F600"), QString::fromUcs4(U"caf\u00e9 \U0001F600")},
        {u"\u0001\u001f\n"_s, u""_s},
        {u""_s, u""_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(removingControlCharacters(c.input), c.expected);
    }
}

TEST(SurveyFilters, KnowsExactlyTheFiveCategories)
{
    EXPECT_EQ(surveyCategories(),
              (QSet<QString>{u"mdm"_s, u"rmm"_s, u"security"_s, u"remote_access"_s, u"backup"_s}));
    EXPECT_FALSE(surveyCategories().contains(u"MDM"_s));
    EXPECT_FALSE(surveyCategories().contains(u"remote-access"_s));
}

} // namespace
} // namespace olvane::agent
