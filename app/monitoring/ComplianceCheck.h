// One compliance row of this Mac, its category, status and the standards it belongs to.
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace olvane {

/// The five Cyber Essentials themes.
enum class ComplianceCategory {
    secureConfiguration,
    userAccessControl,
    malwareProtection,
    updateManagement,
    firewall,
};

enum class ComplianceStatus { pass, fail, warning, info };

enum class ComplianceStandard {
    cyberEssentials,
    cyberEssentialsPlus,
    iso27001,
    soc2,
    nistCsf,
    hipaa
};

/// The key a standard is sent as ("cyber_essentials", "iso_27001", ...).
QString toString(ComplianceStandard standard);
std::optional<ComplianceStandard> complianceStandardFromString(const QString& key);

/// One compliance row, identified by `id`. Rows that the platform judged have ids beginning
/// "platform:".
struct ComplianceCheck
{
    QString id;
    ComplianceCategory category = ComplianceCategory::secureConfiguration;
    QString title;
    QString detail;
    ComplianceStatus status = ComplianceStatus::info;
    QList<ComplianceStandard> standards;

    friend bool operator==(const ComplianceCheck&, const ComplianceCheck&) = default;
};

} // namespace olvane
