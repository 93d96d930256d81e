// ChatLogBundles: the chat's log-bundle sharing over the platform's sharer and the built-in
// recipe catalogue, and the agent's part of a recipe's logs through the app's agent client.
#pragma once

#include "app/bundles/LogBundleSharing.h"
#include "app/chat/LogBundleSharing.h"
#include "base/defaults/Defaults.h"
#include "shared/recipes/AppRecipe.h"

#include <QHash>

#include <memory>

namespace olvane {

/// Recipes come from the catalogue; a share goes through `sharer`, and the bundle it shared is
/// kept (by id) so that its finding can sum up the bundle's files. Main thread only.
class PlatformChatLogBundles final : public ChatLogBundleSharing
{
public:
    explicit PlatformChatLogBundles(std::shared_ptr<LogBundleSharing> sharer,
                                    AppRecipeCatalogue catalogue = AppRecipeCatalogue::builtIn());

    /// The sharer the chat window installs: the platform's, over `client`, the agent's recipe
    /// logs and a collector that redacts with this computer's context (no serial, no Wi-Fi
    /// names, private addresses masked).
    static std::shared_ptr<PlatformChatLogBundles>
    standard(PlatformAPIClient client, std::shared_ptr<AgentRecipeLogsSource> agent,
             Defaults& defaults);

    std::optional<ChatLogRecipe> recipe(const QString& id) const override;
    std::optional<ChatLogRecipe> recipeMatching(const QString& text) const override;
    QCoro::Task<Result<ChatSharedLogBundle>> share(ChatLogRecipe recipe,
                                                   std::optional<QString> sessionId,
                                                   CancellationToken cancel) override;
    Finding finding(const ChatSharedLogBundle& bundle,
                    const FindingCatalogue& catalogue) const override;

    /// The error a failed share reports to the chat: kLogBundlesNotAllowed for a refusal.
    static Error chatError(const ShareFailure& failure);

private:
    std::shared_ptr<LogBundleSharing> m_sharer;
    AppRecipeCatalogue m_catalogue;
    std::shared_ptr<QHash<QString, SharedLogBundle>> m_shared;
};

} // namespace olvane
