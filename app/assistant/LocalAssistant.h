// LocalAssistant: how the app talks to the on-device assistant, model-backed or scripted.
#pragma once

#include "app/assistant/AssistantRecords.h"
#include "app/diagnostics/checks/CheckRunner.h"
#include "app/diagnostics/engine/DiagnosticsEngine.h"
#include "base/async/Cancellation.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace olvane {

class ProblemChecks;

/// The assistant interface. Operations that can fail report an AssistantFailure; a cancelled
/// operation fails with AssistantFailure::cancelled(). `route` and `classify` never return a
/// module outside `allowed`. The defaults need no model and run on the caller's thread.
class LocalAssistant
{
public:
    /// Receives one-line status texts; may be called from any thread.
    using StepCallback = std::function<void(const QString&)>;

    virtual ~LocalAssistant() = default;

    virtual QCoro::Task<AssistantAvailability> availability() = 0;

    virtual QCoro::Task<AssistantResult<RoutingDecision>>
    route(QString message, ModuleIDSet allowed, CancellationToken cancel) = 0;

    /// Default: the keyword gate.
    virtual QCoro::Task<AssistantResult<GateDecision>>
    classify(QString message, ModuleIDSet allowed, CancellationToken cancel);

    /// Default: fails with unavailable(noModel). `checks` is absent for a question.
    virtual QCoro::Task<AssistantResult<InvestigationNotes>>
    investigate(QString issue, std::shared_ptr<ProblemChecks> checks, StepCallback onStep,
                CancellationToken cancel);

    /// The same without checks and without step reports.
    QCoro::Task<AssistantResult<InvestigationNotes>> investigate(QString issue,
                                                                 CancellationToken cancel);

    /// `engine` must outlive the answer.
    virtual QCoro::Task<AssistantResult<AssistantTurn>>
    respond(QString message, DiagnosticsRunning* engine, CheckRunner::ProgressCallback progress,
            CancellationToken cancel) = 0;

    /// Default: nothing.
    virtual QCoro::Task<std::optional<QString>> conversationTitle(QString firstMessage,
                                                                  CancellationToken cancel);

    /// Default: nothing.
    virtual QCoro::Task<std::optional<QString>> complianceRequest(QString brief,
                                                                  CancellationToken cancel);

    /// Default: does nothing.
    virtual QCoro::Task<> prewarm();
};

} // namespace olvane
