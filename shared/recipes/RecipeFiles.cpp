// Recipe file resolution, tail reading, the export tail and the agent's answer document.
#include "shared/recipes/RecipeFiles.h"

#include "base/files/Files.h"
#include "base/json/JsonReader.h"
#include "base/text/TextUnits.h"
#include "base/text/Utf8.h"
#include "os/MachineFacts.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Turns a recipe into bounded log material and carries it as JSON. File sources go through root
// lookup, folder expansion and filtering, which yield paths with device and inode; handing that
// identity to the tail reader lets it notice a file replaced in between. Log entries take a
// separate path: a query is built, the store is read forward, and a sliding window keeps the
// newest formatted lines. The functions share no state. Containment checks compare paths resolved
// here on both sides, and a path that does not resolve becomes empty, which counts as outside.
QString resolvedPath(const QString& path)
{
    char resolved[PATH_MAX];
    if (::realpath(QFile::encodeName(path).constData(), resolved) == nullptr) {
        return {};
    }
    return QFile::decodeName(resolved);
}

/// Names in a folder, in the order the file system gives them; nothing when it cannot be listed.
std::optional<QStringList> folderEntries(const QString& folder)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (dir == nullptr) {
        return std::nullopt;
    }
    QStringList names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // With a pattern such as "*", these two would match as folders, and ".." would lead the
        // search up to the parent.
        if (name != "." && name != "..") {
            names.append(QFile::decodeName(name));
        }
    }
    ::closedir(dir);
    return names;
}

/// Shell-style matching with no flags, both sides lower-cased.
bool globMatches(const QString& pattern, const QString& name)
{
    // Without flags "*" also matches a leading dot. "?" and "[" are special here too, but
    // expandRecipeFolders comes here only for components holding "*". A matching error counts as
    // no match.
    return ::fnmatch(pattern.toLower().toUtf8().constData(), name.toLower().toUtf8().constData(),
                     0) == 0;
}

QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// Nothing means that the source is to be skipped: system logs that were not asked for, and the
// Windows roots.
std::optional<QString> rootFolder(AppRecipe::Root root, const RecipeRoots& roots,
                                  bool includeSystemLogs)
{
    switch (root) {
    case AppRecipe::Root::userLogs:
        return roots.userLogs;
    case AppRecipe::Root::userPreferences:
        return roots.userPreferences;
    case AppRecipe::Root::userAppSupport:
        return roots.userAppSupport;
    case AppRecipe::Root::systemLogs:
        if (includeSystemLogs) {
            return roots.systemLogs;
        }
        return std::nullopt;
    case AppRecipe::Root::localAppData:
    case AppRecipe::Root::roamingAppData:
    case AppRecipe::Root::programData:
        return std::nullopt;
    }
    return std::nullopt;
}

QDateTime modificationTime(const struct stat& info)
{
    // Nanoseconds are cut to whole milliseconds: 5 s and 250,999,999 ns become 5250 ms.
    return QDateTime::fromMSecsSinceEpoch(
        qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000, Qt::UTC);
}

} // namespace

RecipeRoots RecipeRoots::forHome(const QString& home)
{
    // The values are positional and must follow the field order of RecipeRoots: logs, preferences,
    // application support, system logs.
    return {home + u"/.local/state"_s, home + u"/.config"_s, home + u"/.local/share"_s,
            systemRoot() + u"/var/log"_s};
}

QStringList expandRecipeFolders(const QString& root, const QStringList& components)
{
    // Works level by level: each component replaces the list with the folders one step deeper.
    // From R, "Adobe" gives R/Adobe, then "Adobe Photoshop *" gives one entry per matching folder
    // in it. Without components the root itself is the result.
    QStringList current{root};
    for (const QString& component : components) {
        QStringList next;
        for (const QString& folder : current) {
            if (!component.contains(u'*')) {
                // A folder that does not exist passes here and drops out later, when listing it
                // fails.
                next.append(joined(folder, component));
                continue;
            }
            auto names = folderEntries(folder);
            if (!names) {
                continue;
            }
            // The file system's order is arbitrary; sorting makes the order of the expanded
            // folders repeatable.
            std::sort(names->begin(), names->end(), scalarLess);
            for (const QString& name : *names) {
                if (!globMatches(component, name)) {
                    continue;
                }
                const QString candidate = joined(folder, name);
                struct stat info
                {};
                // stat follows links, so a linked folder is accepted even when it leads outside
                // the root; resolveRecipeFiles rejects such files afterwards.
                if (::stat(QFile::encodeName(candidate).constData(), &info) == 0 &&
                    S_ISDIR(info.st_mode)) {
                    next.append(candidate);
                }
            }
        }
        current = std::move(next);
        if (current.isEmpty()) {
            break;
        }
    }
    return current;
}

