// The ISO 8601 forms the system writes and the strict internet date-time parse rule.
#include "base/dates/Dates.h"

#include <QList>
#include <QTimeZone>

#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>

namespace olvane {

namespace {

// 2001-01-01T00:00:00Z in milliseconds since the Unix epoch.
constexpr qint64 kReferenceMSecs = 978'307'200'000;
// Beyond this QDateTime cannot hold the instant anyway; it also keeps llround defined.
constexpr double kMaxAbsMSecs = 1e17;

QString format(const QDateTime& date, bool withMilliseconds)
{
    if (!date.isValid()) {
        return {};
    }
    // Convert before taking the date and time apart: the text ends in "Z", so its fields must be
    // UTC ones, and the conversion can change the day.
    const QDateTime utc = date.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    QString text = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", d.year(), d.month(), d.day(),
                                     t.hour(), t.minute(), t.second());
    if (withMilliseconds) {
        text += QString::asprintf(".%03d", t.msec());
    }
    text += QLatin1Char('Z');
    return text;
}

/// Reads `count` ASCII digits at `pos`; other Unicode digits are not digits here.
std::optional<int> digits(QStringView text, qsizetype pos, qsizetype count)
{
    // Text that ends too early fails here, so parse() can ask for fixed positions without checking
    // the length first.
    if (pos + count > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (qsizetype i = pos; i < pos + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        value = value * 10 + (c - u'0');
    }
    return value;
}

bool charAt(QStringView text, qsizetype pos, char16_t expected)
{
    // A position past the end simply does not match, which lets parse() probe for optional
    // characters.
    return pos < text.size() && text[pos].unicode() == expected;
}

// Reads the fixed-width part by position, then an optional fraction, then the zone, with `pos`
// marking the first character not yet read. The first thing that does not fit ends the parse with
// nullopt.
std::optional<QDateTime> parse(QStringView text, bool fractional)
{
    // YYYY-MM-DDTHH:MM:SS
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || !charAt(text, 4, u'-') ||
        !charAt(text, 7, u'-') || !charAt(text, 10, u'T') || !charAt(text, 13, u':') ||
        !charAt(text, 16, u':')) {
        return std::nullopt;
    }
    // The fixed part is 19 characters long, so the fraction or the zone starts at index 19.
    qsizetype pos = 19;

    int msec = 0;
    if (fractional) {
        if (!charAt(text, pos, u'.')) {
            return std::nullopt;
        }
        ++pos;
        int count = 0;
        // The weight of the next digit in milliseconds. ".1239" adds 100, 20 and 3; by the fourth
        // digit the integer division has brought the scale to 0, so later digits are counted but
        // add nothing.
        int scale = 100;
        while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
            msec += (text[pos].unicode() - u'0') * scale;
            scale /= 10;
            ++pos;
            ++count;
        }
        if (count < 1 || count > 9) {
            return std::nullopt;
        }
    }

    int offsetSeconds = 0;
    if (charAt(text, pos, u'Z')) {
        ++pos;
    } else if (charAt(text, pos, u'+') || charAt(text, pos, u'-')) {
        const int sign = text[pos] == u'-' ? -1 : 1;
        const auto offsetHour = digits(text, pos + 1, 2);
        std::optional<int> offsetMinute;
        // With a colon the offset takes 6 characters ("+05:30"), without one 5 ("+0530"). `pos`
        // may pass the end on short text, but then a digits() call has already failed and the
        // check below rejects it.
        if (charAt(text, pos + 3, u':')) {
            offsetMinute = digits(text, pos + 4, 2);
            pos += 6;
        } else {
            offsetMinute = digits(text, pos + 3, 2);
            pos += 5;
        }
        if (!offsetHour || !offsetMinute || *offsetHour > 23 || *offsetMinute > 59) {
            return std::nullopt;
        }
        // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800 seconds.
        offsetSeconds = sign * (*offsetHour * 3600 + *offsetMinute * 60);
    } else {
        return std::nullopt;
    }
    // The whole text must be used up; a trailing space or a second zone makes it invalid.
    if (pos != text.size()) {
        return std::nullopt;
    }

