// The display and hardware fact checks, the display descriptions, the fact rules, and which
// display names may leave the Mac.
#include "app/diagnostics/checks/FactChecks.h"

#include "app/diagnostics/checks/CheckID.h"
#include "tests/app/diagnostics/DeviceTestText.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeDeviceFacts.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::describe;
using test::drive;
using test::FakeClock;

// The fake facts are shared with the checks built from them. A test sets the fields first and then
// runs the check, whose body reads them.
struct FactFixture
{
    FakeClock clock;
    std::shared_ptr<test::FakeDeviceFacts> facts = std::make_shared<test::FakeDeviceFacts>();

    // Calls the body directly, without the runner, so limits, permissions and dependencies play no
    // part and the context holds no earlier results. A check passed as a temporary lives until the
    // caller's full expression ends, which is long enough for drive() to finish.
    CheckOutcome run(const DiagnosticCheck& check)
    {
        return drive(clock, check.body(CheckContext(CheckResults())));
    }
};

// The two flags after the name are built-in and main. After width, height and refresh rate come
// mirroring and asleep, so this panel is built in, is the main display and is neither mirroring
// nor asleep.
DisplayInfo colorLCD()
{
    return DisplayInfo{u"Color LCD"_s, true, true, 3024, 1964, 120, false, false};
}

// Size and refresh rate are fixed because the sorting cases vary just the name and the two flags.
// Without a refresh rate the description has no Hz part.
DisplayInfo display(std::optional<QString> name, bool builtIn, bool main = false)
{
    return DisplayInfo{std::move(name), builtIn, main, 1920, 1080, std::nullopt, false, false};
}

TEST(FactChecks, FactoriesDescribeTheirChecks)
{
    FactFixture f;
    const auto displays = FactChecks::displays(f.facts);
    EXPECT_EQ(displays.id, u"display.connected"_s);
    EXPECT_EQ(displays.module, ModuleID::display);
    EXPECT_EQ(displays.summary, u"Which displays are connected?"_s);
    const auto hardware = FactChecks::hardware(f.facts);
    EXPECT_EQ(hardware.id, u"hardware.summary"_s);
    EXPECT_EQ(hardware.module, ModuleID::hardware);
    EXPECT_EQ(hardware.summary, u"This computer's model, chip, memory and system version"_s);
    // What both factories have in common: they change nothing, share one limit and wait for no
    // other check.
    for (const auto& check : {displays, hardware}) {
        EXPECT_EQ(check.risk, CheckRisk::readOnly);
        EXPECT_EQ(check.timeout, 2s);
        EXPECT_TRUE(check.dependsOn.isEmpty());
    }
}

