// Observed events: their severity, typed metadata values and the event record.
#pragma once

#include "base/core/Result.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

namespace olvane {

/// Ordered debug < info < warning < error < critical.
enum class EventSeverity { debug, info, warning, error, critical };
QString toString(EventSeverity severity);
std::optional<EventSeverity> eventSeverityFromString(const QString& raw);

/// A typed metadata value: string, int, double, bool, array, object or null.
class MetadataValue
{
public:
    using Array = QList<MetadataValue>;
    using Object = QMap<QString, MetadataValue>;
    enum class Kind { string, int_, double_, bool_, array, object, null };

    MetadataValue() = default; // null
    MetadataValue(QString s)
        : m_value(std::move(s))
    {}
    MetadataValue(const char16_t* s)
        : m_value(QString::fromUtf16(s))
    {}
    MetadataValue(std::int64_t i)
        : m_value(i)
    {}
    MetadataValue(int i)
        : m_value(std::int64_t(i))
    {}
    MetadataValue(double d)
        : m_value(d)
    {}
    MetadataValue(bool b)
        : m_value(b)
    {}
    MetadataValue(Array a)
        : m_value(std::make_shared<Array>(std::move(a)))
    {}
    MetadataValue(Object o)
        : m_value(std::make_shared<Object>(std::move(o)))
    {}
    MetadataValue(const char*) = delete;

    static MetadataValue null() { return MetadataValue(); }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    const QString* stringValue() const { return std::get_if<QString>(&m_value); }
    const std::int64_t* intValue() const { return std::get_if<std::int64_t>(&m_value); }
    const double* doubleValue() const { return std::get_if<double>(&m_value); }
    const bool* boolValue() const { return std::get_if<bool>(&m_value); }
    const Array* arrayValue() const;
    const Object* objectValue() const;
    bool isNull() const { return kind() == Kind::null; }

    friend bool operator==(const MetadataValue& a, const MetadataValue& b);

private:
    // Containers are shared immutable values so the type can hold itself.
    std::variant<QString, std::int64_t, double, bool, std::shared_ptr<const Array>,
                 std::shared_ptr<const Object>, std::monostate>
        m_value = std::monostate{};
};

using Metadata = QMap<QString, MetadataValue>;

/// One observed event; an immutable value.
struct InvestigationEvent
{
    QUuid id;
    QDateTime timestamp;
    QString observer;
    EventSeverity severity = EventSeverity::info;
    QString category;
    QString summary;
    Metadata metadata;

    friend bool operator==(const InvestigationEvent&, const InvestigationEvent&) = default;
};

/// {"type": ..., "value": ...}; null has no "value".
nlohmann::json toJson(const MetadataValue& value);
Result<MetadataValue> metadataValueFromJson(const nlohmann::json& json);
nlohmann::json toJson(const Metadata& metadata);
Result<Metadata> metadataFromJson(const nlohmann::json& json);

/// Dates as whole-second ISO 8601 in UTC, the id as upper-case hyphenated text.
nlohmann::json toJson(const InvestigationEvent& event);
Result<InvestigationEvent> investigationEventFromJson(const nlohmann::json& json);

/// Upper-case hyphenated UUID text, and its strict reading.
std::string uuidText(const QUuid& id);
std::optional<QUuid> uuidFromText(const QString& text);

} // namespace olvane