QList<ResolvedRecipeFile> resolveRecipeFiles(const AppRecipe& recipe, const RecipeRoots& roots,
                                             const QDateTime& now, bool includeSystemLogs,
                                             std::optional<std::uint32_t> userFilesOwner)
{
    QList<ResolvedRecipeFile> result;
    if (!recipe.isValid() || !recipe.mac) {
        return result;
    }
    // A window of 72 hours puts the cutoff 259200 seconds before now; a file modified exactly then
    // still counts.
    const QDateTime cutoff = now.addSecs(-recipe.windowHours * 3600);
    for (const auto& source : recipe.mac->files) {
        const auto folder = rootFolder(source.root, roots, includeSystemLogs);
        if (!folder || folder->isEmpty()) {
            continue;
        }
        // The root may itself be a link, so it is resolved before the comparison with resolved
        // candidates; otherwise every file below it would seem to lie outside. A root that does
        // not exist ends the source here.
        const QString root = resolvedPath(*folder);
        if (root.isEmpty()) {
            continue;
        }
        // The closing slash keeps a sibling out: without it, the root /a/log would also accept
        // /a/logs/x.
        const QString inside = root.endsWith(u'/') ? root : root + u'/';
        const bool userRoot = source.root == AppRecipe::Root::userLogs ||
                              source.root == AppRecipe::Root::userPreferences ||
                              source.root == AppRecipe::Root::userAppSupport;
        // System logs are exempt from the owner check, as they normally belong to system accounts
        // and not to the user.
        const auto owner = userRoot ? userFilesOwner : std::nullopt;
        QList<ResolvedRecipeFile> chosen;
        const auto folders = expandRecipeFolders(root, source.path.split(u'/', Qt::SkipEmptyParts));
        for (const QString& expanded : folders) {
            const auto names = folderEntries(expanded);
            if (!names) {
                continue;
            }
            for (const QString& name : *names) {
                if (!globMatches(source.glob, name)) {
                    continue;
                }
                const QString candidate = joined(expanded, name);
                // Files reached through a linked folder outside the root stay out.
                if (!resolvedPath(candidate).startsWith(inside)) {
                    continue;
                }
                struct stat info
                {};
                // lstat looks at the entry itself, so a link is dropped even if its target is a
                // regular file inside the root.
                if (::lstat(QFile::encodeName(candidate).constData(), &info) != 0 ||
                    !S_ISREG(info.st_mode) || (owner && info.st_uid != uid_t(*owner))) {
                    continue;
                }
                const QDateTime modified = modificationTime(info);
                if (modified >= cutoff) {
                    // Device and inode are recorded with the path so that readRecipeFile can be
                    // told which file to expect.
                    chosen.append({source.id,
                                   candidate,
                                   std::int64_t(info.st_size),
                                   modified,
                                   {info.st_dev, info.st_ino}});
                }
            }
        }
        // Newest first, so that the cut below drops the oldest. Files with equal times stay in the
        // order in which they were found.
        std::stable_sort(chosen.begin(), chosen.end(),
                         [](const ResolvedRecipeFile& a, const ResolvedRecipeFile& b) {
                             return a.modified > b.modified;
                         });
        // The limit applies per source across all its expanded folders: with maxFiles 3, five
        // matches in two folders still give three files.
        result.append(
            chosen.mid(0, qsizetype(std::min<std::int64_t>(source.maxFiles, chosen.size()))));
    }
    return result;
}

