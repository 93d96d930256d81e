// Tests for the platform date rule, the relative-time text and the date formatters.
#include "app/platform/PlatformDates.h"

#include "base/json/JsonError.h"
#include "tests/support/FakeClock.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <chrono>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Supplies the UTC instants that these tests use as inputs and expected values. The tests follow
// three steps: platform text is parsed to an instant, an instant and a "now" become relative text,
// and a formatter turns an instant into a date or time. Locale, zone and current time are passed
// in wherever exact text is compared, so results do not depend on the machine.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Takes any JSON value, not just text, so the same helper serves the type error test. A C string
// passed here converts to a JSON string first.
Result<QDateTime> parse(const nlohmann::json& json)
{
    return parsePlatformDate(JsonValue(json));
}

TEST(PlatformDate, ReadsBothFormsWithZonesAndOffsets)
{
    struct Case
    {
        const char* name;
        const char* text;
        QDateTime expected;
    };
    // An offset is subtracted to reach UTC: 10:15:30+02:00 is 08:15:30, and 23:30-05:00 is 04:30
    // on the next day. Text without a zone is read as UTC, not as local time.
    const Case cases[] = {
        {"whole seconds, Z", "2025-03-01T10:15:30Z", utc(2025, 3, 1, 10, 15, 30)},
        {"fraction, Z", "2025-03-01T10:15:30.123Z", utc(2025, 3, 1, 10, 15, 30, 123)},
        {"fraction, offset", "2025-03-01T10:15:30.123+02:00", utc(2025, 3, 1, 8, 15, 30, 123)},
        {"whole seconds, negative offset", "2025-03-01T10:15:30-05:00",
         utc(2025, 3, 1, 15, 15, 30)},
        {"no zone is UTC", "2025-03-01T10:15:30", utc(2025, 3, 1, 10, 15, 30)},
        {"no zone with fraction is UTC", "2025-03-01T10:15:30.250",
         utc(2025, 3, 1, 10, 15, 30, 250)},
        {"offset crossing midnight", "2025-03-01T23:30:00-05:00", utc(2025, 3, 2, 4, 30, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse(c.text);
        // The streamed part runs only when the assertion fails, so error() is not called on a good
        // result.
        ASSERT_TRUE(parsed.ok()) << parsed.error().message.toStdString();
        // QDateTime equality compares the instant, so this does not check which zone the parsed
        // value is expressed in.
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(PlatformDate, FailsWithTheTextAfterTheZoneStep)
{
    struct Case
    {
        const char* name;
        const char* text;
        QString message;
    };
    // The message quotes the text as it stood after the zone step, not as it arrived. The dashes
    // inside the date itself do not count as a zone, so "2025-03-01" becomes "2025-03-01Z" before
    // it fails. The last row has the right shape but names 30 February.
    const Case cases[] = {
        {"date alone gets Z", "2025-03-01", u"Unparseable date: 2025-03-01Z"_s},
        {"empty text gets Z", "", u"Unparseable date: Z"_s},
        {"short text gets Z", "yesterday", u"Unparseable date: yesterdayZ"_s},
        // A dash after the date stops the step, so nothing is appended.
        {"date with dash in time", "2025-03-01 10-15", u"Unparseable date: 2025-03-01 10-15"_s},
        {"already ends in Z", "2025-03-01Z", u"Unparseable date: 2025-03-01Z"_s},
        {"space for T", "2025-03-01 10:15:30Z", u"Unparseable date: 2025-03-01 10:15:30Z"_s},
        {"day out of range", "2025-02-30T10:15:30Z", u"Unparseable date: 2025-02-30T10:15:30Z"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse(c.text);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().code, kPlatformDataCorruptedError);
        EXPECT_EQ(parsed.error().message, c.message);
    }
}

TEST(PlatformDate, ValueThatIsNotTextIsATypeError)
{
    // Values of the wrong JSON type must fail before any date parsing, with the JSON type code and
    // without the "Unparseable date" text. A number is not taken as a timestamp, and null is an
    // error too.
    for (const nlohmann::json& value : {nlohmann::json(1740823200), nlohmann::json(true),
                                        nlohmann::json::object(), nlohmann::json(nullptr)}) {
        SCOPED_TRACE(value.dump());
        const auto parsed = parse(value);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().code, kJsonTypeError);
        EXPECT_FALSE(parsed.error().message.contains(u"Unparseable date"_s));
    }
}

TEST(RelativeTimeText, EachBoundary)
{
    const DateFormatter medium = DateFormatter::styled(
        DateFormatter::Style::medium, DateFormatter::Style::none, u"en_GB"_s, u"UTC"_s);
    const QDateTime now = utc(2025, 3, 1, 9, 30, 0);
    struct Case
    {
        const char* name;
        qint64 elapsedSeconds;
        QString text;
    };
    constexpr qint64 m = 60;
    constexpr qint64 h = 3600;
    constexpr qint64 d = 86400;
    // Units are cut, not rounded: 3599 s is 59 min and 7199 s is still 1 hr. Minutes start at 90
    // s, "yesterday" covers 24 h up to 48 h, and whole days count up to 30. From 31 days the
    // formatter takes over: 1 March less 31 days is 29 January.
    const Case cases[] = {
        {"an hour ahead", -h, u"just now"_s},
        {"now", 0, u"just now"_s},
        {"89 s", 89, u"just now"_s},
        {"90 s", 90, u"1 min ago"_s},
        {"59 min 59 s", 59 * m + 59, u"59 min ago"_s},
        {"60 min", h, u"1 hr ago"_s},
        {"1 h 59 min 59 s", 2 * h - 1, u"1 hr ago"_s},
        {"2 h", 2 * h, u"2 hrs ago"_s},
        {"23 h 59 min 59 s", d - 1, u"23 hrs ago"_s},
        {"24 h", d, u"yesterday"_s},
        {"47 h 59 min 59 s", 2 * d - 1, u"yesterday"_s},
        {"48 h", 2 * d, u"2 days ago"_s},
        {"30 days 23 h", 30 * d + 23 * h, u"30 days ago"_s},
        {"31 days", 31 * d, u"29 Jan 2025"_s},
        {"years", 800 * d, u"22 Dec 2022"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Subtracting the elapsed time makes positive rows lie in the past; the negative row lands
        // an hour ahead of now.
        EXPECT_EQ(relativeTimeText(now.addSecs(-c.elapsedSeconds), now, medium), c.text);
    }
    // 89.999 s is still under the first boundary.
    EXPECT_EQ(relativeTimeText(now.addMSecs(-89'999), now, medium), u"just now"_s);
}

TEST(RelativeTimeText, ReadsTheInjectedClock)
{
    test::FakeClock clock;
    const QDateTime seen = clock.wallNow();
    EXPECT_EQ(relativeTimeText(seen, clock), u"just now"_s);
    clock.advance(std::chrono::minutes(5));
    EXPECT_EQ(relativeTimeText(seen, clock), u"5 min ago"_s);
    // The advances add up: 5 min and then 30 h make 30 h 5 min, which falls between 24 h and 48 h.
    clock.advance(std::chrono::hours(30));
    EXPECT_EQ(relativeTimeText(seen, clock), u"yesterday"_s);
}

TEST(DateFormatter, PinnedLocalesAndZones)
{
    using Style = DateFormatter::Style;
    const QDateTime at = utc(2025, 3, 1, 9, 30, 0);
    struct Case
    {
        const char* name;
        DateFormatter formatter;
        QString text;
    };
    const Case cases[] = {
        {"medium date, en_GB",
         DateFormatter::styled(Style::medium, Style::none, u"en_GB"_s, u"UTC"_s), u"1 Mar 2025"_s},
        {"medium date, de_DE",
         DateFormatter::styled(Style::medium, Style::none, u"de_DE"_s, u"UTC"_s), u"01.03.2025"_s},
        {"short time, en_GB",
         DateFormatter::styled(Style::none, Style::short_, u"en_GB"_s, u"UTC"_s), u"09:30"_s},
        {"short time, Paris",
         DateFormatter::styled(Style::none, Style::short_, u"en_GB"_s, u"Europe/Paris"_s),
         u"10:30"_s},
        {"pattern", DateFormatter::pattern(u"d MMMM yyyy"_s, u"en_GB"_s, u"UTC"_s),
         u"1 March 2025"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.formatter.isValid());
        EXPECT_EQ(c.formatter.format(at), c.text);
    }
    // An invalid date gives empty text even from a valid formatter.
    EXPECT_EQ(cases[0].formatter.format(QDateTime()), QString());
    // Auckland is 13 hours ahead of UTC on this date, so noon on 1 March is 01:00 on 2 March
    // there. The zone has to be applied before the date is taken.
    const DateFormatter auckland =
        DateFormatter::styled(Style::medium, Style::none, u"en_GB"_s, u"Pacific/Auckland"_s);
    EXPECT_EQ(auckland.format(utc(2025, 3, 1, 12, 0, 0)), u"2 Mar 2025"_s);
    // No locale or zone is passed to these two formatters, so the test asks only for some text and
    // not for exact wording.
    EXPECT_FALSE(shortTimeFormatter().format(at).isEmpty());
    EXPECT_FALSE(mediumDateFormatter().format(at).isEmpty());
}

} // namespace
} // namespace olvane
