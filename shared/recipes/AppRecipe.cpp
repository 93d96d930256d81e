// Recipe records: validation, JSON form, the built-in catalogue and its lookups.
#include "shared/recipes/AppRecipe.h"

#include "base/core/EnumNames.h"
#include "base/json/JsonReader.h"
#include "base/text/Normalize.h"
#include "shared/recipes/BuiltInRecipes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Turns recipe documents into records and back, and finds a recipe by its id or by a phrase in a
// message. Decoding and validation are separate steps: the decoders check presence, types and root
// names, while isValid() checks limits, paths and process names. fromDocument() runs both, and the
// built-in catalogue goes through it once and is then shared read-only. A caller that decodes a
// recipe by itself must call isValid() before relying on its paths or limits. Lookups scan in list
// order, so the document's order decides which recipe wins.
constexpr std::array<const char16_t*, 7> kRootNames = {
    u"userLogs",     u"userPreferences", u"userAppSupport", u"systemLogs",
    u"localAppData", u"roamingAppData",  u"programData"};

/// Hours of unified log one export may cover.
constexpr std::int64_t kMinLogHours = 1;
constexpr std::int64_t kMaxLogHours = 6;

// Process names go into the predicate between double quotes with no escaping. A quote would end
// the name early, and a backslash could escape the closing quote.
bool holdsQuoteOrBackslash(const QString& text)
{
    return text.contains(u'"') || text.contains(u'\\');
}

// Judges the text alone, without looking at the disk. "App/../x" fails; "App//Logs" passes because
// empty pieces are skipped, and "..App" passes because only a whole "." or ".." component is
// refused. An empty path has no pieces and passes, since it means the root itself.
bool isSafeRelativePath(const QString& path)
{
    if (path.startsWith(u'/') || path.startsWith(u'~') || path.contains(u'\\')) {
        return false;
    }
    const auto pieces = path.split(u'/', Qt::SkipEmptyParts);
    return std::none_of(pieces.begin(), pieces.end(),
                        [](const QString& piece) { return piece == u"." || piece == u".."; });
}

// The glob is matched against file names, so one holding "/" is refused, as is an empty one.
bool isValidSource(const AppRecipe::FileSource& source)
{
    return source.maxFiles >= 1 && source.maxBytesPerFile >= 1 && !source.glob.isEmpty() &&
           !source.glob.contains(u'/') && isSafeRelativePath(source.path);
}

// An empty file list passes, but a unified-log part must name at least one process.
bool isValidPlatform(const AppRecipe::Platform& platform)
{
    if (!std::all_of(platform.files.begin(), platform.files.end(), isValidSource)) {
        return false;
    }
    if (const auto& log = platform.unifiedLog) {
        return log->maxEntries >= 1 && !log->processes.isEmpty() &&
               std::none_of(log->processes.begin(), log->processes.end(), holdsQuoteOrBackslash);
    }
    return true;
}

Result<QStringList> requiredStrings(const JsonObjectReader& object, std::string_view key)
{
    const auto array = object.requiredArray(key);
    if (!array) {
        return array.error();
    }
    return array->strings();
}

// Ranges are not checked here: a maxFiles of 0 decodes and is refused later by isValid().
Result<AppRecipe::FileSource> fileSourceFrom(const JsonObjectReader& object)
{
    AppRecipe::FileSource source;
    OLVANE_TAKE(source.id, object.requiredString("id"));
    const auto root = object.requiredString("root");
    if (!root) {
        return root.error();
    }
    const auto known = appRecipeRootFromString(*root);
    if (!known) {
        return Error{kJsonTypeError.toString(), object.pathOf("root") + u": unknown root"_s};
    }
    source.root = *known;
    OLVANE_TAKE(source.path, object.requiredString("path"));
    OLVANE_TAKE(source.glob, object.requiredString("glob"));
    OLVANE_TAKE(source.maxFiles, object.requiredInt("maxFiles"));
    OLVANE_TAKE(source.maxBytesPerFile, object.requiredInt("maxBytesPerFile"));
    return source;
}

Result<AppRecipe::UnifiedLogSource> unifiedLogFrom(const JsonObjectReader& object)
{
    AppRecipe::UnifiedLogSource log;
    OLVANE_TAKE(log.processes, requiredStrings(object, "processes"));
    OLVANE_TAKE(log.maxEntries, object.requiredInt("maxEntries"));
    return log;
}

