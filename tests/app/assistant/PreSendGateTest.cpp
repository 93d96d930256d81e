// The pre-send gate: keyword verdicts, and the model's verdict completed with keywords.
#include "app/assistant/PreSendGate.h"

#include "tests/app/assistant/FakeAssistant.h"
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using enum ModuleID;
using Source = RoutingDecision::Source;
using test::drive;
using test::FakeAssistant;
using test::FakeClock;

// Checks how a message becomes a GateDecision: a need, the modules to run and the reason and
// source of that choice. Keyword verdicts are pinned first, because they are also the fallback
// when the model cannot answer. Then a FakeAssistant supplies a model verdict, which decide()
// completes with keywords in the same way as augment() does when called directly. The last test
// pins the rules of the verdict records themselves. Most tests allow every module, so narrowing
// shows only where a case passes a smaller set.
ModuleIDSet everyModule()
{
    const auto& all = allModuleIDs();
    return ModuleIDSet(all.cbegin(), all.cend());
}

// One message with the modules it may use and every part of the verdict expected. The attaches
// flag is listed separately because a question or problem can still end with no modules, and then
// nothing is attached.
struct KeywordCase
{
    const char* name;
    QString message;
    ModuleIDSet allowed;
    MessageNeed need;
    QList<ModuleID> modules;
    QString reason;
    bool attaches;
};

TEST(PreSendGate, KeywordVerdicts)
{
    // Topics give modules, and the need narrows them. The performance topic gives process, storage
    // and system for a problem, but a question drops process even when it is allowed. So "enough
    // memory" with hardware, process and storage allowed yields hardware and storage: process goes
    // because of the need, system because it is not allowed. The reason names the matched topics
    // even when no module is left.
    const KeywordCase cases[] = {
        {"a question about a network fact has no question module",
         u"what's my ip address"_s,
         everyModule(),
         MessageNeed::question,
         {},
         u"mentions network"_s,
         false},
        {"a question about updates",
         u"is my mac up to date?"_s,
         everyModule(),
         MessageNeed::question,
         {system},
         u"mentions system"_s,
         true},
        {"a slow Mac is a problem",
         u"my mac is slow"_s,
         everyModule(),
         MessageNeed::problem,
         {process, storage, system},
         u"mentions performance"_s,
         true},
        {"a greeting",
         u"hello"_s,
         everyModule(),
         MessageNeed::none,
         {},
         u"not a device problem"_s,
         false},
        {"a problem with nothing allowed",
         u"my printer won't print"_s,
         {},
         MessageNeed::problem,
         {},
         u"mentions print"_s,
         false},
        {"a problem wins over a question",
         u"my mac won't update"_s,
         everyModule(),
         MessageNeed::problem,
         {system},
         u"mentions system"_s,
         true},
        {"a question keeps only question modules that are allowed",
         u"do I have enough memory"_s,
         {hardware, process, storage},
         MessageNeed::question,
         {hardware, storage},
         u"mentions performance, hardware"_s,
         true},
    };
    for (const KeywordCase& c : cases) {
        SCOPED_TRACE(c.name);
        const GateDecision verdict = PreSendGate::keywords(c.message, c.allowed);
        EXPECT_EQ(verdict.need, c.need);
        EXPECT_EQ(verdict.routing.modules, c.modules);
        EXPECT_EQ(verdict.routing.reason, c.reason);
        EXPECT_EQ(verdict.routing.source, Source::keywords);
        EXPECT_EQ(verdict.attaches(), c.attaches);
    }
}

TEST(PreSendGate, KeywordsDecideWhenTheModelIsUnavailableOrFails)
{
    FakeClock clock;
    const QString message = u"my wifi keeps dropping"_s;
    const GateDecision keywordVerdict = PreSendGate::keywords(message, everyModule());
    // Guards the rest of the test: a problem verdict differs from the "none" that the unavailable
    // assistant holds, so the comparisons below can tell the two sources apart.
    ASSERT_EQ(keywordVerdict.need, MessageNeed::problem);

    auto unavailable = std::make_shared<FakeAssistant>(&clock);
    unavailable->available =
        AssistantAvailability::unavailable(AssistantAvailability::UnavailableReason::modelNotReady);
    // If this verdict were used, the result would be "none" instead of the keyword problem. It
    // must be ignored because availability is checked first.
    unavailable->classification = GateDecision::nothing(Source::model);
    EXPECT_EQ(drive(clock, PreSendGate::decide(message, unavailable, everyModule(), {})),
              keywordVerdict);
    // An unavailable model is not asked at all.
    EXPECT_EQ(unavailable->classifyCalls, 0);

    auto failing = std::make_shared<FakeAssistant>(&clock);
    failing->classification =
        AssistantResult<GateDecision>(AssistantError::generationFailed(u"guardrailViolation"_s));
    EXPECT_EQ(drive(clock, PreSendGate::decide(message, failing, everyModule(), {})),
              keywordVerdict);
    // Exactly one call: a failed classification goes to the keywords without a second attempt.
    EXPECT_EQ(failing->classifyCalls, 1);
}

