// Tests of the version line: fallbacks for missing values and the mark off the production host.
#include "app/shell/AppVersionFooter.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

TEST(AppVersionFooterTest, VersionTextTable)
{
    const QMap<QString, QVariant> full{{u"CFBundleShortVersionString"_s, u"1.4"_s},
                                       {u"CFBundleVersion"_s, u"77"_s}};
    struct Case
    {
        const char* name;
        std::optional<QMap<QString, QVariant>> info;
        std::optional<QString> api;
        QString expected;
    };
    const Case cases[] = {
        {"production", full, u"https://api.olvane.com"_s, u"Version 1.4 (77)"_s},
        {"production in capitals", full, u"https://API.Olvane.com/v1"_s, u"Version 1.4 (77)"_s},
        {"other host", full, u"https://api.staging.example"_s, u"Version 1.4 (77) \u00B7 Dev"_s},
        {"no address", full, {}, u"Version 1.4 (77)"_s},
        {"address without host", full, u"not a url"_s, u"Version 1.4 (77)"_s},
        {"no dictionary", {}, {}, u"Version \u2014 (\u2014)"_s},
        {"empty and wrong types",
         QMap<QString, QVariant>{{u"CFBundleShortVersionString"_s, u""_s},
                                 {u"CFBundleVersion"_s, 77}},
         {},
         u"Version \u2014 (\u2014)"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppVersionFooter::versionText(c.info, c.api), c.expected);
    }
}

} // namespace
} // namespace olvane
