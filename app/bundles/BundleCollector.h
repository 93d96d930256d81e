// BundleCollector: turns one log-collection recipe into a redacted, size-capped zip with a
// manifest.
#pragma once

#include "app/bundles/BundleRecords.h"
#include "app/diagnostics/redaction/Redactor.h"
#include "base/core/Result.h"
#include "shared/recipes/AppRecipe.h"
#include "shared/recipes/RecipeFiles.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace olvane {

/// Gathers a recipe's readable log files, the agent's files and the unified-log extract, redacts
/// them, spends the recipe's byte budget on them in that order, and zips them with a manifest.
/// Immutable; collections running at once each have their own work directory (0700).
class BundleCollector
{
public:
    /// The user-side files of a recipe's sources (system-side sources left out), newest first
    /// per source, at most maxFiles each, modified within windowHours before `now`.
    using LocalFileResolver = std::function<QList<ResolvedRecipeFile>(
        const AppRecipe& recipe, const QString& home, const QDateTime& now)>;
    /// The unified log's lines for a source and a number of hours; nothing when unreadable.
    using UnifiedLogReader = std::function<QCoro::Task<std::optional<QStringList>>(
        AppRecipe::UnifiedLogSource source, std::int64_t hours)>;

    Redactor redactor;
    /// The user's home folder; the user-side roots are resolved under it.
    QString home;
    /// The clock; callable from any thread.
    std::function<QDateTime()> now;
    UnifiedLogReader readUnifiedLog;
    /// The recipe resolver over this computer's folders for `home` unless set.
    LocalFileResolver resolveLocalFiles;
    /// Where work directories are made: the user's temporary folder unless set.
    QString temporaryDirectory;

    /// With the agent's reply, or nothing when the agent gave none; the reply's recipe id is not
    /// compared with the recipe.
    QCoro::Task<Result<CollectedBundle>> collect(AppRecipe recipe,
                                                 std::optional<AgentRecipeLogs> agentLogs) const;
    /// The main form. Fails with BundleError unknownRecipe, nothingToCollect or zipFailed, or the
    /// file system's or encoder's error; on every failure the work directory is gone.
    QCoro::Task<Result<CollectedBundle>> collect(AppRecipe recipe,
                                                 QList<AgentCollectedFile> agentFiles,
                                                 bool agentAnswered,
                                                 std::optional<QStringList> agentUnifiedLog) const;
};

} // namespace olvane
