// LevelManager: Level's status, install, removal and the platform's install request.
#include "agent/level/LevelManager.h"

#include "agent/core/AgentPaths.h"
#include "agent/core/AgentReporter.h"
#include "agent/core/LevelReplies.h"
#include "base/async/RunBlocking.h"
#include "base/files/Files.h"
#include "os/CappedDownload.h"
#include "os/ProcessTable.h"
#include "shared/device/DeviceHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QPointer>
#include <QProcessEnvironment>
#include <QUuid>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace olvane::agent {

namespace {

using namespace Qt::StringLiterals;

// Installs and removes Level, reports its state and mends an install that was cut short. The
// LevelManager coroutines take turns through one phase and hand the slow step functions to
// runBlocking with their own copy of LevelContext; those functions start the system's tools
// through runLevelTool. An install records its key in a pending-step file before dpkg starts, so
// that clearInterrupted can finish the job after a restart. install and uninstall first wait for
// that repair, then set the phase, work, refresh the status and let finish word the result.
const QString kRestrictedPath = u"PATH=/usr/bin:/bin:/usr/sbin:/sbin"_s;
/// Level's uninstaller says so when it could not remove its service account after its daemon
/// has gone; the rest of the removal can still go on.
const QString kServiceAccount = u"_levelServiceAccount"_s;
const QString kAccountError = u"Error:-14120"_s;

Logger levelLog()
{
    return Logger(u"com.olvane.agent"_s, u"level"_s);
}

/// The private download folder, removed with everything in it however the steps end.
struct PrivateFolder
{
    // Stays empty until the folder has been made, and an empty path makes the destructor do
    // nothing. The struct can therefore be declared before makePrivateFolder has succeeded.
    QString path;
    ~PrivateFolder()
    {
        if (!path.isEmpty()) {
            (void)removeLevelTree(path);
        }
    }
};

// Follows links, unlike present() below: a link whose target is gone does not exist here but is
// present there. currentStatus depends on that difference.
bool exists(const QString& path)
{
    struct stat info
    {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

bool present(const QString& path)
{
    return inspectLevelPath(path).has_value();
}

/// The main process the service manager records for Level's unit; none without one.
std::optional<std::int32_t> unitMainProcess(const LevelContext& context)
{
    const LevelToolRun run =
        runLevelTool(context, context.tools.systemctl,
                     {u"show"_s, u"--property=MainPID"_s, u"--value"_s, u"--"_s, LevelPaths::unit},
                     true, context.toolSeconds);
    bool number = false;
    const int pid = run.output.trimmed().toInt(&number);
    // systemctl prints 0 for a unit without a main process, so zero counts as none, just as a
    // failed run or text that is not a number does.
    if (run.status != 0 || !number || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

/// A process of root's (or of the agent's own user) running Level's installed executable; a
/// process of another user, or one that only shares the name, does not count.
bool levelProcessRuns(const LevelContext& context, bool onlyApplicationLeft = false)
{
    ProcessTableReading reading;
    reading.procFolder = context.procFolder;
    reading.detailsFor = ::geteuid();
    const QString executable = QFileInfo(context.root + LevelPaths::executable).absoluteFilePath();
    const bool unitThere = present(context.root + LevelPaths::unitFile);
    // The outer optional is empty until the service manager has been asked, the inner one when it
    // named no process. systemctl thus runs at most once in a scan, and only when a process with a
    // hidden executable turns up.
    std::optional<std::optional<std::int32_t>> unitMain;
    for (const ProcessEntry& entry : readProcessTable(reading)) {
        // Zombies and kernel threads run no program from a file. The owner test here is only a
        // first filter; the process's own ids are tested again before it counts.
        if (!isTrustedLevelOwner(entry.user) || entry.state == 'Z' || entry.kernelThread) {
            continue;
        }
        bool level = entry.executable == executable;
        if (!level && entry.executable.isEmpty() && unitThere) {
            // The kernel hides where a process runs from when it holds capabilities the agent's
            // unit does not grant, as Level's daemon does; the main process the service manager
            // started for Level's unit (root's unit file) is Level's then.
            if (!unitMain) {
                unitMain = unitMainProcess(context);
            }
            // An empty answer compares unequal to every pid, so without a known main process
            // nothing matches here.
            level = *unitMain == entry.pid;
        }
        if (!level && entry.executable.isEmpty() && onlyApplicationLeft &&
            entry.command == "level") {
            // With no unit file left there is no main process to ask for; a daemon of root's
            // whose executable the kernel hides is Level's when it carries Level's name.
            level = true;
        }
        // The folder's owner is root for any process that is not dumpable, a person's too.
        if (level) {
            const auto ids = readProcessIds(reading.procFolder, entry.pid);
            // A process whose ids cannot be read, or are not uniform, is passed over and the scan
            // goes on with the next entry.
            if (ids && ids->uniform() && isTrustedLevelOwner(ids->users[0])) {
                return true;
            }
        }
    }
    return false;
}

bool unitActive(const LevelContext& context, const QString& unit)
{
    const LevelToolRun run =
        runLevelTool(context, context.tools.systemctl, {u"is-active"_s, u"--"_s, unit}, true,
                     context.toolSeconds);
    // The exact word is required as well as the exit status, so a unit that is still "activating"
    // does not count as active.
    return run.status == 0 && run.output.trimmed() == u"active"_s;
}

std::optional<QString> installedVersion(const LevelContext& context)
{
    // dpkg-query takes its argument as a pattern, so a name with a wildcard could match other
    // packages. Such a name is refused before the tool is started.
    if (!isDebianPackageName(context.settings.package)) {
        return std::nullopt;
    }
    const LevelToolRun run =
        runLevelTool(context, context.tools.dpkgQuery,
                     context.tools.dpkgQueryArguments({u"--show"_s, u"--showformat=${Version}"_s,
                                                       u"--"_s, context.settings.package}),
                     true, context.toolSeconds);
    if (run.status != 0) {
        return std::nullopt;
    }
    return levelVersionText(run.output);
}

/// The architecture part of the package's name: dpkg's own, else "amd64".
QString packageArchitecture(const LevelContext& context)
{
    const LevelToolRun run = runLevelTool(context, context.tools.dpkg,
                                          context.tools.dpkgArguments({u"--print-architecture"_s}),
                                          true, context.toolSeconds);
    const QString architecture = run.output.trimmed();
    // The result becomes part of the download address, so it has to look like a plain name such as
    // "arm64". Output that does not, such as an error message, leads to the fallback.
    if (run.status != 0 || !isDebianPackageName(architecture)) {
        return u"amd64"_s;
    }
    return architecture;
}

/// Root's own file, not writable by anyone else, and a binary keyring: the only keyring a
/// signature is checked with. Nothing when it may be used, else why not.
std::optional<QString> keyringProblem(const QString& path)
{
    // This looks at the path itself, so a link to a good keyring is refused by the kind test that
    // follows.
    const auto info = inspectLevelPath(path);
    if (!info) {
        return u"there is none"_s;
    }
    if (info->kind != LevelPathKind::file) {
        return u"it is not a regular file"_s;
    }
    if (!isTrustedLevelOwner(info->owner)) {
        return u"it belongs to uid %1, not root"_s.arg(info->owner);
    }
    if ((info->mode & 0022) != 0) {
        // Written as four octal digits padded with zeros, so 436 in decimal reads as "0664".
        return u"other accounts may change it (mode %1)"_s.arg(uint(info->mode & 07777), 4, 8,
                                                               QLatin1Char('0'));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return u"it cannot be read"_s;
    }
    // gpgv reads binary keyrings only, and an armoured one fails there as "invalid packet".
    if (file.read(64).trimmed().startsWith("-----BEGIN PGP")) {
        return u"it is ASCII-armoured, and gpgv reads only binary keyrings (convert it with "
               "gpg --dearmor)"_s;
    }
    return std::nullopt;
}

/// A fresh folder inside the work folder, which must be this user's alone.
std::optional<QString> makePrivateFolder(const QString& workFolder)
{
    if (!makeDirectory(workFolder, 0700)) {
        return std::nullopt;
    }
    const auto work = inspectLevelPath(workFolder);
    // The folder is judged as it stands on the disk, since it may have been there before. Others
    // may be able to read this one, but they must not be able to write to it, or they could swap
    // what is made inside.
    if (!work || work->kind != LevelPathKind::folder || work->owner != ::geteuid() ||
        (work->mode & 0022) != 0) {
        return std::nullopt;
    }
    // mkdtemp writes the name it chose over the X's at the end of this array. The array must
    // therefore be writable, and the path is decoded from it only after the call.
    QByteArray pattern = QFile::encodeName(workFolder + u'/' + LevelPaths::privateFolderPattern);
    if (!::mkdtemp(pattern.data())) {
        return std::nullopt;
    }
    const QString path = QFile::decodeName(pattern);
    const auto made = inspectLevelPath(path);
    // 0077 covers every right of group and others, so the inner folder has to be closed to them
    // altogether; it will hold packages and, for a step, the install key.
    if (!made || made->kind != LevelPathKind::folder || made->owner != ::geteuid() ||
        (made->mode & 0077) != 0) {
        ::rmdir(pattern.constData());
        return std::nullopt;
    }
    return path;
}

/// Downloads `url` into a new 0600 file; none on success, else the failure's detail.
QCoro::Task<std::optional<QString>> download(QUrl url, QString file, qint64 cap,
                                             std::optional<QSslConfiguration> tls)
{
    // The file is shared with the download, because this coroutine still needs it afterwards for
    // its error text and the final flush.
    auto out = std::make_shared<QFile>(file);
    if (!out->open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        co_return out->errorString();
    }
    const CappedDownload ended = co_await cappedDownload(std::move(url), out, cap, std::move(tls));
    // The order of these tests decides what is reported: the size limit and a failed write come
    // first, then a network error without any HTTP reply, then a status other than 200. An error
    // that comes with a 200, such as a connection lost in the middle of the body, is caught last.
    if (ended.tooLarge) {
        co_return u"Download failed: larger than %1 bytes"_s.arg(cap);
    }
    if (ended.writeFailed) {
        co_return out->errorString();
    }
    if (ended.error != QNetworkReply::NoError && !ended.status) {
        co_return ended.errorString;
    }
    if (!ended.status) {
        co_return u"Download failed: HTTP none"_s;
    }
    if (*ended.status != 200) {
        co_return u"Download failed: HTTP %1"_s.arg(*ended.status);
    }
    if (ended.error != QNetworkReply::NoError) {
        co_return ended.errorString;
    }
    // Buffered bytes may fail to reach the disk only now, so without this test a file cut short by
    // a full disk could pass as downloaded.
    if (!out->flush()) {
        co_return out->errorString();
    }
    out->close();
    co_return std::nullopt;
}

QCoro::Task<LevelToolRun> runToolAsync(LevelContext context, QString executable,
                                       QStringList arguments, bool restricted,
                                       double timeoutSeconds, QByteArray input = {},
                                       QStringList extraEnvironment = {})
{
    // The lambda owns everything it uses, so the blocking call does not depend on this coroutine's
    // parameters while it runs.
    const auto work = [context = std::move(context), executable = std::move(executable),
                       arguments = std::move(arguments), restricted, timeoutSeconds,
                       input = std::move(input),
                       extraEnvironment = std::move(extraEnvironment)]() noexcept {
        return runLevelTool(context, executable, arguments, restricted, timeoutSeconds, input,
                            extraEnvironment);
    };
    LevelToolRun run = co_await runBlocking(work);
    co_return run;
}

/// The reply to an install that dpkg refused or undid; none leaves the kind's own sentence.
std::optional<QString> levelPackageReply(PackageInstall::Kind kind)
{
    // For the last two kinds the reply stays empty, and finish() then falls back to the sentence
    // for the failure's kind.
    switch (kind) {
    case PackageInstall::Kind::newerInstalled:
        return LevelManager::kNewerInstalled;
    case PackageInstall::Kind::dependenciesMissing:
        return LevelManager::kSoftwareMissing;
    case PackageInstall::Kind::failed:
        return LevelManager::kSetUpFailed;
    case PackageInstall::Kind::busy:
        return LevelManager::kPackagesBusy;
    case PackageInstall::Kind::restored:
        return LevelManager::kUpgradeUndone;
    case PackageInstall::Kind::installed:
    case PackageInstall::Kind::notChecked:
        break;
    }
    return std::nullopt;
}

LevelFailure failed(LevelFailure::Kind kind, QString detail)
{
    return LevelFailure{kind, std::move(detail), std::nullopt};
}

QCoro::Task<bool> waitUntilRunning(LevelContext context, Clock* clock, Duration limit,
                                   Duration step)
{
    const Duration deadline = clock->continuousNow() + limit;
    for (;;) {
        // The probe comes before the deadline test, so even a limit of zero gives one look, and a
        // Level that comes up during the last sleep is still noticed.
        const auto probe = [context]() noexcept { return LevelManager::currentStatus(context); };
        const LevelProbe found = co_await runBlocking(probe);
        if (found.status.installed && found.status.running) {
            co_return true;
        }
        if (clock->continuousNow() >= deadline) {
            co_return false;
        }
        (void)co_await clock->sleep(step, {}, ClockKind::continuous);
    }
}

} // namespace

const QString LevelManager::kNewerInstalled =
    u"Couldn't install Level: a newer Level is already installed."_s;
const QString LevelManager::kSoftwareMissing =
    u"Couldn't install Level: it needs software this computer doesn't have. Ask your IT team."_s;
const QString LevelManager::kSetUpFailed =
    u"Couldn't install Level: its package couldn't be set up on this computer. Ask your IT "
    u"team."_s;
const QString LevelManager::kPackagesBusy =
    u"Couldn't install Level: another installation is under way on this computer. Try again in "
    u"a few minutes."_s;
const QString LevelManager::kUpgradeUndone =
    u"Couldn't update Level: its new version couldn't be set up, so Olvane put back the Level "
    u"this computer had."_s;
const QString LevelManager::kInterruptedWaiting =
    u"An install of Level from before Olvane restarted is still running; Olvane will finish it "
    u"when it ends."_s;
const QString LevelManager::kInterruptedRestored =
    u"An update of Level was cut short; Olvane put back the Level this computer had."_s;
const QString LevelManager::kInterruptedFinished =
    u"Olvane finished setting up Level, whose install had been cut short."_s;
const QString LevelManager::kInterruptedRemoved =
    u"Olvane removed an install of Level that had been cut short."_s;
const QString LevelManager::kInterruptedLeft =
    u"An install of Level was cut short and Olvane couldn't finish or remove it. Ask your IT "
    u"team."_s;
const QString LevelManager::kBusy = u"Level is busy. Try again in a minute."_s;
const QString LevelManager::kNotAKey = u"That doesn't look like a Level install key."_s;
const QString LevelManager::kAlreadyRunning = u"Level is already installed and running."_s;
const QString LevelManager::kUninstalled = u"Uninstalled Level"_s;
const QString LevelManager::kLeftBehind =
    u"Level is uninstalled, but this computer didn't let Olvane remove its folder. Delete "_s +
    LevelPaths::app + u" to finish."_s;

QString LevelFailure::sentence(Kind kind)
{
    switch (kind) {
    case Kind::installFailed:
        return u"Couldn't install Level. Try again, or ask your IT team."_s;
    case Kind::downloadUnverified:
        return u"Couldn't install Level: the download didn't check out. Try again later."_s;
    case Kind::uninstallFailed:
        return u"Couldn't uninstall Level. Try again, or ask your IT team."_s;
    // This kind leaves the switch and takes the sentence after it, which also gives the function a
    // return value should a kind without a case turn up.
    case Kind::installedUnverified:
        break;
    }
    return u"Couldn't uninstall Level: its files didn't check out. Ask your IT team."_s;
}

LevelToolRun runLevelTool(const LevelContext& context, const QString& executable,
                          const QStringList& arguments, bool restricted, double timeoutSeconds,
                          const QByteArray& input, const QStringList& extraEnvironment)
{
    ProgramCall call;
    call.executable = executable;
    call.arguments = arguments;
    call.input = input;
    call.mergeErrors = true;
    if (restricted) {
        // The C locale keeps the tools' words untranslated; the callers compare them literally, as
        // unitActive does with "active".
        call.environment = {kRestrictedPath, u"LC_ALL=C"_s};
    } else {
        call.environment = QProcessEnvironment::systemEnvironment().toStringList();
    }
    for (const QString& variable : extraEnvironment) {
        // The "=" belongs to the compared text, so that setting PATH does not also remove PATHS.
        // An old entry is removed first, because with the same name twice it would be unclear
        // which value the program sees.
        const QString name = variable.section(u'=', 0, 0) + u'=';
        call.environment.removeIf([&name](const QString& v) { return v.startsWith(name); });
        call.environment.append(variable);
    }
    const ScriptRun run =
        ScriptRunner::runProgramSynchronously(call, timeoutSeconds, context.runner);
    // The status is set only from a real exit code. A program that could not be started, or was
    // stopped at the time limit, returns earlier with the struct's initial status and an
    // explanation in the output.
    LevelToolRun result;
    if (run.launchError) {
        result.output = u"couldn't run "_s + executable;
        return result;
    }
    result.output = QString::fromUtf8(run.stdout);
    if (run.timedOut || !run.exitCode) {
        result.output += u"\n(stopped after %1 s)"_s.arg(timeoutSeconds);
        return result;
    }
    result.status = *run.exitCode;
    return result;
}

std::optional<LevelPendingStep> readLevelPendingStep(const LevelContext& context)
{
    const auto bytes = readFileCapped(context.pendingStepFile(), 4096, true);
    if (!bytes) {
        return std::nullopt;
    }
    const nlohmann::json json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    // The parser does not throw, and input that is not valid JSON yields a value that is no
    // object. A damaged file is thus treated like a missing one.
    if (!json.is_object() || !json.contains("key") || !json["key"].is_string()) {
        return std::nullopt;
    }
    LevelPendingStep step;
    step.key = QString::fromStdString(json["key"].get<std::string>());
    if (json.contains("previousVersion") && json["previousVersion"].is_string()) {
        step.previousVersion = QString::fromStdString(json["previousVersion"].get<std::string>());
    }
    // The key is checked again on the way in, because it will be handed to Level's executable
    // without anyone looking at it first.
    if (!isLevelInstallKey(step.key)) {
        return std::nullopt;
    }
    return step;
}

bool saveLevelPendingStep(const LevelContext& context, const LevelPendingStep& step)
{
    nlohmann::json json = nlohmann::json::object();
    json["key"] = step.key.toStdString();
    // The member is written only for an upgrade. Its absence later tells clearInterrupted that a
    // package left half installed may be removed instead of finished.
    if (!step.previousVersion.isEmpty()) {
        json["previousVersion"] = step.previousVersion.toStdString();
    }
    const std::string text = json.dump();
    // The file holds the install key, hence the modes that leave it to its owner alone. If the
    // folder cannot be made, nothing is written and the caller sees false.
    return makeDirectory(context.workFolder, 0700) &&
           writeFileAtomically(context.pendingStepFile(), QByteArray::fromStdString(text), 0600);
}

void clearLevelPendingStep(const LevelContext& context)
{
    QFile::remove(context.pendingStepFile());
}

ToolCommand levelStepCommand(const LevelContext& context, const QStringList& arguments,
                             const QString& keyFile, const QString& outputFile, const QString& id)
{
    // The id gives each step a unit name of its own. workUnderway looks for the fixed part of that
    // name, so the prefix has to be changed in both places or a running step would no longer be
    // noticed.
    ToolCommand step = context.packages.tools.inTransientUnit(
        ToolCommand{context.root + LevelPaths::executable, arguments}, u"olvane-level-step-"_s + id,
        {u"PATH=/usr/bin:/bin:/usr/sbin:/sbin"_s}, outputFile, std::int64_t(context.stepSeconds));
    if (!keyFile.isEmpty()) {
        // The property goes in front because options for the unit have to stand before the program
        // and its arguments. Only the path of the key file appears on the command line, not the
        // key.
        step.arguments.prepend(context.settings.keyDelivery == LevelKeyDelivery::environment
                                   ? u"--property=EnvironmentFile="_s + keyFile
                                   : u"--property=StandardInput=file:"_s + keyFile);
    }
    return step;
}

LevelToolRun runLevelStep(const LevelContext& context, const QStringList& arguments,
                          const std::optional<QString>& key)
{
    const QString executable = context.root + LevelPaths::executable;
    const bool inEnvironment = context.settings.keyDelivery == LevelKeyDelivery::environment;
    // Without a unit of its own the step is run directly. The key then travels in the environment
    // or as one line on standard input, so it does not show among the arguments.
    if (!context.packages.outsideUnit) {
        QByteArray input;
        QStringList extra;
        if (key && inEnvironment) {
            extra.append(LevelPaths::keyVariable + u'=' + *key);
        } else if (key) {
            input = key->toUtf8() + '\n';
        }
        return runLevelTool(context, executable, arguments, false, context.stepSeconds, input,
                            extra);
    }
    // The key goes through a file of root's in a folder of root's: systemd opens it for the
    // step, and neither the unit's properties nor a command line hold it.
    PrivateFolder folder;
    const auto made = makePrivateFolder(context.workFolder);
    if (!made) {
        return LevelToolRun{-1, u"couldn't make a private folder for Level's step"_s};
    }
    folder.path = *made;
    // Id128 gives 32 hex digits without braces or dashes, and the first 12 are enough to tell one
    // step's unit from another's.
    const QString id = QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QString keyFile = folder.path + u"/key"_s;
    const QString output = folder.path + u"/output"_s;
    if (key) {
        const QByteArray content = inEnvironment
                                       ? (LevelPaths::keyVariable + u'=' + *key + u'\n').toUtf8()
                                       : key->toUtf8() + '\n';
        // Stopping here matters: a step started without its key file could not receive the key at
        // all.
        if (!writeFileAtomically(keyFile, content, 0600)) {
            return LevelToolRun{-1, u"couldn't hand the install key to Level's step"_s};
        }
    }
    const ToolCommand step =
        levelStepCommand(context, arguments, key ? keyFile : QString(), output, id);
    // The unit has its own limit; the wait for it a little longer.
    LevelToolRun run =
        runLevelTool(context, step.program, step.arguments, true, context.stepSeconds + 30);
    // The step's own output is in this file, while run.output holds what the launching command
    // said, so the two are joined with the step's part first. If the unit never started there may
    // be no file, and the launcher's message stands alone. It has to be read before returning,
    // since the private folder is deleted then.
    QFile file(output);
    if (file.open(QIODevice::ReadOnly)) {
        run.output = QString::fromUtf8(file.read(ScriptRunner::kOutputCap)) + run.output;
    }
    return run;
}

// Goes through settings, keyring, download, signature, package fields, dpkg, installed files and
// finally Level's own install step. The first failure ends it, so each stage may rely on those
// before it. It returns nothing on success, and leaves the phase and the visible status to
// install().
QCoro::Task<std::optional<LevelFailure>> runLevelInstallSteps(LevelContext context, QString key)
{
    using Kind = LevelFailure::Kind;
    // The settings first: nothing is downloaded that could not be checked.
    if (!context.settings.refused.isEmpty()) {
        co_return failed(Kind::installFailed,
                         context.settings.refused.join(u"; "_s) + u"; not installing."_s);
    }
    if (!context.settings.downloadSite) {
        co_return failed(Kind::installFailed,
                         u"No download site for Level is set (LevelDownloadSite, an https "
                         "address); not installing."_s);
    }
    if (!context.settings.maintainer) {
        co_return failed(Kind::downloadUnverified,
                         u"no vendor maintainer is set; not installing."_s);
    }
    if (const auto why = keyringProblem(context.settings.keyring)) {
        co_return failed(Kind::downloadUnverified,
                         u"No trusted keyring for Level's packages at "_s +
                             context.settings.keyring + u": "_s + *why + u"; not installing."_s);
    }
    const auto architectureWork = [context]() noexcept { return packageArchitecture(context); };
    const QString architecture = co_await runBlocking(architectureWork);

    // The same architecture picks the address and is compared with the package's field later. A
    // package for another processor is thus refused even if it was served under this name.
    const QUrl packageURL(context.settings.downloadSite->toString() + LevelPaths::downloadPrefix +
                              architecture + LevelPaths::downloadSuffix,
                          QUrl::StrictMode);
    const QUrl signatureURL(packageURL.toString() + LevelPaths::signatureSuffix, QUrl::StrictMode);
    // Strict parsing turns a malformed address into an invalid one instead of repairing it, so a
    // mistake in the settings ends here and not at an unintended address.
    if (!packageURL.isValid() || packageURL.scheme() != u"https"_s || !signatureURL.isValid()) {
        co_return failed(Kind::installFailed, u"Bad download URL"_s);
    }

    // It lives as long as the coroutine's frame, so the downloaded files are deleted whichever
    // co_return is taken. Whatever is still needed from them must be copied before the end.
    PrivateFolder folder;
    const auto made = makePrivateFolder(context.workFolder);
    if (!made) {
        co_return failed(Kind::installFailed, u"Couldn't make a private folder for the download"_s);
    }
    folder.path = *made;
    const QString package = folder.path + u'/' + LevelPaths::packageFile;
    const QString signature = folder.path + u'/' + LevelPaths::signatureFile;

    if (const auto error =
            co_await download(packageURL, package, context.maxPackageBytes, context.tls)) {
        // The detail is written to the log by finish(), so text from outside goes through the
        // scrubbing first.
        co_return failed(Kind::installFailed, scrubLevelKey(*error, key));
    }
    if (const auto error =
            co_await download(signatureURL, signature, context.maxSignatureBytes, context.tls)) {
        co_return failed(Kind::installFailed, scrubLevelKey(*error, key));
    }

    // Descriptor 1 puts the status lines into the captured output, where levelSignatureProblem
    // looks for them. For a detached signature gpgv expects the signature before the signed file.
    const QStringList verifying{
        u"--status-fd"_s, u"1"_s,    u"--keyring"_s, context.settings.keyring,
        u"--"_s,          signature, package};
    const LevelToolRun verified =
        co_await runToolAsync(context, context.tools.gpgv, verifying, true, context.toolSeconds);
    if (verified.status != 0) {
        co_return failed(Kind::downloadUnverified,
                         u"gpgv couldn't check the downloaded package (%1); not installing. "_s.arg(
                             verified.status) +
                             verified.output);
    }
    // An exit status of 0 is not taken as enough: the status lines must also report exactly one
    // good and one valid signature.
    if (const auto reason = levelSignatureProblem(verified.output)) {
        co_return failed(Kind::downloadUnverified, u"The downloaded package isn't Level's ("_s +
                                                       *reason + u"); not installing. "_s +
                                                       verified.output);
    }
    const QStringList reading{u"--field"_s, package, u"Package"_s, u"Maintainer"_s,
                              u"Architecture"_s};
    const LevelToolRun fields =
        co_await runToolAsync(context, context.tools.dpkgDeb, reading, true, context.toolSeconds);
    std::optional<QString> fieldsProblem =
        fields.status != 0
            ? std::optional<QString>(u"dpkg-deb couldn't read it (%1)"_s.arg(fields.status))
            : levelPackageProblem(fields.output, context.settings, architecture);
    if (fieldsProblem) {
        co_return failed(Kind::downloadUnverified,
                         *fieldsProblem + u"; not installing. "_s + fields.output);
    }

    const QString packageName = context.settings.package;
    // Everything around dpkg happens in this one blocking call: settle what an earlier install
    // left, see whether dpkg is free, record the key, install, and then keep or undo the record.
    // The order matters, since settling first lets this install start from a package in a known
    // state.
    const auto installing = [context, package, packageName, key]() noexcept {
        const QString kept = context.keptPackageFile();
        // This is the record of an install that never delivered its key. It is read before the new
        // record replaces it, so that it can be written back if this attempt fails.
        const std::optional<LevelPendingStep> earlier = readLevelPendingStep(context);
        const std::optional<Settled> settled = settleUnfinished(
            context.packages, packageName, u"Level"_s,
            earlier && !earlier->previousVersion.isEmpty() ? Repair::finishOnly
                                                           : Repair::finishOrRemove,
            kept);
        if (settled && settled->kind == Settled::Kind::busy) {
            return PackageInstall{PackageInstall::Kind::busy, settled->sentence, {}};
        }
        // This comes before the new record is saved, so a refusal leaves an earlier record as it
        // was.
        if (dpkgBusy(context.packages)) {
            return PackageInstall{PackageInstall::Kind::busy,
                                  u"Another installation holds dpkg's lock, so Level wasn't "
                                  u"installed."_s,
                                  {}};
        }
        // Recorded before dpkg starts: should the agent stop while dpkg runs on in its unit,
        // the agent that follows gives Level its key.
        const std::optional<PackageState> before = packageState(context.packages, packageName);
        LevelPendingStep pending{key, QString()};
        // Only a package that is installed right now makes this an upgrade. The version noted here
        // is what later forbids removing Level as part of a repair.
        if (before && before->installed()) {
            pending.previousVersion = before->version;
        }
        if (!saveLevelPendingStep(context, pending)) {
            return PackageInstall{PackageInstall::Kind::failed,
                                  u"Couldn't record the install in "_s + context.workFolder,
                                  {}};
        }
        PackageInstall result = installPackage(context.packages, package, packageName, u"Level"_s,
                                               Repair::finishOrRemove, kept);
        if (result.kind == PackageInstall::Kind::installed) {
            // The download's folder is about to be deleted, so the package is copied to the place
            // the repair takes it from. If the copy fails, the older kept file goes too, because
            // it no longer matches the installed version.
            const auto bytes = readFileCapped(package, context.maxPackageBytes, true);
            if (!bytes || !writeFileAtomically(kept, *bytes, 0600)) {
                QFile::remove(kept);
            }
        } else if (!earlier || result.kind == PackageInstall::Kind::restored) {
            // Without an earlier record, or with the previous Level back in place, no install is
            // waiting for a key. In the remaining case the earlier record is restored, as its key
            // may still be undelivered.
            clearLevelPendingStep(context);
        } else {
            (void)saveLevelPendingStep(context, *earlier);
        }
        return result;
    };
    const PackageInstall installed = co_await runBlocking(installing);
    if (installed.problem) {
        // Scrubbing has to come before shortening. Cutting first could leave the tail of a key at
        // the beginning of the text, where it would no longer match and would reach the log.
        LevelFailure failure =
            failed(Kind::installFailed, *installed.problem + u" "_s +
                                            lastCharacters(scrubLevelKey(installed.output, key)));
        failure.reply = levelPackageReply(installed.kind);
        co_return failure;
    }

    const QString root = context.root;
    // What runs next is the file on the disk, not the package that was verified, so owners, modes
    // and the digest are looked at once dpkg is done. The digest comes second because it is only
    // worth reading from paths already found in order.
    const auto checkFiles = [root, packageName]() noexcept -> std::optional<QString> {
        if (auto problem = levelInstalledPathsProblem(root)) {
            return problem;
        }
        return levelDigestProblem(root, packageName);
    };
    if (const auto problem = co_await runBlocking(checkFiles)) {
        // The record goes as well, so that no later start runs the step on files that did not
        // pass.
        clearLevelPendingStep(context);
        co_return failed(Kind::downloadUnverified, *problem + u"; not running it."_s);
    }

    const auto stepWork = [context, key]() noexcept {
        return runLevelStep(context, {u"-a"_s, u"install"_s}, key);
    };
    const LevelToolRun step = co_await runBlocking(stepWork);
    // After a failed step the record stays: the key can then be delivered by the next install or
    // by the repair when the agent starts again.
    if (step.status == 0) {
        clearLevelPendingStep(context);
    }
    if (step.status != 0) {
        co_return failed(Kind::installFailed,
                         u"Level's install step failed (%1): "_s.arg(step.status) +
                             lastCharacters(scrubLevelKey(step.output, key)));
    }
    co_return std::nullopt;
}

// Takes Level off in stages: its own uninstaller if one is needed, the link, the package and then
// the folder. Failed checks or a failed uninstaller end it early. Later troubles are only logged,
// and the look at what remains at the end decides whether the whole counts as done.
LevelUninstallResult runLevelUninstallSteps(const LevelContext& context)
{
    using Kind = LevelFailure::Kind;
    const Logger log = levelLog();
    const QString& root = context.root;
    const QString unit = LevelPaths::unit;
    const auto systemdRuns = [&] { return unitActive(context, unit); };
    // The condition is worked out anew at each call. Once the uninstaller has deleted the unit
    // file and the link, only the folder is left, and from then on a process with a hidden
    // executable is recognised by its name.
    const auto processRuns = [&] {
        return levelProcessRuns(context, present(root + LevelPaths::app) &&
                                             !present(root + LevelPaths::unitFile) &&
                                             !present(root + LevelPaths::link));
    };

    LevelUninstallResult result;
    const bool appThere = present(root + LevelPaths::app);
    const bool unitThere = present(root + LevelPaths::unitFile);
    const bool linkThere = present(root + LevelPaths::link);

    // The uninstaller is passed over only when the folder alone is left and nothing runs. A
    // missing folder also gives true here, but the test for the executable below then decides
    // whether there is anything to run.
    const bool useUninstaller =
        systemdRuns() || linkThere || unitThere || !appThere || processRuns();
    bool runUninstaller = useUninstaller;
    if (!useUninstaller) {
        log.info("Only Level's folder is left; not running Level's uninstaller");
    } else if (!present(root + LevelPaths::executable)) {
        log.info("Level's executable isn't there; removing what's left");
        runUninstaller = false;
    } else {
        // The uninstaller runs with the agent's rights, so its files are checked first. A problem
        // ends the removal at this point, before anything has been deleted.
        std::optional<QString> problem = levelInstalledPathsProblem(root);
        if (!problem) {
            problem = levelDigestProblem(root, context.settings.package);
        }
        if (problem) {
            result.failure = LevelFailure{Kind::installedUnverified,
                                          *problem + u"; not running it."_s, std::nullopt};
            return result;
        }
    }

    if (runUninstaller) {
        const LevelToolRun run =
            runLevelStep(context, {u"--action"_s, u"uninstall"_s}, std::nullopt);
        log.info("Level's uninstaller exited %1", run.status);
        if (run.status != 0) {
            // The state is read again after the run, because the uninstaller may have stopped the
            // daemon before it failed.
            const bool stillSystemd = systemdRuns();
            const bool stillProcess = processRuns();
            const bool unitGone = !present(root + LevelPaths::unitFile);
            const QString tail = lastCharacters(run.output);
            // One failure is forgiven: the service account could not be deleted, but the unit file
            // is gone and neither systemd nor the process list shows Level. If any of the five
            // conditions is not met, the removal stops and the folder stays.
            if (run.output.contains(kServiceAccount) && run.output.contains(kAccountError) &&
                unitGone && !stillSystemd && !stillProcess) {
                log.notice("Level's uninstaller couldn't delete %1 (exit %2); its daemon is gone, "
                           "so removing the rest. The account is left behind. Level's output: %3",
                           pub(kServiceAccount), run.status, pub(tail));
            } else {
                result.failure = LevelFailure{
                    Kind::uninstallFailed,
                    u"Level's uninstall failed (%1); daemon unit %2, systemd running %3, level "
                    u"process %4: "_s.arg(run.status)
                            .arg(unitGone ? u"gone"_s : u"remains"_s)
                            .arg(stillSystemd ? u"true"_s : u"false"_s)
                            .arg(stillProcess ? u"true"_s : u"false"_s) +
                        tail,
                    std::nullopt};
                return result;
            }
        }
    }

    // The link goes only when it is exactly Level's own; anything else there is someone else's.
    const QString linkPath = root + LevelPaths::link;
    const auto link = inspectLevelPath(linkPath);
    if (link && link->kind == LevelPathKind::symlink) {
        // readlink adds no terminating zero, so only the returned number of bytes is used. The
        // target is compared with the plain installed path, without the root folder in front.
        QByteArray target(4096, '\0');
        const ssize_t length =
            ::readlink(QFile::encodeName(linkPath).constData(), target.data(), target.size());
        if (length > 0 && QFile::decodeName(target.left(length)) == LevelPaths::executable) {
            const bool removed = ::unlink(QFile::encodeName(linkPath).constData()) == 0;
            // Saved at once, since the calls that write the log may change errno. The value is
            // used only when the unlink failed.
            const int error = errno;
            log.info("Level's link %1: %2", pub(LevelPaths::link),
                     pub(removed ? u"removed"_s : u"not removed, errno %1"_s.arg(error)));
        }
    }

    if (isDebianPackageName(context.settings.package)) {
        // The exit status is only logged; whether the package has gone is asked of dpkg's records
        // just below.
        const PackageRun purged = purgePackage(context.packages, context.settings.package);
        log.info("Level's package: dpkg --purge exited %1", purged.status);
    }
    // Nothing is left to put back or to give a key to.
    const std::optional<PackageState> left =
        packageState(context.packages, context.settings.package);
    if (!left || !left->present()) {
        QFile::remove(context.keptPackageFile());
        clearLevelPendingStep(context);
    }

    // Asked again here, since the answers from the beginning are out of date after the uninstaller
    // and the purge.
    const bool stillRunning = systemdRuns() || processRuns();
    const QString appPath = root + LevelPaths::app;
    if (!present(appPath)) {
        log.info("Level's folder: gone");
    } else if (!present(root + LevelPaths::unitFile) && !stillRunning) {
        // Reached only when the unit file is gone and nothing runs, so the folder is not pulled
        // away from under a working Level. Otherwise it stays and is listed as remaining below.
        const LevelAppRemoval removal = removeLevelApp(root);
        if (std::holds_alternative<LevelAppRemoval::Removed>(removal.outcome)) {
            log.info("Level's folder: removed by Olvane");
        } else if (const auto* why = std::get_if<LevelAppRemoval::Failed>(&removal.outcome)) {
            log.error("Level's folder: not removed: %1", pub(why->reason));
        } else {
            log.error("Level's folder: this computer refused to remove it (errno %1); it may be "
                      "partly removed. Level is stopped. The person is told to delete it.",
                      std::get<LevelAppRemoval::Refused>(removal.outcome).error);
            // A refusal by the system still lets the uninstall succeed, with the sentence that
            // asks the person to delete the folder. After any other failure this flag stays unset,
            // so the folder is listed as remaining and the result is a failure.
            result.appLeftBehind = true;
        }
    }

    QStringList remaining;
    for (const QString& path : {LevelPaths::app, LevelPaths::unitFile, LevelPaths::link}) {
        if (path == LevelPaths::app && result.appLeftBehind) {
            continue;
        }
        if (present(root + path)) {
            remaining.append(path);
        }
    }
    // A running Level is a failure even if every path is gone, because the process can outlive its
    // deleted files.
    if (!remaining.isEmpty() || stillRunning) {
        result.failure =
            LevelFailure{Kind::uninstallFailed,
                         u"Level was uninstalled but these remain: "_s + remaining.join(u", "_s) +
                             (stillRunning ? u"; Level is still running"_s : QString()),
                         std::nullopt};
    }
    return result;
}

LevelManager::Setup LevelManager::Setup::live(AgentReporter* reporter, Clock* clock)
{
    Setup setup;
    const QString root = qEnvironmentVariable("OLVANE_ROOT");
    setup.context.root = root;
    setup.context.workFolder = agentSupportDirectory();
    setup.context.tools = LevelTools::thisMachine(root);
    setup.context.runner.killGrace = std::chrono::seconds(2);
    setup.context.packages = PackageSystem::thisMachine(root, setup.context.workFolder);
    // Has to follow the assignment above, which replaces the whole packages member; the package
    // tools then run under the same settings as Level's own.
    setup.context.packages.runner = setup.context.runner;
    const QString configFile = agentConfigFile();
    // The settings are a function, not a value: each call of context() reads the file again, so a
    // changed setting applies to the next operation without a restart.
    setup.settings = [configFile, root] { return readLevelSettings(configFile, root); };
    setup.clock = clock;
    setup.reporter = reporter;
    return setup;
}

LevelManager::LevelManager(Setup setup)
    : m_setup(std::move(setup))
    , m_log(levelLog())
{
    // This runs the status tools on the calling thread, so the first status is there before the
    // constructor returns. The repair started after it gets a weak pointer to m_life, by which it
    // can tell that the manager has been destroyed.
    refreshStatus();
    // dpkg can take minutes to finish a package; the agent keeps answering meanwhile.
    m_startRepair = SharedTask<bool>::start(
        [this, life = std::weak_ptr<bool>(m_life), work = context(), clock = m_setup.clock,
         limit = m_setup.busyWait, step = m_setup.busyWaitStep](CancellationToken) {
            return repairAtStart(this, life, work, clock, limit, step);
        });
}

namespace {

/// The private download folders that installs left in the work folder.
QStringList levelDownloadFolders(const LevelContext& context)
{
    // Takes the fixed part in front of the X's that mkdtemp replaces: a pattern such as
    // "get-XXXXXX" gives "get-", and the wildcard then finds every folder made from it.
    const QString prefix = LevelPaths::privateFolderPattern.section(u'X', 0, 0);
    return QDir(context.workFolder)
        .entryList({prefix + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
}

/// Whether an install of Level that an earlier agent started left anything a dpkg may still be
/// using: its private download folders, or its step not yet run.
bool levelInstallLeft(const LevelContext& context)
{
    return QFileInfo::exists(context.pendingStepFile()) || !levelDownloadFolders(context).isEmpty();
}

} // namespace

bool LevelManager::workUnderway(const LevelContext& context)
{
    // The pattern has to match the unit names given by levelStepCommand; it makes a running step
    // of Level's count as work just as dpkg does.
    return packageWorkUnderway(context.packages, {u"olvane-level-step-*"_s});
}

// Returns false only when the manager has gone, which install and uninstall take as a reason to
// give up; reaching the time limit still gives true. As the manager may be destroyed during any
// wait, life is tested after each one before self is used.
QCoro::Task<bool> LevelManager::repairAtStart(LevelManager* self, std::weak_ptr<bool> life,
                                              LevelContext context, Clock* clock, Duration limit,
                                              Duration step)
{
    // A dpkg of the agent that ran before may still work on Level in its own unit: what it
    // reads stays, and its outcome is awaited, before anything is repaired.
    const Duration deadline = clock->continuousNow() + limit;
    for (;;) {
        // Only an install of Level's own is waited for: any other dpkg at work (the agent's
        // own update, unattended upgrades) is none of Level's business.
        const auto asking = [context]() noexcept {
            // The look for leftovers comes first, so with nothing of Level's left behind the
            // question about running work is not asked at all.
            return levelInstallLeft(context) && workUnderway(context);
        };
        const bool underway = co_await runBlocking(asking);
        if (life.expired()) {
            co_return false;
        }
        if (!underway) {
            break;
        }
        // The sentence is set and logged once, not on every round. It is also a signal: install
        // and uninstall compare lastResult with it to answer "busy" at once instead of waiting for
        // this loop.
        if (self->m_status.lastResult != kInterruptedWaiting) {
            self->m_status.lastResult = kInterruptedWaiting;
            self->m_log.notice("%1", pub(kInterruptedWaiting));
        }
        if (clock->continuousNow() >= deadline) {
            self->m_log.error(
                "dpkg still works after %1 s; what it uses is left alone",
                qint64(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
            // The waiting sentence is left in place, but the task is finished now, so new requests
            // are no longer turned away because of it. An install still asks about dpkg itself
            // before it starts.
            self->refreshStatus();
            co_return true;
        }
        (void)co_await clock->sleep(step, {}, ClockKind::continuous);
        if (life.expired()) {
            co_return false;
        }
    }
    const auto work = [context]() noexcept { return clearInterrupted(context); };
    const std::optional<QString> repaired = co_await runBlocking(work);
    if (life.expired()) {
        co_return false;
    }
    if (repaired) {
        self->m_status.lastResult = repaired;
    } else if (self->m_status.lastResult == kInterruptedWaiting) {
        // The wait is over and there is nothing to tell, so the waiting sentence must not stay
        // behind as the last result.
        self->m_status.lastResult.reset();
    }
    self->refreshStatus();
    co_return true;
}

LevelManager::~LevelManager() = default;

QCoro::Task<> LevelManager::startRepairDone() const
{
    // Held as a local copy, so this coroutine does not have to read a member again after it has
    // waited.
    const SharedTask<bool> repair = *m_startRepair;
    co_await repair.value();
}

LevelContext LevelManager::context() const
{
    LevelContext context = m_setup.context;
    if (m_setup.settings) {
        context.settings = m_setup.settings();
    }
    return context;
}

// Works in three stages: it deletes stale downloads, has settleUnfinished bring the package to a
// definite state, and, if a key is on record, checks the files and runs the install step that was
// missed. The sentence it returns becomes the last result; nothing means there is nothing to tell.
// It is given a copy of the context and touches no member, so it can run on another thread.
std::optional<QString> LevelManager::clearInterrupted(const LevelContext& context)
{
    // Downloads cut short (the agent stopped mid-way) are never used again; while a dpkg may
    // still read one, it stays.
    if (!workUnderway(context)) {
        const QDir work(context.workFolder);
        for (const QString& name : levelDownloadFolders(context)) {
            if (removeLevelTree(work.filePath(name)) == 0) {
                levelLog().notice("Removed %1, left by an install that didn't finish", pub(name));
            }
        }
    }
    // Without a usable name dpkg cannot be asked about the package, so only the downloads are
    // cleared.
    if (!isDebianPackageName(context.settings.package)) {
        return std::nullopt;
    }
    const std::optional<LevelPendingStep> pending = readLevelPendingStep(context);
    // An upgrade cut short is finished or put back, never removed with Level's data.
    const Repair repair = pending && !pending->previousVersion.isEmpty() ? Repair::finishOnly
                                                                         : Repair::finishOrRemove;
    const std::optional<Settled> settled = settleUnfinished(
        context.packages, context.settings.package, u"Level"_s, repair, context.keptPackageFile());
    std::optional<QString> outcome;
    if (settled) {
        switch (settled->kind) {
        case Settled::Kind::finished:
            outcome = kInterruptedFinished;
            break;
        case Settled::Kind::removed:
            outcome = kInterruptedRemoved;
            break;
        case Settled::Kind::restored:
            outcome = kInterruptedRestored;
            break;
        case Settled::Kind::busy:
            // Both this return and the next one leave the pending record alone, so the key is
            // still there when a later start or install gets further.
            return kInterruptedWaiting;
        case Settled::Kind::left:
            return kInterruptedLeft;
        }
    }
    // With no key on record there is no install step to run, and the settled state of the package
    // is the whole answer.
    if (!pending) {
        return outcome;
    }
    const std::optional<PackageState> state =
        packageState(context.packages, context.settings.package);
    if (!state || !state->installed() || (settled && settled->kind == Settled::Kind::restored)) {
        // dpkg backed out, or the earlier Level is back: there is no new install to finish.
        clearLevelPendingStep(context);
        return outcome;
    }
    const Logger log = levelLog();
    // The same two checks as in a fresh install: dpkg finished while no agent was there to look at
    // the result, so the files must pass before the executable is run.
    if (auto problem = levelInstalledPathsProblem(context.root)) {
        clearLevelPendingStep(context);
        log.error("%1 Detail: %2",
                  pub(LevelFailure::sentence(LevelFailure::Kind::downloadUnverified)),
                  pub(*problem + u"; not running it."_s));
        return LevelFailure::sentence(LevelFailure::Kind::downloadUnverified);
    }
    if (auto problem = levelDigestProblem(context.root, context.settings.package)) {
        clearLevelPendingStep(context);
        log.error("%1 Detail: %2",
                  pub(LevelFailure::sentence(LevelFailure::Kind::downloadUnverified)),
                  pub(*problem + u"; not running it."_s));
        return LevelFailure::sentence(LevelFailure::Kind::downloadUnverified);
    }
    log.notice("Level's package was installed while Olvane was stopped; running its install step");
    const LevelToolRun step = runLevelStep(context, {u"-a"_s, u"install"_s}, pending->key);
    // The record is kept on this path, so the step is tried again at the next start.
    if (step.status != 0) {
        const QString sentence = LevelFailure::sentence(LevelFailure::Kind::installFailed);
        log.error("%1 Detail: %2", pub(sentence),
                  pub(u"Level's install step failed (%1): "_s.arg(step.status) +
                      lastCharacters(scrubLevelKey(step.output, pending->key))));
        return sentence;
    }
    clearLevelPendingStep(context);
    // The version is read only after the step has succeeded, so the sentence names what dpkg now
    // has installed.
    const QString done = installedLevelText(installedVersion(context));
    log.notice("%1", pub(done));
    return done;
}

// Takes everything from its argument and changes no member, which lets waitUntilRunning call it
// from another thread while the manager's own status stays untouched.
LevelProbe LevelManager::currentStatus(const LevelContext& context)
{
    const QString& root = context.root;
    LevelProbe probe;
    LevelStatus& status = probe.status;
    const bool appExists = exists(root + LevelPaths::app);
    const bool linkExists = exists(root + LevelPaths::link);
    const bool unitExists = exists(root + LevelPaths::unitFile);
    const std::optional<QString> unit =
        unitExists ? std::optional<QString>(LevelPaths::unit) : std::nullopt;
    // All three must hold: the unit file is there, systemd calls the unit active and a process of
    // Level's is found. The later questions start tools or scan processes, and are skipped when an
    // earlier one fails.
    status.running = unit && unitActive(context, *unit) && levelProcessRuns(context);
    // The link is tested with present(), so one that leads nowhere still counts as a remnant and
    // this is not the "only the folder" case.
    const bool onlyApp = appExists && !unitExists && !present(root + LevelPaths::link);
    if (onlyApp) {
        // With only the folder left, a live process decides: if there is one, Level counts as
        // installed and running, otherwise the folder is what a removal left behind.
        status.running = levelProcessRuns(context, true);
        status.installed = status.running;
        status.appLeftBehind = !status.running;
    } else {
        status.installed = appExists || linkExists;
        status.appLeftBehind = false;
    }
    probe.onlyApplicationLeft = onlyApp;
    if (status.installed) {
        status.version = installedVersion(context);
    }
    return probe;
}

// Copies the probed fields one by one, because phase and lastResult in the same struct belong to
// the operations and must survive. The tools run on the calling thread, so the call takes as long
// as they do.
void LevelManager::refreshStatus()
{
    const LevelProbe probe = currentStatus(context());
    m_status.installed = probe.status.installed;
    m_status.running = probe.status.running;
    m_status.version = probe.status.version;
    m_status.appLeftBehind = probe.status.appLeftBehind;
    m_onlyApplicationLeft = probe.onlyApplicationLeft;
}

// Failure returns the sentence to reply, success returns nothing and leaves its text only in
// lastResult. The detail goes to the log and not to the person, and a reply set by the package
// step takes precedence over the sentence for the kind.
std::optional<QString> LevelManager::finish(const std::optional<LevelFailure>& failure,
                                            const QString& success)
{
    if (failure) {
        const QString sentence = failure->reply.value_or(LevelFailure::sentence(failure->kind));
        m_status.lastResult = sentence;
        m_log.error("%1 Detail: %2", pub(sentence), pub(failure->detail));
        return sentence;
    }
    m_status.lastResult = success;
    m_log.notice("%1", pub(success));
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> LevelManager::install(QString installKey)
{
    // Taken before the first wait. The manager may be destroyed during any co_await, so this is
    // tested after each one before a member is used.
    const std::weak_ptr<bool> life = m_life;
    const SharedTask<bool> repair = *m_startRepair;
    // The repair at start waits for a dpkg that may run for minutes: no caller waits that long.
    if (!repair.isFinished() && m_status.lastResult == kInterruptedWaiting) {
        co_return kPackagesBusy;
    }
    const bool repaired = co_await repair.value();
    if (!repaired || life.expired()) {
        co_return LevelFailure::sentence(LevelFailure::Kind::installFailed);
    }
    // Tested after the wait, as another request may have begun meanwhile. There is no co_await
    // between here and the setting of the phase, so a second request cannot slip in between.
    if (m_status.phase != LevelStatus::Phase::idle) {
        co_return kBusy;
    }
    if (!isLevelInstallKey(installKey)) {
        co_return kNotAKey;
    }
    refreshStatus();
    // A pending step means Level never got its key: installing again delivers it.
    if (m_status.installed && m_status.running && !readLevelPendingStep(context())) {
        // Counts as success: the caller gets no error, and only the last result tells that nothing
        // was done.
        m_status.lastResult = kAlreadyRunning;
        co_return std::nullopt;
    }
    m_status.phase = LevelStatus::Phase::installing;
    m_log.info("Installing Level");
    // Taken once, so the install and the wait after it work with the same settings even if the
    // file is edited in between.
    const LevelContext work = context();
    const std::optional<LevelFailure> failure = co_await runLevelInstallSteps(work, installKey);
    if (life.expired()) {
        co_return LevelFailure::sentence(LevelFailure::Kind::installFailed);
    }
    if (failure) {
        m_status.phase = LevelStatus::Phase::idle;
        refreshStatus();
        co_return finish(failure, {});
    }
    // A step that exits with 0 does not prove that the daemon is up, so the status is watched
    // until Level runs or the time is over.
    const bool running =
        co_await waitUntilRunning(work, m_setup.clock, m_setup.runWait, m_setup.runWaitStep);
    if (life.expired()) {
        co_return LevelFailure::sentence(LevelFailure::Kind::installFailed);
    }
    m_status.phase = LevelStatus::Phase::idle;
    refreshStatus();
    std::optional<LevelFailure> late;
    if (!running) {
        late = LevelFailure{
            LevelFailure::Kind::installFailed,
            u"Level installed but wasn't running after %1 s"_s.arg(
                std::chrono::duration_cast<std::chrono::seconds>(m_setup.runWait).count()),
            std::nullopt};
    }
    // An empty `late` means success. The version comes from the refresh just above, so it is that
    // of the new install.
    co_return finish(late, installedLevelText(m_status.version));
}

// Follows the same pattern as install(): wait for the repair, test the phase, set it with no wait
// in between, work on a copy of the context, and test life before touching members again.
QCoro::Task<std::optional<QString>> LevelManager::uninstall()
{
    const std::weak_ptr<bool> life = m_life;
    const SharedTask<bool> repair = *m_startRepair;
    if (!repair.isFinished() && m_status.lastResult == kInterruptedWaiting) {
        co_return kBusy;
    }
    const bool repaired = co_await repair.value();
    if (!repaired || life.expired()) {
        co_return LevelFailure::sentence(LevelFailure::Kind::uninstallFailed);
    }
    if (m_status.phase != LevelStatus::Phase::idle) {
        co_return kBusy;
    }
    refreshStatus();
    m_status.phase = LevelStatus::Phase::uninstalling;
    m_log.notice("Uninstalling Level");
    const LevelContext work = context();
    const auto steps = [work]() noexcept { return runLevelUninstallSteps(work); };
    const LevelUninstallResult result = co_await runBlocking(steps);
    if (life.expired()) {
        co_return LevelFailure::sentence(LevelFailure::Kind::uninstallFailed);
    }
    m_status.phase = LevelStatus::Phase::idle;
    refreshStatus();
    // If there is a failure it wins and the second argument is not used. A folder left behind
    // because the system refused is still a success, only with another sentence.
    co_return finish(result.failure, result.appLeftBehind ? kLeftBehind : kUninstalled);
}

std::function<bool()> LevelManager::installedCheck()
{
    // The function may be kept longer than the manager lives, so life is tested before `this` is
    // used, and a manager that has gone answers false. While an operation is under way it gives
    // the last known status, since a probe would then see a half-finished state.
    return [this, life = std::weak_ptr<bool>(m_life)] {
        if (life.expired()) {
            return false;
        }
        if (m_status.phase == LevelStatus::Phase::idle) {
            refreshStatus();
        }
        return m_status.installed;
    };
}

// Settles the answers that need no work first, then pauses the removal report, asks for a key and
// passes it to install(). Depending on the result the removal report is resumed or dropped. As
// with install(), nothing returned means success.
QCoro::Task<std::optional<QString>> LevelManager::installFromPlatform()
{
    static const QString notAvailable = u"Level isn't available for this computer."_s;
    AgentReporter* reporter = m_setup.reporter;
    // A status under way belongs to that operation.
    if (m_status.phase == LevelStatus::Phase::idle) {
        refreshStatus();
    }
    if (!reporter || reporter->levelAvailable() != true) {
        co_return notAvailable;
    }
    // This needs a flag of its own, because the phase stays idle while the key is being requested
    // and would let a second request through.
    if (m_installingFromPlatform) {
        co_return u"Level is already being installed."_s;
    }
    if (m_status.phase != LevelStatus::Phase::idle) {
        co_return kBusy;
    }
    if (m_status.installed && m_status.running && !readLevelPendingStep(context())) {
        reporter->startLevelGrouping(installedCheck());
        co_return std::nullopt;
    }
    m_installingFromPlatform = true;
    // An earlier removal is dropped only once this install has succeeded.
    reporter->pauseLevelRemovalReport();
    m_log.info("Installing Level for the company's Level RMM");
    const std::weak_ptr<bool> life = m_life;
    // The reporter may go away during the waits below; the QPointer turns null then, and every
    // later use tests it.
    QPointer<AgentReporter> guard(reporter);
    const LevelInstallKeyResult key = co_await reporter->requestLevelInstallKey();
    if (life.expired()) {
        co_return notAvailable;
    }
    // Clears the flag and, after a failure, resumes the removal report paused above. It uses
    // members, so it may be called only once life has been tested.
    const auto endWith = [this, &guard](std::optional<QString> answer) {
        m_installingFromPlatform = false;
        if (answer && guard) {
            guard->startLevelRemovalReport(false);
        }
        return answer;
    };
    // A refusal is final and reads like an unavailable Level; the other ways of not getting a key
    // are answered with a sentence that invites another try.
    if (key.kind == LevelInstallKeyResult::Kind::refused) {
        co_return endWith(notAvailable);
    }
    if (key.kind != LevelInstallKeyResult::Kind::key) {
        co_return endWith(u"Couldn't get the install key from Olvane. Try again later."_s);
    }
    // The key takes the same road as one passed to install() directly, so its form is checked
    // there too, as are the start repair and the phase.
    const std::optional<QString> answer = co_await install(key.key);
    if (life.expired()) {
        co_return answer;
    }
    if (!answer && guard) {
        // The removal report is dropped before endWith runs, and endWith with an empty answer only
        // clears the flag, so it is not started again.
        guard->abandonLevelRemovalReport();
        guard->startLevelGrouping(installedCheck());
    }
    co_return endWith(answer);
}

} // namespace olvane::agent
