// AppLogSummary: one application's recent log errors and faults, condensed, and its log query.
#pragma once

#include "base/core/Result.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace olvane {

/// The searched window's bounds, in minutes.
inline constexpr std::int64_t kMinAppLogMinutes = 5;
inline constexpr std::int64_t kMaxAppLogMinutes = 60;

/// `minutes` limited to 5...60.
std::int64_t clampedAppLogMinutes(std::int64_t minutes);

/// The log tool's arguments for one program's errors and faults of the last `minutes` (limited to
/// 5...60). Nothing for an empty name, one over 100 characters or one with an unsafe character.
std::optional<QStringList> appLogArguments(const QString& executable, std::int64_t minutes);

/// How many errors and faults an application logged, and its most frequent messages.
struct AppLogSummary
{
    struct Line
    {
        /// At least 1.
        std::int64_t count = 0;
        /// One line, at most 160 characters.
        QString message;

        friend bool operator==(const Line&, const Line&) = default;
    };

    /// One log entry as the summary reads it.
    struct Entry
    {
        /// "error" and "fault" count, in any letter case; other types are skipped.
        QString messageType;
        /// Absent when the entry carries no message.
        std::optional<QString> message;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    /// Lines kept.
    static constexpr qsizetype maxLines = 5;
    /// Longest message kept, in characters.
    static constexpr qsizetype maxMessageLength = 160;

    QString app;
    std::int64_t minutes = 0;
    std::int64_t errors = 0;
    std::int64_t faults = 0;
    QList<Line> lines;

    /// The summary of the log tool's newline-delimited JSON output. With a uid, only entries whose
    /// "userID" is that uid count. Unreadable lines are skipped.
    static AppLogSummary fromNdjson(const QString& app, std::int64_t minutes,
                                    const QByteArray& ndjson,
                                    std::optional<std::uint32_t> uid = std::nullopt);
    /// The summary of entries already read (and already limited to one user where that matters),
    /// in log order.
    static AppLogSummary fromEntries(const QString& app, std::int64_t minutes,
                                     const QList<Entry>& entries);

    /// The summary as text for the assistant.
    QString summaryText() const;

    friend bool operator==(const AppLogSummary&, const AppLogSummary&) = default;
};

nlohmann::ordered_json toJson(const AppLogSummary& summary);
/// Every member is required.
Result<AppLogSummary> appLogSummaryFromJson(const nlohmann::json& json);

} // namespace olvane
