// The platform's date rule, the relative-time text and the shared date and time formatters.
#pragma once

#include "base/async/Clock.h"
#include "base/core/Result.h"
#include "base/json/JsonReader.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

namespace olvane {

/// Error code of a value of the right type that no accepted form reads (a date, an enum word).
inline constexpr QStringView kPlatformDataCorruptedError = u"json.dataCorrupted";

/// Reads one time point of a platform record. A value that is not text fails with the reader's
/// type error. A text whose part after the date holds no zone gets "Z", so it is read as UTC;
/// then the internet date-time form with fractional seconds is tried, then the one without.
/// Neither reading it fails with kPlatformDataCorruptedError and "Unparseable date: <text>".
Result<QDateTime> parsePlatformDate(const JsonValue& value);

/// Formats and reads dates with ICU for one locale and time zone. Copies share one formatter;
/// calls are serialised, so one instance may be used from any thread.
class DateFormatter
{
public:
    enum class Style { none, short_, medium, long_, full };

    /// Locale-aware styles. An empty locale means the system's, an empty zone the system's.
    static DateFormatter styled(Style date, Style time, const QString& locale = {},
                                const QString& timeZone = {});
    /// A fixed pattern in the Gregorian calendar (ICU pattern syntax).
    static DateFormatter pattern(const QString& pattern, const QString& locale,
                                 const QString& timeZone);

    bool isValid() const;
    /// Empty for an invalid date or formatter.
    QString format(const QDateTime& date) const;
    /// The instant the whole text names, read strictly; nullopt when it names none.
    std::optional<QDateTime> parse(const QString& text) const;

private:
    struct State;
    explicit DateFormatter(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {}
    std::shared_ptr<State> m_state;
};

/// Medium date, no time, the system's locale and time zone; made on first use.
const DateFormatter& mediumDateFormatter();
/// Short time, no date, the system's locale and time zone; made on first use.
const DateFormatter& shortTimeFormatter();

/// "just now", "<m> min ago", "1 hr ago", "<h> hrs ago", "yesterday", "<d> days ago", or the date
/// in `medium`, for how long before `now` the time point lies.
QString relativeTimeText(const QDateTime& time, const QDateTime& now, const DateFormatter& medium);
/// The same against the clock's present moment and the shared medium date formatter.
QString relativeTimeText(const QDateTime& time, const Clock& clock = Clock::system());

} // namespace olvane
