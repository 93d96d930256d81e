// Observed events and their metadata values.
#include "app/observation/InvestigationEvent.h"

#include <array>

namespace olvane {
namespace {

constexpr std::array kSeverityNames = {u"debug", u"info", u"warning", u"error", u"critical"};

} // namespace

QString toString(EventSeverity severity)
{
    return QString::fromUtf16(kSeverityNames[std::size_t(severity)]);
}

std::optional<EventSeverity> eventSeverityFromString(const QString& raw)
{
    for (std::size_t i = 0; i < kSeverityNames.size(); ++i) {
        if (raw == QStringView(kSeverityNames[i])) {
            return static_cast<EventSeverity>(i);
        }
    }
    return std::nullopt;
}

const MetadataValue::Array* MetadataValue::arrayValue() const
{
    const auto* p = std::get_if<std::shared_ptr<const Array>>(&m_value);
    return p ? p->get() : nullptr;
}

const MetadataValue::Object* MetadataValue::objectValue() const
{
    const auto* p = std::get_if<std::shared_ptr<const Object>>(&m_value);
    return p ? p->get() : nullptr;
}

bool operator==(const MetadataValue& a, const MetadataValue& b)
{
    if (a.kind() != b.kind()) {
        return false;
    }
    switch (a.kind()) {
    case MetadataValue::Kind::array:
        return *a.arrayValue() == *b.arrayValue();
    case MetadataValue::Kind::object:
        return *a.objectValue() == *b.objectValue();
    default:
        return a.m_value == b.m_value;
    }
}

} // namespace olvane
