// The coordinator: when the model answers, when the scripted path does, and why.
#include "app/assistant/AssistantCoordinator.h"

#include "app/assistant/LanguageModelAssistant.h"
#include "app/assistant/PreSendGate.h"
#include "app/assistant/ScriptedAssistant.h"
#include "base/async/Deadline.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeDiagnosticsEngine.h"
#include "tests/support/ScriptableLanguageModel.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using enum ModuleID;
using test::drive;
using test::FakeClock;
using test::FakeDiagnosticsEngine;
using test::ScriptableLanguageModel;
using Answer = ScriptableLanguageModel::Answer;

// Exercises the choice between a model-backed assistant and a scripted one, along with the
// routing, cancellation and time limits around that choice. Each fixture test queues answers on a
// scriptable model, starts a coordinator or gate coroutine, and has drive() run it to its result
// on a fake clock, so no real time is waited for. The model, the engine and the clock are shared
// within a test, so loops over cases must reset queued answers and recorded engine calls between
// rounds. Assertions then compare the result with what the engine and model recorded.
Finding finding(const QString& code, ModuleID module)
{
    Finding f;
    f.code = code;
    f.module = module;
    f.severity = FindingSeverity::warning;
    // The title is derived from the code so that expected replies can be predicted: PRINT_JAM
    // becomes print_jam, the cause named in the scripted text below.
    f.title = code.toLower();
    return f;
}

ModuleIDSet everyModule()
{
    // Bound once so that both iterators come from the same container; calling allModuleIDs()
    // separately for begin and end would be wrong if it returned by value.
    const auto& all = allModuleIDs();
    return ModuleIDSet(all.cbegin(), all.cend());
}

struct AssistantCoordinatorTest : ::testing::Test
{
    // Must stay the first member: the engine and the model take its address, and members are
    // initialised in declaration order. For the same reason the model comes before the assistant
    // that wraps it.
    FakeClock clock;
    FakeDiagnosticsEngine engine{&clock};
    std::shared_ptr<ScriptableLanguageModel> model =
        std::make_shared<ScriptableLanguageModel>(&clock);
    std::shared_ptr<LocalAssistant> assistant = std::make_shared<LanguageModelAssistant>(model);
    FindingCatalogue catalogue;

    AssistantCoordinatorTest()
    {
        // One finding per module, so the module that was checked decides which cause a reply can
        // name. GoogleTest builds a new fixture for each test, so later changes to the engine last
        // only until that test ends.
        engine.findings[print] = {finding(u"PRINT_JAM"_s, print)};
        engine.findings[network] = {finding(u"NET_DOWN"_s, network)};
    }

    // Runs one whole turn to completion before returning. A test that has to act while the turn is
    // pending, as the cancellation test does, calls the coordinator directly instead.
    AssistantResult<AssistantTurn> respond(const QString& message, CancellationToken cancel = {})
    {
        return drive(clock, AssistantCoordinator::respond(message, assistant, &engine, {}, cancel,
                                                          catalogue));
    }
};

