// The coordinator: choosing an assistant, joining routings, and answering with a scripted fallback.
#include "app/assistant/AssistantCoordinator.h"

#include "app/assistant/KeywordRouter.h"
#include "app/assistant/ScriptedAssistant.h"

namespace olvane {
namespace {

// Puts a scripted or keyword answer behind each use of the preferred assistant. Routing computes
// the keyword result first and joins the model's to it. Responding asks for availability, then
// tries the model, and on failure picks between passing on a cancellation, narrating checks that
// already ran and starting a scripted answer. The public functions are plain forwarders to the
// coroutines here, which take their arguments by value so that these live in the coroutine frame
// across each co_await.
QCoro::Task<std::shared_ptr<LocalAssistant>> chooseOne(std::shared_ptr<LocalAssistant> preferred,
                                                       std::shared_ptr<LocalAssistant> fallback)
{
    const AssistantAvailability availability = co_await preferred->availability();
    // The fallback is returned without asking whether it is available itself.
    co_return availability.isAvailable() ? preferred : fallback;
}

QCoro::Task<RoutingDecision> routeThrough(QString message,
                                          std::shared_ptr<LocalAssistant> assistant,
                                          ModuleIDSet allowed, CancellationToken cancel)
{
    // Computed before the first co_await, so both early returns below have an answer ready.
    const RoutingDecision keywords = KeywordRouter::route(message).restricted(allowed);
    const AssistantAvailability availability = co_await assistant->availability();
    if (!availability.isAvailable()) {
        co_return keywords;
    }
    const AssistantResult<RoutingDecision> model =
        co_await assistant->route(message, allowed, cancel);
    if (!model) {
        co_return keywords;
    }
    // The model may name modules outside the allowed set, so its routing is cut down before the
    // join. With A and B allowed, keywords giving A and the model giving B and C, the result holds
    // A and B.
    co_return model->restricted(allowed).united(keywords);
}

QCoro::Task<AssistantResult<AssistantTurn>>
respondThrough(QString message, std::shared_ptr<LocalAssistant> assistant,
               DiagnosticsRunning* engine, CheckRunner::ProgressCallback progress,
               CancellationToken cancel, FindingCatalogue catalogue)
{
    ScriptedAssistant scripted(catalogue);
    const AssistantAvailability availability = co_await assistant->availability();
    if (!availability.isAvailable()) {
        AssistantResult<AssistantTurn> answer =
            co_await scripted.respond(message, engine, progress, cancel);
        co_return answer;
    }
    // The arguments are passed as copies, not moved, because the scripted fallback below may need
    // them again.
    AssistantResult<AssistantTurn> model =
        co_await assistant->respond(message, engine, progress, cancel);
    if (model) {
        co_return model;
    }
    const AssistantFailure& failure = model.failure();
    // Tested before the other failures, so that a cancelled request does not turn into a scripted
    // answer.
    if (failure.isCancellation()) {
        co_return AssistantFailure::cancelled();
    }
    // Null when the failure is of another kind. Without a stored result there is nothing to
    // narrate, and control goes on to a full scripted run.
    const AssistantError* error = failure.assistantError();
    if (error && error->case_ == AssistantError::Case::generationFailedAfterChecks &&
        error->result) {
        // The checks already ran: narrate what they found instead of running them again.
        co_return AssistantTurn{ScriptedAssistant::narrate(*error->result, catalogue),
                                AssistantTurn::Source::scripted, error->result, error->text};
    }
    // The token can fire while the model fails for an unrelated reason. Without this test the
    // scripted assistant would start after the cancellation.
    if (cancel.isCancelled()) {
        co_return AssistantFailure::cancelled();
    }
    AssistantResult<AssistantTurn> answer =
        co_await scripted.respond(message, engine, progress, cancel);
    // A failed scripted answer is returned as it is, and the model's earlier failure is not
    // reported.
    if (!answer) {
        co_return answer;
    }
    AssistantTurn turn = *answer;
    turn.fallbackReason = failure.description();
    co_return turn;
}

} // namespace

namespace AssistantCoordinator {

QCoro::Task<std::shared_ptr<LocalAssistant>> choose(std::shared_ptr<LocalAssistant> preferred,
                                                    std::shared_ptr<LocalAssistant> fallback)
{
    return chooseOne(std::move(preferred), std::move(fallback));
}

QCoro::Task<RoutingDecision> route(QString message, std::shared_ptr<LocalAssistant> assistant,
                                   ModuleIDSet allowed, CancellationToken cancel)
{
    return routeThrough(std::move(message), std::move(assistant), std::move(allowed),
                        std::move(cancel));
}

QCoro::Task<AssistantResult<AssistantTurn>>
respond(QString message, std::shared_ptr<LocalAssistant> assistant, DiagnosticsRunning* engine,
        CheckRunner::ProgressCallback progress, CancellationToken cancel)
{
    return respondThrough(std::move(message), std::move(assistant), engine, std::move(progress),
                          std::move(cancel), FindingCatalogue::main());
}

QCoro::Task<AssistantResult<AssistantTurn>>
respond(QString message, std::shared_ptr<LocalAssistant> assistant, DiagnosticsRunning* engine,
        CheckRunner::ProgressCallback progress, CancellationToken cancel,
        const FindingCatalogue& catalogue)
{
    // The catalogue is copied into the coroutine's own parameter during this call, so the caller's
    // reference need not outlive the returned task.
    return respondThrough(std::move(message), std::move(assistant), engine, std::move(progress),
                          std::move(cancel), catalogue);
}

} // namespace AssistantCoordinator

} // namespace olvane
