// Routing decisions: module sets, restriction, union and JSON.
#include "app/diagnostics/engine/RoutingDecision.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Source = RoutingDecision::Source;

// Pins down how a routing decision normalises its modules, narrows them, merges with another
// decision and passes through JSON. Decisions built by make hold sorted, unique modules, while
// decoded ones keep whatever list the JSON held. Reason and source travel with the modules, and
// each operation has its own rule for which ones survive.
TEST(RoutingDecision, ModulesAreASetInNameOrder)
{
    const auto d = RoutingDecision::make({ModuleID::network, ModuleID::audio, ModuleID::network},
                                         u"mentions sound"_s, Source::keywords);
    EXPECT_EQ(d.modules, (QList<ModuleID>{ModuleID::audio, ModuleID::network}));
    EXPECT_TRUE(d.isRelevant());
    EXPECT_FALSE(RoutingDecision::none(Source::model).isRelevant());
    EXPECT_EQ(RoutingDecision::none(Source::model).reason, u"not a device problem"_s);

    const auto keywords =
        RoutingDecision::make({ModuleID::display}, u"mentions screen"_s, Source::keywords);
    // An empty allowed list removes the modules but keeps the original reason, unlike none(),
    // which sets its own.
    const auto emptied = keywords.restricted({});
    EXPECT_TRUE(emptied.modules.isEmpty());
    EXPECT_EQ(emptied.reason, u"mentions screen"_s);
    // Restriction is an intersection: notification is dropped, and network is not added although
    // it is allowed.
    const auto kept =
        RoutingDecision::make({ModuleID::hardware, ModuleID::notification}, u"r"_s, Source::user)
            .restricted({ModuleID::hardware, ModuleID::network});
    EXPECT_EQ(kept.modules, QList<ModuleID>{ModuleID::hardware});
}

TEST(RoutingDecision, UnionJoinsOnlyNewModules)
{
    const auto network = RoutingDecision::make({ModuleID::network}, u"wifi"_s, Source::model);
    const auto sameModule =
        RoutingDecision::make({ModuleID::network}, u"other"_s, Source::keywords);
    // With no new module the left side stays as it was, so the reason remains "wifi" and does not
    // become "wifi; other".
    EXPECT_EQ(network.united(sameModule), network);

    const auto print =
        RoutingDecision::make({ModuleID::print}, u"mentions printer"_s, Source::keywords);
    // An empty left side yields the other decision whole, source included, so "not a device
    // problem" never ends up in a joined reason.
    EXPECT_EQ(RoutingDecision::none(Source::model).united(print), print);

    const auto both =
        RoutingDecision::make({ModuleID::audio, ModuleID::network}, u"sound"_s, Source::keywords);
    // Audio is new here, so the reasons are joined, while the source stays that of the left side.
    const auto joined = network.united(both);
    EXPECT_EQ(joined.modules, (QList<ModuleID>{ModuleID::audio, ModuleID::network}));
    EXPECT_EQ(joined.reason, u"wifi; sound"_s);
    EXPECT_EQ(joined.source, Source::model);
}

TEST(RoutingDecision, JsonKeepsTheListAsWrittenAndRejectsUnknownNames)
{
    const auto d = RoutingDecision::make({ModuleID::print}, u"p"_s, Source::kestrelSuggestion);
    EXPECT_EQ(
        toJson(d),
        nlohmann::json({{"modules", {"print"}}, {"reason", "p"}, {"source", "kestrelSuggestion"}}));
    const auto raw = routingDecisionFromJson(nlohmann::json{
        {"modules", {"print", "audio", "print"}}, {"reason", "r"}, {"source", "user"}});
    // Stops the test on a failed parse, before the result is dereferenced below.
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw->modules, (QList<ModuleID>{ModuleID::print, ModuleID::audio, ModuleID::print}));
    // The cases are a module name in the wrong case, an unknown source and a missing reason. Empty
    // lists need json::array(), since empty braces would give null.
    for (const auto& bad :
         {nlohmann::json{{"modules", {"Print"}}, {"reason", "r"}, {"source", "user"}},
          nlohmann::json{
              {"modules", nlohmann::json::array()}, {"reason", "r"}, {"source", "assistant"}},
          nlohmann::json{{"modules", nlohmann::json::array()}, {"source", "user"}}}) {
        EXPECT_FALSE(routingDecisionFromJson(bad).ok()) << bad.dump();
    }
}

} // namespace
} // namespace olvane
