// ChatLogBundleSharing: how the chat shares an application's redacted logs with the IT provider.
#pragma once

#include "app/diagnostics/catalogue/FindingCatalogue.h"
#include "app/diagnostics/rules/Finding.h"
#include "base/async/Cancellation.h"
#include "base/core/Result.h"

#include <QString>
#include <QStringView>
#include <qcoro/qcorotask.h>

#include <optional>

namespace olvane {

/// One application whose logs can be collected: its recipe id and display name.
struct ChatLogRecipe
{
    QString id;
    QString title;

    friend bool operator==(const ChatLogRecipe&, const ChatLogRecipe&) = default;
};

/// A bundle the platform has taken.
struct ChatSharedLogBundle
{
    QString bundleId;
    ChatLogRecipe recipe;

    friend bool operator==(const ChatSharedLogBundle&, const ChatSharedLogBundle&) = default;
};

/// The error code of a share the organisation does not allow.
inline constexpr QStringView kLogBundlesNotAllowed = u"notAllowed";

/// Collecting, redacting, uploading and the recipe catalogue live behind this; the chat only
/// decides when to share and what to tell the support service.
class ChatLogBundleSharing
{
public:
    virtual ~ChatLogBundleSharing() = default;

    /// The recipe with that id.
    virtual std::optional<ChatLogRecipe> recipe(const QString& id) const = 0;
    /// The first recipe one of whose phrases the message names.
    virtual std::optional<ChatLogRecipe> recipeMatching(const QString& text) const = 0;
    /// Shares the recipe's bundle within the session. Fails with kLogBundlesNotAllowed when the
    /// organisation refuses bundles, with another code on any other failure or a stop.
    virtual QCoro::Task<Result<ChatSharedLogBundle>>
    share(ChatLogRecipe recipe, std::optional<QString> sessionId, CancellationToken cancel) = 0;
    /// The finding that tells the support service about the bundle.
    virtual Finding finding(const ChatSharedLogBundle& bundle,
                            const FindingCatalogue& catalogue) const = 0;
};

} // namespace olvane
