// FakeAssistant: an assistant whose availability and answers a test sets, on virtual time.
#pragma once

#include "app/assistant/LocalAssistant.h"
#include "tests/support/FakeClock.h"

#include <QList>

namespace olvane::test {

// The title and classification stay settable between calls, and each call hands out a copy, so one
// scripted answer serves any number of calls. route and respond take no script: they always return
// a generationFailed error, which puts a caller on its failure path.
class FakeAssistant final : public LocalAssistant
{
public:
    explicit FakeAssistant(FakeClock* clock)
        : m_clock(clock)
    {}

    AssistantAvailability available = AssistantAvailability::available();
    /// Answers of classify (absent: the interface's default) and of the title.
    std::optional<AssistantResult<GateDecision>> classification;
    std::optional<QString> title;
    // Zero skips the clock entirely, so the title comes back without a sleep.
    Duration titleTakes{};
    int classifyCalls = 0;
    int titleCalls = 0;
    // Set only by a call that sleeps; with titleTakes at zero a cancelled token leaves it as it
    // was.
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
        // The counter has already risen, so it covers both the default and the scripted path.
        if (!classification) {
            AssistantResult<GateDecision> keywords =
                co_await LocalAssistant::classify(message, allowed, cancel);
            co_return keywords;
        }
        co_return *classification;
    }

    QCoro::Task<AssistantResult<AssistantTurn>>
    respond(QString, DiagnosticsRunning*, CheckRunner::ProgressCallback, CancellationToken) override
    {
        co_return AssistantError::generationFailed(QStringLiteral("not scripted"));
    }

    QCoro::Task<std::optional<QString>> conversationTitle(QString,
                                                          CancellationToken cancel) override
    {
        ++titleCalls;
        if (titleTakes > Duration::zero()) {
            // A false result from sleep is recorded as cancellation, yet the scripted title is
            // still returned afterwards.
            const bool slept = co_await m_clock->sleep(titleTakes, cancel);
            titleCancelled = !slept;
        }
        co_return title;
    }

private:
    // Not owned, and used only when titleTakes is positive; it must outlive any pending title
    // call.
    FakeClock* m_clock;
};

} // namespace olvane::test
