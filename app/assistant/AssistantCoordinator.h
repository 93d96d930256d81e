// AssistantCoordinator: the chat's on-Mac answer, falling back to the scripted assistant.
#pragma once

#include "app/assistant/LocalAssistant.h"

#include <memory>

namespace olvane {

/// Whenever the model cannot answer, the scripted assistant over the app-wide catalogue does; a
/// cancellation never becomes a scripted answer.
namespace AssistantCoordinator {

/// The preferred assistant when it is available, else the fallback.
QCoro::Task<std::shared_ptr<LocalAssistant>> choose(std::shared_ptr<LocalAssistant> preferred,
                                                    std::shared_ptr<LocalAssistant> fallback);

/// The model's routing joined with the keyword routing; the keyword routing alone when the
/// assistant is unavailable or fails. Never fails.
QCoro::Task<RoutingDecision> route(QString message, std::shared_ptr<LocalAssistant> assistant,
                                   ModuleIDSet allowed, CancellationToken cancel);

/// The assistant's answer, or a scripted one whose `fallbackReason` says why. Fails only when
/// cancelled or when the engine fails during a scripted answer. `engine` must outlive the call.
QCoro::Task<AssistantResult<AssistantTurn>>
respond(QString message, std::shared_ptr<LocalAssistant> assistant, DiagnosticsRunning* engine,
        CheckRunner::ProgressCallback progress, CancellationToken cancel);

/// The same over a given catalogue instead of the app-wide one.
QCoro::Task<AssistantResult<AssistantTurn>>
respond(QString message, std::shared_ptr<LocalAssistant> assistant, DiagnosticsRunning* engine,
        CheckRunner::ProgressCallback progress, CancellationToken cancel,
        const FindingCatalogue& catalogue);

} // namespace AssistantCoordinator

} // namespace olvane