std::optional<RecipeFileContent> readRecipeFile(const QString& path, std::int64_t maxBytes,
                                                std::optional<FileIdentity> expected)
{
    if (maxBytes < 1) {
        return std::nullopt;
    }
    // A link swapped in for the file is refused, and a FIFO cannot hold the reader.
    Result<SafeFile> file = SafeFile::open(path, LinkRule::refuseLast);
    // The identity comes from the opened file and not from a second look at the path, so a swap
    // after this point cannot change what is read.
    if (!file || (expected && (file->stamp().device != expected->device ||
                               file->stamp().inode != expected->inode))) {
        return std::nullopt;
    }
    // At most maxBytes, even from a file that grows meanwhile.
    Result<QByteArray> tail = file->readTail(maxBytes);
    if (!tail || tail->isEmpty()) {
        return std::nullopt;
    }
    QByteArray data = std::move(*tail);
    const std::int64_t size = file->stamp().size;
    const bool truncated = size > maxBytes;
    if (truncated) {
        // The cut usually falls inside a line, so the text up to the first line feed goes. For
        // "alpha\nbeta\n" and 7 bytes, the tail "a\nbeta\n" becomes "beta\n". Without a line feed
        // the partial line is kept.
        const qsizetype lineFeed = data.indexOf('\n');
        if (lineFeed >= 0) {
            data.remove(0, lineFeed + 1);
        }
    }
    return RecipeFileContent{std::move(data), truncated};
}

QStringList unifiedLogTail(const QString& text, std::int64_t maxEntries)
{
    if (maxEntries < 1) {
        return {};
    }
    // Blank lines go before the count, so they do not use up the limit.
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    const qsizetype keep = qsizetype(std::min<std::int64_t>(maxEntries, lines.size()));
    // With five lines and a limit of three, this starts at index 2.
    return lines.mid(lines.size() - keep);
}

std::optional<LogStoreQuery> unifiedLogStoreQuery(const AppRecipe::UnifiedLogSource& source)
{
    // Called only to learn whether the source is accepted; the hour given here does not enter the
    // query.
    if (!source.logArguments(1)) {
        return std::nullopt;
    }
    LogStoreQuery query;
    for (const QString& process : source.processes) {
        query.processes.append(journalProcessNames(process));
    }
    // Long names can share a cut form: the kernel keeps 15 characters, so "Adobe Photoshop 2026"
    // and "Adobe Photoshop 2025" both shorten to "Adobe Photoshop".
    query.processes.removeDuplicates();
    return query;
}

QString compactLogLine(const LogStoreEntry& entry)
{
    QString level = u"Df"_s;
    if (entry.priority) {
        const int priority = *entry.priority;
        // Lower numbers are more severe: 0 to 2 give F, 3 E, 4 and 5 Df, 6 I, and higher ones Db.
        // An entry without a priority stays at Df.
        level = priority <= 2   ? u"F"_s
                : priority == 3 ? u"E"_s
                : priority <= 5 ? u"Df"_s
                : priority == 6 ? u"I"_s
                                : u"Db"_s;
    }
    const QString when = QDateTime::fromMSecsSinceEpoch(entry.realtimeUsec / 1000)
                             .toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s);
    QString message = entry.message.value_or(QString());
    // A line break inside a message would otherwise turn one entry into several lines and upset
    // the line limit.
    message.replace(u'\n', u' ');
    message.replace(u'\r', u' ');
    // The level is padded to two characters, so "F" and "Df" take the same width and the process
    // names line up.
    return when + u' ' + level.leftJustified(2) + u' ' + entry.process + u'[' +
           QString::number(entry.pid) + u"] "_s + message;
}

std::optional<QStringList> readUnifiedLogTail(const LogStore& store,
                                              const AppRecipe::UnifiedLogSource& source,
                                              std::int64_t hours, std::int64_t nowUsec,
                                              const std::function<bool()>& shouldStop,
                                              std::optional<std::uint32_t> uid,
                                              std::optional<std::int64_t> maxBytes)
{
    auto query = unifiedLogStoreQuery(source);
    if (query) {
        query->uid = uid;
    }
    const auto arguments = source.logArguments(hours);
    if (!query || !arguments) {
        return std::nullopt;
    }
    // The same window the log tool's "--last" argument gives.
    const std::int64_t window = arguments->at(4).chopped(1).toLongLong();
    const std::int64_t fromUsec = nowUsec - window * 3600 * 1'000'000;
    auto reader = store.openSpan(fromUsec, nowUsec);
    if (!reader || !(*reader)->seek(fromUsec, *query)) {
        return std::nullopt;
    }
    // Each line is kept with its byte cost, so that dropping it can correct the total without
    // measuring it again.
    std::deque<std::pair<QString, std::int64_t>> kept;
    std::int64_t keptBytes = 0;
    for (;;) {
        // Asked before each entry; stopping discards the lines gathered so far instead of
        // returning a partial tail.
        if (shouldStop && shouldStop()) {
            return std::nullopt;
        }
        auto next = (*reader)->next();
        if (!next) {
            return std::nullopt;
        }
        // A failed read was handled above; an empty value here is the regular end of the log.
        // Entries written after nowUsec end the loop as well.
        if (!next->has_value() || (*next)->realtimeUsec > nowUsec) {
            break;
        }
        const LogStoreEntry& entry = **next;
        // The store matched it already; an entry without the user must not pass.
        if (uid && entry.uid != uid) {
            continue;
        }
        QString line = compactLogLine(entry);
        const std::int64_t bytes = utf8Length(line) + 1;
        keptBytes += bytes;
        kept.emplace_back(std::move(line), bytes);
        // Drops the oldest lines until both limits hold. With maxBytes 100 and costs of 60, 30 and
        // 40, the third line brings the total to 130, so the first goes and 70 remain. A single
        // line above the limit is dropped too, which is why the loop checks for an empty queue.
        while (!kept.empty() && (std::int64_t(kept.size()) > source.maxEntries ||
                                 (maxBytes && keptBytes > *maxBytes))) {
            keptBytes -= kept.front().second;
            kept.pop_front();
        }
    }
    QStringList lines;
    lines.reserve(qsizetype(kept.size()));
    for (auto& [line, bytes] : kept) {
        lines.append(std::move(line));
    }
    return lines;
}

