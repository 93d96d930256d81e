// ChatTestAssistant: an on-device assistant whose verdicts, notes, answers and titles a chat test
// sets, each taking a set time of the fake clock and noticing when it is cancelled.
#pragma once

#include "app/assistant/LocalAssistant.h"
#include "app/assistant/ProblemChecks.h"
#include "tests/support/FakeClock.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

namespace olvane::test {

class ChatTestAssistant final : public LocalAssistant
{
public:
    explicit ChatTestAssistant(FakeClock* clock)
        : m_clock(clock)
    {}

    AssistantAvailability available = AssistantAvailability::available();

    /// Absent: the keyword verdict.
    std::optional<GateDecision> classification;
    Duration classifyTakes{};
    int classifyCalls = 0;
    bool classifyCancelled = false;

    /// Absent: the investigation fails.
    std::optional<InvestigationNotes> notes;
    Duration investigateTakes{};
    /// Lines reported as steps when the investigation starts.
    QStringList steps;
    /// Modules asked of the checks coordinator before the notes are returned.
    QList<ModuleID> asksFor;
    /// Runs after the notes are made, just before they are returned.
    std::function<void()> onNotes;
    /// The step callback of the last investigation.
    StepCallback lastOnStep;
    int investigateCalls = 0;
    bool investigateCancelled = false;
    bool investigatedWithChecks = false;

    /// Absent: the model fails, and the scripted assistant answers.
    std::optional<AssistantTurn> turn;
    Duration respondTakes{};
    bool respondCancelled = false;

    std::optional<QString> title;
    Duration titleTakes{};
    int titleCalls = 0;
    bool titleCancelled = false;

    QCoro::Task<AssistantAvailability> availability() override { co_return available; }

    QCoro::Task<AssistantResult<RoutingDecision>> route(QString, ModuleIDSet,
                                                        CancellationToken) override
    {
        co_return AssistantError::generationFailed(QStringLiteral("not scripted"));
    }

    QCoro::Task<AssistantResult<GateDecision>> classify(QString message, ModuleIDSet allowed,
                                                        CancellationToken cancel) override
    {
        ++classifyCalls;
        const bool waited = co_await wait(classifyTakes, cancel, classifyCancelled);
        if (!waited) {
            co_return AssistantFailure::cancelled();
        }
        if (!classification) {
            AssistantResult<GateDecision> keywords =
                co_await LocalAssistant::classify(message, allowed, cancel);
            co_return keywords;
        }
        co_return GateDecision(*classification);
    }

    QCoro::Task<AssistantResult<InvestigationNotes>>
    investigate(QString, std::shared_ptr<ProblemChecks> checks, StepCallback onStep,
                CancellationToken cancel) override
    {
        ++investigateCalls;
        investigatedWithChecks = checks != nullptr;
        lastOnStep = onStep;
        for (const QString& line : QStringList(steps)) {
            if (onStep) {
                onStep(line);
            }
        }
        if (checks) {
            for (ModuleID module : QList<ModuleID>(asksFor)) {
                std::optional<DiagnosticsResult> extra = co_await checks->result(module);
                (void)extra;
            }
        }
        const bool waited = co_await wait(investigateTakes, cancel, investigateCancelled);
        if (!waited) {
            co_return AssistantFailure::cancelled();
        }
        if (!notes) {
            co_return AssistantError::generationFailed(QStringLiteral("no notes"));
        }
        InvestigationNotes made = *notes;
        if (onNotes) {
            onNotes();
        }
        co_return made;
    }

    QCoro::Task<AssistantResult<AssistantTurn>> respond(QString, DiagnosticsRunning*,
                                                        CheckRunner::ProgressCallback,
                                                        CancellationToken cancel) override
    {
        const bool waited = co_await wait(respondTakes, cancel, respondCancelled);
        if (!waited) {
            co_return AssistantFailure::cancelled();
        }
        if (!turn) {
            co_return AssistantError::generationFailed(QStringLiteral("not scripted"));
        }
        co_return AssistantTurn(*turn);
    }

    QCoro::Task<std::optional<QString>> conversationTitle(QString,
                                                          CancellationToken cancel) override
    {
        ++titleCalls;
        const bool waited = co_await wait(titleTakes, cancel, titleCancelled);
        if (!waited) {
            co_return std::nullopt;
        }
        co_return std::optional<QString>(title);
    }

private:
    /// True when the time passed; false, noting it, when cancelled first.
    QCoro::Task<bool> wait(Duration takes, CancellationToken cancel, bool& cancelled)
    {
        if (takes > Duration::zero()) {
            const bool slept = co_await m_clock->sleep(takes, cancel);
            if (!slept) {
                cancelled = true;
                co_return false;
            }
        }
        co_return !cancel.isCancelled();
    }

    FakeClock* m_clock;
};

} // namespace olvane::test
