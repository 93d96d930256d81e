// Collection of one recipe's logs into a bundle.
#include "app/bundles/BundleCollector.h"

#include "app/bundles/BundleNames.h"
#include "app/bundles/BundleStaging.h"
#include "app/bundles/BundleZip.h"
#include "app/diagnostics/DiagnosticsLog.h"
#include "base/async/RunBlocking.h"
#include "base/log/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

#include <sys/stat.h>

#include <memory>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// The logger is made on first use, and C++ makes that initialisation safe when several threads
// arrive at once.
const Logger& collectorLog()
{
    static const Logger logger(DiagnosticsLog::subsystem(), u"bundle"_s);
    return logger;
}

// Tells the roots whose files come from the agent. `storeFiles` uses it to pick the sources it
// matches against the agent's files.
bool isAgentRoot(AppRecipe::Root root)
{
    return root == AppRecipe::Root::systemLogs || root == AppRecipe::Root::programData;
}

/// What one collection works with between its steps.
struct Work
{
    // Declared before `staging`, which is built from it, so it is destroyed after it.
    Redactor redactor;
    QString workDir;
    // Lies inside `workDir` and is removed once zipped, while the zip is written beside it and
    // stays.
    QString stagingDir;
    std::unique_ptr<BundleStaging> staging;
};

/// Steps 4 to 6: the local files, then the agent's.
Result<void> storeFiles(Work& work, const AppRecipe& recipe, const QList<ResolvedRecipeFile>& local,
                        const QList<AgentCollectedFile>& agentFiles, bool agentAnswered)
{
    // Relies on `collect` having turned away a recipe without this part.
    const AppRecipe::Platform& mac = *recipe.mac;
    // Source ids need not be unique; the smaller limit of a shared id holds.
    QHash<QString, std::int64_t> maxBytes;
    for (const auto& source : mac.files) {
        const auto known = maxBytes.constFind(source.id);
        // If two sources share an id with limits of 1000 and 500 bytes, both end up with 500,
        // whichever comes first.
        maxBytes.insert(source.id, known == maxBytes.cend()
                                       ? source.maxBytesPerFile
                                       : std::min(*known, source.maxBytesPerFile));
    }
    for (const ResolvedRecipeFile& file : local) {
        // An identity of zeros is one the resolver did not know.
        const bool known = file.identity != FileIdentity{};
        const auto tail = RecipeFileTail::open(file.url, maxBytes.value(file.sourceId, 0),
                                               known ? std::optional(file.identity) : std::nullopt);
        // A file that cannot be opened, for example because it has gone since it was resolved, is
        // passed over. A failure to store, below, ends the whole collection.
        if (!tail) {
            continue;
        }
        const auto stored = work.staging->store(*tail, file.sourceId,
                                                QFileInfo(file.url).fileName(), tail->truncated());
        if (!stored) {
            return stored.error();
        }
    }
    // Goes by the recipe's sources and not by the agent's list, so an agent file whose id belongs
    // to no agent source is not stored.
    for (const auto& source : mac.files) {
        if (!isAgentRoot(source.root)) {
            continue;
        }
        qsizetype taken = 0;
        for (const AgentCollectedFile& file : agentFiles) {
            if (file.sourceId != source.id) {
                continue;
            }
            // The count is compared before it grows: with a limit of 2, the files at counts 0 and
            // 1 are stored and the third match ends the loop.
            if (taken++ >= source.maxFiles) {
                break;
            }
            // Keeps the end of the data, where a log's newest lines are. With 900 bytes and a
            // limit of 500 the last 500 are stored and marked truncated; a negative limit counts
            // as 0.
            const qsizetype keep = qsizetype(std::min<std::int64_t>(
                std::max<std::int64_t>(source.maxBytesPerFile, 0), file.data.size()));
            BytesInput input(QByteArrayView(file.data).last(keep));
            const auto stored = work.staging->store(input, file.sourceId, file.name,
                                                    file.truncated || keep < file.data.size());
            if (!stored) {
                return stored.error();
            }
        }
        // Notes the source as skipped just when the agent gave no answer. An agent that answered
        // and had no files for it leaves no note.
        if (taken == 0 && !agentAnswered) {
            work.staging->skip(source.id + u":agent"_s);
        }
    }
    return {};
}

