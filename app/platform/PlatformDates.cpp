// The platform's date rule, the relative-time text and the shared date and time formatters.
#include "app/platform/PlatformDates.h"

#include "base/dates/Dates.h"

#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <mutex>

using namespace Qt::StringLiterals;

namespace olvane {

// Reads the platform's timestamps, and formats and parses dates through ICU. Timestamps take their
// own route: the text is given a zone if it lacks one, then tried against two ISO 8601 readers.
// The two DateFormatter factories build an ICU format inside a shared State, and format() and
// parse() lock that State's mutex before using it. A factory that fails still returns a formatter,
// one with an empty State, so callers learn of it from isValid() or from empty results. The
// relative-time text counts elapsed seconds and falls back to a formatter for older dates.
Result<QDateTime> parsePlatformDate(const JsonValue& value)
{
    Result<QString> read = value.asString();
    if (!read) {
        return read.error();
    }
    QString text = *read;
    if (!text.endsWith(u'Z')) {
        // Only the part after the date can name a zone; the date itself holds dashes.
        const QStringView rest = QStringView(text).mid(qMin<qsizetype>(10, text.size()));
        // "2024-05-01T10:00:00" leaves "T10:00:00", which has no sign, so Z is added.
        // "2024-05-01T10:00:00-05:00" keeps its own offset.
        if (!rest.contains(u'+') && !rest.contains(u'-')) {
            text += u'Z';
        }
    }
    if (auto date = parseIso8601Fractional(text)) {
        return *date;
    }
    if (auto date = parseIso8601(text)) {
        return *date;
    }
    return value.error(kPlatformDataCorruptedError, u"Unparseable date: "_s + text);
}

// Shared by all copies of one formatter. A null format marks a formatter ICU could not build; the
// mutex is needed because formatting and parsing both work through the calendar held inside the
// ICU object.
struct DateFormatter::State
{
    std::mutex mutex;
    std::unique_ptr<icu::DateFormat> format;
};

namespace {

icu::UnicodeString toIcu(const QString& text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString& text)
{
    // The length is passed because ICU's buffer need not end in a null character.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::Locale localeNamed(const QString& name)
{
    if (!name.isEmpty()) {
        return icu::Locale(name.toLatin1().constData());
    }
    UErrorCode status = U_ZERO_ERROR;
    // The system locale reaches ICU as a language tag; if ICU cannot read the tag, its own default
    // locale is used instead.
    icu::Locale locale =
        icu::Locale::forLanguageTag(QLocale::system().bcp47Name().toLatin1().constData(), status);
    return U_SUCCESS(status) ? locale : icu::Locale::getDefault();
}

// The caller owns the result, and both factories hand it to an ICU object that adopts it. An id
// ICU does not know gives its unknown zone, which behaves as GMT, not a null pointer.
icu::TimeZone* zoneNamed(const QString& id)
{
    return id.isEmpty() ? icu::TimeZone::createDefault() : icu::TimeZone::createTimeZone(toIcu(id));
}

icu::DateFormat::EStyle icuStyle(DateFormatter::Style style)
{
    switch (style) {
    case DateFormatter::Style::none:
        return icu::DateFormat::kNone;
    case DateFormatter::Style::short_:
        return icu::DateFormat::kShort;
    case DateFormatter::Style::medium:
        return icu::DateFormat::kMedium;
    case DateFormatter::Style::long_:
        return icu::DateFormat::kLong;
    case DateFormatter::Style::full:
        return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

} // namespace

DateFormatter DateFormatter::styled(Style date, Style time, const QString& locale,
                                    const QString& timeZone)
{
    auto state = std::make_shared<State>();
    state->format.reset(icu::DateFormat::createDateTimeInstance(icuStyle(date), icuStyle(time),
                                                                localeNamed(locale)));
    if (state->format) {
        state->format->adoptTimeZone(zoneNamed(timeZone));
        state->format->setLenient(false);
    }
    return DateFormatter(std::move(state));
}

DateFormatter DateFormatter::pattern(const QString& pattern, const QString& locale,
                                     const QString& timeZone)
{
    auto state = std::make_shared<State>();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale = localeNamed(locale);
    auto format = std::make_unique<icu::SimpleDateFormat>(toIcu(pattern), icuLocale, status);
    if (U_SUCCESS(status)) {
        // The calendar is set explicitly because a locale may bring another one: under th_TH, ICU
        // would default to the Buddhist calendar and write 2024 as 2567.
        auto calendar =
            std::make_unique<icu::GregorianCalendar>(zoneNamed(timeZone), icuLocale, status);
        if (U_SUCCESS(status)) {
            format->adoptCalendar(calendar.release());
            // Must follow adoptCalendar, since leniency is stored on the calendar and a new
            // calendar starts out lenient. When strict, parsing refuses 31 February and does not
            // roll it into March.
            format->setLenient(false);
            state->format = std::move(format);
        }
    }
    return DateFormatter(std::move(state));
}

bool DateFormatter::isValid() const
{
    // m_state itself is null once the formatter has been moved from.
    return m_state && m_state->format;
}

QString DateFormatter::format(const QDateTime& date) const
{
    if (!isValid() || !date.isValid()) {
        return {};
    }
    std::lock_guard lock(m_state->mutex);
    icu::UnicodeString out;
    m_state->format->format(UDate(date.toMSecsSinceEpoch()), out);
    return fromIcu(out);
}

std::optional<QDateTime> DateFormatter::parse(const QString& text) const
{
    if (!isValid()) {
        return std::nullopt;
    }
    std::lock_guard lock(m_state->mutex);
    const icu::UnicodeString input = toIcu(text);
    icu::ParsePosition position(0);
    const UDate parsed = m_state->format->parse(input, position);
    // ICU accepts a matching prefix, so the end position is checked too. With the pattern
    // yyyy-MM-dd, "2024-05-01x" stops at index 10 of 11 and is refused.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) {
        return std::nullopt;
    }
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(parsed)), Qt::UTC);
}

const DateFormatter& mediumDateFormatter()
{
    // Built once, so a later change of the system's locale or time zone does not reach this
    // formatter.
    static const DateFormatter formatter =
        DateFormatter::styled(DateFormatter::Style::medium, DateFormatter::Style::none);
    return formatter;
}

const DateFormatter& shortTimeFormatter()
{
    static const DateFormatter formatter =
        DateFormatter::styled(DateFormatter::Style::none, DateFormatter::Style::short_);
    return formatter;
}

QString relativeTimeText(const QDateTime& time, const QDateTime& now, const DateFormatter& medium)
{
    const double elapsed = double(time.msecsTo(now)) / 1000.0;
    // A time later than now gives a negative span and also lands here. So does an invalid time,
    // for which msecsTo returns 0.
    if (elapsed < 90) {
        return u"just now"_s;
    }
    // Division truncates, so 90 to 119 seconds read "1 min ago" and 3599 seconds still read "59
    // min ago".
    const auto minutes = qint64(elapsed / 60);
    if (minutes <= 59) {
        return QString::number(minutes) + u" min ago"_s;
    }
    const auto hours = qint64(elapsed / 3600);
    if (hours == 1) {
        return u"1 hr ago"_s;
    }
    if (hours <= 23) {
        return QString::number(hours) + u" hrs ago"_s;
    }
    const auto days = qint64(elapsed / 86400);
    // Days are whole 24-hour spans, not calendar days: 30 hours ago is "yesterday", while 20 hours
    // ago stays "20 hrs ago" even across midnight. At least 24 hours have passed here, so days is
    // never 0.
    if (days == 1) {
        return u"yesterday"_s;
    }
    if (days <= 30) {
        return QString::number(days) + u" days ago"_s;
    }
    return medium.format(time);
}

QString relativeTimeText(const QDateTime& time, const Clock& clock)
{
    return relativeTimeText(time, clock.wallNow(), mediumDateFormatter());
}

} // namespace olvane
