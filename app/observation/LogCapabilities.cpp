// Unified-log records: level names and JSON, the filter's predicate text, the interface's anchor.
#include "app/observation/LogCapabilities.h"

#include "base/core/EnumNames.h"
#include "base/json/JsonReader.h"

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Both directions of the name conversion read this one table, so written and parsed names cannot
// drift apart. Keep the order in step with allLogLevels().
constexpr std::array kLevelNames = {u"debug", u"info", u"notice", u"warning", u"error", u"fault"};

/// `(field == "a" OR field == "b")`, or nothing for an empty list.
std::optional<QString> clauseGroup(const QString& field, const QStringList& names)
{
    // No group at all, rather than "()", so that predicateString can leave the field out.
    if (names.isEmpty()) {
        return std::nullopt;
    }
    QStringList clauses;
    for (const auto& name : names) {
        clauses.append(field + u" == \""_s + name + u'"');
    }
    return u'(' + clauses.join(u" OR "_s) + u')';
}

} // namespace

LogCapabilities::~LogCapabilities() = default;

QString toString(LogLevel level)
{
    return enumName(kLevelNames, level);
}

std::optional<LogLevel> logLevelFromString(const QString& raw)
{
    return enumFromName<LogLevel>(kLevelNames, raw);
}

const QList<LogLevel>& allLogLevels()
{
    static const QList<LogLevel> levels = {LogLevel::debug,   LogLevel::info,  LogLevel::notice,
                                           LogLevel::warning, LogLevel::error, LogLevel::fault};
    return levels;
}

nlohmann::json toJson(LogLevel level)
{
    return toString(level).toStdString();
}

// Two failures are told apart: a value that is not text passes on the reader's error, while text
// that names no level gets its own message.
Result<LogLevel> logLevelFromJson(const nlohmann::json& json)
{
    const auto text = JsonValue(json).asString();
    if (!text) {
        return text.error();
    }
    const auto level = logLevelFromString(*text);
    if (!level) {
        return Error{kJsonTypeError.toString(), u"not a log level"_s};
    }
    return *level;
}

// Groups are joined by AND: processes {"Mail"} and categories {"net"} give `(process == "Mail")
// AND (category == "net")`.
QString LogFilter::predicateString() const
{
    QStringList parts;
    for (const auto& group :
         {clauseGroup(u"process"_s, processes), clauseGroup(u"subsystem"_s, subsystems),
          clauseGroup(u"category"_s, categories)}) {
        if (group) {
            parts.append(*group);
        }
    }
    if (predicate) {
        // The parentheses keep an OR inside the caller's text from splitting the surrounding AND
        // chain.
        parts.append(u'(' + *predicate + u')');
    }
    // With no condition set, a general one stands in, so the result is never empty.
    return parts.isEmpty() ? u"eventType == logEvent"_s : parts.join(u" AND "_s);
}

} // namespace olvane
