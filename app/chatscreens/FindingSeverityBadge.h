// FindingSeverityBadge: a finding's severity as a coloured badge.
#pragma once

#include "app/design/OVNBadge.h"
#include "app/design/OVNTone.h"
#include "app/diagnostics/rules/Finding.h"

#include <QString>

namespace olvane {

/// "For info" (neutral), "Fail" (err) or "Likely cause" (err).
QString severityBadgeLabel(FindingSeverity severity);
OVNTone severityBadgeTone(FindingSeverity severity);

/// Stands in front of a finding's title wherever the chat lists findings.
class FindingSeverityBadge : public OVNBadge
{
    Q_OBJECT

public:
    explicit FindingSeverityBadge(FindingSeverity severity, QWidget* parent = nullptr);
    FindingSeverity severity() const { return m_severity; }

private:
    FindingSeverity m_severity;
};

} // namespace olvane
