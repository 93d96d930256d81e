// LanguageModelAssistant: the assistant that runs on the operating system's on-device language
// model.
#pragma once

#include "app/assistant/AppLogSearching.h"
#include "app/assistant/InvestigatorTools.h"
#include "app/assistant/LocalAssistant.h"
#include "app/assistant/LocalInvestigator.h"
#include "base/async/Clock.h"
#include "os/LanguageModel.h"

#include <memory>

namespace olvane {

/// Every model call is one request on a fresh session. When the model is not available, route,
/// classify, investigate and respond fail with unavailable(unsupported), title and compliance
/// request give nothing and prewarm does nothing. A model failure becomes generationFailed(<case
/// name>) and is logged; a cancellation stays a cancellation. The text given to the model never
/// reaches the log.
class LanguageModelAssistant final : public LocalAssistant
{
public:
    /// Investigations read this computer and search logs with a LocalAppLogSearcher.
    explicit LanguageModelAssistant(std::shared_ptr<LanguageModel> model);
    LanguageModelAssistant(std::shared_ptr<LanguageModel> model,
                           std::shared_ptr<AppLogSearching> logs, InvestigatorReaders readers,
                           Clock* clock = &Clock::system());

    using LocalAssistant::investigate;

    QCoro::Task<AssistantAvailability> availability() override;
    QCoro::Task<AssistantResult<RoutingDecision>> route(QString message, ModuleIDSet allowed,
                                                        CancellationToken cancel) override;
    QCoro::Task<AssistantResult<GateDecision>> classify(QString message, ModuleIDSet allowed,
                                                        CancellationToken cancel) override;
    QCoro::Task<AssistantResult<InvestigationNotes>>
    investigate(QString issue, std::shared_ptr<ProblemChecks> checks, StepCallback onStep,
                CancellationToken cancel) override;
    QCoro::Task<AssistantResult<AssistantTurn>> respond(QString message, DiagnosticsRunning* engine,
                                                        CheckRunner::ProgressCallback progress,
                                                        CancellationToken cancel) override;
    QCoro::Task<std::optional<QString>> conversationTitle(QString firstMessage,
                                                          CancellationToken cancel) override;
    QCoro::Task<std::optional<QString>> complianceRequest(QString brief,
                                                          CancellationToken cancel) override;
    QCoro::Task<> prewarm() override;

    /// The application-log searcher that investigations read through.
    const std::shared_ptr<AppLogSearching>& logs() const { return m_investigator.logs(); }

    /// The error to report for a failed model call (logged under "assistant").
    static AssistantFailure mapGenerationError(const LanguageModelFailure& failure);
    /// The case's name, as the log and the fallback reason show it.
    static QString name(GenerationErrorCase errorCase);

    /// The verdict for a generated kind and areas.
    static GateDecision gateDecision(const QString& kind, const QStringList& areas,
                                     const ModuleIDSet& allowed);

    /// The structured-answer schemas.
    static GenerationSchema routeChoice();
    static GenerationSchema gateChoice();
    static GenerationSchema titleChoice();

private:
    std::shared_ptr<LanguageModel> m_model;
    LocalInvestigator m_investigator;
};

} // namespace olvane
