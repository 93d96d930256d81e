// The compliance rows written to the app's console while no screen shows them.
#pragma once

#include "app/monitoring/ComplianceService.h"

namespace olvane {

/// Keeps the rows and browsers it is given and writes each new list to the console, one line per
/// row.
class ComplianceRowsLog final : public ComplianceMonitor
{
public:
    QList<ComplianceCheck> complianceChecks() const override { return m_checks; }
    void setComplianceChecks(QList<ComplianceCheck> checks) override;
    void setInstalledBrowsers(QList<InstalledBrowser> browsers) override;
    void setComplianceLoading(bool loading) override;

    QList<InstalledBrowser> installedBrowsers() const { return m_browsers; }
    bool isComplianceLoading() const { return m_loading; }

    /// "✅ Disk Encryption (dm-crypt): Disk encryption is enabled" and the like.
    static QString line(const ComplianceCheck& check);

private:
    QList<ComplianceCheck> m_checks;
    QList<InstalledBrowser> m_browsers;
    bool m_loading = false;
};

} // namespace olvane
