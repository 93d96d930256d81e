// The scripted assistant: keyword routing, the general check, and the fixed-sentence narration.
#include "app/assistant/ScriptedAssistant.h"

#include "app/assistant/AssistantTexts.h"
#include "app/assistant/KeywordRouter.h"

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Answers messages with keyword routing, one diagnostics run and fixed sentences. respond() passes
// its arguments to scriptedAnswer(), which routes the message, falls back to a general check when
// no module is left, awaits the engine and lets narrate() write the text from the result. route()
// offers the same keyword routing alone, and availability() reports that there is no model.
QCoro::Task<AssistantResult<AssistantTurn>>
scriptedAnswer(FindingCatalogue catalogue, QString message, DiagnosticsRunning* engine,
               CheckRunner::ProgressCallback progress, CancellationToken cancel)
{
    RoutingDecision decision = KeywordRouter::route(message).restricted(engine->routableModules());
    // Empty covers both a message without known keywords and one whose modules the engine cannot
    // route. The fallback is restricted too, so it may hold fewer than its three modules.
    if (decision.modules.isEmpty()) {
        decision = RoutingDecision::make({ModuleID::network, ModuleID::storage, ModuleID::system},
                                         u"general check"_s, RoutingDecision::Source::keywords)
                       .restricted(engine->routableModules());
    }
    Result<DiagnosticsResult> run =
        co_await engine->run(decision.modules, message, std::move(progress), cancel);
    // A failed run gives no turn; its error becomes the answer's error.
    if (!run) {
        co_return run.error();
    }
    co_return AssistantTurn{ScriptedAssistant::narrate(*run, catalogue),
                            AssistantTurn::Source::scripted, *run, std::nullopt};
}

} // namespace

ScriptedAssistant::ScriptedAssistant(FindingCatalogue catalogue)
    : m_catalogue(std::move(catalogue))
{}

// The answer is fixed, so PreSendGate::decide() with this assistant goes by keywords and does not
// ask it to classify.
QCoro::Task<AssistantAvailability> ScriptedAssistant::availability()
{
    co_return AssistantAvailability::unavailable(AssistantAvailability::UnavailableReason::noModel);
}

QCoro::Task<AssistantResult<RoutingDecision>>
ScriptedAssistant::route(QString message, ModuleIDSet allowed, CancellationToken)
{
    co_return KeywordRouter::route(message).restricted(allowed);
}

QCoro::Task<AssistantResult<AssistantTurn>>
ScriptedAssistant::respond(QString message, DiagnosticsRunning* engine,
                           CheckRunner::ProgressCallback progress, CancellationToken cancel)
{
    // The catalogue is handed over as a copy, so the running coroutine does not depend on this
    // object staying alive.
    return scriptedAnswer(m_catalogue, std::move(message), engine, std::move(progress),
                          std::move(cancel));
}

QString ScriptedAssistant::narrate(const DiagnosticsResult& result,
                                   const FindingCatalogue& catalogue)
{
    QList<Finding> problems = result.problems();
    // Sorts the local copy in place. This has to come before first() is read, since the leading
    // problem is named as the most likely cause.
    catalogue.sortByPriority(problems);
    if (problems.isEmpty()) {
        return AssistantTexts::nothingWrong();
    }
    QString text = AssistantTexts::mostLikelyCause() + problems.first().title +
                   AssistantTexts::workThroughIt();
    if (problems.size() >= 2) {
        QStringList others;
        // Starts at 1 because the first title is already in the text: with problems A, B and C, A
        // is the cause and "B; C" is listed as also noticed.
        for (qsizetype i = 1; i < problems.size(); ++i) {
            others.append(problems.at(i).title);
        }
        text +=
            AssistantTexts::alsoNoticed() + others.join(u"; "_s) + AssistantTexts::lookAtThatNext();
    }
    return text;
}

} // namespace olvane