nlohmann::json toJson(const AgentRecipeLogs& logs)
{
    auto files = nlohmann::json::array();
    for (const auto& file : logs.files) {
        files.push_back({{"sourceId", file.sourceId.toStdString()},
                         {"name", file.name.toStdString()},
                         {"data", file.data.toBase64().toStdString()},
                         {"truncated", file.truncated}});
    }
    nlohmann::json json = {{"recipeId", logs.recipeId.toStdString()}, {"files", std::move(files)}};
    // An empty list is still written as an empty array, so the reader can tell "no lines" from
    // "not collected".
    if (logs.unifiedLog) {
        auto lines = nlohmann::json::array();
        for (const auto& line : *logs.unifiedLog) {
            lines.push_back(line.toStdString());
        }
        json["unifiedLog"] = std::move(lines);
    }
    return json;
}

Result<AgentRecipeLogs> agentRecipeLogsFromJson(const nlohmann::json& json)
{
    const auto object = JsonObjectReader::from(json);
    if (!object) {
        return object.error();
    }
    AgentRecipeLogs logs;
    auto recipeId = object->requiredString("recipeId");
    if (!recipeId) {
        return recipeId.error();
    }
    logs.recipeId = std::move(recipeId).value();
    const auto files = object->requiredArray("files");
    if (!files) {
        return files.error();
    }
    auto decoded = files->mapObjects<AgentRecipeLogs::File>(
        [](const JsonObjectReader& file) -> Result<AgentRecipeLogs::File> {
            AgentRecipeLogs::File entry;
            auto sourceId = file.requiredString("sourceId");
            auto name = file.requiredString("name");
            auto data = file.requiredString("data");
            const auto truncated = file.requiredBool("truncated");
            // When several of these are bad, the error reported is the first in this order:
            // sourceId, name, data.
            for (const Result<QString>* text : {&sourceId, &name, &data}) {
                if (!*text) {
                    return text->error();
                }
            }
            if (!truncated) {
                return truncated.error();
            }
            // Without the abort option, invalid characters would be skipped and damaged data would
            // pass as a valid file.
            auto bytes = QByteArray::fromBase64Encoding(data->toUtf8(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
            if (!bytes) {
                return Error{kJsonTypeError.toString(), file.pathOf("data") + u": not Base64"_s};
            }
            entry.sourceId = std::move(sourceId).value();
            entry.name = std::move(name).value();
            entry.data = std::move(*bytes);
            entry.truncated = *truncated;
            return entry;
        });
    if (!decoded) {
        return decoded.error();
    }
    logs.files = QList<AgentRecipeLogs::File>(decoded->begin(), decoded->end());
    const auto lines = object->optionalArray("unifiedLog");
    if (!lines) {
        return lines.error();
    }
    // Two layers: a present member of the wrong kind has failed above, while an absent one gets
    // here empty and leaves unifiedLog unset.
    if (*lines) {
        auto strings = (*lines)->strings();
        if (!strings) {
            return strings.error();
        }
        logs.unifiedLog = std::move(strings).value();
    }
    return logs;
}

} // namespace olvane
