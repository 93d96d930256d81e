// RecipeLogCollector: the agent's part of a recipe's log bundle.
#include "agent/core/RecipeLogCollector.h"

#include "base/async/Deadline.h"
#include "base/async/RunBlocking.h"

#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace olvane::agent {

namespace {

using Lines = std::optional<QStringList>;

// Answers a request for a recipe's logs in a fixed order: the caller is checked, the recipe looked
// up and the rate limit charged, and only then does any reading start. Files are resolved and read
// first, within one byte budget; the log export follows under its own time limit and doesn't draw
// on that budget. Both run through runBlocking on values they own, because the collector isn't
// used after the first wait. A missing file or export makes the answer smaller but doesn't fail
// it.
struct Export
{
    std::shared_ptr<const LogStore> store;
    AppRecipe::UnifiedLogSource source;
    std::int64_t hours = 0;
    std::int64_t nowUsec = 0;
    std::uint32_t uid = 0;
};

// Taking both parameters by value puts them in the coroutine's frame, so they stay valid after the
// lambda that called it is gone.
QCoro::Task<Lines> readExport(Export read, CancellationToken token)
{
    auto work = [read, token] {
        // Cancelling only sets the token; the reader has to ask through this callback in order to
        // stop early.
        const auto stop = [token] { return token.isCancelled(); };
        return readUnifiedLogTail(*read.store, read.source, read.hours, read.nowUsec, stop,
                                  read.uid, RecipeLogCollector::kMaxExportBytes);
    };
    co_return co_await runBlocking(std::move(work));
}

std::optional<QByteArray> recipeEncoded(const AgentRecipeLogs& logs)
{
    // dump() throws on a string that isn't valid UTF-8. The answer then carries neither data nor a
    // sentence, and the exception doesn't leave the coroutine.
    try {
        return QByteArray::fromStdString(toJson(logs).dump());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace

RecipeLogCollector::RecipeLogCollector(Setup setup)
    : m_setup(std::move(setup))
    , m_limiter(recipeCollectionLimits())
    , m_log(QStringLiteral("com.olvane.agent"), QStringLiteral("recipe-logs"))
{}

bool RecipeLogCollector::isSystemWide(AppRecipe::Root root)
{
    return root == AppRecipe::Root::systemLogs || root == AppRecipe::Root::programData;
}

QList<SystemRecipeFile> RecipeLogCollector::resolveSystemFiles(const AppRecipe& recipe,
                                                               const QString& systemLogs,
                                                               const QDateTime& now)
{
    QList<SystemRecipeFile> files;
    if (!recipe.isValid() || !recipe.mac) {
        return files;
    }
    // Only the system folder is set: no user root can be reached from here.
    RecipeRoots roots;
    roots.systemLogs = systemLogs;
    for (const AppRecipe::FileSource& source : recipe.mac->files) {
        if (!isSystemWide(source.root)) {
            continue;
        }
        // A copy narrowed to one source, so each file that comes back can be paired with that
        // source's limit; the loop goes on over the untouched original.
        AppRecipe single = recipe;
        single.mac->files = {source};
        single.windows.reset();
        for (ResolvedRecipeFile& file : resolveRecipeFiles(single, roots, now, true)) {
            files.append({std::move(file), source.maxBytesPerFile});
        }
    }
    return files;
}

QList<AgentRecipeLogs::File>
RecipeLogCollector::readWithinBudget(const QList<SystemRecipeFile>& files, std::int64_t budget)
{
    QList<AgentRecipeLogs::File> read;
    for (const SystemRecipeFile& chosen : files) {
        if (budget < 1) {
            break;
        }
        // With a budget of 10 and three files of 6 bytes, each allowed 6, the first gives 6, the
        // second its last 4, and the third is not opened.
        const std::int64_t cap = std::min(chosen.maxBytesPerFile, budget);
        auto content = readRecipeFile(chosen.file.url, cap, chosen.file.identity);
        // A file that can't be read costs nothing, so its share stays available to the files after
        // it.
        if (!content) {
            continue;
        }
        budget -= content->data.size();
        // Just the file name goes into the answer, not the folder it was found in.
        read.append({chosen.file.sourceId, QFileInfo(chosen.file.url).fileName(),
                     std::move(content->data), content->truncated});
    }
    return read;
}

QCoro::Task<DataAnswer> RecipeLogCollector::collect(QString recipeId, std::uint32_t uid,
                                                    QDateTime now)
{
    // The caller first: anyone else must not learn which ids are recipes.
    const auto console = m_setup.console ? m_setup.console->consoleUserID() : std::nullopt;
    // Having nobody at the console is a refusal as well, and uid 0 gets no exemption here.
    if (!console || *console != uid) {
        m_log.error("refused a recipe: caller isn't the console user");
        co_return DataAnswer{std::nullopt, kNotConsole};
    }
    const std::optional<AppRecipe> recipe = m_setup.catalogue.recipe(recipeId);
    if (!recipe || !recipe->mac) {
        m_log.error("refused unknown recipe");
        co_return DataAnswer{std::nullopt, kUnknownRecipe};
    }
    // Checked and recorded before the first wait, so two requests cannot both pass.
    if (auto refused = m_limiter.check(uid, m_setup.clock->continuousNow())) {
        co_return DataAnswer{std::nullopt, std::move(refused)};
    }
    // Copies: nothing below touches the collector once it waits.
    const Setup setup = m_setup;
    const Logger log = m_log;

    auto gather = [recipe = *recipe, systemLogs = setup.systemLogs, now] {
        return readWithinBudget(resolveSystemFiles(recipe, systemLogs, now), recipe.maxBundleBytes);
    };
    AgentRecipeLogs logs;
    logs.recipeId = recipeId;
    logs.files = co_await runBlocking(std::move(gather));

    // Refers into `recipe`, a local of this coroutine, and so stays valid across the wait below.
    const auto& source = recipe->mac->unifiedLog;
    if (source && source->logArguments(recipe->windowHours) && setup.store) {
        // The export counts in microseconds: 1,700,000,000,000 ms becomes 1,700,000,000,000,000.
        const Export read{setup.store, *source, recipe->windowHours, now.toMSecsSinceEpoch() * 1000,
                          uid};
        auto operation = [read](CancellationToken token) { return readExport(read, token); };
        // Two layers: the outer one is empty when the time limit passed, the inner one when the
        // reader had no result. Either way the answer has no export.
        const std::optional<Lines> lines =
            co_await Deadline::run(kExportTimeLimit, std::move(operation), {}, *setup.clock);
        if (lines) {
            logs.unifiedLog = *lines;
        }
    }
    // -1 stands for no export, which keeps it apart from an export with 0 lines.
    log.info("recipe %1: %2 files, %3 log lines", pub(logs.recipeId),
             std::int64_t(logs.files.size()),
             logs.unifiedLog ? std::int64_t(logs.unifiedLog->size()) : std::int64_t(-1));
    co_return DataAnswer{recipeEncoded(logs), std::nullopt};
}

} // namespace olvane::agent