/// Steps 7.4 to 12: the unified log, the manifest and the zip.
Result<CollectedBundle> finishBundle(Work& work, const AppRecipe& recipe,
                                     std::optional<QStringList> unifiedLines,
                                     std::int64_t maxEntries, const QString& unifiedLog,
                                     const std::function<QDateTime()>& now)
{
    if (unifiedLines && !unifiedLines->isEmpty()) {
        const qsizetype count = unifiedLines->size();
        // The last lines win here too: of 1200 lines with a limit of 1000, the first 200 are
        // dropped and the file is marked truncated.
        const qsizetype keep = qsizetype(std::min<std::int64_t>(maxEntries, count));
        const QByteArray text = unifiedLines->mid(count - keep).join(u'\n').toUtf8();
        BytesInput input(text);
        const auto stored =
            work.staging->store(input, u"unified_log"_s, u"unified-log.txt"_s, keep < count);
        if (!stored) {
            return stored.error();
        }
    }
    // Checked before the manifest is written, so a bundle never consists of a manifest alone.
    if (work.staging->files().isEmpty()) {
        return bundleError(BundleError::nothingToCollect);
    }

    // Filled after the last `store`, so that the file list and the redaction counts also cover the
    // unified log.
    BundleManifest manifest;
    manifest.recipe = recipe.id;
    manifest.createdAt = now();
    manifest.files = work.staging->files();
    manifest.redactions = work.staging->report().counts;
    manifest.unifiedLog = unifiedLog;
    manifest.skipped = work.staging->skipped();
    const auto document = manifestDocument(manifest);
    if (!document) {
        return document.error();
    }
    QFile manifestFile(work.stagingDir + u"/manifest.json"_s);
    // NewOnly makes the open fail if a manifest.json is already there, and the file is readable
    // and writable by its owner alone. The byte count and the flush are checked as well, so a full
    // disk shows up here and not as a cut manifest in the zip.
    if (!manifestFile.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                           QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        manifestFile.write(*document) != document->size() || !manifestFile.flush()) {
        return Error{u"fileSystem"_s,
                     u"cannot write manifest.json: "_s + manifestFile.errorString()};
    }
    // Closed before zipping, which reads the file again by its path.
    manifestFile.close();

    QStringList entries{u"manifest.json"_s};
    for (const auto& file : manifest.files) {
        entries.append(file.name);
    }
    // The zip goes into the work folder and not the staging folder, so removing the staging folder
    // below leaves it in place.
    const QString zipPath = work.workDir + u'/' +
                            BundleNames::fitted(QFileInfo(work.stagingDir).fileName() + u".zip"_s);
    const auto zipped = zipBundleFolder(work.stagingDir, entries, zipPath, manifest.createdAt);
    if (!zipped) {
        return zipped.error();
    }
    // The unpacked copies are removed only after zipping has worked; on a failure `collect` clears
    // the whole work folder.
    QDir(work.stagingDir).removeRecursively();
    const QFileInfo zipInfo(zipPath);
    const std::int64_t zipBytes = zipInfo.exists() ? zipInfo.size() : 0;
    collectorLog().info("bundle %1: %2 files, %3 bytes zipped, %4 redactions", pub(recipe.id),
                        std::int64_t(manifest.files.size()), zipBytes,
                        work.staging->report().total());
    // On success the work folder still exists and holds the zip. Its path is handed over with the
    // result so that the caller can remove it when done.
    return CollectedBundle{zipPath, manifest, zipBytes, work.workDir};
}

} // namespace

// Turns the agent's reply into the plain lists the other overload takes. Whether there was a reply
// travels separately, as an empty file list alone could not tell silence from an agent with
// nothing to give.
QCoro::Task<Result<CollectedBundle>>
BundleCollector::collect(AppRecipe recipe, std::optional<AgentRecipeLogs> agentLogs) const
{
    const bool answered = agentLogs.has_value();
    QList<AgentCollectedFile> files;
    std::optional<QStringList> lines;
    if (agentLogs) {
        for (const AgentRecipeLogs::File& file : agentLogs->files) {
            files.append({file.sourceId, file.name, file.data, file.truncated});
        }
        lines = agentLogs->unifiedLog;
    }
    co_return co_await collect(std::move(recipe), std::move(files), answered, std::move(lines));
}

