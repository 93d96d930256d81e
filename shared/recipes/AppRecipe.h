// AppRecipe and AppRecipeCatalogue: how to gather one application's logs, the built-in catalogue
// and the lookups both programs share.
#pragma once

#include "base/core/Result.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace olvane {

struct AppRecipe
{
    /// The well-known folders a file source is relative to; the last three are the other
    /// platform's and resolve to nothing here.
    enum class Root {
        userLogs,
        userPreferences,
        userAppSupport,
        systemLogs,
        localAppData,
        roamingAppData,
        programData,
    };

    struct FileSource
    {
        /// Reported with every file this source chose; need not be unique.
        QString id;
        Root root = Root::userLogs;
        /// Relative, "/"-separated; a component holding "*" matches folder names; empty means
        /// the root itself.
        QString path;
        /// Shell-style pattern for file names, matched without regard to case.
        QString glob;
        /// The newest this many files are taken.
        std::int64_t maxFiles = 0;
        /// At most this many bytes are read from the end of each file.
        std::int64_t maxBytesPerFile = 0;

        friend bool operator==(const FileSource&, const FileSource&) = default;
    };

    struct UnifiedLogSource
    {
        QStringList processes;
        /// At most this many of the newest lines remain.
        std::int64_t maxEntries = 0;

        /// `process == "<name>"` for each process, joined with " OR ".
        QString predicate() const;
        /// The log tool's arguments for the last `hours` (limited to 1...6). Nothing without
        /// processes or when a name holds a double quote or a backslash.
        std::optional<QStringList> logArguments(std::int64_t hours) const;

        friend bool operator==(const UnifiedLogSource&, const UnifiedLogSource&) = default;
    };

    struct Platform
    {
        /// Carried, never read here.
        QStringList appIds;
        QList<FileSource> files;
        std::optional<UnifiedLogSource> unifiedLog;

        friend bool operator==(const Platform&, const Platform&) = default;
    };

    QString id;
    /// The application's name as people know it.
    QString title;
    /// Phrases that select this recipe when a message contains them.
    QStringList matches;
    std::optional<Platform> mac;
    /// Validated and carried; never resolved here.
    std::optional<Platform> windows;
    /// Only files modified within this many hours count.
    std::int64_t windowHours = 0;
    /// Byte budget of everything collected for the recipe (the collectors enforce it).
    std::int64_t maxBundleBytes = 0;

    /// Positive limits, safe relative paths and globs, and unified-log sources whose process
    /// names cannot leave the predicate's quotes, on both platform parts.
    bool isValid() const;

    friend bool operator==(const AppRecipe&, const AppRecipe&) = default;
};

struct AppRecipeCatalogue
{
    /// Carried, never compared.
    std::int64_t schemaVersion = 1;
    QList<AppRecipe> recipes;

    /// The catalogue compiled into both programs, built once on first use from the embedded
    /// document. Safe to reach from several threads at once.
    static const AppRecipeCatalogue& builtIn();
    /// The embedded document.
    static QByteArray builtInDocument();
    /// The built-in catalogue's rule on any document: a document that does not decode gives the
    /// empty catalogue (schemaVersion 1); otherwise the decoded one without its invalid recipes.
    static AppRecipeCatalogue fromDocument(const QByteArray& document);

    /// The first recipe whose id is canonically equal to `id` (case and blanks matter).
    std::optional<AppRecipe> recipe(const QString& id) const;
    /// The first recipe one of whose phrases the text contains, both lower-cased.
    std::optional<AppRecipe> recipeMatching(const QString& text) const;

    friend bool operator==(const AppRecipeCatalogue&, const AppRecipeCatalogue&) = default;
};

QString toString(AppRecipe::Root root);
std::optional<AppRecipe::Root> appRecipeRootFromString(QStringView raw);

/// Keys are the field names; absent `mac`, `windows` and `unifiedLog` are left out.
nlohmann::json toJson(const AppRecipe& recipe);
nlohmann::json toJson(const AppRecipeCatalogue& catalogue);
/// Every field but `mac`, `windows` and `unifiedLog` is required; a root must be one of the
/// seven names exactly. Unknown keys are ignored.
Result<AppRecipe> appRecipeFromJson(const nlohmann::json& json);
Result<AppRecipeCatalogue> appRecipeCatalogueFromJson(const nlohmann::json& json);

} // namespace olvane