TEST_F(AssistantCoordinatorTest, FallsBackToAScriptedAnswerWithTheReason)
{
    struct Case
    {
        const char* name;
        LanguageModel::Availability availability;
        Answer answer;
        // Empty means the scripted path was used without anything having gone wrong; a value names
        // what made the model's attempt unusable.
        std::optional<QString> fallbackReason;
        qsizetype engineRuns;
    };
    // Has text but no tool round. The coordinator rejects such a reply, so its wording must not
    // appear in the turn.
    Answer withoutChecks;
    withoutChecks.text = u"Try turning it off and on."_s;
    Answer refused;
    refused.failure = LanguageModelFailure{GenerationError{GenerationErrorCase::refusal, {}}};
    Answer guardrailAfterChecks;
    // One tool round that checks the print area, followed by a failure. The engine has therefore
    // already run when the fallback begins, and the expected count of 1 shows that its result is
    // reused.
    guardrailAfterChecks.toolRounds = {{{u"runDeviceChecks"_s, {{{u"area"_s, u"print"_s}}}}}};
    guardrailAfterChecks.failure =
        LanguageModelFailure{GenerationError{GenerationErrorCase::guardrailViolation, {}}};
    // Copies the same tool round and changes only the ending, so the final assertions differ from
    // the last table case solely in whether the model finished.
    Answer answered = guardrailAfterChecks;
    answered.failure.reset();
    answered.text = u"Clear the paper jam."_s;
    const Case cases[] = {
        {"no model ready: scripted without a reason", LanguageModel::Availability::modelNotReady,
         withoutChecks, std::nullopt, 1},
        {"answered without checks", LanguageModel::Availability::available, withoutChecks,
         u"generationFailed(\"answered without running checks\")"_s, 1},
        {"a refusal", LanguageModel::Availability::available, refused,
         u"generationFailed(\"refusal\")"_s, 1},
        {"failed after checks: narrated, not run again", LanguageModel::Availability::available,
         guardrailAfterChecks, u"guardrailViolation"_s, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls would otherwise add up over the cases, and the count of 1 would hold only for the
        // first.
        engine.calls.clear();
        model->available = c.availability;
        model->answer(c.answer);
        const auto turn = respond(u"my printer won't print"_s);
        ASSERT_TRUE(turn.ok());
        EXPECT_EQ(turn->source, AssistantTurn::Source::scripted);
        EXPECT_EQ(turn->fallbackReason, c.fallbackReason);
        EXPECT_EQ(engine.calls.size(), c.engineRuns);
        EXPECT_EQ(engine.calls[0].modules, QList<ModuleID>{print});
        // A scripted fallback still has to carry the diagnostic result, not just the sentence
        // about it.
        ASSERT_TRUE(turn->result);
        EXPECT_EQ(
            turn->text,
            u"I checked this computer. The most likely cause: print_jam. Let's work through it "
            u"step by step."_s);
        // An answer can be left unused, as when the model is not ready; without this the next case
        // would receive it first.
        model->script->answers.clear();
    }

    model->available = LanguageModel::Availability::available;
    model->answer(answered);
    const auto modelTurn = respond(u"my printer won't print"_s);
    ASSERT_TRUE(modelTurn.ok());
    EXPECT_EQ(modelTurn->source, AssistantTurn::Source::model);
    EXPECT_EQ(modelTurn->text, u"Clear the paper jam."_s);
}

TEST_F(AssistantCoordinatorTest, ACancellationNeverBecomesAScriptedAnswer)
{
    Answer slow;
    slow.text = u"late"_s;
    // Long enough that the answer cannot arrive before the cancellation, since the fake clock is
    // not advanced in between.
    slow.takes = 30s;
    model->answer(slow);
    CancellationSource source;
    auto pending = AssistantCoordinator::respond(u"wifi down"_s, assistant, &engine, {},
                                                 source.token(), catalogue);
    // Lets the turn get under way first, so the cancellation reaches a request in progress.
    test::settle();
    source.cancel();
    const auto turn = drive(clock, std::move(pending));
    ASSERT_FALSE(turn.ok());
    EXPECT_TRUE(turn.failure().isCancellation());
    // Falling back would have meant running checks for the scripted reply, so an empty call list
    // shows that the fallback was not entered.
    EXPECT_TRUE(engine.calls.isEmpty());

    // The scripted assistant's own engine failure is passed on.
    engine.failing = {network};
    auto scripted = std::make_shared<ScriptedAssistant>(catalogue);
    const auto failed = drive(
        clock, AssistantCoordinator::respond(u"wifi down"_s, scripted, &engine, {}, {}, catalogue));
    ASSERT_FALSE(failed.ok());
    // Tells the two failures apart: this one comes from the network check, and must not be
    // reported as a cancellation.
    EXPECT_FALSE(failed.failure().isCancellation());
}

TEST_F(AssistantCoordinatorTest, RoutingJoinsTheModelsChoiceWithKeywords)
{
    struct Case
    {
        const char* name;
        LanguageModel::Availability availability;
        // Empty queues nothing, which makes an available model fail when asked.
        std::optional<Answer> answer;
        QList<ModuleID> modules;
        QString reason;
        RoutingDecision::Source source;
    };
    // Reports a problem but names no area. The keyword decision then stands entirely, including
    // its source and its reason.
    Answer none;
    none.content.fields = {{u"reportsProblem"_s, true}, {u"areas"_s, QStringList()}};
    Answer audioArea;
    audioArea.content.fields = {{u"reportsProblem"_s, true}, {u"areas"_s, QStringList{u"audio"_s}}};
    const Case cases[] = {
        {"unavailable: keywords",
         LanguageModel::Availability::modelNotReady,
         std::nullopt,
         {print},
         u"mentions print"_s,
         RoutingDecision::Source::keywords},
        {"the model fails: keywords",
         LanguageModel::Availability::available,
         std::nullopt,
         {print},
         u"mentions print"_s,
         RoutingDecision::Source::keywords},
        {"the model chose nothing: keywords whole",
         LanguageModel::Availability::available,
         none,
         {print},
         u"mentions print"_s,
         RoutingDecision::Source::keywords},
        {"both: joined under the model",
         LanguageModel::Availability::available,
         audioArea,
         {audio, print},
         u"on-device model; mentions print"_s,
         RoutingDecision::Source::model},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->available = c.availability;
        // Cleared before queuing, so the cases with no answer really find an empty queue.
        model->script->answers.clear();
        if (c.answer) {
            model->answer(*c.answer);
        }
        const RoutingDecision decision =
            drive(clock, AssistantCoordinator::route(u"my printer won't print"_s, assistant,
                                                     everyModule(), {}));
        EXPECT_EQ(decision.modules, c.modules);
        EXPECT_EQ(decision.reason, c.reason);
        EXPECT_EQ(decision.source, c.source);
    }

    auto scripted = std::make_shared<ScriptedAssistant>(catalogue);
    model->available = LanguageModel::Availability::available;
    // Compares pointers, so the very object passed in must come back.
    EXPECT_EQ(drive(clock, AssistantCoordinator::choose(assistant, scripted)), assistant);
    model->available = LanguageModel::Availability::deviceNotEligible;
    EXPECT_EQ(drive(clock, AssistantCoordinator::choose(assistant, scripted)), scripted);
}

// Being a coroutine with by-value parameters, it keeps its own copies of the assistant and token
// while suspended. The lambda that calls it only returns the task, so no lambda capture has to
// outlive the call.
QCoro::Task<GateDecision> decideFor(std::shared_ptr<LocalAssistant> assistant,
                                    CancellationToken cancel)
{
    GateDecision verdict =
        co_await PreSendGate::decide(u"my wifi keeps dropping"_s, assistant, everyModule(), cancel);
    co_return verdict;
}

// The engine is a raw pointer and is not kept alive here; it must outlast the task, as the
// fixture's member does.
QCoro::Task<AssistantResult<AssistantTurn>> answerFor(std::shared_ptr<LocalAssistant> assistant,
                                                      DiagnosticsRunning* engine,
                                                      CancellationToken cancel)
{
    AssistantResult<AssistantTurn> turn =
        co_await AssistantCoordinator::respond(u"wifi down"_s, assistant, engine, {}, cancel);
    co_return turn;
}

TEST_F(AssistantCoordinatorTest, TimeLimitsRaceOnTheInjectedClock)
{
    // The chat's 3 s for a classification: a model taking 5 s loses, and is cancelled.
    Answer slow;
    slow.content.fields = {{u"kind"_s, u"deviceProblem"_s}, {u"areas"_s, QStringList()}};
    slow.takes = 5s;
    model->answer(slow);
    const Duration start = clock.continuousNow();
    const auto decideOp = [this](CancellationToken token) { return decideFor(assistant, token); };
    EXPECT_EQ(drive(clock, Deadline::run(3s, decideOp, {}, clock)), std::nullopt);
    // Exactly 3 s shows that the race ended at the limit without waiting for the model's 5 s.
    EXPECT_EQ(clock.continuousNow() - start, 3s);

    // A local answer well inside its limit comes back whole.
    Answer quick;
    quick.toolRounds = {{{u"runDeviceChecks"_s, {{{u"area"_s, u"network"_s}}}}}};
    quick.takes = 2s;
    quick.text = u"The network is down."_s;
    model->answer(quick);
    const auto answerOp = [this](CancellationToken token) {
        return answerFor(assistant, &engine, token);
    };
    const auto answered = drive(clock, Deadline::run(15s, answerOp, {}, clock));
    // Two layers are unwrapped: the optional says whether the limit was met, and the result inside
    // says whether the turn succeeded.
    ASSERT_TRUE(answered);
    ASSERT_TRUE(answered->ok());
    EXPECT_EQ((*answered)->text, u"The network is down."_s);

    // A race started in a cancelled task yields nothing at once and asks nobody.
    const qsizetype asked = model->requests().size();
    CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_EQ(drive(clock, Deadline::run(3s, decideOp, cancelled.token(), clock)), std::nullopt);
    EXPECT_EQ(model->requests().size(), asked);
}

// Uses the real system model in place of the scriptable one, so it holds only where that model
// reports itself absent. The wrapper is still built around it, and choose() must pass it over.
TEST(LanguageModelOnThisComputer, IsAbsentSoTheScriptedAssistantAnswers)
{
    FakeClock clock;
    const auto model = LanguageModel::system();
    EXPECT_FALSE(model->isPresent());
    auto preferred = std::make_shared<LanguageModelAssistant>(model);
    auto scripted = std::make_shared<ScriptedAssistant>(FindingCatalogue());
    EXPECT_EQ(drive(clock, AssistantCoordinator::choose(preferred, scripted)), scripted);
}

} // namespace
} // namespace olvane