Result<AppRecipe::Platform> platformFrom(const JsonObjectReader& object)
{
    AppRecipe::Platform platform;
    OLVANE_TAKE(platform.appIds, requiredStrings(object, "appIds"));
    const auto files = object.requiredArray("files");
    if (!files) {
        return files.error();
    }
    const auto sources = files->mapObjects<AppRecipe::FileSource>(fileSourceFrom);
    if (!sources) {
        return sources.error();
    }
    platform.files = QList<AppRecipe::FileSource>(sources->begin(), sources->end());
    // Two layers: the outer result holds an error when the entry cannot be read, and the inner
    // optional is empty when there is no entry. Both must be tested before the reader is used.
    const auto log = object.optionalObject("unifiedLog");
    if (!log) {
        return log.error();
    }
    if (*log) {
        OLVANE_TAKE(platform.unifiedLog, unifiedLogFrom(**log));
    }
    return platform;
}

Result<std::optional<AppRecipe::Platform>> optionalPlatform(const JsonObjectReader& object,
                                                            std::string_view key)
{
    const auto part = object.optionalObject(key);
    if (!part) {
        return part.error();
    }
    // An absent part is a success that holds nothing; a broken one is an error for the whole
    // recipe.
    if (!*part) {
        return std::optional<AppRecipe::Platform>();
    }
    auto platform = platformFrom(**part);
    if (!platform) {
        return platform.error();
    }
    return std::optional<AppRecipe::Platform>(std::move(platform).value());
}

nlohmann::json stringArray(const QStringList& strings)
{
    // Made an array from the start because a default json value is null: an empty list must be
    // written as [] for requiredStrings() to read it back.
    auto array = nlohmann::json::array();
    for (const auto& text : strings) {
        array.push_back(text.toStdString());
    }
    return array;
}

nlohmann::json platformJson(const AppRecipe::Platform& platform)
{
    auto files = nlohmann::json::array();
    for (const auto& source : platform.files) {
        files.push_back({{"id", source.id.toStdString()},
                         {"root", toString(source.root).toStdString()},
                         {"path", source.path.toStdString()},
                         {"glob", source.glob.toStdString()},
                         {"maxFiles", source.maxFiles},
                         {"maxBytesPerFile", source.maxBytesPerFile}});
    }
    // "files" is written even when empty, because platformFrom() requires it.
    nlohmann::json json = {{"appIds", stringArray(platform.appIds)}, {"files", std::move(files)}};
    if (const auto& log = platform.unifiedLog) {
        json["unifiedLog"] = {{"processes", stringArray(log->processes)},
                              {"maxEntries", log->maxEntries}};
    }
    return json;
}

} // namespace

// Names A and B C give: process == "A" OR process == "B C". Nothing is escaped here, so the names
// must have passed holdsQuoteOrBackslash() first; an empty list gives empty text.
QString AppRecipe::UnifiedLogSource::predicate() const
{
    QStringList pieces;
    for (const auto& name : processes) {
        pieces.append(u"process == \""_s + name + u"\""_s);
    }
    return pieces.join(u" OR "_s);
}

std::optional<QStringList> AppRecipe::UnifiedLogSource::logArguments(std::int64_t hours) const
{
    // Tested here as well as in isValid(), because a source can be decoded or filled in without
    // that check.
    if (processes.isEmpty() ||
        std::any_of(processes.begin(), processes.end(), holdsQuoteOrBackslash)) {
        return std::nullopt;
    }
    // 0 hours becomes "1h" and 24 becomes "6h". The predicate is a single list element, so its
    // blanks do not split it.
    const std::int64_t limited = std::clamp(hours, kMinLogHours, kMaxLogHours);
    return QStringList{u"show"_s,
                       u"--style"_s,
                       u"compact"_s,
                       u"--last"_s,
                       QString::number(limited) + u"h"_s,
                       u"--predicate"_s,
                       predicate()};
}

bool AppRecipe::isValid() const
{
    if (windowHours < 1 || maxBundleBytes < 1) {
        return false;
    }
    // Both parts are checked whatever the platform. An absent part is skipped, so a recipe with
    // neither passes.
    for (const auto* part : {&mac, &windows}) {
        if (*part && !isValidPlatform(**part)) {
            return false;
        }
    }
    return true;
}

QString toString(AppRecipe::Root root)
{
    // Relies on kRootNames keeping the order of Root's enumerators; a new root needs its name at
    // the same position.
    return enumName(kRootNames, root);
}

std::optional<AppRecipe::Root> appRecipeRootFromString(QStringView raw)
{
    return enumFromName<AppRecipe::Root>(kRootNames, raw);
}

