// FindingSeverityBadge: the label and tone of each severity.
#include "app/chatscreens/FindingSeverityBadge.h"

namespace olvane {

QString severityBadgeLabel(FindingSeverity severity)
{
    switch (severity) {
    case FindingSeverity::info:
        return QStringLiteral("For info");
    case FindingSeverity::warning:
        return QStringLiteral("Fail");
    case FindingSeverity::critical:
        return QStringLiteral("Likely cause");
    }
    return QStringLiteral("For info");
}

OVNTone severityBadgeTone(FindingSeverity severity)
{
    // Warning and critical share a tone and differ only in wording.
    return severity == FindingSeverity::info ? OVNTone::neutral : OVNTone::err;
}

FindingSeverityBadge::FindingSeverityBadge(FindingSeverity severity, QWidget* parent)
    : OVNBadge(severityBadgeLabel(severity), severityBadgeTone(severity), parent)
    , m_severity(severity)
{}

} // namespace olvane
