// ScriptedAssistant: the assistant without a language model: keywords, one run, fixed sentences.
#pragma once

#include "app/assistant/LocalAssistant.h"
#include "app/diagnostics/catalogue/FindingCatalogue.h"

namespace olvane {

/// Always unavailable with the reason noModel; routes by keywords and answers by running the
/// message's modules (or the general check) and narrating the problems found.
class ScriptedAssistant final : public LocalAssistant
{
public:
    explicit ScriptedAssistant(FindingCatalogue catalogue);

    QCoro::Task<AssistantAvailability> availability() override;
    QCoro::Task<AssistantResult<RoutingDecision>> route(QString message, ModuleIDSet allowed,
                                                        CancellationToken cancel) override;
    QCoro::Task<AssistantResult<AssistantTurn>> respond(QString message, DiagnosticsRunning* engine,
                                                        CheckRunner::ProgressCallback progress,
                                                        CancellationToken cancel) override;

    /// The answer text for a result: its problems in priority order, never its info findings.
    static QString narrate(const DiagnosticsResult& result, const FindingCatalogue& catalogue);

private:
    FindingCatalogue m_catalogue;
};

} // namespace olvane
