// RecipeLogCollector: a recipe's system-wide log files and its log export, collected as root for
// the person at the console within the recipe's byte budget.
#pragma once

#include "agent/core/AgentServices.h"
#include "agent/core/ConsoleUser.h"
#include "agent/core/UserRateLimiter.h"
#include "base/async/Clock.h"
#include "base/log/Logger.h"
#include "os/LogStore.h"
#include "shared/recipes/AppRecipe.h"
#include "shared/recipes/RecipeFiles.h"

#include <QDateTime>
#include <QList>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>

namespace olvane::agent {

/// A file one system-wide source chose, with that source's own per-file limit.
struct SystemRecipeFile
{
    ResolvedRecipeFile file;
    std::int64_t maxBytesPerFile = 0;

    friend bool operator==(const SystemRecipeFile&, const SystemRecipeFile&) = default;
};

class RecipeLogCollector
{
public:
    struct Setup
    {
        const ConsoleUser* console = nullptr;
        std::shared_ptr<const LogStore> store;
        /// Rate limits and the export's time limit.
        Clock* clock = &Clock::system();
        AppRecipeCatalogue catalogue = AppRecipeCatalogue::builtIn();
        /// The system-wide log folder (/var/log below $OLVANE_ROOT).
        QString systemLogs;
    };

    /// An export still running after this is left out of the answer.
    static constexpr Duration kExportTimeLimit = std::chrono::seconds(25);
    /// The export keeps at most this many bytes of its newest lines, whatever the recipe says.
    static constexpr std::int64_t kMaxExportBytes = 4'194'304;

    static inline const QString kUnknownRecipe = QStringLiteral("Unknown recipe.");
    static inline const QString kNotConsole =
        QStringLiteral("Only the person signed in at this computer can collect logs.");

    explicit RecipeLogCollector(Setup setup);

    /// The AgentRecipeLogs JSON of the recipe's system-wide files and its export of the caller's
    /// own log entries, or a sentence. A collection that passes the rate limit counts even when
    /// it finds nothing.
    QCoro::Task<DataAnswer> collect(QString recipeId, std::uint32_t uid, QDateTime now);

    /// Whether the agent collects a source's files: only system-wide roots. The person's own
    /// sources are left to the app, which reads them as that person.
    static bool isSystemWide(AppRecipe::Root root);

    /// The files of the recipe's system-wide sources, each source resolved on its own so that a
    /// file keeps its source's limit even where sources share an id; sources in recipe order,
    /// each source's newest first. Blocks on the file system.
    static QList<SystemRecipeFile>
    resolveSystemFiles(const AppRecipe& recipe, const QString& systemLogs, const QDateTime& now);

    /// The files' tails within the recipe's budget: each at most its source's limit and what is
    /// left of the budget; once nothing is left, later files are skipped. A file is read only
    /// when it is still the regular file that was resolved (no link swapped in). Blocks on the
    /// file system.
    static QList<AgentRecipeLogs::File> readWithinBudget(const QList<SystemRecipeFile>& files,
                                                         std::int64_t budget);

private:
    Setup m_setup;
    UserRateLimiter m_limiter;
    Logger m_log;
};

} // namespace olvane::agent
