// The ISO 8601 forms the system writes and the strict internet date-time parse rule.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

namespace olvane {

/// "2025-03-01T09:30:00Z": UTC, sub-seconds truncated. Empty for an invalid date.
QString iso8601(const QDateTime& date);

/// "2025-03-01T09:30:00.123Z": UTC with milliseconds. Empty for an invalid date.
QString iso8601Fractional(const QDateTime& date);

/// Exactly "YYYY-MM-DDTHH:MM:SS" then "Z", "±HH:MM" or "±HHMM"; no fraction. Result in UTC.
std::optional<QDateTime> parseIso8601(QStringView text);

/// As parseIso8601, but a fraction of 1 to 9 digits after the seconds is required. Digits past
/// milliseconds are truncated.
std::optional<QDateTime> parseIso8601Fractional(QStringView text);

/// A server's Date header read with ICU's pattern "EEE, dd MMM yyyy HH:mm:ss zzz" in the POSIX
/// locale, strictly, the whole text consumed ("Tue, 15 Nov 1994 08:12:31 GMT"); the zone may be
/// any zone ICU reads there (GMT, UTC, PST, GMT+01:00, ...). Nothing for any other form.
std::optional<QDateTime> parseHttpDate(QStringView text);

/// Seconds since 2001-01-01T00:00:00Z, the platform's reference date. NaN for an invalid date.
double secondsSince2001(const QDateTime& date);

/// The instant that many seconds after the reference date, in UTC, to the nearest millisecond.
/// Invalid when the value is not finite or out of range.
QDateTime fromSecondsSince2001(double seconds);

} // namespace olvane