TEST(PreSendGate, CompletesTheModelsVerdictWithKeywords)
{
    struct Case
    {
        const char* name;
        QString message;
        GateDecision model;
        GateDecision expected;
    };
    // The model's need is kept in each case; keywords only touch the routing. For the speaker
    // message, bluetooth from the model and audio from the keywords become audio and bluetooth,
    // the reasons are joined with a semicolon, and the source stays the model. If the keywords
    // bring only network, which the model already has, the reason stays as it was. The source
    // changes to keywords only where the model named no modules.
    const Case cases[] = {
        {"the model's none stands over keywords", u"my wifi keeps dropping"_s,
         GateDecision::make(MessageNeed::none,
                            RoutingDecision::make({network}, u"x"_s, Source::model)),
         GateDecision::nothing(Source::model)},
        {"a question without modules takes the keyword routing, narrowed",
         u"do I have enough memory"_s,
         GateDecision::make(
             MessageNeed::question,
             RoutingDecision::make({}, u"on-device model: deviceQuestion"_s, Source::model)),
         GateDecision::make(MessageNeed::question,
                            RoutingDecision::make({hardware, storage, system},
                                                  u"mentions performance, hardware"_s,
                                                  Source::keywords))},
        {"keywords that add nothing leave the model's routing", u"my wifi keeps dropping"_s,
         GateDecision::make(
             MessageNeed::problem,
             RoutingDecision::make({network}, u"on-device model: deviceProblem"_s, Source::model)),
         GateDecision::make(
             MessageNeed::problem,
             RoutingDecision::make({network}, u"on-device model: deviceProblem"_s, Source::model))},
        {"new keyword modules are joined and the reasons too", u"no sound from my speakers"_s,
         GateDecision::make(MessageNeed::problem,
                            RoutingDecision::make({bluetooth}, u"on-device model: deviceProblem"_s,
                                                  Source::model)),
         GateDecision::make(
             MessageNeed::problem,
             RoutingDecision::make({audio, bluetooth},
                                   u"on-device model: deviceProblem; mentions audio"_s,
                                   Source::model))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        auto assistant = std::make_shared<FakeAssistant>(&clock);
        assistant->classification = c.model;
        EXPECT_EQ(drive(clock, PreSendGate::decide(c.message, assistant, everyModule(), {})),
                  c.expected);
        // The direct call must agree with decide(), so completing a verdict gives the same result
        // with or without the assistant in between.
        EXPECT_EQ(PreSendGate::augment(c.model, c.message, everyModule()), c.expected);
    }
}

TEST(PreSendGate, VerdictRecordsKeepTheirInvariant)
{
    // make() is handed a module and a reason that contradict the need. It discards both and puts
    // in the fixed reason, but keeps the source.
    const GateDecision none = GateDecision::make(
        MessageNeed::none, RoutingDecision::make({network}, u"wifi"_s, Source::model));
    EXPECT_TRUE(none.routing.modules.isEmpty());
    EXPECT_EQ(none.routing.reason, u"not a device problem"_s);
    EXPECT_EQ(none.routing.source, Source::model);
    // A problem without modules has nothing to run, so it does not attach.
    EXPECT_FALSE(
        GateDecision::make(MessageNeed::problem, RoutingDecision::none(Source::model)).attaches());
    // A raw value outside the known needs gives an empty result, not a nearby need.
    EXPECT_FALSE(messageNeedFromRaw(3));
    EXPECT_EQ(messageNeedFromRaw(1), MessageNeed::question);
    // Needs are ordered by weight, in line with the keyword rule that a problem wins over a
    // question.
    EXPECT_LT(MessageNeed::question, MessageNeed::problem);
    EXPECT_EQ(label(MessageNeed::problem), u"problem"_s);
}

} // namespace
} // namespace olvane
