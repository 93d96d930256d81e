// Tests of the server-date form: ICU's reading of the HTTP date pattern in the POSIX locale.
#include "base/dates/Dates.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

TEST(HttpDateTest, TheHttpPatternAsIcuReadsIt)
{
    struct Case
    {
        const char* text;
        std::optional<QDateTime> expected;
    };
    const auto utc = [](int year, int month, int day, int hour, int minute, int second) {
        return std::optional(
            QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC));
    };
    const auto nov15 = utc(1994, 11, 15, 8, 12, 31);
    const Case cases[] = {
        {"Tue, 15 Nov 1994 08:12:31 GMT", nov15},
        {"Tue, 15 Nov 1994 08:12:31 UTC", nov15},
        {"Wed, 15 Nov 1994 08:12:31 GMT", nov15}, // the weekday is not cross-checked
        {"Sun, 01 Mar 2026 23:59:59 GMT", utc(2026, 3, 1, 23, 59, 59)},
        {"Thu, 29 Feb 2024 00:00:00 GMT", utc(2024, 2, 29, 0, 0, 0)},
        // The zone field reads abbreviations and offsets, each at its own offset.
        {"Tue, 15 Nov 1994 08:12:31 PST", utc(1994, 11, 15, 16, 12, 31)},
        {"Tue, 15 Nov 1994 08:12:31 EST", utc(1994, 11, 15, 13, 12, 31)},
        {"Tue, 15 Nov 1994 08:12:31 GMT+01:00", utc(1994, 11, 15, 7, 12, 31)},
        {"Tue, 15 Nov 1994 08:12:31 +0000", nov15},
        {"Tue, 15 Nov 1994 08:12:31 Z", nov15},
        {"Tue, 15 Nov 1994 08:12:31 gmt", nov15},
        {"Tue, 15 nov 1994 08:12:31 GMT", nov15},
        {"Tue, 15 Nov 1994 8:12:31 GMT", nov15},
        {"Tue,  15 Nov 1994 08:12:31 GMT", nov15},
        {"Tue, 15 Nov 94 08:12:31 GMT", utc(94, 11, 13, 8, 12, 31)}, // year 94, as written
        // Refused: dates that do not exist, other shapes, unknown zones, anything left over.
        {"Thu, 29 Feb 2023 00:00:00 GMT", std::nullopt},
        {"Tue, 31 Nov 1994 08:12:31 GMT", std::nullopt},
        {"Tue, 15 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Tue, 1 Nov 1994 08:12:31 GMT", std::nullopt},
        {"Tue, 15 Nov 1994 08:12 GMT", std::nullopt},
        {"Tue, 15 Nov 1994 08:12:31 CEST", std::nullopt},
        {"Tue, 15 Nov 1994 08:12:31 America/Los_Angeles", std::nullopt},
        {"Tue, 15 Nov 1994 08:12:31 GMT\n", std::nullopt},
        {"1994-11-15T08:12:31Z", std::nullopt},
        {"Tuesday, 15-Nov-94 08:12:31 GMT", std::nullopt},
        {"Tue Nov 15 08:12:31 1994", std::nullopt},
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
