// Turning a recipe into log material: finding its files, reading their tails, the unified-log
// export's tail, and the agent's answer document.
#pragma once

#include "base/core/Result.h"
#include "os/LogStore.h"
#include "shared/recipes/AppRecipe.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace olvane {

/// Which file a path named when it was resolved, so that a later open can tell a swapped file.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// One file a recipe chose.
struct ResolvedRecipeFile
{
    QString sourceId;
    /// The expanded folder joined with the entry's name, links in it not resolved.
    QString url;
    /// 0 when unknown.
    std::int64_t size = 0;
    QDateTime modified;
    FileIdentity identity;

    friend bool operator==(const ResolvedRecipeFile&, const ResolvedRecipeFile&) = default;
};

/// The folders the recipe roots stand for on this computer. The other platform's roots have none.
struct RecipeRoots
{
    QString userLogs;
    QString userPreferences;
    QString userAppSupport;
    /// Searched only when the caller asks for system folders.
    QString systemLogs;

    /// This computer's folders for a person's home: their state, configuration and data folders
    /// (~/.local/state, ~/.config, ~/.local/share) and the system's log folder (/var/log, under
    /// $OLVANE_ROOT when set).
    static RecipeRoots forHome(const QString& home);

    friend bool operator==(const RecipeRoots&, const RecipeRoots&) = default;
};

/// A file's tail as read.
struct RecipeFileContent
{
    QByteArray data;
    /// The file was longer than what was read.
    bool truncated = false;

    friend bool operator==(const RecipeFileContent&, const RecipeFileContent&) = default;
};

/// The files of the recipe's own-platform part: per source in recipe order, the newest
/// `maxFiles` regular files (never links) modified since `now` − `windowHours`, whose resolved
/// location stays inside the resolved root. With `userFilesOwner` (a collector running for that
/// user with more rights than the user has), files under the user's roots count only when that
/// user owns them, so a link the user placed cannot lead it to anyone else's files. Empty for an
/// invalid recipe. Never fails: whatever cannot be read contributes nothing. Blocks on the file
/// system.
QList<ResolvedRecipeFile>
resolveRecipeFiles(const AppRecipe& recipe, const RecipeRoots& roots, const QDateTime& now,
                   bool includeSystemLogs,
                   std::optional<std::uint32_t> userFilesOwner = std::nullopt);

/// The folders that `components` lead to below `root`: a component holding "*" matches the names
/// of folders (links to folders included), in ascending name order, without regard to case; any
/// other component is taken literally without looking at the disk.
QStringList expandRecipeFolders(const QString& root, const QStringList& components);

/// At most the last `maxBytes` bytes of a regular file; when cut, from the first line start on.
/// The file is opened relative to its folder without following a final link and without blocking,
/// and must still be a regular file, and the one `expected` names when given. Nothing when it
/// cannot be read, is empty or `maxBytes` is below 1.
std::optional<RecipeFileContent>
readRecipeFile(const QString& path, std::int64_t maxBytes,
               std::optional<FileIdentity> expected = std::nullopt);

/// The last `maxEntries` non-empty lines of an export, in order.
QStringList unifiedLogTail(const QString& text, std::int64_t maxEntries);

/// The log-store query for the source's processes, each under its own name and the kernel's cut
/// one. Nothing where logArguments refuses the source.
std::optional<LogStoreQuery> unifiedLogStoreQuery(const AppRecipe::UnifiedLogSource& source);

/// One entry as a line of the export: local date and time with milliseconds, the level ("F",
/// "E", "Df", "I" or "Db" from the syslog priority), "process[pid]", the message on one line.
QString compactLogLine(const LogStoreEntry& entry);

/// The export of the source's processes over the last `hours` (limited to 1...6) before
/// `nowUsec`, as its newest `maxEntries` lines in log order: the journal's counterpart of running
/// the log tool with logArguments and keeping unifiedLogTail. With `uid`, only entries the log
/// recorded for that user; with `maxBytes`, only as many of the newest lines as fit in it (each
/// line's UTF-8 and a line end), so a reader running for someone else never holds more. Nothing
/// when logArguments refuses the source, the store cannot be read or `shouldStop` answers true.
/// Blocks on the store.
std::optional<QStringList> readUnifiedLogTail(const LogStore& store,
                                              const AppRecipe::UnifiedLogSource& source,
                                              std::int64_t hours, std::int64_t nowUsec,
                                              const std::function<bool()>& shouldStop = {},
                                              std::optional<std::uint32_t> uid = std::nullopt,
                                              std::optional<std::int64_t> maxBytes = std::nullopt);

/// What the agent collected for one recipe.
struct AgentRecipeLogs
{
    struct File
    {
        QString sourceId;
        /// The file's own name.
        QString name;
        QByteArray data;
        bool truncated = false;

        friend bool operator==(const File&, const File&) = default;
    };

    QString recipeId;
    QList<File> files;
    std::optional<QStringList> unifiedLog;

    friend bool operator==(const AgentRecipeLogs&, const AgentRecipeLogs&) = default;
};

/// File data as standard Base64 with padding; an absent unified log is left out.
nlohmann::json toJson(const AgentRecipeLogs& logs);
/// Every member but "unifiedLog" is required; data must be valid Base64.
Result<AgentRecipeLogs> agentRecipeLogsFromJson(const nlohmann::json& json);

} // namespace olvane
