// The assistant interface's defaults, for assistants without a language model.
#include "app/assistant/LocalAssistant.h"

#include "app/assistant/PreSendGate.h"
#include "app/assistant/ProblemChecks.h"

namespace olvane {

// Nothing here waits, so cancellation is tested once, before the keyword gate runs.
QCoro::Task<AssistantResult<GateDecision>>
LocalAssistant::classify(QString message, ModuleIDSet allowed, CancellationToken cancel)
{
    if (cancel.isCancelled()) {
        co_return AssistantFailure::cancelled();
    }
    co_return PreSendGate::keywords(message, allowed);
}

QCoro::Task<AssistantResult<InvestigationNotes>>
LocalAssistant::investigate(QString, std::shared_ptr<ProblemChecks>, StepCallback,
                            CancellationToken)
{
    // Comes back as a failure value rather than empty notes, so callers can tell a missing model
    // from a look-up that found nothing.
    co_return AssistantError::unavailable(AssistantAvailability::UnavailableReason::noModel);
}

QCoro::Task<AssistantResult<InvestigationNotes>>
LocalAssistant::investigate(QString issue, CancellationToken cancel)
{
    // The null checks pointer marks a question instead of a problem. The call is virtual, so a
    // subclass overriding the longer form also changes what this one does.
    return investigate(std::move(issue), std::shared_ptr<ProblemChecks>(), StepCallback(),
                       std::move(cancel));
}

QCoro::Task<std::optional<QString>> LocalAssistant::conversationTitle(QString, CancellationToken)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> LocalAssistant::complianceRequest(QString, CancellationToken)
{
    co_return std::nullopt;
}

QCoro::Task<> LocalAssistant::prewarm()
{
    co_return;
}

} // namespace olvane