// Runs in order: check the recipe, make the work folders, store the files, get the unified log,
// then write the manifest and zip. Blocking file work goes through `runBlocking`. A failure after
// the folders exist removes them before the error is returned.
QCoro::Task<Result<CollectedBundle>>
BundleCollector::collect(AppRecipe recipe, QList<AgentCollectedFile> agentFiles, bool agentAnswered,
                         std::optional<QStringList> agentUnifiedLog) const
{
    if (!recipe.isValid() || !recipe.mac) {
        co_return bundleError(BundleError::unknownRecipe);
    }
    // Copies: the collector may go away while this runs.
    const BundleCollector self = *this;

    // Shared between this coroutine and the lambdas below, so the state lives as long as whichever
    // of them ends last.
    auto work = std::make_shared<Work>();
    work->redactor = self.redactor;
    const QString temp =
        self.temporaryDirectory.isEmpty() ? QDir::tempPath() : self.temporaryDirectory;
    work->workDir =
        temp + u"/olvane-bundle-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    work->stagingDir = work->workDir + u'/' + BundleNames::folderName(recipe.id);
    // A fresh folder of our own: never one that someone else made first.
    if (::mkdir(QFile::encodeName(work->workDir).constData(), 0700) != 0 ||
        ::mkdir(QFile::encodeName(work->stagingDir).constData(), 0700) != 0) {
        // The message is built before the clean-up, whose own system calls could overwrite errno.
        const Error error{u"fileSystem"_s, u"cannot create the bundle's work directory: "_s +
                                               QString::fromLocal8Bit(std::strerror(errno))};
        QDir(work->workDir).removeRecursively();
        co_return error;
    }
    work->staging = std::make_unique<BundleStaging>(work->redactor, work->workDir, work->stagingDir,
                                                    recipe.maxBundleBytes);
    auto fail = [work](Error error) {
        QDir(work->workDir).removeRecursively();
        return error;
    };

    // Captures copies, so the blocking step does not depend on the collector. The time is taken
    // once, so all files are resolved against the same moment.
    auto gather = [work, recipe, self, agentFiles, agentAnswered] {
        const QDateTime t0 = self.now ? self.now() : QDateTime::currentDateTimeUtc();
        const QList<ResolvedRecipeFile> local =
            self.resolveLocalFiles
                ? self.resolveLocalFiles(recipe, self.home, t0)
                : resolveRecipeFiles(recipe, RecipeRoots::forHome(self.home), t0, false);
        return storeFiles(*work, recipe, local, agentFiles, agentAnswered);
    };
    const Result<void> gathered = co_await runBlocking(std::move(gather));
    if (!gathered) {
        co_return fail(gathered.error());
    }

    QString unifiedLog = u"none"_s;
    std::optional<QStringList> lines;
    std::int64_t maxEntries = 0;
    if (const auto& source = recipe.mac->unifiedLog) {
        maxEntries = source->maxEntries;
        lines = agentUnifiedLog;
        // The local reader is asked only when the agent gave no lines at all; an empty list from
        // the agent counts as an answer.
        if (!lines && self.readUnifiedLog) {
            // The local read covers at most 6 hours: a window of 24 becomes 6, while one of 2
            // stays 2.
            const std::int64_t hours = std::min<std::int64_t>(recipe.windowHours, 6);
            lines = co_await self.readUnifiedLog(*source, hours);
        }
        // The manifest tells apart "none" (the recipe does not ask for the log), "unavailable"
        // (nobody could supply it), "empty" and "collected".
        unifiedLog = !lines ? u"unavailable"_s : (lines->isEmpty() ? u"empty"_s : u"collected"_s);
    }

    // The clock is passed on rather than a time, so the manifest's creation time is taken after
    // the log has been read.
    const std::function<QDateTime()> clock =
        self.now ? self.now : [] { return QDateTime::currentDateTimeUtc(); };
    auto finish = [work, recipe, lines, maxEntries, unifiedLog, clock] {
        return finishBundle(*work, recipe, lines, maxEntries, unifiedLog, clock);
    };
    Result<CollectedBundle> bundle = co_await runBlocking(std::move(finish));
    if (!bundle) {
        co_return fail(bundle.error());
    }
    co_return bundle;
}

} // namespace olvane
