// The ISO 8601 forms the system writes and the strict internet date-time parse rule.
#include "base/dates/Dates.h"

#include <QList>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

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
    return pos < text.size() && text[pos].unicode() == expected;
}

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
    qsizetype pos = 19;

    int msec = 0;
    if (fractional) {
        if (!charAt(text, pos, u'.')) {
            return std::nullopt;
        }
        ++pos;
        int count = 0;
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
        offsetSeconds = sign * (*offsetHour * 3600 + *offsetMinute * 60);
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) {
        return std::nullopt;
    }

    // QDate and QTime reject month 13, February 30 outside leap years, 24:00 and second 60.
    const QDate date(*year, *month, *day);
    const QTime time(*hour, *minute, *second, msec);
    if (*year == 0 || !date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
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
    return static_cast<double>(date.toMSecsSinceEpoch() - kReferenceMSecs) / 1000.0;
}

QDateTime fromSecondsSince2001(double seconds)
{
    const double msecs = seconds * 1000.0;
    if (!std::isfinite(msecs) || std::fabs(msecs) > kMaxAbsMSecs) {
        return {};
    }
    return QDateTime::fromMSecsSinceEpoch(kReferenceMSecs + std::llround(msecs), Qt::UTC);
}

std::optional<QDateTime> parseHttpDate(QStringView text)
{
    static constexpr std::array<QStringView, 7> kWeekdays = {u"Mon", u"Tue", u"Wed", u"Thu",
                                                             u"Fri", u"Sat", u"Sun"};
    static constexpr std::array<QStringView, 12> kMonths = {u"Jan", u"Feb", u"Mar", u"Apr",
                                                            u"May", u"Jun", u"Jul", u"Aug",
                                                            u"Sep", u"Oct", u"Nov", u"Dec"};
    const QList<QStringView> parts = text.split(u' ');
    if (parts.size() != 6 || parts[0].size() != 4 || !parts[0].endsWith(u',')) {
        return std::nullopt;
    }
    if (std::find(kWeekdays.begin(), kWeekdays.end(), parts[0].first(3)) == kWeekdays.end()) {
        return std::nullopt;
    }
    const auto digits = [](QStringView field, qsizetype minSize, qsizetype maxSize) -> int {
        if (field.size() < minSize || field.size() > maxSize) {
            return -1;
        }
        int value = 0;
        for (QChar c : field) {
            if (c < u'0' || c > u'9') {
                return -1;
            }
            value = value * 10 + (c.unicode() - u'0');
        }
        return value;
    };
    const int day = digits(parts[1], 1, 2);
    const auto month = std::find(kMonths.begin(), kMonths.end(), parts[2]);
    const int year = digits(parts[3], 4, 4);
    const QList<QStringView> clock = parts[4].split(u':');
    if (day < 0 || month == kMonths.end() || year < 0 || clock.size() != 3) {
        return std::nullopt;
    }
    const int hour = digits(clock[0], 2, 2);
    const int minute = digits(clock[1], 2, 2);
    const int second = digits(clock[2], 2, 2);
    if (parts[5] != u"GMT" && parts[5] != u"UTC") {
        return std::nullopt;
    }
    const QDate date(year, int(month - kMonths.begin()) + 1, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, time, Qt::UTC);
}

} // namespace olvane
