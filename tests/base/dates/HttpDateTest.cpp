// Tests of the HTTP date form: the one accepted shape and the forms servers send besides.
#include "base/dates/Dates.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

TEST(HttpDateTest, OnlyTheHttpFormInGmtIsRead)
{
    struct Case
    {
        const char* text;
        std::optional<QDateTime> expected;
    };
    const QDateTime nov15 = QDateTime(QDate(1994, 11, 15), QTime(8, 12, 31), Qt::UTC);
    const Case cases[] = {
        {"Tue, 15 Nov 1994 08:12:31 GMT", nov15},
        {"Tue, 15 Nov 1994 08:12:31 UTC", nov15},
        {"Wed, 15 Nov 1994 08:12:31 GMT", nov15}, // the weekday is not cross-checked
        {"Sun, 1 Mar 2026 23:59:59 GMT", QDateTime(QDate(2026, 3, 1), QTime(23, 59, 59), Qt::UTC)},
        {"Thu, 29 Feb 2024 00:00:00 GMT", QDateTime(QDate(2024, 2, 29), QTime(0, 0), Qt::UTC)},
        {"Thu, 29 Feb 2023 00:00:00 GMT", std::nullopt},
        {"1994-11-15T08:12:31Z", std::nullopt},
        {"Tuesday, 15-Nov-94 08:12:31 GMT", std::nullopt},
        {"Tue Nov 15 08:12:31 1994", std::nullopt},
        {"Tue, 15 Nov 1994 08:12:31 PST", std::nullopt},
        {"Tue, 15 Nov 1994 08:12:31 +0000", std::nullopt},
        {"Tue, 15 nov 1994 08:12:31 GMT", std::nullopt},
        {"Tue, 15 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Tue, 15 Nov 1994 8:12:31 GMT", std::nullopt},
        {"Tue,  15 Nov 1994 08:12:31 GMT", std::nullopt},
        {"Tue, 15 Nov 1994 08:12:31 GMT\n", std::nullopt},
        {"Tue, ١٥ Nov 1994 08:12:31 GMT", std::nullopt},
        {"", std::nullopt},
        {"garbage", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseHttpDate(QString::fromUtf8(c.text)), c.expected);
    }
}

} // namespace
} // namespace olvane
