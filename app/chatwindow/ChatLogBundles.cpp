// ChatLogBundles: the recipe catalogue, the share and its errors, the agent's part.
#include "app/chatwindow/ChatLogBundles.h"

#include "app/bundles/BundleCollector.h"
#include "app/bundles/UnifiedLogExtract.h"
#include "app/diagnostics/redaction/Redactor.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Narrows a catalogue recipe to the id and title the chat works with. The id is the way back:
// share uses it to find the full recipe.
ChatLogRecipe chatRecipe(const AppRecipe& recipe)
{
    return {recipe.id, recipe.title};
}

} // namespace

// The table of shared bundles is held through a shared pointer so that a share still running can
// add to it even after this object is gone.
PlatformChatLogBundles::PlatformChatLogBundles(std::shared_ptr<LogBundleSharing> sharer,
                                               AppRecipeCatalogue catalogue)
    : m_sharer(std::move(sharer))
    , m_catalogue(std::move(catalogue))
    , m_shared(std::make_shared<QHash<QString, SharedLogBundle>>())
{}

// Builds the chain from the inside out: the redactor goes into the collector, the collector with
// the client and agent into the platform's sharer, and that into the object returned. The
// catalogue is left at its default, the built-in one.
std::shared_ptr<PlatformChatLogBundles>
PlatformChatLogBundles::standard(PlatformAPIClient client,
                                 std::shared_ptr<AgentRecipeLogsSource> agent, Defaults& defaults)
{
    Redactor redactor(RedactionContext::current(std::nullopt, {}, defaults), false);
    auto sharer = std::make_shared<PlatformLogBundleSharer>(
        std::move(client), std::move(agent), standardBundleCollector(std::move(redactor)));
    return std::make_shared<PlatformChatLogBundles>(std::move(sharer));
}

std::optional<ChatLogRecipe> PlatformChatLogBundles::recipe(const QString& id) const
{
    const std::optional<AppRecipe> found = m_catalogue.recipe(id);
    return found ? std::optional(chatRecipe(*found)) : std::nullopt;
}

std::optional<ChatLogRecipe> PlatformChatLogBundles::recipeMatching(const QString& text) const
{
    const std::optional<AppRecipe> found = m_catalogue.recipeMatching(text);
    return found ? std::optional(chatRecipe(*found)) : std::nullopt;
}

// Turns a failure into one code and one sentence, taking the first kind that matches. Cancellation
// is tested first, then bundle errors, a ready-made error, which passes through unchanged, and a
// platform failure. What matches none of these becomes "unknown", so the chat gets an error in
// each case.
Error PlatformChatLogBundles::chatError(const ShareFailure& failure)
{
    if (failure.isCancelled()) {
        return Error{u"cancelled"_s, u"The log bundle was stopped."_s};
    }
    if (const std::optional<LogBundleError> error = failure.logBundleError()) {
        // A refusal by the organisation gets its own code, which lets a caller tell it from the
        // other bundle errors without reading the text.
        if (*error == LogBundleError::notAllowed) {
            return Error{kLogBundlesNotAllowed.toString(),
                         u"Your organisation does not accept log bundles."_s};
        }
        return Error{toString(*error),
                     u"The log bundle could not be shared ("_s + toString(*error) + u")."_s};
    }
    if (const Error* error = failure.error()) {
        return *error;
    }
    if (const PlatformFailure* platform = failure.platform()) {
        return Error{u"platform"_s, platform->userText()};
    }
    return Error{u"unknown"_s, u"The log bundle could not be shared."_s};
}

// The parameters are taken by value because the coroutine goes on after its caller's expression
// has ended. An id missing from the catalogue fails with unknownRecipe before anything is shared.
QCoro::Task<Result<ChatSharedLogBundle>>
PlatformChatLogBundles::share(ChatLogRecipe recipe, std::optional<QString> sessionId,
                              CancellationToken cancel)
{
    const std::optional<AppRecipe> found = m_catalogue.recipe(recipe.id);
    if (!found) {
        co_return Error{u"unknownRecipe"_s, u"No log recipe has the id "_s + recipe.id + u"."_s};
    }
    // Held by the coroutine: the chat may drop this sharer while a share runs.
    std::shared_ptr<LogBundleSharing> sharer = m_sharer;
    // Copied for the same reason as the sharer: `this` may no longer exist after the co_await. The
    // code below it therefore uses locals, a static method and a free function, and must not touch
    // a member.
    std::shared_ptr<QHash<QString, SharedLogBundle>> shared = m_shared;
    ShareResult result = co_await sharer->share(*found, std::move(sessionId), std::move(cancel));
    if (const auto* failure = std::get_if<ShareFailure>(&result)) {
        co_return chatError(*failure);
    }
    const SharedLogBundle& bundle = std::get<SharedLogBundle>(result);
    // Kept only after success, under the bundle's id, for finding to look up. Sharing again under
    // the same id replaces the earlier entry.
    shared->insert(bundle.bundleId, bundle);
    co_return ChatSharedLogBundle{bundle.bundleId, chatRecipe(bundle.recipe)};
}

Finding PlatformChatLogBundles::finding(const ChatSharedLogBundle& bundle,
                                        const FindingCatalogue& catalogue) const
{
    // A missing id yields a default-made bundle, and its empty bundleId is how the next line
    // recognises the miss.
    SharedLogBundle shared = m_shared->value(bundle.bundleId);
    if (shared.bundleId.isEmpty()) {
        // Shared through another sharer: the finding names the bundle without its files.
        shared.bundleId = bundle.bundleId;
        // The catalogue supplies the rest of the recipe if it knows the id. Id and title are then
        // taken from the chat's own copy, so the finding still names the recipe when the catalogue
        // does not have it.
        shared.recipe = m_catalogue.recipe(bundle.recipe.id).value_or(AppRecipe());
        shared.recipe.id = bundle.recipe.id;
        shared.recipe.title = bundle.recipe.title;
    }
    return shared.finding(catalogue);
}

} // namespace olvane
