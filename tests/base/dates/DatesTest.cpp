// Tests for the ISO 8601 forms, the strict parse rule and seconds since 2001.
#include "base/dates/Dates.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Checks the conversion of dates to and from ISO 8601 text, with and without a fraction, and to
// and from seconds counted from the start of 2001. Expected instants are built with this helper,
// and tables pair them with texts to accept or refuse. A refused text gives an empty optional,
// while a number that cannot be a date gives an invalid QDateTime. Two further tests send dates
// out and back again, to show that each pair of functions agrees with itself.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

TEST(Iso8601, FormatsInUtc)
{
    const QDateTime withMillis = utc(2025, 3, 1, 9, 30, 0, 987);
    EXPECT_EQ(iso8601(withMillis), u"2025-03-01T09:30:00Z"_s); // truncated, never rounded up
    EXPECT_EQ(iso8601Fractional(withMillis), u"2025-03-01T09:30:00.987Z"_s);
    // The 5 milliseconds must be padded to three digits, since ".5" would read back as 500.
    EXPECT_EQ(iso8601Fractional(utc(2025, 3, 1, 9, 30, 0, 5)), u"2025-03-01T09:30:00.005Z"_s);

    // One in the morning at five hours behind UTC is 06:00 in UTC; the formatter converts before
    // it writes.
    const QDateTime offset(QDate(2025, 3, 1), QTime(1, 0), QTimeZone(-5 * 3600));
    EXPECT_EQ(iso8601(offset), u"2025-03-01T06:00:00Z"_s);
    // An invalid date gives an empty string.
    EXPECT_EQ(iso8601(QDateTime()), QString());
}

