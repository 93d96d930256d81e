// MonitorCompliance: the compliance rows between the compliance service, the device monitor,
// the console and the fix store.
#pragma once

#include "app/fixes/ComplianceFixStore.h"
#include "app/monitoring/ComplianceService.h"
#include "app/platform/PlatformAPIClient.h"

#include <QHash>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace olvane {

class SystemMonitor;

/// Where the compliance service puts its rows: the device monitor (which the screens read) and
/// the console; and, for the fix store, the scans those rows come from.
class MonitorCompliance final : public ComplianceScanFeed, public ComplianceMonitor
{
    Q_OBJECT

public:
    MonitorCompliance(SystemMonitor* monitor, std::shared_ptr<ComplianceMonitor> console);

    QList<ComplianceCheck> complianceChecks() const override;
    bool isComplianceLoading() const override { return m_loading; }
    void setComplianceChecks(QList<ComplianceCheck> checks) override;
    void setInstalledBrowsers(QList<InstalledBrowser> browsers) override;
    void setComplianceLoading(bool loading) override;

private:
    QPointer<SystemMonitor> m_monitor;
    std::shared_ptr<ComplianceMonitor> m_console;
    QList<ComplianceCheck> m_checks;
    bool m_loading = false;
};

/// Joins the fix store to the rows: it follows their scans, reads their statuses under the
/// platform's rule ids (the catalogue's legacy map unless `ruleByCheckID` is given), and a settled
/// fix makes the service sync the rows again. Nothing is synced without rows or a service.
void joinFixStore(ComplianceFixStore& fixes, PlatformAPIClient client,
                  std::shared_ptr<MonitorCompliance> rows, QPointer<ComplianceService> service,
                  std::function<QHash<QString, QString>()> ruleByCheckID = {});

} // namespace olvane
