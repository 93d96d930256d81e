// The compliance page's inputs from the running app.
#include "app/agentlink/AgentManager.h"
#include "app/compliancescreens/ComplianceDetailPage.h"
#include "app/core/MonitorCompliance.h"
#include "app/core/OlvaneApp.h"
#include "app/core/ScreenRouter.h"
#include "app/fixes/ComplianceFixStore.h"
#include "app/monitor/SystemMonitor.h"
#include "app/monitoring/LegacyControlMap.h"

namespace olvane {

// Builds the compliance page's inputs as callbacks over the running app, so the page pulls fresh
// values each time it redraws instead of holding a snapshot. The monitor and router are held
// through QPointer, so their callbacks fall back to empty, false or nothing once those objects are
// gone. The service, fix store, clock and app are held without such a guard and must outlive the
// page. makeComplianceDetail passes these inputs to a new page.
ComplianceDetailInputs ComplianceDetailInputs::live(OlvaneApp& app, ChatStore* chat)
{
    ComplianceDetailInputs inputs;
    QPointer<SystemMonitor> monitor(app.monitor());
    inputs.localChecks = [monitor] {
        return monitor ? monitor->complianceChecks() : QList<ComplianceCheck>();
    };
    inputs.platformJudged = [monitor] {
        return monitor ? monitor->platformJudged() : QList<ComplianceCheck>();
    };
    inputs.isComplianceLoading = [monitor] { return monitor && monitor->isComplianceLoading(); };
    // The connection is bound to context, so Qt drops it when either the monitor or the context is
    // destroyed.
    inputs.followMonitor = [monitor](QObject* context, std::function<void()> changed) {
        if (monitor) {
            QObject::connect(monitor.data(), &SystemMonitor::changed, context, std::move(changed));
        }
    };
    inputs.complianceService = app.complianceService();
    inputs.rows = app.complianceRows();
    inputs.fixStore = &app.fixStore();
    inputs.chat = chat;
    QPointer<ScreenRouter> router(&app.router());
    inputs.showChat = [router] {
        if (router) {
            router->requested.set(AppScreen::chat);
        }
    };
    // Captures the app by reference, and a client is made only when the callback runs.
    inputs.makeClient = [&app] { return app.makeClient(); };
    inputs.agentRunning = [] { return AgentManager::shared().mode().isRunning(); };
    inputs.checkInAndRunChecks = [] { return AgentManager::shared().checkInAndRunChecks(); };
    inputs.refreshAgent = [] { AgentManager::shared().refresh(); };
    inputs.clock = app.clock();
    inputs.legacy = LegacyControlMap::entries();
    inputs.ruleByCheckID = LegacyControlMap::ruleByCheckID();
    inputs.reasons = FixReasons::reasons();
    return inputs;
}

QWidget* makeComplianceDetail(OlvaneApp& app, ChatStore* chat, QWidget* parent,
                              std::function<void()> back)
{
    auto* page = new ComplianceDetailPage(ComplianceDetailInputs::live(app, chat), parent);
    // An empty back handler leaves the signal unconnected.
    if (back) {
        QObject::connect(page, &ComplianceDetailPage::backRequested, page, std::move(back));
    }
    return page;
}

} // namespace olvane
