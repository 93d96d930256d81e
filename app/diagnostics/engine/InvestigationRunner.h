// InvestigationRunner: carries out one investigation, from choosing modules to the report.
#pragma once

#include "app/diagnostics/catalogue/FindingCatalogue.h"
#include "app/diagnostics/checks/CheckRunner.h"
#include "app/diagnostics/engine/DiagnosticModule.h"
#include "app/diagnostics/redaction/Redactor.h"
#include "app/diagnostics/report/InvestigationReport.h"
#include "app/observation/Investigation.h"
#include "app/observation/SystemCapabilities.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"
#include "base/core/Result.h"

#include <QHash>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace olvane {

/// Keeps no state between investigations; concurrent investigations do not affect each other.
class InvestigationRunner
{
public:
    using RedactionContextFunction =
        std::function<RedactionContext(const std::optional<SystemInfo>&, const QStringList& ssids)>;

    /// The error code of an investigation that was cancelled.
    static constexpr QStringView kCancelled = u"cancelled";

    InvestigationRunner(ModuleRegistry registry, std::shared_ptr<SystemCapabilities> system,
                        std::shared_ptr<const FindingCatalogue> catalogue,
                        RedactionContextFunction redactionContext, Clock* clock = &Clock::system());

    /// The app's context: this computer's names, the identity's serial and the given network names.
    static RedactionContext defaultRedactionContext(const std::optional<SystemInfo>& info,
                                                    const QStringList& ssids);
    /// Over the production registry, this computer's identity, the main catalogue and the default
    /// redaction context.
    static std::shared_ptr<InvestigationRunner> production(const ProductionSettings& settings = {});

    const ModuleRegistry& registry() const { return m_registry; }
    const FindingCatalogue& catalogue() const { return *m_catalogue; }
    Duration snapshotTimeout() const { return m_snapshotTimeout; }

    /// One-shot look: every observer is asked once for its state. Fails only when cancelled.
    QCoro::Task<Result<InvestigationReport>> snapshot(Investigation investigation,
                                                      CheckRunner::ProgressCallback progress = {},
                                                      CancellationToken cancellation = {});
    /// Watched run: observers are started, snapshotted, watched for `streamingDuration` seconds and
    /// stopped. Fails only when cancelled (after stopping the observers and building the report).
    QCoro::Task<Result<InvestigationReport>> run(Investigation investigation,
                                                 double streamingDuration,
                                                 CheckRunner::ProgressCallback progress = {},
                                                 CancellationToken cancellation = {});

    struct Observers
    {
        QList<std::shared_ptr<InvestigationObserver>> observers;
        QHash<QString, ModuleID> observerModules;
    };
    Observers makeObservers(const QList<std::shared_ptr<const DiagnosticModule>>& modules,
                            const Investigation& investigation) const;
    QCoro::Task<> snapshotObservers(QList<std::shared_ptr<InvestigationObserver>> observers,
                                    std::shared_ptr<EventEmitter> emitter,
                                    CancellationToken cancellation);
    QCoro::Task<> stopObservers(QList<std::shared_ptr<InvestigationObserver>> observers);
    QCoro::Task<InvestigationReport>
    buildReport(Investigation investigation, QList<std::shared_ptr<const DiagnosticModule>> modules,
                QHash<QString, ModuleID> observerModules, CheckResults results,
                QList<InvestigationEvent> events, QDateTime startedAt, QDateTime endedAt);

private:
    ModuleRegistry m_registry;
    std::shared_ptr<SystemCapabilities> m_system;
    std::shared_ptr<const FindingCatalogue> m_catalogue;
    RedactionContextFunction m_redactionContext;
    Clock* m_clock;
    Duration m_snapshotTimeout = std::chrono::seconds(10);
};

} // namespace olvane
