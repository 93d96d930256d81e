// Sharing a log bundle with the platform: the agent's part, collection, the upload slot, the
// upload, completion and the status poll; the shared bundle and its finding.
#pragma once

#include "app/bundles/BundleCollector.h"
#include "app/bundles/BundleRecords.h"
#include "app/diagnostics/catalogue/FindingCatalogue.h"
#include "app/diagnostics/rules/Finding.h"
#include "app/platform/PlatformAPIClient.h"
#include "app/platform/SupportRecords.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"
#include "shared/recipes/AppRecipe.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace olvane {

/// Gets the privileged agent's part of a recipe's logs. Never fails: nothing when the agent is
/// not running, does not answer, or answers with something that does not decode.
class AgentRecipeLogsSource
{
public:
    virtual ~AgentRecipeLogsSource() = default;
    virtual QCoro::Task<std::optional<AgentRecipeLogs>> collectRecipeLogs(QString recipeId) = 0;
};

/// The source to use while no agent link is available: it never answers, so collection records
/// the agent-only sources as skipped and reads the unified log itself.
class UnavailableAgentRecipeLogs final : public AgentRecipeLogsSource
{
public:
    QCoro::Task<std::optional<AgentRecipeLogs>> collectRecipeLogs(QString recipeId) override;
};

/// Why a share ended without a shared bundle; the chat decides what a person is told.
enum class LogBundleError { notAllowed, uploadFailed, rejected, timedOut };

QString toString(LogBundleError error);

/// What a share fails with: a log-bundle error, the collection's or reading's error, the
/// platform client's failure (passed on unchanged), or cancellation.
class ShareFailure
{
public:
    struct Cancelled
    {
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };

    ShareFailure(LogBundleError error)
        : m_value(error)
    {}
    ShareFailure(Error error)
        : m_value(std::move(error))
    {}
    ShareFailure(PlatformFailure failure)
        : m_value(std::move(failure))
    {}
    static ShareFailure cancelled() { return ShareFailure(Cancelled{}); }

    bool isCancelled() const { return std::holds_alternative<Cancelled>(m_value); }
    std::optional<LogBundleError> logBundleError() const;
    /// The collection's error (a BundleError case, a file-system or encoder error).
    const Error* error() const { return std::get_if<Error>(&m_value); }
    const PlatformFailure* platform() const { return std::get_if<PlatformFailure>(&m_value); }

    friend bool operator==(const ShareFailure&, const ShareFailure&) = default;

private:
    explicit ShareFailure(Cancelled cancelled)
        : m_value(cancelled)
    {}

    std::variant<LogBundleError, Error, PlatformFailure, Cancelled> m_value;
};

/// A bundle the platform reported ready.
struct SharedLogBundle
{
    QString bundleId;
    AppRecipe recipe;
    BundleManifest manifest;

    /// The "APP_LOGS_SHARED" finding: texts from the catalogue (or the code itself as the title
    /// of a process warning that needs a person), evidence naming the bundle and summing up its
    /// files.
    Finding finding(const FindingCatalogue& catalogue) const;

    friend bool operator==(const SharedLogBundle&, const SharedLogBundle&) = default;
};

/// The result of a share.
using ShareResult = std::variant<SharedLogBundle, ShareFailure>;

/// The platform's grant of an upload slot for one bundle.
struct GrantedBundleSlot
{
    QString id;
    BundleUploadSlot slot;
    /// Kept; nothing acts on it.
    std::optional<QDateTime> expiresAt;

    friend bool operator==(const GrantedBundleSlot&, const GrantedBundleSlot&) = default;
};

/// "id" and "upload_url" (a URL) are required; "upload_headers", an object of texts in the order
/// sent, and "expires_at", a platform date, may be missing or null.
Result<GrantedBundleSlot> decodePlatformValue(const JsonValue& value,
                                              std::type_identity<GrantedBundleSlot>);

class LogBundleSharing
{
public:
    virtual ~LogBundleSharing() = default;
    virtual QCoro::Task<ShareResult> share(AppRecipe recipe, std::optional<QString> sessionId,
                                           CancellationToken cancel) = 0;
};

/// Shares through the platform: the agent's part, collection, the zip's digest, the slot, the
/// upload straight from the file to the slot's address, the completion and a status poll every
/// 2 s for at most 60 s on the continuous clock. The bundle's work directory is removed on every
/// way out. Keeps nothing between shares.
class PlatformLogBundleSharer final : public LogBundleSharing
{
public:
    static constexpr Duration kPollInterval = std::chrono::seconds(2);
    static constexpr Duration kPollLimit = std::chrono::seconds(60);

    PlatformLogBundleSharer(PlatformAPIClient client, std::shared_ptr<AgentRecipeLogsSource> agent,
                            BundleCollector collector, Clock* clock = nullptr);

    QCoro::Task<ShareResult> share(AppRecipe recipe, std::optional<QString> sessionId,
                                   CancellationToken cancel) override;

private:
    PlatformAPIClient m_client;
    std::shared_ptr<AgentRecipeLogsSource> m_agent;
    BundleCollector m_collector;
    Clock* m_clock = nullptr;
};

} // namespace olvane
