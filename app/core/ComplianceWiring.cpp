// The app's compliance service as the program runs it.
#include "app/core/ComplianceWiring.h"

#include "app/agentlink/AgentManager.h"
#include "app/core/OlvaneApp.h"
#include "app/monitoring/ComplianceService.h"
#include "app/monitoring/ComplianceSourceWatch.h"
#include "app/monitoring/LegacyControlMap.h"
#include "app/monitoring/LocalComplianceRun.h"
#include "app/signin/ComplianceUpload.h"
#include "app/signin/OlvaneAuthService.h"
#include "os/MachineFacts.h"
#include "os/state/MachineReadings.h"
#include "os/state/StateReaders.h"

namespace olvane {

// Fills a setup piece by piece, moves it into the service, and connects the agent's signal last
// because that needs the finished object. The app's defaults and agent are borrowed, so the app
// must outlive the returned service.
std::unique_ptr<ComplianceService> makeLiveComplianceService(OlvaneApp& app)
{
    ComplianceService::Setup setup;
    // Sharing an empty owner gives a pointer that never deletes its target; the app keeps
    // ownership. The agent below is wrapped the same way.
    setup.defaults = std::shared_ptr<Defaults>(std::shared_ptr<void>(), &app.defaults());
    setup.clock = app.clock();

    // The agent link of the app description; only the real agent client reports the switch.
    std::shared_ptr<AgentLink> agent(std::shared_ptr<void>(), &app.agent());
    // Null when the app runs with another kind of agent link. The switch then reads as off, and no
    // signal is connected at the end.
    auto* manager = dynamic_cast<AgentManager*>(&app.agent());
    QPointer<AgentManager> watched(manager);
    setup.complianceActive = [watched] { return watched && watched->complianceActive(); };

    std::shared_ptr<StateReaders> readers = StateReaders::thisMachine();
    // Each run builds fresh sources over the same readers, which the captured pointer keeps alive.
    setup.runChecks = [readers, watched](std::optional<QList<ComplianceStandard>> standards) {
        LocalComplianceSources sources = LocalComplianceSources::live(readers);
        // The firewall reading comes from the agent's last status. Without a real agent client or
        // a status, it keeps its default values.
        sources.rootFirewall = [watched] {
            FirewallReading reading;
            if (watched && watched->mode().status) {
                reading.enabled = watched->mode().status->reporting.firewallEnabled;
                reading.dropsUnasked = watched->mode().status->reporting.firewallDropsUnasked;
            }
            return reading;
        };
        return runComplianceChecks(std::move(standards), std::move(sources));
    };

    OlvaneAuthService::Setup auth = OlvaneAuthService::Setup::live(agent);
    auth.legacyControls = [] { return LegacyControlMap::entries(); };
    // When no service can be created, the upload is left unset.
    if (std::shared_ptr<OlvaneAuthService> service = OlvaneAuthService::create(std::move(auth))) {
        setup.upload = complianceUpload(std::move(service));
    }

    setup.watchedPaths = ComplianceSourceWatch::thisMachinePaths(systemRoot());
    auto compliance = std::make_unique<ComplianceService>(std::move(setup));
    if (manager) {
        // With the service as the receiver, the connection ends when either object is destroyed.
        QObject::connect(manager, &AgentManager::complianceActiveChanged, compliance.get(),
                         &ComplianceService::complianceActiveChanged);
    }
    return compliance;
}

} // namespace olvane
