// The scripted assistant: narration of each finding mix, keyword routing and the general check.
#include "app/assistant/ScriptedAssistant.h"

#include "tests/support/FakeClock.h"
#include "tests/support/FakeDiagnosticsEngine.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using enum ModuleID;
using test::drive;
using test::FakeClock;
using test::FakeDiagnosticsEngine;

// Checks the assistant that answers without a language model. narrate() turns a result into fixed
// sentences, and respond() picks modules by keyword, runs the engine once and narrates what came
// back. The first test pins the wording and order of the narration, so the second can use
// narrate() itself as the expected text. The last test covers the calls that would need a model,
// which report that there is none or return nothing.
Finding finding(const QString& code, FindingSeverity severity, const QString& title)
{
    Finding f;
    f.code = code;
    f.module = network;
    f.severity = severity;
    f.title = title;
    return f;
}

TEST(ScriptedAssistant, NarratesTheProblemsInPriorityOrder)
{
    FindingCatalogue catalogue;
    // Only B and C are listed. A, D and E are left out on purpose, to show that severity outranks
    // the listing and where unlisted codes go.
    catalogue.order = {u"B"_s, u"C"_s};
    const Finding info = finding(u"INFO"_s, FindingSeverity::info, u"All fine"_s);
    const Finding a = finding(u"A"_s, FindingSeverity::critical, u"No internet"_s);
    const Finding b = finding(u"B"_s, FindingSeverity::warning, u"Weak Wi-Fi signal"_s);
    const Finding c = finding(u"C"_s, FindingSeverity::warning, u"DNS is slow"_s);
    const Finding d = finding(u"D"_s, FindingSeverity::warning, u"VPN_UNKNOWN_CODE"_s);
    const Finding e = finding(u"E"_s, FindingSeverity::warning, u"Proxy set"_s);
    struct Case
    {
        const char* name;
        QList<Finding> findings;
        QString text;
    };
    // Problems sort by severity, then by place in the catalogue, then by code. In the last case A
    // leads as the critical one, B and C follow as listed, and D and E come last by code. The
    // first title becomes the likely cause and the others are joined with semicolons. Info
    // findings are not narrated, so a result with nothing else reads like an empty one.
    const Case cases[] = {
        {"only info findings",
         {info},
         u"I checked this computer and didn't find anything wrong. Here are a few things to try."_s},
        {"no findings",
         {},
         u"I checked this computer and didn't find anything wrong. Here are a few things to try."_s},
        {"one warning",
         {info, b},
         u"I checked this computer. The most likely cause: Weak Wi-Fi signal. Let's work through "
         u"it "
         u"step by step."_s},
        {"a critical one first, then the catalogue's order",
         {c, info, b, a},
         u"I checked this computer. The most likely cause: No internet. Let's work through it step "
         u"by "
         u"step. I also noticed Weak Wi-Fi signal; DNS is slow, and we'll look at that next if "
         u"this doesn't help."_s},
        {"five problems: listed codes before unlisted ones, then by code",
         {e, d, c, b, a},
         u"I checked this computer. The most likely cause: No internet. Let's work through it step "
         u"by "
         u"step. I also noticed Weak Wi-Fi signal; DNS is slow; VPN_UNKNOWN_CODE; Proxy set, and "
         u"we'll look at that next if this doesn't help."_s},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.name);
        DiagnosticsResult result;
        result.findings = one.findings;
        EXPECT_EQ(ScriptedAssistant::narrate(result, catalogue), one.text);
    }
}

TEST(ScriptedAssistant, RunsTheMessagesModulesOrTheGeneralCheck)
{
    struct Case
    {
        const char* name;
        QString message;
        ModuleIDSet unroutable;
        QList<ModuleID> ran;
    };
    // The general check is network, storage and system. It steps in when no topic matches, and
    // also when the matched module cannot be routed. It is narrowed in the same way: without
    // storage, network and system remain.
    const Case cases[] = {
        {"a printer problem runs print", u"my printer won't print"_s, {}, {print}},
        {"no topic: the general check", u"hello there"_s, {}, {network, storage, system}},
        {"the general check as far as routed", u"hello there"_s, {storage}, {network, system}},
        {"an unrouted topic falls back to the general check",
         u"my printer won't print"_s,
         {print},
         {network, storage, system}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        FakeDiagnosticsEngine engine(&clock);
        for (ModuleID id : c.unroutable) {
            // Removing the module from the engine's routable set is what makes the assistant pass
            // over it; the message stays the same.
            engine.routable.erase(id);
        }
        engine.findings[print] = {finding(u"PRINT_JAM"_s, FindingSeverity::warning, u"Jam"_s)};
        ScriptedAssistant assistant{FindingCatalogue()};
        int progress = 0;
        const auto turn =
            drive(clock, assistant.respond(c.message, &engine,
                                           [&progress](const CheckProgress&) { ++progress; }, {}));
        ASSERT_TRUE(turn.ok());
        ASSERT_EQ(engine.calls.size(), 1);
        EXPECT_EQ(engine.calls[0].modules, c.ran);
        EXPECT_EQ(engine.calls[0].issue, c.message);
        // Progress from the engine reaches the caller, once for each module run.
        EXPECT_EQ(progress, c.ran.size());
        EXPECT_EQ(turn->source, AssistantTurn::Source::scripted);
        // Answering by script is the normal path here, not a fallback, so no reason is set.
        EXPECT_FALSE(turn->fallbackReason);
        EXPECT_EQ(turn->result->modules, c.ran);
        // The narration is made from the same result that the turn carries, so text and findings
        // cannot disagree.
        EXPECT_EQ(turn->text, ScriptedAssistant::narrate(*turn->result, FindingCatalogue()));
    }
}

TEST(ScriptedAssistant, HasNoModel)
{
    FakeClock clock;
    ScriptedAssistant assistant{FindingCatalogue()};
    EXPECT_EQ(
        drive(clock, assistant.availability()),
        AssistantAvailability::unavailable(AssistantAvailability::UnavailableReason::noModel));
    const auto route = drive(clock, assistant.route(u"my printer is jammed"_s, {}, {}));
    ASSERT_TRUE(route.ok());
    // With an empty set passed, no module comes back, yet the reason still names the topic found
    // by keyword.
    EXPECT_TRUE(route->modules.isEmpty());
    EXPECT_EQ(route->reason, u"mentions print"_s);
    const auto notes = drive(clock, assistant.investigate(u"why is it slow"_s, {}));
    ASSERT_FALSE(notes.ok());
    // The failure carries the same noModel reason that availability() reports, so a caller sees
    // one consistent cause.
    EXPECT_EQ(notes.failure(), AssistantFailure(AssistantError::unavailable(
                                   AssistantAvailability::UnavailableReason::noModel)));
    // No title is a plain empty value, not a failure.
    EXPECT_EQ(drive(clock, assistant.conversationTitle(u"m"_s, {})), std::nullopt);
}

} // namespace
} // namespace olvane
