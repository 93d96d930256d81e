// The chat's log-bundle sharing over a platform sharer: recipes, the shared bundle's finding and
// how each failure reaches the chat.
#include "app/chatwindow/ChatLogBundles.h"

#include "tests/support/EventLoopWait.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

/// Answers every share with the result it holds, and records what it was asked.
class ScriptedSharer final : public LogBundleSharing
{
public:
    // Takes a whole ShareResult, so a test can pass a SharedLogBundle or a ShareFailure and let it
    // convert.
    explicit ScriptedSharer(ShareResult answer)
        : m_answer(std::move(answer))
    {}

    // Records the request before answering and ignores the token; a stopped share is played by
    // scripting ShareFailure::cancelled().
    QCoro::Task<ShareResult> share(AppRecipe recipe, std::optional<QString> sessionId,
                                   CancellationToken) override
    {
        asked.append({recipe.id, sessionId});
        co_return m_answer;
    }

    // Tests keep their own shared pointer to the sharer to read this; an empty list proves that no
    // share was asked for.
    QList<std::pair<QString, std::optional<QString>>> asked;

private:
    ShareResult m_answer;
};

// Takes whichever recipe stands first, so the tests don't depend on a particular app being in the
// catalogue.
AppRecipe firstRecipe()
{
    return AppRecipeCatalogue::builtIn().recipes.first();
}

TEST(ChatLogBundlesTest, RecipesComeFromTheCatalogue)
{
    PlatformChatLogBundles bundles(std::make_shared<ScriptedSharer>(ShareFailure::cancelled()));
    const AppRecipe recipe = firstRecipe();
    EXPECT_EQ(bundles.recipe(recipe.id), (ChatLogRecipe{recipe.id, recipe.title}));
    EXPECT_EQ(bundles.recipe(u"no.such.app"_s), std::nullopt);
    // first() needs a non-empty list, so this is checked before the match word is used below.
    ASSERT_FALSE(recipe.matches.isEmpty());
    // The word is in upper case and in the middle of a sentence, so matching must ignore case and
    // accept surrounding text.
    EXPECT_EQ(
        bundles.recipeMatching(u"my "_s + recipe.matches.first().toUpper() + u" crashed"_s)->id,
        recipe.id);
}

TEST(ChatLogBundlesTest, ASharedBundlesFindingSumsUpItsFiles)
{
    SharedLogBundle shared;
    shared.bundleId = u"b-1"_s;
    shared.recipe = firstRecipe();
    shared.manifest.files = {{u"logs/a.log"_s, u"logs"_s, 100, QString(64, u'0'), false},
                             {u"logs/b.log"_s, u"logs"_s, 50, QString(64, u'1'), false}};
    auto sharer = std::make_shared<ScriptedSharer>(shared);
    PlatformChatLogBundles bundles(sharer);
    const ChatLogRecipe recipe{shared.recipe.id, shared.recipe.title};

    const auto result = test::finish(bundles.share(recipe, u"s-1"_s, {}));
    ASSERT_TRUE(result && result->ok());
    EXPECT_EQ(result->value(), (ChatSharedLogBundle{u"b-1"_s, recipe}));
    ASSERT_EQ(sharer->asked.size(), 1);
    EXPECT_EQ(sharer->asked[0].second, u"s-1"_s);

    const FindingCatalogue catalogue = FindingCatalogue::builtIn();
    // The value handed to the chat was compared above with just an id and a recipe, yet the
    // finding must count two files. So finding() relies on what the same object kept from share().
    const Finding finding = bundles.finding(result->value(), catalogue);
    EXPECT_EQ(finding, shared.finding(catalogue));
    ASSERT_TRUE(finding.evidence.contains(u"files"_s));
    EXPECT_EQ(finding.evidence.find(u"files"_s).value(), EvidenceValue(std::int64_t(2)));
}

TEST(ChatLogBundlesTest, FailuresReachTheChatWithTheirCode)
{
    struct Case
    {
        const char* name;
        ShareFailure failure;
        QString code;
    };
    // Refusal by the organisation has a code of its own, while the other two LogBundleError values
    // use their names. An Error from collection keeps its code unchanged.
    const Case cases[] = {
        {"refused by the organisation", LogBundleError::notAllowed,
         kLogBundlesNotAllowed.toString()},
        {"upload failed", LogBundleError::uploadFailed, u"uploadFailed"_s},
        {"timed out", LogBundleError::timedOut, u"timedOut"_s},
        {"stopped", ShareFailure::cancelled(), u"cancelled"_s},
        {"collection failed", Error{u"nothingToCollect"_s, u"Nothing to collect."_s},
         u"nothingToCollect"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformChatLogBundles bundles(std::make_shared<ScriptedSharer>(c.failure));
        const AppRecipe recipe = firstRecipe();
        const auto result =
            test::finish(bundles.share({recipe.id, recipe.title}, std::nullopt, {}));
        ASSERT_TRUE(result);
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error().code, c.code);
        // Each failure must also bring a message, whatever its wording.
        EXPECT_FALSE(result->error().message.isEmpty());
    }

    // A recipe the catalogue lacks never reaches the platform.
    auto sharer = std::make_shared<ScriptedSharer>(ShareFailure::cancelled());
    PlatformChatLogBundles bundles(sharer);
    // The sharer would answer "cancelled", so getting "unknownRecipe" shows that the refusal was
    // made before it was asked.
    const auto unknown = test::finish(bundles.share({u"no.such.app"_s, u"X"_s}, {}, {}));
    ASSERT_TRUE(unknown && !unknown->ok());
    EXPECT_EQ(unknown->error().code, u"unknownRecipe"_s);
    EXPECT_TRUE(sharer->asked.isEmpty());
}

} // namespace
} // namespace olvane