// The parts come in a fixed order: name, place, size, refresh rate, main display, mirroring,
// asleep. A part that is unknown or does not apply is left out together with its separator.
TEST(FactChecks, DisplayDescriptionNamesSizeAndState)
{
    struct Case
    {
        DisplayInfo display;
        QString expected;
    };
    // A display without a name is called after its place, as External display or Built-in display.
    // The third case sets both of the last flags, which pins mirroring before asleep.
    const Case cases[] = {
        {colorLCD(), u"Color LCD · built-in · 3024×1964 · 120 Hz · main display"_s},
        {DisplayInfo{std::nullopt, false, false, 2560, 1440, std::nullopt, false, true},
         u"External display · external · 2560×1440 · asleep"_s},
        {DisplayInfo{std::nullopt, true, false, 2880, 1800, 60, true, true},
         u"Built-in display · built-in · 2880×1800 · 60 Hz · mirroring · asleep"_s},
        {DisplayInfo{u"Studio Display"_s, false, true, 5120, 2880, 60, true, false},
         u"Studio Display · external · 5120×2880 · 60 Hz · main display · mirroring"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        // Both sides become std::string so that a failure prints readable text.
        EXPECT_EQ(FactChecks::displayDescription(c.display).toStdString(),
                  c.expected.toStdString());
    }
}

// The counts cover the whole list, while at most four displays are described. The main display
// goes first, then built-in ones, then the rest by name, with a missing name ahead of any present
// one.
TEST(FactChecks, DisplaysCountAndListMainThenBuiltInThenByName)
{
    struct Case
    {
        const char* name;
        // No value means the list could not be read and gives unknown. An empty list is a valid
        // answer and passes with three zero counts.
        std::optional<QList<DisplayInfo>> displays;
        CheckOutcome expected;
    };
    // Stands first in the input of the first case, so the check has to move it behind the main
    // display.
    const DisplayInfo asleep{std::nullopt, false, false, 2560, 1440, std::nullopt, false, true};
    // In the second case Alpha leads as the main display although it is external, Panel follows as
    // built in, then come the nameless one and Beta. Gamma and Zeta get no line of their own but
    // still count: 1 built-in and 5 external make 6.
    const Case cases[] = {
        {"a built-in main display and an unnamed external one, listed main first",
         QList<DisplayInfo>{asleep, colorLCD()},
         CheckOutcome(
             CheckStatus::pass,
             {{u"count"_s, 2},
              {u"built_in"_s, 1},
              {u"external"_s, 1},
              {u"display_1"_s, u"Color LCD · built-in · 3024×1964 · 120 Hz · main display"_s},
              {u"display_2"_s, u"External display · external · 2560×1440 · asleep"_s}})},
        {"six displays: four described; built-in before external; no name sorts first",
         QList<DisplayInfo>{display(u"Zeta"_s, false), display(u"Beta"_s, false),
                            display(std::nullopt, false), display(u"Panel"_s, true),
                            display(u"Alpha"_s, false, true), display(u"Gamma"_s, false)},
         CheckOutcome(CheckStatus::pass,
                      {{u"count"_s, 6},
                       {u"built_in"_s, 1},
                       {u"external"_s, 5},
                       {u"display_1"_s, u"Alpha · external · 1920×1080 · main display"_s},
                       {u"display_2"_s, u"Panel · built-in · 1920×1080"_s},
                       {u"display_3"_s, u"External display · external · 1920×1080"_s},
                       {u"display_4"_s, u"Beta · external · 1920×1080"_s}})},
        {"no displays", QList<DisplayInfo>{},
         CheckOutcome(CheckStatus::pass,
                      {{u"count"_s, 0}, {u"built_in"_s, 0}, {u"external"_s, 0}})},
        {"unreadable", std::nullopt, CheckOutcome(CheckStatus::unknown)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FactFixture f;
        f.facts->displayList = c.displays;
        EXPECT_EQ(describe(f.run(FactChecks::displays(f.facts))), describe(c.expected));
    }
}

// Each known field becomes one evidence key and an unknown one leaves no key behind. A struct
// without any known field ends the same way as no struct at all, as unknown without evidence.
TEST(FactChecks, HardwareWritesTheFieldsItKnows)
{
    struct Case
    {
        const char* name;
        // The fields are, in order, model name, model identifier, chip, memory in GB and system
        // version.
        std::optional<HardwareInfo> hardware;
        CheckOutcome expected;
    };
    const Case cases[] = {
        {"every field",
         HardwareInfo{u"MacBook Pro"_s, u"Mac15,3"_s, u"Apple M3"_s, 16, u"14.5 (23F79)"_s},
         CheckOutcome(CheckStatus::pass, {{u"model"_s, u"MacBook Pro"_s},
                                          {u"model_id"_s, u"Mac15,3"_s},
                                          {u"chip"_s, u"Apple M3"_s},
                                          {u"memory_gb"_s, 16},
                                          {u"macos"_s, u"14.5 (23F79)"_s}})},
        {"memory only", HardwareInfo{{}, {}, {}, 8, {}},
         CheckOutcome(CheckStatus::pass, {{u"memory_gb"_s, 8}})},
        {"no field", HardwareInfo{}, CheckOutcome(CheckStatus::unknown)},
        {"unreadable", std::nullopt, CheckOutcome(CheckStatus::unknown)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FactFixture f;
        f.facts->hardwareInfo = c.hardware;
        EXPECT_EQ(describe(f.run(FactChecks::hardware(f.facts))), describe(c.expected));
    }
}

// Wraps one result so that a rule can be tested without running a check. The module is display
// even for the hardware summary, and the hardware rule still finds it, so the check id is what
// counts there.
CheckResults resultOf(const QString& checkId, CheckStatus status, Evidence evidence)
{
    CheckResults results;
    results.insert(
        CheckResult{checkId, ModuleID::display, status, std::move(evidence), {}, 0, false});
    return results;
}

// A passing check yields its evidence unchanged as one finding. The second finding needs at least
// one built-in display and no external one, so the case without any display does not get it.
TEST(FactRules, DisplaysReportTheListAndAMissingExternalDisplay)
{
    struct Case
    {
        const char* name;
        CheckResults results;
        QList<FindingDraft> expected;
    };
    // Both findings name the same check as their source.
    const QStringList ids = {CheckID::displayConnected};
    const Evidence builtInOnly = {{u"count"_s, 1}, {u"built_in"_s, 1}, {u"external"_s, 0}};
    const Evidence withExternal = {{u"count"_s, 2}, {u"built_in"_s, 1}, {u"external"_s, 1}};
    const Evidence none = {{u"count"_s, 0}, {u"built_in"_s, 0}, {u"external"_s, 0}};
    // The external count is a proper 0, so the text in built_in is the one thing that keeps the
    // second finding away.
    const Evidence textual = {{u"built_in"_s, u"1"_s}, {u"external"_s, 0}};
    // Cut to whole numbers these are 1 and 0, which meets the condition. Left as it is, 0.4 would
    // not equal zero. The first finding keeps the fractions as they were.
    const Evidence fractional = {{u"built_in"_s, 1.5}, {u"external"_s, 0.4}};
    // The last two cases give no finding at all: a result that did not pass and a result that does
    // not exist are treated alike.
    const Case cases[] = {
        {"only built-in",
         resultOf(CheckID::displayConnected, CheckStatus::pass, builtInOnly),
         {FindingDraft(u"DISPLAYS_CONNECTED"_s, builtInOnly, ids),
          FindingDraft(u"NO_EXTERNAL_DISPLAY"_s, {}, ids)}},
        {"with an external display",
         resultOf(CheckID::displayConnected, CheckStatus::pass, withExternal),
         {FindingDraft(u"DISPLAYS_CONNECTED"_s, withExternal, ids)}},
        {"no displays at all",
         resultOf(CheckID::displayConnected, CheckStatus::pass, none),
         {FindingDraft(u"DISPLAYS_CONNECTED"_s, none, ids)}},
        {"a textual count is not a number",
         resultOf(CheckID::displayConnected, CheckStatus::pass, textual),
         {FindingDraft(u"DISPLAYS_CONNECTED"_s, textual, ids)}},
        {"fractional counts are truncated",
         resultOf(CheckID::displayConnected, CheckStatus::pass, fractional),
         {FindingDraft(u"DISPLAYS_CONNECTED"_s, fractional, ids),
          FindingDraft(u"NO_EXTERNAL_DISPLAY"_s, {}, ids)}},
        {"not passed", resultOf(CheckID::displayConnected, CheckStatus::unknown, {}), {}},
        {"not run", CheckResults(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(DiagnosticRule::evaluateAll({FactRules::displays()}, c.results, {})),
                  describe(c.expected));
    }
}

TEST(FactRules, HardwareReportsAPassingSummaryOnly)
{
    // The rule passes on whatever evidence the check wrote, so two fields are enough here.
    const Evidence evidence = {{u"chip"_s, u"Apple M3"_s}, {u"memory_gb"_s, 16}};
    EXPECT_EQ(
        describe(DiagnosticRule::evaluateAll(
            {FactRules::hardware()},
            resultOf(CheckID::hardwareSummary, CheckStatus::pass, evidence), {})),
        describe({FindingDraft(u"HARDWARE_SUMMARY"_s, evidence, {CheckID::hardwareSummary})}));
    // Calls the rule itself instead of evaluateAll, to show that the rule is what rejects a result
    // that did not pass.
    EXPECT_TRUE(FactRules::hardware()
                    .evaluate(resultOf(CheckID::hardwareSummary, CheckStatus::unknown, {}), {})
                    .isEmpty());
    // Each rule carries the same id as the check it reads.
    EXPECT_EQ(FactRules::displays().id, u"display.connected"_s);
    EXPECT_EQ(FactRules::hardware().id, u"hardware.summary"_s);
}

// An empty or absent name is dropped first. A built-in panel then keeps its name without further
// tests, while an external one needs a known vendor and a name without a possessive.
TEST(DisplayInfo, ShareableNameKeepsOnlyNamesThatCarryNoPerson)
{
    struct Case
    {
        const char* name;
        std::optional<QString> input;
        bool builtIn;
        // Both 0 and 0xFFFFFFFF count as no known vendor.
        std::uint32_t vendor;
        std::optional<QString> expected;
    };
    // A possessive is an apostrophe, straight or typographic, then a small s, then no letter or
    // digit. In 'sound' the s is followed by o, and in 's2 by a digit, so both names stay. At the
    // very end nothing follows the s, and that counts as a possessive too.
    const Case cases[] = {
        {"a known maker's display", u"Studio Display"_s, false, 1552, u"Studio Display"_s},
        {"a possessive with a straight apostrophe", u"Alex's Monitor"_s, false, 1552, std::nullopt},
        {"a possessive with a typographic apostrophe", u"Alex’s Monitor"_s, false, 1552,
         std::nullopt},
        {"a possessive at the very end", u"Monitor of Alex’s"_s, false, 1552, std::nullopt},
        {"a built-in panel keeps its name whatever it says", u"Alex's Monitor"_s, true, 0,
         u"Alex's Monitor"_s},
        {"an unknown maker", u"Studio Display"_s, false, 0, std::nullopt},
        {"the unknown-maker marker", u"Studio Display"_s, false, 0xFFFFFFFF, std::nullopt},
        {"an empty name, even built in", u""_s, true, 1552, std::nullopt},
        {"no name", std::nullopt, false, 1552, std::nullopt},
        {"'s inside a word is no possessive", u"The 'sound' Bar"_s, false, 1552,
         u"The 'sound' Bar"_s},
        {"'s followed by a digit is inside a word", u"Model 's2"_s, false, 1552, u"Model 's2"_s},
        {"a capital S is no possessive", u"ALEX'S MONITOR"_s, false, 1552, u"ALEX'S MONITOR"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing optionals keeps a dropped name apart from an empty one, so the empty input
        // must come back as no value.
        EXPECT_EQ(DisplayInfo::shareableName(c.input, c.builtIn, c.vendor), c.expected);
    }
}

} // namespace
} // namespace olvane
