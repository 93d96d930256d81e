// Tests of recipes: the built-in catalogue, its lookups, validation, JSON and log arguments.
#include "shared/recipes/AppRecipe.h"

#include "base/json/JsonReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Checks recipes, which name the files and log entries to collect on each platform, from lookup
// and validation to their JSON form and the arguments of the log command. The built-in catalogue
// is both a subject and a source of material: its recipe is encoded and decoded again, and its
// document is spoiled in single places to see what survives. Small hand-made recipes start out
// valid, so a case that changes one thing shows the effect of that thing.
AppRecipe minimalRecipe()
{
    AppRecipe recipe;
    recipe.id = u"tool"_s;
    recipe.title = u"Tool"_s;
    recipe.windowHours = 1;
    recipe.maxBundleBytes = 1;
    return recipe;
}

// Passes validation as it stands, so a case that edits one field fails because of that field.
AppRecipe::FileSource goodSource()
{
    return {u"logs"_s, AppRecipe::Root::userLogs, u"Tool/Logs"_s, u"*.log"_s, 2, 100};
}

TEST(AppRecipeTest, BuiltInCatalogueHoldsThePhotoshopRecipe)
{
    const auto& catalogue = AppRecipeCatalogue::builtIn();
    EXPECT_EQ(catalogue.schemaVersion, 1);
    // The assertions on sizes and optional parts stop the test before first(), an index or a
    // dereference would reach something absent.
    ASSERT_EQ(catalogue.recipes.size(), 1);
    const AppRecipe& recipe = catalogue.recipes.first();
    EXPECT_TRUE(recipe.isValid());
    EXPECT_EQ(recipe.id, u"adobe.photoshop");
    EXPECT_EQ(recipe.windowHours, 72);
    EXPECT_EQ(recipe.maxBundleBytes, 4'194'304);
    ASSERT_TRUE(recipe.mac && recipe.windows);
    ASSERT_EQ(recipe.mac->files.size(), 6);
    EXPECT_EQ(recipe.mac->files[1],
              (AppRecipe::FileSource{u"ps_uxp_logs"_s, AppRecipe::Root::userLogs,
                                     u"Adobe/Adobe Photoshop *"_s, u"*.log"_s, 3, 262'144}));
    EXPECT_EQ(recipe.mac->files[5].root, AppRecipe::Root::systemLogs);
    ASSERT_TRUE(recipe.mac->unifiedLog);
    EXPECT_EQ(recipe.mac->unifiedLog->maxEntries, 400);
    EXPECT_EQ(recipe.windows->files.size(), 5);
    EXPECT_FALSE(recipe.windows->unifiedLog);
    EXPECT_EQ(recipe.windows->files[2].path, u"Adobe/Adobe Photoshop */Adobe Photoshop * Settings");
}

TEST(AppRecipeTest, LooksUpByExactIdAndByPhraseInAnyCase)
{
    const auto& catalogue = AppRecipeCatalogue::builtIn();
    EXPECT_TRUE(catalogue.recipe(u"adobe.photoshop"_s));
    // Ids are compared without trimming or case folding, unlike the phrases below.
    for (const auto& id : {u"Adobe.photoshop"_s, u" adobe.photoshop"_s, u"adobe.photoshop "_s}) {
        EXPECT_FALSE(catalogue.recipe(id)) << id.toStdString();
    }
    struct Case
    {
        QString text;
        bool found;
    };
    // A phrase may stand anywhere in the text, even inside a longer word such as
    // "adobephotoshopcc". A space within the word breaks the match, and empty text finds nothing.
    const Case cases[] = {{u"Photoshop keeps crashing"_s, true},
                          {u"my PHOTOSHOP is slow"_s, true},
                          {u"adobephotoshopcc hangs"_s, true},
                          {u"photo shop won't open"_s, false},
                          {u""_s, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(catalogue.recipeMatching(c.text).has_value(), c.found) << c.text.toStdString();
    }

    AppRecipeCatalogue twoRecipes;
    AppRecipe first = minimalRecipe();
    // The empty phrase is contained in every string, so it has to be skipped: otherwise "nothing
    // here" would find this recipe.
    first.matches = {u""_s, u"Tool"_s};
    AppRecipe second = minimalRecipe();
    second.id = u"second"_s;
    second.matches = {u"tool"_s};
    twoRecipes.recipes = {first, second};
    // Both recipes match this text, and the earlier one in the list wins.
    EXPECT_EQ(twoRecipes.recipeMatching(u"the tOOl"_s)->id, u"tool");
    EXPECT_FALSE(twoRecipes.recipeMatching(u"nothing here"_s));
    // Canonical equality: a decomposed accent finds the composed id.
    twoRecipes.recipes[1].id = u"caf\u00e9"_s;
    EXPECT_EQ(twoRecipes.recipe(u"cafe\u0301"_s)->id, u"caf\u00e9");
}

TEST(AppRecipeTest, ValidatesLimitsPathsGlobsAndProcessNames)
{
    struct Case
    {
        const char* name;
        std::function<void(AppRecipe&)> change;
        bool valid;
    };
    // Wraps an edit of a file source into a change of a whole recipe. The edit is captured by copy
    // because the returned lambda is called long after this function has ended.
    auto source = [](std::function<void(AppRecipe::FileSource&)> edit) {
        return [edit](AppRecipe& r) {
            AppRecipe::FileSource s = goodSource();
            edit(s);
            r.mac = AppRecipe::Platform{{}, {s}, std::nullopt};
        };
    };
    // Builds a platform whose file source is good, so only the process names and the entry limit
    // decide the result.
    auto log = [](QStringList processes, std::int64_t maxEntries) {
        return [processes, maxEntries](AppRecipe& r) {
            r.mac = AppRecipe::Platform{{}, {goodSource()}, {{processes, maxEntries}}};
        };
    };
    // Paths are judged by component: "." and ".." are refused as whole components, while
    // "..hidden" and "a..b" are ordinary names. Empty components from doubled or trailing slashes
    // are allowed, as is an empty path. Process names end up between quotes in a log predicate, so
    // a quote or a backslash in one would change the meaning of that predicate.
    const Case cases[] = {
        {"neither platform", [](AppRecipe&) {}, true},
        {"windowHours 0", [](AppRecipe& r) { r.windowHours = 0; }, false},
        {"maxBundleBytes 0", [](AppRecipe& r) { r.maxBundleBytes = 0; }, false},
        {"good source", source([](auto&) {}), true},
        {"maxFiles 0", source([](auto& s) { s.maxFiles = 0; }), false},
        {"maxBytesPerFile 0", source([](auto& s) { s.maxBytesPerFile = 0; }), false},
        {"empty glob", source([](auto& s) { s.glob.clear(); }), false},
        {"glob with slash", source([](auto& s) { s.glob = u"a/*.log"_s; }), false},
        {"absolute path", source([](auto& s) { s.path = u"/var/log"_s; }), false},
        {"home path", source([](auto& s) { s.path = u"~/Logs"_s; }), false},
        {"backslash", source([](auto& s) { s.path = u"Tool\\Logs"_s; }), false},
        {"parent component", source([](auto& s) { s.path = u"Tool/../../etc"_s; }), false},
        {"dot component", source([](auto& s) { s.path = u"Tool/./Logs"_s; }), false},
        {"trailing dotdot", source([](auto& s) { s.path = u"Tool/.."_s; }), false},
        {"dots inside a name", source([](auto& s) { s.path = u"Tool/..hidden/a..b"_s; }), true},
        {"doubled and trailing slashes", source([](auto& s) { s.path = u"Tool//Logs/"_s; }), true},
        {"empty path", source([](auto& s) { s.path.clear(); }), true},
        {"unified log", log({u"Tool"_s}, 10), true},
        {"no processes", log({}, 10), false},
        {"maxEntries 0", log({u"Tool"_s}, 0), false},
        {"quote in a process", log({u"Tool\" OR 1"_s}, 10), false},
        {"backslash in a process", log({u"Tool\\"_s}, 10), false},
        {"empty files list", [](AppRecipe& r) { r.mac = AppRecipe::Platform{}; }, true},
        {"bad windows part spoils the recipe",
         [](AppRecipe& r) {
             // The mac part is good here, so the result shows that both platforms are checked, not
             // just the first one present.
             r.mac = AppRecipe::Platform{{}, {goodSource()}, std::nullopt};
             AppRecipe::FileSource bad = goodSource();
             bad.root = AppRecipe::Root::programData;
             // Split at forward slashes this is a single component and not equal to "..", so it
             // takes the ban on backslashes to refuse it.
             bad.path = u"..\\Windows"_s;
             r.windows = AppRecipe::Platform{{}, {bad}, std::nullopt};
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppRecipe recipe = minimalRecipe();
        c.change(recipe);
        EXPECT_EQ(recipe.isValid(), c.valid);
    }
}

TEST(AppRecipeTest, RoundTripsAndLeavesOutAbsentParts)
{
    const AppRecipe builtIn = AppRecipeCatalogue::builtIn().recipes.first();
    const auto decoded = appRecipeFromJson(toJson(builtIn));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message.toStdString();
    EXPECT_EQ(*decoded, builtIn);

    AppRecipe macOnly = builtIn;
    macOnly.windows.reset();
    macOnly.mac->unifiedLog.reset();
    const auto json = toJson(macOnly);
    // An absent part is left out of the JSON altogether, not written as null.
    EXPECT_FALSE(json.contains("windows"));
    // The object is const, and operator[] on a const json requires the key to exist, so this
    // relies on "mac" having been written.
    EXPECT_FALSE(json["mac"].contains("unifiedLog"));
    EXPECT_EQ(appRecipeFromJson(json).value(), macOnly);

    // Reading is more lenient than writing: a null part counts as absent and an unknown key is
    // ignored. The copy is there because the original is const.
    auto nulls = json;
    nulls["windows"] = nullptr;
    nulls["mac"]["unifiedLog"] = nullptr;
    nulls["comment"] = "ignored";
    EXPECT_EQ(appRecipeFromJson(nulls).value(), macOnly);
}

TEST(AppRecipeTest, OneBadRecipeEmptiesTheWholeDocument)
{
    struct Case
    {
        const char* name;
        std::function<void(nlohmann::json&)> spoil;
    };
    // These faults stop the JSON from being decoded: a wrong name, type or number form, or a
    // missing key. That costs the whole catalogue, whereas a recipe that decodes but breaks a
    // limit is lost alone.
    const Case cases[] = {
        {"root with a capital",
         [](auto& j) { j["recipes"][0]["mac"]["files"][0]["root"] = "UserLogs"; }},
        {"title missing", [](auto& j) { j["recipes"][0].erase("title"); }},
        {"maxFiles with a fraction",
         [](auto& j) { j["recipes"][0]["mac"]["files"][0]["maxFiles"] = 2.5; }},
        {"matches as text", [](auto& j) { j["recipes"][0]["matches"] = "photoshop"; }},
        {"schemaVersion missing", [](auto& j) { j.erase("schemaVersion"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed anew for each case, so one fault does not carry over into the next.
        auto json = parseJson(AppRecipeCatalogue::builtInDocument()).value();
        c.spoil(json);
        const auto catalogue =
            AppRecipeCatalogue::fromDocument(QByteArray::fromStdString(json.dump()));
        // An unreadable document yields version 1 and no recipes, also when the version itself is
        // what is missing.
        EXPECT_EQ(catalogue.schemaVersion, 1);
        EXPECT_TRUE(catalogue.recipes.isEmpty());
    }
    EXPECT_TRUE(AppRecipeCatalogue::fromDocument("not json").recipes.isEmpty());

    // An invalid recipe alone is dropped; the others stay.
    auto json = parseJson(AppRecipeCatalogue::builtInDocument()).value();
    // Seven differs from the fallback version 1, so finding it later proves that the document was
    // really read.
    json["schemaVersion"] = 7;
    auto invalid = json["recipes"][0];
    invalid["id"] = "broken";
    // Zero is a well-formed number, so the recipe decodes and only fails validation.
    invalid["windowHours"] = 0;
    // Placed in front, so the good recipe survives although a bad one comes before it.
    json["recipes"].insert(json["recipes"].begin(), invalid);
    const auto kept = AppRecipeCatalogue::fromDocument(QByteArray::fromStdString(json.dump()));
    EXPECT_EQ(kept.schemaVersion, 7);
    ASSERT_EQ(kept.recipes.size(), 1);
    EXPECT_EQ(kept.recipes.first().id, u"adobe.photoshop");
}

TEST(AppRecipeTest, BuildsTheLogExportArguments)
{
    // The reference reaches inside the catalogue, so builtIn() must return an object that outlives
    // this statement.
    const auto& log = *AppRecipeCatalogue::builtIn().recipes.first().mac->unifiedLog;
    const QString predicate = u"process == \"Adobe Photoshop 2026\" OR process == \"Adobe "
                              u"Photoshop 2025\" OR process == \"Adobe Photoshop 2024\""_s;
    EXPECT_EQ(log.predicate(), predicate);
    // The 72 hours of the recipe are cut to 6 for the log command. Zero and negative hours are
    // raised to 1, and 3 passes unchanged. Index 4 in the checks below is the value that follows
    // "--last".
    EXPECT_EQ(log.logArguments(72), (QStringList{u"show"_s, u"--style"_s, u"compact"_s, u"--last"_s,
                                                 u"6h"_s, u"--predicate"_s, predicate}));
    for (std::int64_t hours : {0, -5}) {
        EXPECT_EQ(log.logArguments(hours)->at(4), u"1h");
    }
    EXPECT_EQ(log.logArguments(3)->at(4), u"3h");
    // Without process names, or with a quote in one of them, there are no arguments at all, so no
    // command with a missing or broken filter can be built from them.
    EXPECT_FALSE((AppRecipe::UnifiedLogSource{{}, 10}.logArguments(6)));
    EXPECT_FALSE((AppRecipe::UnifiedLogSource{{u"a\"b"_s}, 10}.logArguments(6)));
}

} // namespace
} // namespace olvane