TEST(Iso8601, ParsesValidTextsToUtc)
{
    struct Case
    {
        const char* name;
        QString text;
        QDateTime expected;
    };
    // The offset is subtracted to reach UTC: 09:30 at +05:30 is 04:00, and 21:30 at -0300 is 00:30
    // on the next day. The result may therefore fall on another day, month or year than the text
    // shows.
    const Case cases[] = {
        {"Z", u"2025-03-01T09:30:00Z"_s, utc(2025, 3, 1, 9, 30, 0)},
        {"positive offset with colon", u"2025-03-01T09:30:00+05:30"_s, utc(2025, 3, 1, 4, 0, 0)},
        {"negative offset without colon", u"2025-03-01T21:30:00-0300"_s, utc(2025, 3, 2, 0, 30, 0)},
        {"offset crosses the year", u"2025-01-01T01:00:00+02:00"_s, utc(2024, 12, 31, 23, 0, 0)},
        {"zero offset", u"2025-03-01T09:30:00+00:00"_s, utc(2025, 3, 1, 9, 30, 0)},
        {"leap day", u"2024-02-29T23:59:59Z"_s, utc(2024, 2, 29, 23, 59, 59)},
        {"leap day of a 400 year", u"2000-02-29T00:00:00Z"_s, utc(2000, 2, 29, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseIso8601(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.expected);
        // QDateTime compares instants, so a result left in its original offset would pass the
        // check above. This one requires that it was converted to UTC.
        EXPECT_EQ(parsed->timeSpec(), Qt::UTC);
        EXPECT_FALSE(parseIso8601Fractional(c.text).has_value()) << "fraction is required";
    }
}

TEST(Iso8601, RejectsEverythingElse)
{
    // Several entries look right to a lenient reader: QChar::isDigit, for one, accepts the
    // Arabic-Indic digit, so digits must be checked as ASCII. The last two are well formed and
    // fail after the arithmetic: 23:59:59 at -01:00 falls in year 10000, and 00:30 at +01:00 on
    // the first day of year 1 falls on the day before it.
    const QString invalid[] = {
        u""_s,
        u"2025-03-01"_s,
        u"2025-03-01T09:30Z"_s,
        u"2025-03-01T09:30:00"_s,        // no zone
        u"2025-03-01t09:30:00Z"_s,       // lower-case t
        u"2025-03-01T09:30:00z"_s,       // lower-case z
        u"2025-03-01 09:30:00Z"_s,       // space for T
        u" 2025-03-01T09:30:00Z"_s,      // leading space
        u"2025-03-01T09:30:00Z "_s,      // trailing space
        u"2025-03-01T09:30:00Z\n"_s,     // trailing newline
        u"2025-03-01T09:30:00.123Z"_s,   // fraction
        u"2025-3-01T09:30:00Z"_s,        // short month
        u"25-03-01T09:30:00Z"_s,         // short year
        u"2025-13-01T09:30:00Z"_s,       // month 13
        u"2025-00-01T09:30:00Z"_s,       // month 0
        u"2025-02-30T09:30:00Z"_s,       // no such day
        u"2023-02-29T09:30:00Z"_s,       // not a leap year
        u"1900-02-29T09:30:00Z"_s,       // century, not a leap year
        u"2025-03-01T25:00:00Z"_s,       // hour 25
        u"2025-03-01T24:00:00Z"_s,       // end-of-day form
        u"2025-03-01T09:60:00Z"_s,       // minute 60
        u"2025-03-01T09:30:60Z"_s,       // leap second
        u"2025-03-01T09:30:00+24:00"_s,  // offset hour out of range
        u"2025-03-01T09:30:00+05:60"_s,  // offset minute out of range
        u"2025-03-01T09:30:00+05"_s,     // offset without minutes
        u"2025-03-01T09:30:00+05:3"_s,   // short offset
        u"2025-03-01T09:30:00+5:30"_s,   // short offset hour
        u"2025-03-01T09:30:00Z+01:00"_s, // two zones
        u"+2025-03-01T09:30:00Z"_s,      // signed year
        u"2025-03-01T09:30:0\u0665Z"_s,  // Arabic-Indic digit
        u"2025\u201103-01T09:30:00Z"_s,  // non-ASCII hyphen
        u"0000-01-01T00:00:00Z"_s,       // no year zero
        u"9999-12-31T23:59:59-01:00"_s,  // past year 9999 once the offset is applied
        u"0001-01-01T00:30:00+01:00"_s,  // before year 1 once the offset is applied
    };
    for (const QString& text : invalid) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(parseIso8601(text).has_value());
    }
}

TEST(Iso8601Fractional, ParsesOneToNineDigitsAndRejectsTheRest)
{
    struct Case
    {
        QString text;
        // Empty when the text must be refused, so one comparison covers both outcomes.
        std::optional<QDateTime> expected;
    };
    // The digits are a decimal fraction and not a count of milliseconds: ".1" is 100ms and ".123"
    // is 123ms. Digits after the third are cut, so ".999999999" stays at 999 and does not spill
    // into the next second, and a tenth digit is refused. Offsets work as in the whole-second
    // form: 09:30 at -0130 is 11:00.
    const Case cases[] = {
        {u"2025-03-01T09:30:00.1Z"_s, utc(2025, 3, 1, 9, 30, 0, 100)},
        {u"2025-03-01T09:30:00.123Z"_s, utc(2025, 3, 1, 9, 30, 0, 123)},
        {u"2025-03-01T09:30:00.999999999Z"_s, utc(2025, 3, 1, 9, 30, 0, 999)}, // truncated
        {u"2025-03-01T09:30:00.5+01:00"_s, utc(2025, 3, 1, 8, 30, 0, 500)},
        {u"2025-03-01T09:30:00.000-0130"_s, utc(2025, 3, 1, 11, 0, 0, 0)},
        {u"2025-03-01T09:30:00Z"_s, std::nullopt},
        {u"2025-03-01T09:30:00.Z"_s, std::nullopt},
        {u"2025-03-01T09:30:00.1234567890Z"_s, std::nullopt},
        {u"2025-03-01T09:30:00,123Z"_s, std::nullopt},
        {u"2025-03-01T09:30:00.12a3Z"_s, std::nullopt},
        {u"2025-03-01T09:30:00.123"_s, std::nullopt},
        {u"2025-03-01T09:30:00.123z"_s, std::nullopt},
        {u"2025-13-01T09:30:00.123Z"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(parseIso8601Fractional(c.text), c.expected);
    }
}

TEST(Iso8601, FormattedTextsParseBack)
{
    // Covers the reference date itself, a leap day with a small fraction that needs padding, and
    // the last millisecond of a year before 2001.
    const QDateTime dates[] = {utc(2001, 1, 1, 0, 0, 0), utc(2024, 2, 29, 12, 0, 1, 7),
                               utc(1999, 12, 31, 23, 59, 59, 999)};
    for (const QDateTime& date : dates) {
        SCOPED_TRACE(iso8601Fractional(date).toStdString());
        EXPECT_EQ(parseIso8601Fractional(iso8601Fractional(date)), date);
        // The whole-second form loses the milliseconds, so the expected date has its own taken
        // off: 23:59:59.999 comes back as 23:59:59.000.
        EXPECT_EQ(parseIso8601(iso8601(date)), date.addMSecs(-date.time().msec()));
    }
}

TEST(SecondsSince2001, CountsFromTheReferenceDate)
{
    EXPECT_EQ(secondsSince2001(utc(2001, 1, 1, 0, 0, 0)), 0.0);
    // One day is 86400 seconds, and the time of day adds 1.5.
    EXPECT_EQ(secondsSince2001(utc(2001, 1, 2, 0, 0, 1, 500)), 86401.5);
    EXPECT_EQ(secondsSince2001(utc(2000, 12, 31, 23, 59, 59)), -1.0);
    // From 1970 to 2001 there are 31 years with 8 leap days, so 11323 days of 86400 seconds,
    // counted backwards.
    EXPECT_EQ(secondsSince2001(utc(1970, 1, 1, 0, 0, 0)), -978307200.0);
    // NaN is not equal even to itself, so an equality check could not be used here.
    EXPECT_TRUE(std::isnan(secondsSince2001(QDateTime())));

    EXPECT_EQ(fromSecondsSince2001(0), utc(2001, 1, 1, 0, 0, 0));
    // 2025-03-01 lies 8825 days after the reference date, which is 762480000 seconds; 09:30 adds
    // 34200 and the fraction is 250ms.
    EXPECT_EQ(fromSecondsSince2001(762514200.25), utc(2025, 3, 1, 9, 30, 0, 250));
    // A negative count goes back from the reference date, so one millisecond lands at the very end
    // of the year 2000.
    EXPECT_EQ(fromSecondsSince2001(-0.001), utc(2000, 12, 31, 23, 59, 59, 999));
    EXPECT_EQ(fromSecondsSince2001(0).timeSpec(), Qt::UTC);
    EXPECT_FALSE(fromSecondsSince2001(std::nan("")).isValid());
    EXPECT_FALSE(fromSecondsSince2001(HUGE_VAL).isValid());
    // Finite, yet far beyond what a 64-bit count of milliseconds can hold, so a test for NaN and
    // infinity alone would let it through.
    EXPECT_FALSE(fromSecondsSince2001(1e300).isValid());
}

TEST(SecondsSince2001, RoundTripsEveryMillisecond)
{
    // Milliseconds divided by 1000 are rarely exact doubles; the way back must still land on them.
    const QDateTime start = utc(2025, 3, 1, 9, 30, 0);
    // Near 762 million, neighbouring doubles are about 0.0000001 apart, far finer than a
    // millisecond. Rounding to the nearest millisecond therefore finds the original, whereas
    // cutting off could land one too low.
    for (int ms = 0; ms < 1000; ++ms) {
        const QDateTime date = start.addMSecs(ms);
        // Stops at the first millisecond that fails, which is enough to see the error and avoids
        // up to a thousand reports.
        ASSERT_EQ(fromSecondsSince2001(secondsSince2001(date)), date) << ms;
    }
}

} // namespace
} // namespace olvane
