// One compliance row of this computer, its category, status and the standards it belongs to;
// the browsers found here and the list operations on rows.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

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

/// Every standard, in declaration order.
QList<ComplianceStandard> allComplianceStandards();

/// The key a standard is sent as ("cyber_essentials", "iso_27001", ...).
QString toString(ComplianceStandard standard);
/// Exactly one of the keys, case-sensitive; nothing for any other text.
std::optional<ComplianceStandard> complianceStandardFromString(const QString& key);
/// "Cyber Essentials", "ISO 27001", ...: the name shown and kept in the row cache.
QString displayName(ComplianceStandard standard);
std::optional<ComplianceStandard> complianceStandardFromDisplayName(const QString& name);

/// "Secure Configuration", ..., "Firewall".
QString displayName(ComplianceCategory category);
std::optional<ComplianceCategory> complianceCategoryFromDisplayName(const QString& name);

/// "pass", "fail", "warning", "info".
QString toString(ComplianceStatus status);
std::optional<ComplianceStatus> complianceStatusFromString(const QString& raw);

/// One compliance row, identified by `id`. Rows that the platform judged have ids beginning
/// "platform:"; the browser rows begin kBrowserRowPrefix.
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

inline const QString kBrowserRowPrefix = QStringLiteral("ce-sum-browser-");

/// The cache form: exactly "id", "category", "title", "detail", "status", "standards", with the
/// category, status and standards as their display names.
nlohmann::ordered_json toJson(const ComplianceCheck& check);
/// All six keys are required and each must hold a known value; nothing otherwise.
std::optional<ComplianceCheck> complianceCheckFromJson(const nlohmann::json& json);
/// A JSON array of rows.
QByteArray encodeComplianceChecks(const QList<ComplianceCheck>& checks);
/// Nothing when the bytes are not such an array or any row fails to decode.
std::optional<QList<ComplianceCheck>> decodeComplianceChecks(const QByteArray& bytes);

/// A browser found on this computer.
struct InstalledBrowser
{
    QString name;
    QString version;

    friend bool operator==(const InstalledBrowser&, const InstalledBrowser&) = default;

    /// Short browser keys (as the catalogue's legacy map qualifies rows) to display names.
    static const QMap<QString, QString>& known();
};

/// The rows that are not browser rows, in order.
QList<ComplianceCheck> withoutBrowserRows(const QList<ComplianceCheck>& checks);
/// The browsers named by the browser rows: the version from an "Installed version: " detail (cut
/// before " — ", spaces and tabs trimmed), the name from the title after its first ": ", or
/// without a trailing " Version".
QList<InstalledBrowser> installedBrowsers(const QList<ComplianceCheck>& checks);

} // namespace olvane
