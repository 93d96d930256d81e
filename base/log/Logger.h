// Logger, log levels, public/private arguments and the records that sinks receive.
#pragma once

#include <QString>
#include <QStringView>

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace olvane {

enum class LogPriority { debug, info, notice, error, fault };

QString toString(LogPriority level);
std::optional<LogPriority> logPriorityFromString(QStringView text);

namespace detail {
template <typename T>
concept LogCharacter = std::same_as<T, char> || std::same_as<T, wchar_t> ||
    std::same_as<T, char8_t> || std::same_as<T, char16_t> || std::same_as<T, char32_t>;
template <typename T>
concept OtherLogInteger = std::integral<T> && !LogCharacter<T> && !std::same_as<T, bool> &&
                          !std::same_as<T, int> && !std::same_as<T, std::int64_t>;
template <typename T>
concept OtherLogFloat = std::floating_point<T> && !std::same_as<T, double>;
} // namespace detail

/// One formatted argument. Numbers and bools are public by themselves; text must be marked with
/// pub() or priv(), so personal data can never slip into a log by accident.
struct LogArg
{
    QString text;
    bool isPublic = true;

    explicit LogArg(QString argText, bool argIsPublic)
        : text(std::move(argText))
        , isPublic(argIsPublic)
    {}

    LogArg(int value)
        : text(QString::number(value))
    {}
    LogArg(std::int64_t value)
        : text(QString::number(value))
    {}
    LogArg(double value)
        : text(formatDouble(value))
    {}

    // Templates keep other integer widths unambiguous and stop pointers from decaying to bool.
    template <detail::OtherLogInteger T>
    LogArg(T value)
        : text(QString::number(value))
    {}
    template <detail::OtherLogFloat T>
    LogArg(T value)
        : text(formatDouble(static_cast<double>(value)))
    {}
    template <std::same_as<bool> T>
    LogArg(T value)
        : text(value ? QStringLiteral("true") : QStringLiteral("false"))
    {}

    // A character would otherwise promote to int and log as a number.
    template <detail::LogCharacter T>
    LogArg(T) = delete;
    LogArg(const char*) = delete;
    LogArg(const QString&) = delete;
    LogArg(QStringView) = delete;
    LogArg(const std::string&) = delete;
    LogArg(std::string_view) = delete;

    friend bool operator==(const LogArg&, const LogArg&) = default;

private:
    static QString formatDouble(double value);
};

LogArg pub(const QString& text);
LogArg pub(QStringView text);
LogArg pub(const char* utf8);
LogArg priv(const QString& text);

/// What a sink receives: the message is already rendered, with private arguments masked.
struct LogRecord
{
    QString subsystem;
    QString category;
    LogPriority level = LogPriority::info;
    QString message;

    friend bool operator==(const LogRecord&, const LogRecord&) = default;
};

/// Replaces each %1..%99 placeholder once, in one pass; a placeholder without an argument stays as
/// written. Private arguments render as "<private>".
QString renderLogMessage(QStringView format, std::initializer_list<LogArg> args);

namespace LogSinks {
/// True while at least one sink is installed; logging is skipped entirely otherwise.
bool anyInstalled() noexcept;
} // namespace LogSinks

class Logger
{
public:
    Logger(QString subsystem, QString category);

    const QString& subsystem() const { return m_subsystem; }
    const QString& category() const { return m_category; }

    // Arguments convert to LogArg only when a sink listens, so silent logging costs one load.
    template <typename... A>
    void debug(const char* format, A&&... args) const
    {
        send(LogPriority::debug, format, std::forward<A>(args)...);
    }
    template <typename... A>
    void info(const char* format, A&&... args) const
    {
        send(LogPriority::info, format, std::forward<A>(args)...);
    }
    template <typename... A>
    void notice(const char* format, A&&... args) const
    {
        send(LogPriority::notice, format, std::forward<A>(args)...);
    }
    template <typename... A>
    void error(const char* format, A&&... args) const
    {
        send(LogPriority::error, format, std::forward<A>(args)...);
    }
    template <typename... A>
    void fault(const char* format, A&&... args) const
    {
        send(LogPriority::fault, format, std::forward<A>(args)...);
    }

    void log(LogPriority level, const char* format, std::initializer_list<LogArg> args) const;

private:
    template <typename... A>
    void send(LogPriority level, const char* format, A&&... args) const
    {
        if (!LogSinks::anyInstalled()) {
            return;
        }
        log(level, format, {std::forward<A>(args)...});
    }

    QString m_subsystem;
    QString m_category;
};

} // namespace olvane
