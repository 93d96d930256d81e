// The compliance rows handed on to the monitor and the console, and announced to the fix store.
#include "app/core/MonitorCompliance.h"

#include "app/monitor/SystemMonitor.h"
#include "app/monitoring/LegacyControlMap.h"

namespace olvane {

namespace {

/// One sync of the compliance rows after a fix, unless the service has gone.
QCoro::Task<> syncRowsAfterFix(QPointer<ComplianceService> service,
                               std::shared_ptr<MonitorCompliance> rows)
{
    // The check runs when a fix settles, perhaps long after the join, so the service may have been
    // destroyed by then. The rows are a by-value parameter, so the coroutine keeps them alive
    // across the await.
    if (service) {
        co_await service->sync(rows);
    }
}

} // namespace

MonitorCompliance::MonitorCompliance(SystemMonitor* monitor,
                                     std::shared_ptr<ComplianceMonitor> console)
    : m_monitor(monitor)
    , m_console(std::move(console))
{}

QList<ComplianceCheck> MonitorCompliance::complianceChecks() const
{
    return m_checks;
}

void MonitorCompliance::setComplianceChecks(QList<ComplianceCheck> checks)
{
    // Stored first, so that a receiver or slot that asks complianceChecks() during the calls below
    // already gets the new rows.
    m_checks = checks;
    if (m_console) {
        m_console->setComplianceChecks(checks);
    }
    if (m_monitor) {
        m_monitor->setComplianceChecks(checks);
    }
    Q_EMIT complianceChecksChanged(m_checks);
}

void MonitorCompliance::setInstalledBrowsers(QList<InstalledBrowser> browsers)
{
    // The browsers are passed through without being kept. The monitor gets a copy and the console
    // the moved list, so the console must stay last.
    if (m_monitor) {
        m_monitor->setInstalledBrowsers(browsers);
    }
    if (m_console) {
        m_console->setInstalledBrowsers(std::move(browsers));
    }
}

void MonitorCompliance::setComplianceLoading(bool loading)
{
    m_loading = loading;
    if (m_console) {
        m_console->setComplianceLoading(loading);
    }
    if (m_monitor) {
        m_monitor->setComplianceLoading(loading);
    }
    Q_EMIT complianceLoadingChanged(loading);
}

void joinFixStore(ComplianceFixStore& fixes, PlatformAPIClient client,
                  std::shared_ptr<MonitorCompliance> rows, QPointer<ComplianceService> service,
                  std::function<QHash<QString, QString>()> ruleByCheckID)
{
    fixes.ruleByCheckID =
        ruleByCheckID ? std::move(ruleByCheckID) : [] { return LegacyControlMap::ruleByCheckID(); };
    std::function<QCoro::Task<>()> sync;
    // Without both, the fix store is given an empty function. The lambda owns the rows but only
    // watches the service, so a configured fix store does not prolong the service's life.
    if (rows && service) {
        sync = [service, rows]() { return syncRowsAfterFix(service, rows); };
    }
    fixes.configure(std::move(client), QPointer<ComplianceScanFeed>(rows.get()), std::move(sync));
}

} // namespace olvane