nlohmann::json toJson(const AppRecipe& recipe)
{
    nlohmann::json json = {{"id", recipe.id.toStdString()},
                           {"title", recipe.title.toStdString()},
                           {"matches", stringArray(recipe.matches)},
                           {"windowHours", recipe.windowHours},
                           {"maxBundleBytes", recipe.maxBundleBytes}};
    if (recipe.mac) {
        json["mac"] = platformJson(*recipe.mac);
    }
    if (recipe.windows) {
        json["windows"] = platformJson(*recipe.windows);
    }
    return json;
}

nlohmann::json toJson(const AppRecipeCatalogue& catalogue)
{
    auto recipes = nlohmann::json::array();
    for (const auto& recipe : catalogue.recipes) {
        recipes.push_back(toJson(recipe));
    }
    return {{"schemaVersion", catalogue.schemaVersion}, {"recipes", std::move(recipes)}};
}

Result<AppRecipe> appRecipeFromJson(const nlohmann::json& json)
{
    const auto object = JsonObjectReader::from(json);
    if (!object) {
        return object.error();
    }
    AppRecipe recipe;
    OLVANE_TAKE(recipe.id, object->requiredString("id"));
    OLVANE_TAKE(recipe.title, object->requiredString("title"));
    OLVANE_TAKE(recipe.matches, requiredStrings(*object, "matches"));
    OLVANE_TAKE(recipe.mac, optionalPlatform(*object, "mac"));
    OLVANE_TAKE(recipe.windows, optionalPlatform(*object, "windows"));
    OLVANE_TAKE(recipe.windowHours, object->requiredInt("windowHours"));
    OLVANE_TAKE(recipe.maxBundleBytes, object->requiredInt("maxBundleBytes"));
    return recipe;
}

Result<AppRecipeCatalogue> appRecipeCatalogueFromJson(const nlohmann::json& json)
{
    const auto object = JsonObjectReader::from(json);
    if (!object) {
        return object.error();
    }
    AppRecipeCatalogue catalogue;
    OLVANE_TAKE(catalogue.schemaVersion, object->requiredInt("schemaVersion"));
    const auto recipes = object->requiredArray("recipes");
    if (!recipes) {
        return recipes.error();
    }
    const auto decoded = recipes->map<AppRecipe>(
        [](const JsonValue& element) { return appRecipeFromJson(element.json()); });
    if (!decoded) {
        return decoded.error();
    }
    catalogue.recipes = QList<AppRecipe>(decoded->begin(), decoded->end());
    return catalogue;
}

const AppRecipeCatalogue& AppRecipeCatalogue::builtIn()
{
    // A broken embedded document shows up as an empty catalogue, not as an error.
    static const AppRecipeCatalogue catalogue = fromDocument(builtInDocument());
    return catalogue;
}

QByteArray AppRecipeCatalogue::builtInDocument()
{
    return QByteArray(kBuiltInRecipesDocument);
}

// Failures differ in reach. With three recipes, a missing title in the second fails the decoding
// and empties the catalogue, while a maxFiles of 0 there drops that recipe alone and keeps the
// first and third in order.
AppRecipeCatalogue AppRecipeCatalogue::fromDocument(const QByteArray& document)
{
    const auto json = parseJson(document);
    if (!json) {
        return {};
    }
    auto decoded = appRecipeCatalogueFromJson(*json);
    if (!decoded) {
        return {};
    }
    AppRecipeCatalogue catalogue;
    catalogue.schemaVersion = decoded->schemaVersion;
    for (auto& recipe : decoded->recipes) {
        if (recipe.isValid()) {
            catalogue.recipes.append(std::move(recipe));
        }
    }
    return catalogue;
}

std::optional<AppRecipe> AppRecipeCatalogue::recipe(const QString& id) const
{
    // Normalizing both sides lets an accented letter stored as one code point equal the same
    // letter stored as a base letter plus a mark.
    const QString wanted = normalizedNFC(id);
    for (const auto& candidate : recipes) {
        if (normalizedNFC(candidate.id) == wanted) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<AppRecipe> AppRecipeCatalogue::recipeMatching(const QString& text) const
{
    const QString lowered = text.toLower();
    for (const auto& candidate : recipes) {
        for (const auto& phrase : candidate.matches) {
            // An empty phrase is skipped because every text contains it. This is a plain substring
            // search, so "mail" also matches "Email". Recipe order counts before phrase length: an
            // early recipe's short phrase beats a later recipe's longer one.
            if (!phrase.isEmpty() && lowered.contains(phrase.toLower())) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

} // namespace olvane
