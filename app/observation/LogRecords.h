// Unified-log records: the level scale, one log entry and the query filter with its predicate.
#pragma once

#include "base/core/Result.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace olvane {

/// Ordered debug < info < notice < warning < error < fault (the enumerators compare so).
enum class LogLevel { debug, info, notice, warning, error, fault };

QString toString(LogLevel level);
std::optional<LogLevel> logLevelFromString(const QString& raw);
const QList<LogLevel>& allLogLevels();
/// The raw value as a JSON string.
nlohmann::json toJson(LogLevel level);
Result<LogLevel> logLevelFromJson(const nlohmann::json& json);

/// One entry of the unified log.
struct LogEntry
{
    QDateTime timestamp;
    QString process;
    std::int64_t pid = 0;
    /// May be empty.
    QString subsystem;
    /// May be empty.
    QString category;
    LogLevel level = LogLevel::info;
    QString message;

    friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

/// What to read from the log. Empty name lists mean no restriction; entries below
/// `minimumLevel` are dropped after reading.
struct LogFilter
{
    QStringList processes;
    QStringList subsystems;
    QStringList categories;
    LogLevel minimumLevel = LogLevel::debug;
    /// Log predicate syntax, added to the query unchanged.
    std::optional<QString> predicate;

    /// The store query: one parenthesised OR-group per non-empty name list (processes,
    /// subsystems, categories), then the predicate in parentheses, joined with " AND ";
    /// "eventType == logEvent" when there is none. The minimum level takes no part. Names go
    /// between double quotes unchanged: filters are made by the program, never from outside text.
    QString predicateString() const;

    friend bool operator==(const LogFilter&, const LogFilter&) = default;
};

} // namespace olvane