    // QDate and QTime reject month 13, February 30 outside leap years, 24:00 and second 60.
    const QDate date(*year, *month, *day);
    const QTime time(*hour, *minute, *second, msec);
    if (*year == 0 || !date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    // The written time is local to its offset, so the offset is subtracted to reach UTC: 10:00 at
    // +02:00 is 08:00Z.
    const QDateTime instant = QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
    // Only years 1 to 9999 can be written back; an offset may carry a date over either edge.
    const int utcYear = instant.date().year();
    // For example, 9999-12-31T23:30:00-01:00 falls in year 10000 in UTC and is refused, although
    // every written field is valid.
    if (utcYear < 1 || utcYear > 9999) {
        return std::nullopt;
    }
    return instant;
}

} // namespace

QString iso8601(const QDateTime& date)
{
    return format(date, false);
}

QString iso8601Fractional(const QDateTime& date)
{
    return format(date, true);
}

std::optional<QDateTime> parseIso8601(QStringView text)
{
    return parse(text, false);
}

std::optional<QDateTime> parseIso8601Fractional(QStringView text)
{
    return parse(text, true);
}

double secondsSince2001(const QDateTime& date)
{
    if (!date.isValid()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // Subtract as integers and divide last, so the milliseconds are exact until the single
    // conversion to seconds.
    return static_cast<double>(date.toMSecsSinceEpoch() - kReferenceMSecs) / 1000.0;
}

QDateTime fromSecondsSince2001(double seconds)
{
    const double msecs = seconds * 1000.0;
    // This check must come before llround, whose result is unspecified for NaN, infinity or a
    // value outside its range. Testing the product also catches a finite input that overflows when
    // multiplied by 1000.
    if (!std::isfinite(msecs) || std::fabs(msecs) > kMaxAbsMSecs) {
        return {};
    }
    // Rounding, not truncating, restores the millisecond that secondsSince2001() started from when
    // the double lies slightly below it.
    return QDateTime::fromMSecsSinceEpoch(kReferenceMSecs + std::llround(msecs), Qt::UTC);
}

// Each thread builds its own formatter on first use and keeps it, because parsing changes state
// inside an ICU formatter and one instance cannot serve several threads at once. If building
// fails, the null pointer is kept too, and every later call on that thread gives nullopt.
std::optional<QDateTime> parseHttpDate(QStringView text)
{
    // The platform's formatter: ICU's pattern in the POSIX locale, strict, the whole text consumed.
    // Its zone field also reads abbreviations ("PST") and offsets ("GMT+01:00").
    thread_local std::unique_ptr<icu::SimpleDateFormat> format = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::SimpleDateFormat>(
            icu::UnicodeString(u"EEE, dd MMM yyyy HH:mm:ss zzz"), icu::Locale("en_US_POSIX"),
            status);
        if (U_FAILURE(status)) {
            return std::unique_ptr<icu::SimpleDateFormat>();
        }
        // The formatter takes ownership of the zone object.
        made->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString(u"GMT")));
        made->setLenient(false);
        return made;
    }();
    if (!format) {
        return std::nullopt;
    }
    const icu::UnicodeString input(reinterpret_cast<const UChar*>(text.utf16()),
                                   static_cast<int32_t>(text.size()));
    icu::ParsePosition position(0);
    const UDate parsed = format->parse(input, position);
    // The returned number cannot signal failure, since 0 is also a real instant (the Unix epoch),
    // so the position is checked: no error index, and the index at the end of the input.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) {
        return std::nullopt;
    }
    // UDate is a double counting milliseconds since the Unix epoch, so no unit conversion is
    // needed before the range check and the cast.
    const double msecs = std::round(parsed);
    if (!std::isfinite(msecs) || std::fabs(msecs) > kMaxAbsMSecs) {
        return std::nullopt;
    }
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(msecs), Qt::UTC);
}

} // namespace olvane
