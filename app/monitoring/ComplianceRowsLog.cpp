// The compliance rows written to the app's console while no screen shows them.
#include "app/monitoring/ComplianceRowsLog.h"

#include "base/log/Console.h"

using namespace Qt::StringLiterals;

namespace olvane {

// Keeps the compliance rows and browsers it is handed and prints each new list to the console.
// setComplianceChecks() stores the list first, then formats its rows through line(), which picks
// the mark from the status. The loading flag is stored without printing.
QString ComplianceRowsLog::line(const ComplianceCheck& check)
{
    QString mark;
    switch (check.status) {
    case ComplianceStatus::pass:
        mark = u"✅"_s;
        break;
    case ComplianceStatus::fail:
        mark = u"❌"_s;
        break;
    case ComplianceStatus::warning:
        mark = u"⚠️"_s;
        break;
    case ComplianceStatus::info:
        mark = u"ℹ️"_s;
        break;
    }
    return u"   "_s + mark + u' ' + check.title + u": "_s + check.detail;
}

void ComplianceRowsLog::setComplianceChecks(QList<ComplianceCheck> checks)
{
    m_checks = std::move(checks);
    // Printed for an empty list too, so clearing the rows shows up as a count of 0.
    Console::line(u"🛡️ Compliance rows: "_s + QString::number(m_checks.size()));
    for (const ComplianceCheck& check : m_checks) {
        Console::line(line(check));
    }
}

void ComplianceRowsLog::setInstalledBrowsers(QList<InstalledBrowser> browsers)
{
    m_browsers = std::move(browsers);
    for (const InstalledBrowser& browser : m_browsers) {
        Console::line(u"   🌐 "_s + browser.name + u' ' + browser.version);
    }
}

void ComplianceRowsLog::setComplianceLoading(bool loading)
{
    m_loading = loading;
}

} // namespace olvane
