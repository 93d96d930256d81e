// AppcastUpdater: the feed check, the verified fetch and the dpkg install.
#include "agent/updates/AppcastUpdater.h"

#include "base/async/RunBlocking.h"
#include "base/files/Files.h"
#include "base/log/Logger.h"
#include "os/CappedDownload.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QUuid>

#include <sodium.h>
#include <sys/stat.h>

#include <memory>

namespace olvane::agent::updates {

using namespace Qt::StringLiterals;

namespace {

// The one entry toolCall puts into a tool's environment, so that programs the package tools start
// by bare name are looked up in the system folders and not along the agent's own PATH.
const QString kToolPath = u"PATH=/usr/bin:/bin:/usr/sbin:/sbin"_s;

/// A package tool run as the updater runs them: the tool table's form, the fixed tool path.
ProgramCall toolCall(const ToolCommand& command)
{
    ProgramCall call;
    call.executable = command.program;
    call.arguments = command.arguments;
    call.environment = {kToolPath};
    return call;
}

Logger updaterLog()
{
    return Logger(u"com.olvane.agent"_s, u"updates"_s);
}

/// Fetches `url` into `out`, never more than `cap` bytes; none on success, else a sentence.
/// Only https, and only redirects within the same origin.
QCoro::Task<std::optional<QString>> fetch(QUrl url, std::shared_ptr<QIODevice> out, qint64 cap,
                                          std::optional<QSslConfiguration> tls, QString what)
{
    // Asked before any request goes out. The package's address comes from the feed, so it passes
    // through here just as the feed's own address does.
    if (url.scheme() != u"https"_s) {
        co_return u"The %1's address isn't https: %2"_s.arg(what, url.toString());
    }
    // The order of the tests below picks the sentence: an overrun or a failed write comes first,
    // so that it isn't reported as a plain network error.
    const CappedDownload ended = co_await cappedDownload(std::move(url), out, cap, std::move(tls));
    if (ended.tooLarge) {
        co_return u"The %1 is larger than %2 bytes"_s.arg(what).arg(cap);
    }
    if (ended.writeFailed) {
        co_return u"The %1 couldn't be saved: %2"_s.arg(what, out->errorString());
    }
    if (ended.error == QNetworkReply::InsecureRedirectError ||
        ended.error == QNetworkReply::TooManyRedirectsError) {
        co_return u"The %1 was redirected away from its own site"_s.arg(what);
    }
    // A 3xx as the final status means the redirect wasn't followed; without this test it would
    // read as a bare HTTP number.
    if (ended.status && *ended.status >= 300 && *ended.status < 400) {
        co_return u"The %1 was redirected away from its own site"_s.arg(what);
    }
    // Without a status no HTTP answer came, so the error text is all there is to tell. With one,
    // the number says more: Qt sets both an error and a status for a 404, which the next test
    // reports as "HTTP 404".
    if (ended.error != QNetworkReply::NoError && !ended.status) {
        co_return u"The %1 couldn't be downloaded: %2"_s.arg(what, ended.errorString);
    }
    if (ended.status.value_or(0) != 200) {
        co_return u"The %1 couldn't be downloaded: HTTP %2"_s.arg(what).arg(
            ended.status.value_or(0));
    }
    // A 200 with an error is a transfer that broke off after its headers; without this test a
    // cut-off body would count as a success.
    if (ended.error != QNetworkReply::NoError) {
        co_return u"The %1 couldn't be downloaded: %2"_s.arg(what, ended.errorString);
    }
    co_return std::nullopt;
}

/// None when `file` is exactly `length` bytes signed by `publicKey`, else a sentence.
std::optional<QString> verifySignature(const QString& file, qint64 length,
                                       const QByteArray& publicKey, const QString& signatureText)
{
    if (signatureText.isEmpty()) {
        return u"The update has no signature; not installing it"_s;
    }
    // Decoding is strict, so a stray character fails instead of being skipped. The length matters
    // as much: crypto_sign_verify_detached gets a bare pointer and reads crypto_sign_BYTES from
    // it.
    const auto signature = QByteArray::fromBase64Encoding(signatureText.toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
    if (!signature || signature.decoded.size() != crypto_sign_BYTES) {
        return u"The update's signature isn't an Ed25519 signature; not installing it"_s;
    }
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        return u"The downloaded update couldn't be read: "_s + in.errorString();
    }
    // Compared before the file is read, so that readAll takes no more memory than the announced
    // length, which fetchUpdate has already held to maxPackageBytes.
    if (in.size() != length) {
        return u"The downloaded update is %1 bytes, not the %2 the feed announced; not installing it"_s
            .arg(in.size())
            .arg(length);
    }
    const QByteArray bytes = in.readAll();
    // Catches a read that stopped short, since readAll reports no failure of its own. The key's
    // length is tested because libsodium takes the key as a bare pointer too.
    if (bytes.size() != length || publicKey.size() != crypto_sign_PUBLICKEYBYTES) {
        return u"The downloaded update couldn't be read whole"_s;
    }
    // sodium_init gives 0 the first time and 1 when the library is already set up, so just a
    // negative result is a failure; the verification then isn't run. It gives 0 for a matching
    // signature.
    if (::sodium_init() < 0 ||
        ::crypto_sign_verify_detached(
            reinterpret_cast<const unsigned char*>(signature.decoded.constData()),
            reinterpret_cast<const unsigned char*>(bytes.constData()),
            static_cast<unsigned long long>(bytes.size()),
            reinterpret_cast<const unsigned char*>(publicKey.constData())) != 0) {
        return u"The update's signature doesn't match the app's signing key; not installing it"_s;
    }
    return std::nullopt;
}

/// The last non-empty line of a tool's output, for an error sentence.
QString lastLine(const QByteArray& output)
{
    // Trimming first drops the closing line breaks, so the last piece holds text: "a\nb\n" gives
    // "b". Empty output splits into one empty piece and gives an empty string.
    const QList<QByteArray> lines = output.trimmed().split('\n');
    return lines.isEmpty() ? QString() : QString::fromUtf8(lines.last().trimmed()).left(300);
}

// The file in the update folder that stands for an install begun but not yet reported.
// installUpdate writes it and removes it; tidyFolder reads it when an earlier run left it behind.
const QString kMarkerName = u"installing"_s;

/// What a look at the update folder found and did.
struct Tidied
{
    /// dpkg (or an install of ours in its unit) still works: nothing was touched.
    bool leftForDpkg = false;
    // What to tell about this look; none when there is nothing to say. A later step replaces what
    // an earlier one wrote.
    std::optional<QString> sentence;
    /// How the install that an earlier run started ended: its kind and shown version.
    std::optional<std::pair<AgentUpdateOutcome::Kind, QString>> outcome;
};

/// Blocking: removes what earlier runs left in `folder`, tells how the install
/// they started ended, and finishes an install dpkg left unfinished; touches nothing while
/// dpkg works, since the package it unpacks may be one of these files.
Tidied tidyFolder(const PackageSystem& system, const QString& folder, const QString& name,
                  bool repair)
{
    Tidied tidied;
    // Has to come before the marker is read as well as before files are removed: while dpkg works
    // the outcome isn't settled, and the marker must stay for the next look.
    if (packageWorkUnderway(system)) {
        tidied.leftForDpkg = true;
        tidied.sentence =
            u"dpkg was at work when the update folder was looked at, so its files were left "
            u"to it; they are looked at again once it ends."_s;
        return tidied;
    }
    const Logger log = updaterLog();
    QFile marker(folder + u'/' + kMarkerName);
    if (marker.open(QIODevice::ReadOnly)) {
        // "<package version>\n<shown version>\n", written before dpkg started.
        const QStringList lines = QString::fromUtf8(marker.read(4096)).split(u'\n');
        marker.close();
        // value() gives an empty string for a line that isn't there, so a cut-off marker ends as
        // an empty version and not as a read past the list.
        const QString packageVersion = lines.value(0).trimmed();
        const QString shown = lines.value(1).trimmed();
        const std::optional<PackageState> state = packageState(system, name);
        // The kind that stays unless dpkg's state says otherwise. With a marker for 1.4.0-1:
        // installed at 1.4.0-1 is installed; an unfinished state is leftUnfinished; still 1.3.0-1,
        // or no known state, is rolledBack.
        AgentUpdateOutcome::Kind kind = AgentUpdateOutcome::Kind::rolledBack;
        if (state && state->installed() && state->version == packageVersion) {
            kind = AgentUpdateOutcome::Kind::installed;
            log.notice("Olvane %1 was installed", pub(shown));
        } else if (state && state->unfinished()) {
            // No sentence here, as the repair below may still finish the package and brings its
            // own.
            kind = AgentUpdateOutcome::Kind::leftUnfinished;
        } else {
            tidied.sentence =
                u"The update to Olvane %1 didn't finish; the version that was installed stays."_s
                    .arg(shown);
            log.error("%1", pub(*tidied.sentence));
        }
        tidied.outcome = std::pair(kind, shown);
    }
    // Takes the marker and any fetched packages alike, so it has to follow the reading of the
    // marker. No download can be writing here during start's tidy, because m_tidyPending holds
    // checks back until it is done.
    for (const QString& file : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        QFile::remove(folder + u'/' + file);
    }
    // Runs last, so its sentence replaces the one about an update that didn't finish: the newer
    // state is the one told.
    if (repair) {
        if (const auto settled = settleUnfinished(system, name, u"Olvane"_s, Repair::finishOnly)) {
            tidied.sentence = settled->sentence;
        }
    }
    return tidied;
}

// The parameters are taken by value because the coroutine goes on after start() has returned, and
// it uses no member, so the updater may be gone by then. It looks once, without a retry, and
// leaves an unfinished install alone.
QCoro::Task<> dropLeftovers(PackageSystem system, QString folder, QString name)
{
    const auto work = [system, folder, name]() noexcept {
        return tidyFolder(system, folder, name, false);
    };
    const Tidied tidied = co_await runBlocking(work);
    if (tidied.leftForDpkg) {
        updaterLog().notice("%1", pub(tidied.sentence.value_or(QString())));
    }
}

} // namespace

UpdaterDriver::~UpdaterDriver() = default;

// Nothing runs until start(). From there the path is tidy, then a check (findUpdate), the driver's
// answer, fetchUpdate, offerReady, a second answer and installUpdate. The coroutines hold a
// QPointer and test it after each wait, as the updater may have been destroyed meanwhile. The
// driver is not owned, is called without a null test and must outlive the updater.
AppcastUpdater::AppcastUpdater(Setup setup, UpdaterDriver* driver, QObject* parent)
    : QObject(parent)
    , m_setup(std::move(setup))
    , m_driver(driver)
{}

AppcastUpdater::~AppcastUpdater()
{
    // Ends the sleeps of schedule and tidy. A fetch or install under way isn't stopped here; it
    // finds its QPointer empty and removes its own package file.
    m_stop.cancel();
    m_tidyStop.cancel();
    // The record of a fetched package lives in memory alone, so the file would be of no use to a
    // later run.
    if (m_ready) {
        QFile::remove(m_ready->file);
    }
}

Result<void> AppcastUpdater::start()
{
    // A repeated call succeeds without doing anything. A start that failed has left both flags
    // clear, so it can be tried again.
    if (m_started || m_tidyPending) {
        return {};
    }
    Result<UpdateSettings> settings = readUpdateSettings(m_setup.bundlePath);
    if (!settings) {
        if (settings.error().code == kNoUpdateFeed && QDir(m_setup.downloadFolder).exists()) {
            // An update fetched by a bundle that named a feed is never installed by this one.
            dropLeftovers(packages(), m_setup.downloadFolder, m_setup.packageName);
        }
        return settings.error();
    }
    m_settings = settings.value();
    // Open to the owner alone, also when the folder already existed: a package is verified here
    // and later handed to dpkg by its path, so no other account may swap the file in between.
    if (const auto made = makeDirectory(m_setup.downloadFolder, 0700, ExistingFolder::setMode);
        !made) {
        return Error{u"folder"_s, u"The update folder couldn't be made: "_s + made.error().message};
    }
    // Both flags are set before the driver is called. setAutomaticallyChecksForUpdates starts the
    // schedule only when m_started is set, and m_tidyPending makes a check that arrives meanwhile
    // wait.
    m_started = true;
    m_tidyPending = true;
    const UpdatePermission permission = m_driver->requestUpdatePermission();
    setAutomaticallyChecksForUpdates(permission.automaticChecks);
    // Has a stop of its own: switching automatic checks off cancels m_stop and must not end the
    // tidying, on which waiting checks depend.
    tidy(QPointer<AppcastUpdater>(this), m_tidyStop.token());
    return {};
}

QCoro::Task<> AppcastUpdater::tidy(QPointer<AppcastUpdater> self, CancellationToken stop)
{
    // Off this thread: dpkg may take minutes to finish a package, and the agent answers
    // meanwhile.
    while (true) {
        // Copies what the work needs, because it runs on another thread and the updater may be
        // destroyed before it ends.
        const auto work = [system = self->packages(), folder = self->m_setup.downloadFolder,
                           name = self->m_setup.packageName]() noexcept {
            return tidyFolder(system, folder, name, true);
        };
        const Tidied tidied = co_await runBlocking(work);
        if (!self) {
            co_return;
        }
        if (tidied.outcome) {
            self->m_driver->updateOutcome(AgentUpdateOutcome{
                tidied.outcome->first, tidied.outcome->second, self->m_setup.clock->wallNow()});
        }
        // Called without a sentence too, so that after a retry the driver learns that the earlier
        // notice about dpkg no longer holds.
        self->m_driver->showTidied(tidied.sentence);
        if (!self || !tidied.leftForDpkg) {
            break;
        }
        // dpkg was at work, so the whole look is repeated after tidyRetry. m_tidyPending stays set
        // meanwhile, which keeps checks parked.
        const bool slept = co_await self->m_setup.clock->sleep(self->m_setup.tidyRetry, stop,
                                                               ClockKind::continuous);
        if (!slept || !self) {
            co_return;
        }
    }
    // Cleared before the parked check is taken up, so that checks from now on start directly. The
    // exchange empties the slot, and canCheckForUpdates is asked again because parking a check
    // doesn't set m_busy.
    self->m_tidyPending = false;
    if (const std::optional<UpdateCheck> due = std::exchange(self->m_checkDueAfterTidy, {});
        due && self->canCheckForUpdates()) {
        self->beginCycle(*due);
    }
}

void AppcastUpdater::setAutomaticallyChecksForUpdates(bool on)
{
    // Setting the same value again must not restart a wait already running.
    if (on == m_automaticChecks) {
        return;
    }
    m_automaticChecks = on;
    // The running schedule is ended and a fresh source made before a new one starts, so switching
    // off and on doesn't leave two loops checking side by side.
    m_stop.cancel();
    m_stop = CancellationSource();
    if (on && m_started) {
        schedule(QPointer<AppcastUpdater>(this), m_stop.token());
    }
}

QCoro::Task<> AppcastUpdater::schedule(QPointer<AppcastUpdater> self, CancellationToken stop)
{
    Clock* clock = self->m_setup.clock;
    Duration wait = self->m_setup.firstCheckDelay;
    while (true) {
        const bool slept = co_await clock->sleep(wait, stop, ClockKind::continuous);
        if (!slept || !self) {
            co_return;
        }
        // Doesn't wait for the check to finish; one that falls into a busy time is dropped, and
        // the next round tries again.
        self->checkForUpdatesInBackground();
        // Read anew each round, as an install may have replaced the settings. With the default
        // interval, checks come firstCheckDelay after the schedule starts, then 86400 seconds
        // apart.
        wait = seconds(double(self->m_settings.checkIntervalSeconds));
    }
}

bool AppcastUpdater::canCheckForUpdates() const
{
    // True also while the tidy is pending, when the check methods park the check, and while a
    // fetched package waits for its answer, when checks may run.
    return m_started && !m_busy;
}

void AppcastUpdater::checkForUpdates()
{
    if (!canCheckForUpdates()) {
        return;
    }
    m_driver->showUserInitiatedUpdateCheck();
    // Overwrites a parked background check: the slot holds one check, and the person's has
    // precedence.
    if (m_tidyPending) {
        m_checkDueAfterTidy = UpdateCheck::updates;
        return;
    }
    beginCycle(UpdateCheck::updates);
}

void AppcastUpdater::checkForUpdatesInBackground()
{
    if (!canCheckForUpdates()) {
        return;
    }
    if (m_tidyPending) {
        // A person's check that waits already says more than this one would.
        if (!m_checkDueAfterTidy) {
            m_checkDueAfterTidy = UpdateCheck::updatesInBackground;
        }
        return;
    }
    beginCycle(UpdateCheck::updatesInBackground);
}

void AppcastUpdater::beginCycle(UpdateCheck check)
{
    // Set before the call because a QCoro task runs at once up to its first wait and could already
    // have ended the cycle on return. It stays set until endCycle or offerReady clears it, and
    // further checks are refused until then.
    m_busy = true;
    findUpdate(QPointer<AppcastUpdater>(this), check);
}

QCoro::Task<> AppcastUpdater::findUpdate(QPointer<AppcastUpdater> self, UpdateCheck check)
{
    // Shared with the download, which may still hold it after the updater is gone. The feed stays
    // in memory, at most maxFeedBytes of it.
    auto feed = std::make_shared<QBuffer>();
    feed->open(QIODevice::WriteOnly);
    const std::optional<QString> failed =
        co_await fetch(self->m_settings.feedURL, feed, self->m_setup.maxFeedBytes,
                       self->m_setup.tls, u"update feed"_s);
    if (!self) {
        co_return;
    }
    if (failed) {
        self->fail(check, *failed);
        co_return;
    }
    const Result<QList<AppcastItem>> items = parseAppcast(feed->data());
    if (!items) {
        self->fail(check, items.error().message);
        co_return;
    }
    QList<AppcastItem> offered = items.value();
    // Versions a person skipped are taken out before the newest is chosen. With 1.2 installed, 1.3
    // and 1.4 in the feed and 1.4 skipped, a scheduled check offers 1.3, while a person's check
    // offers 1.4 again.
    if (check == UpdateCheck::updatesInBackground) {
        offered.removeIf(
            [&](const AppcastItem& item) { return self->m_skipped.contains(item.version); });
    }
    const std::optional<AppcastItem> item =
        newestApplicable(offered, self->m_settings.installedVersion, self->m_setup.systemVersion);
    if (!item) {
        QPointer<AppcastUpdater> guard = self;
        // Shared by the copies of the reply, so the first call ends the cycle and a repeated one
        // does nothing. The cycle stays busy until the driver replies, so the driver must do so.
        auto once = std::make_shared<bool>(false);
        self->m_driver->showUpdateNotFound(
            u"You're up to date: Olvane %1 is the newest version."_s.arg(
                self->m_settings.installedVersion),
            [guard, check, once] {
                if (guard && !std::exchange(*once, true)) {
                    guard->m_driver->dismissUpdateInstallation();
                    guard->endCycle(check, std::nullopt);
                }
            });
        co_return;
    }
    if (self->m_ready && self->m_ready->item.version == item->version) {
        if (check == UpdateCheck::updatesInBackground) {
            // Already fetched and its question still waits: asking again would restart the
            // driver's wait for it with every scheduled check.
            self->endCycle(check, std::nullopt);
            co_return;
        }
        // A person asked: the fetched update is offered again.
        Ready ready = *self->m_ready;
        // The copy names the same file, so offerReady keeps it on disk; the new question voids the
        // reply of the old one.
        self->offerReady(check, std::move(ready));
        co_return;
    }
    QPointer<AppcastUpdater> guard = self;
    auto once = std::make_shared<bool>(false);
    // Copied into the reply, because this coroutine has ended by the time a person answers.
    const AppcastItem found = *item;
    self->m_driver->showUpdateFound(found, [guard, check, found, once](UpdateChoice choice) {
        if (guard && !std::exchange(*once, true)) {
            guard->answerFound(check, found, choice);
        }
    });
}

void AppcastUpdater::answerFound(UpdateCheck check, const AppcastItem& item, UpdateChoice choice)
{
    // An item without a package can't be fetched: choosing install for it falls through and closes
    // the cycle like a dismissal.
    if (choice == UpdateChoice::install && !item.informationOnly) {
        fetchUpdate(QPointer<AppcastUpdater>(this), check, item);
        return;
    }
    // Only a skip is remembered; after a plain dismissal the next check offers the version again.
    if (choice == UpdateChoice::skip) {
        m_skipped.append(item.version);
    }
    m_driver->dismissUpdateInstallation();
    endCycle(check, std::nullopt);
}

QCoro::Task<> AppcastUpdater::fetchUpdate(QPointer<AppcastUpdater> self, UpdateCheck check,
                                          AppcastItem item)
{
    self->m_driver->showDownloadInitiated();
    // Refused before a file is made. Past this test the announced length itself becomes the
    // download's cap.
    if (item.length > self->m_setup.maxPackageBytes) {
        self->fail(check, u"The update is announced at %1 bytes, more than the %2 allowed"_s
                              .arg(item.length)
                              .arg(self->m_setup.maxPackageBytes));
        co_return;
    }
    // The random name keeps this download apart from a fetched package that may still be waiting
    // for its answer in the same folder.
    const QString file = self->m_setup.downloadFolder + u"/update-"_s +
                         QUuid::createUuid().toString(QUuid::WithoutBraces) + u".deb"_s;
    auto out = std::make_shared<QFile>(file);
    // NewOnly fails on an existing file instead of writing into it, and the file is readable and
    // writable for its owner alone.
    if (!out->open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        self->fail(check, u"The update couldn't be saved: "_s + out->errorString());
        co_return;
    }
    std::optional<QString> problem =
        co_await fetch(item.url, out, item.length, self->m_setup.tls, u"update"_s);
    // Writes out what QFile still buffers. verifySignature opens the file anew and would otherwise
    // find it too short.
    out->close();
    if (!self) {
        QFile::remove(file);
        co_return;
    }
    if (!problem) {
        // The signature comes first: nothing reads the package before it checks out.
        problem = verifySignature(file, item.length, self->m_settings.publicKey, item.edSignature);
    }
    QString packageVersion;
    if (!problem) {
        ProgramCall call =
            toolCall(self->m_setup.tools.packageFields(file, {u"Package"_s, u"Version"_s}));
        const ScriptRun run = co_await ScriptRunner::runProgram(
            std::move(call), self->m_setup.toolSeconds, self->m_setup.runner);
        if (!self) {
            QFile::remove(file);
            co_return;
        }
        QString name;
        QString version;
        for (const QByteArray& line : run.stdout.split('\n')) {
            // "Package:" and "Version:" are both 8 characters long, hence mid(8): "Version:
            // 1.4.0-1" gives "1.4.0-1".
            if (line.startsWith("Package:")) {
                name = QString::fromUtf8(line.mid(8).trimmed());
            } else if (line.startsWith("Version:")) {
                version = QString::fromUtf8(line.mid(8).trimmed());
            }
        }
        if (run.exitCode != 0 || name.isEmpty() || version.isEmpty()) {
            problem = u"The update isn't a readable Debian package; not installing it"_s;
        } else if (name != self->m_setup.packageName) {
            // The signature vouches for the file's bytes, not for which package they are; one of
            // another name would be installed beside this one instead of replacing it.
            problem = u"The update is the package \"%1\", not %2; not installing it"_s.arg(
                name, self->m_setup.packageName);
        } else {
            // dpkg's order between the package versions: the installed package's own version,
            // or the bundle's where dpkg knows none.
            const auto query = [system = self->packages(), name]() noexcept {
                return packageState(system, name);
            };
            const std::optional<PackageState> installed = co_await runBlocking(query);
            if (!self) {
                QFile::remove(file);
                co_return;
            }
            const QString current =
                installed && installed->present() && !installed->version.isEmpty()
                    ? installed->version
                    : self->m_settings.installedVersion;
            // The feed's version isn't covered by the signature, so the package's own version
            // decides. An equal one is refused too: 1.4.0-1 over 1.4.0-1 compares as 0, while over
            // 1.4.0~rc1-1 it is newer, as "~" sorts before the end.
            if (compareDebianVersions(version, current) <= 0) {
                problem = u"The update's package is version %1, not newer than the installed %2; "
                          u"not installing it"_s.arg(version, current);
            }
            // Kept for the marker: tidyFolder compares it with the version dpkg reports, which is
            // the package's and not the feed's.
            packageVersion = version;
        }
    }
    if (!problem) {
        // dpkg removes whatever the installed package held and the new one lacks.
        ProgramCall call = toolCall(self->m_setup.tools.packageContents(file));
        const ScriptRun run = co_await ScriptRunner::runProgram(
            std::move(call), self->m_setup.toolSeconds, self->m_setup.runner);
        if (!self) {
            QFile::remove(file);
            co_return;
        }
        const QStringList missing = missingPackageFiles(run.stdout, self->m_setup.packageHolds);
        // Tested before the list of missing files, since a listing that failed would make the
        // required files look absent.
        if (run.exitCode != 0) {
            problem = u"The update isn't a readable Debian package; not installing it"_s;
        } else if (!missing.isEmpty()) {
            problem =
                u"The update's package lacks %1; not installing it"_s.arg(missing.join(u" and "_s));
        }
    }
    // The failures since the download began meet here, so a rejected package is off the disk
    // before the driver hears of it.
    if (problem) {
        QFile::remove(file);
        self->fail(check, *problem);
        co_return;
    }
    self->offerReady(check, Ready{item, file, packageVersion});
}

void AppcastUpdater::offerReady(UpdateCheck check, Ready ready)
{
    // The same file comes back when a person's check offers a fetched update again; removing it
    // then would delete the package on offer.
    if (m_ready && m_ready->file != ready.file) {
        QFile::remove(m_ready->file);
    }
    m_ready = std::move(ready);
    // Numbers the question. A reply carries the number it was made with, and answerReady ignores
    // it once the number has moved on.
    const std::uint64_t generation = ++m_readyGeneration;
    // The cycle ends while the install waits; checks may run meanwhile.
    m_busy = false;
    // An install agreed to for the earlier question is dropped: this question needs an answer of
    // its own.
    m_installWaiting = false;
    QPointer<AppcastUpdater> guard(this);
    m_driver->showReadyToInstallAndRelaunch(readyReply(generation));
    // The driver may have destroyed the updater inside its call. An answer given in that call is
    // still queued, so the cycle is reported finished before an install can begin.
    if (guard) {
        m_driver->updateCycleFinished(check, std::nullopt);
    }
}

UpdaterDriver::ChoiceReply AppcastUpdater::readyReply(std::uint64_t generation)
{
    QPointer<AppcastUpdater> guard(this);
    // May be called late or more than once: the guard covers an updater that is gone, the
    // generation a question already settled.
    return [guard, generation](UpdateChoice choice) {
        if (!guard) {
            return;
        }
        // Never inside the driver's own call.
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, generation, choice] {
                if (guard) {
                    guard->answerReady(generation, choice);
                }
            },
            Qt::QueuedConnection);
    };
}

void AppcastUpdater::answerReady(std::uint64_t generation, UpdateChoice choice)
{
    // An answer to a question since replaced counts for nothing.
    if (generation != m_readyGeneration || !m_ready) {
        return;
    }
    if (choice != UpdateChoice::install) {
        if (choice == UpdateChoice::skip) {
            m_skipped.append(m_ready->item.version);
        }
        // Removes the file and moves the generation on, so a second answer to this question finds
        // nothing to act on.
        dropReady();
        m_driver->dismissUpdateInstallation();
        return;
    }
    if (m_busy) {
        // A check is under way; the install follows when it ends.
        m_installWaiting = true;
        return;
    }
    beginInstall();
}

// Needs m_ready to be set; both callers test it. Moving the package out of m_ready leaves
// installUpdate in charge of the file, so neither the destructor nor a new offer deletes it while
// dpkg reads it.
void AppcastUpdater::beginInstall()
{
    m_installWaiting = false;
    Ready ready = std::move(*m_ready);
    m_ready.reset();
    ++m_readyGeneration;
    m_busy = true;
    installUpdate(QPointer<AppcastUpdater>(this), std::move(ready));
}

QCoro::Task<> AppcastUpdater::installUpdate(QPointer<AppcastUpdater> self, Ready ready)
{
    self->m_driver->showInstallingUpdate(false, [] {});
    // Written before dpkg starts, so that an agent started while dpkg works (or after it, when
    // this one was ended meanwhile) tells how the install ended.
    const QString marker = self->markerFile();
    (void)writeFileAtomically(
        marker, (ready.packageVersion + u'\n' + ready.item.displayVersion + u'\n').toUtf8(), 0600);
    struct Attempt
    {
        /// Another dpkg held the package system: nothing was tried.
        bool busy = false;
        PackageInstall installed;
        // dpkg's state after a failed install; it tells a package left half set up from one that
        // was rolled back. None in the other cases.
        std::optional<PackageState> after;
    };
    const auto work = [system = self->packages(), file = ready.file,
                       name = self->m_setup.packageName,
                       shown = u"Olvane "_s + ready.item.displayVersion]() noexcept {
        Attempt attempt;
        // Looked at on the worker just before the install, since the person's answer may have come
        // long after the package was fetched.
        if (packageWorkUnderway(system)) {
            attempt.busy = true;
            return attempt;
        }
        // Only a package that needs its set-up finished; one that needs reinstalling is
        // mended by this install itself.
        if (const auto state = packageState(system, name);
            state && state->unfinished() && state->flag != u"reinstreq"_s) {
            (void)settleUnfinished(system, name, u"Olvane"_s, Repair::finishOnly);
        }
        attempt.installed = installPackage(system, file, name, shown, Repair::finishOnly);
        if (attempt.installed.kind == PackageInstall::Kind::failed) {
            // dpkg refused to start: another one took the locks since the look above.
            attempt.busy = lockedOut(attempt.installed.output);
            attempt.after = packageState(system, name);
        }
        return attempt;
    };
    const Attempt attempt = co_await runBlocking(work);
    // Left behind, the marker would make the next start report this install again, or report a
    // rollback where dpkg was merely busy and nothing was tried.
    QFile::remove(marker);
    if (!self) {
        QFile::remove(ready.file);
        co_return;
    }
    // Nothing was tried, so the verified package goes back into m_ready with its file, and the
    // driver gets a reply with a new number to ask again. m_busy is cleared so that checks go on
    // meanwhile.
    if (attempt.busy) {
        const QString reason =
            u"Another program is installing software (dpkg is busy), so Olvane %1 waits for "
            u"the next try."_s.arg(ready.item.displayVersion);
        updaterLog().notice("%1", pub(reason));
        self->m_busy = false;
        self->m_ready = std::move(ready);
        const std::uint64_t generation = ++self->m_readyGeneration;
        self->m_driver->showInstallDeferred(reason, self->readyReply(generation));
        co_return;
    }
    // dpkg has had its attempt, so the file goes whether it worked or not; trying again after a
    // failure means fetching again.
    QFile::remove(ready.file);
    const PackageInstall& installed = attempt.installed;
    QPointer<AppcastUpdater> guard = self;
    auto once = std::make_shared<bool>(false);
    if (installed.problem) {
        updaterLog().error("%1 dpkg: %2", pub(*installed.problem),
                           pub(lastLine(installed.output.toUtf8())));
        if (installed.kind == PackageInstall::Kind::failed) {
            // Unfinished means dpkg stopped part-way and the package still needs its set-up; any
            // other state, or none, is told as rolled back.
            const bool unfinished = attempt.after && attempt.after->unfinished();
            self->m_driver->updateOutcome(
                AgentUpdateOutcome{unfinished ? AgentUpdateOutcome::Kind::leftUnfinished
                                              : AgentUpdateOutcome::Kind::rolledBack,
                                   ready.item.displayVersion, self->m_setup.clock->wallNow()});
        }
        // Only the install ends here. The check's cycle was already reported finished in
        // offerReady, so updateCycleFinished isn't called again.
        self->m_driver->showUpdaterError(*installed.problem, [guard, once] {
            if (guard && !std::exchange(*once, true)) {
                guard->m_busy = false;
                guard->m_driver->dismissUpdateInstallation();
            }
        });
        co_return;
    }
    updaterLog().info("installed Olvane %1", pub(ready.item.displayVersion));
    self->m_driver->updateOutcome(AgentUpdateOutcome{AgentUpdateOutcome::Kind::installed,
                                                     ready.item.displayVersion,
                                                     self->m_setup.clock->wallNow()});
    // The bundle now carries the new version.
    if (Result<UpdateSettings> settings = readUpdateSettings(self->m_setup.bundlePath); settings) {
        self->m_settings = settings.value();
    } else {
        // Feed, key and interval stay as they were, but the version has to move on, or the next
        // check would offer the release just installed.
        self->m_settings.installedVersion = ready.item.version;
    }
    // m_busy stays set until the driver has taken note, which keeps a check from starting in
    // between.
    self->m_driver->showUpdateInstalledAndRelaunched(false, [guard, once] {
        if (guard && !std::exchange(*once, true)) {
            guard->m_busy = false;
        }
    });
}

// Ends a cycle with an error in two steps: the driver shows it, and its reply then closes the
// cycle. Until that reply m_busy stays set.
void AppcastUpdater::fail(UpdateCheck check, const QString& error)
{
    QPointer<AppcastUpdater> guard(this);
    auto once = std::make_shared<bool>(false);
    m_driver->showUpdaterError(error, [guard, check, error, once] {
        if (guard && !std::exchange(*once, true)) {
            guard->m_driver->dismissUpdateInstallation();
            guard->endCycle(check, error);
        }
    });
}

void AppcastUpdater::endCycle(UpdateCheck check, const std::optional<QString>& error)
{
    // Cleared first, so that the driver may start a new check from within updateCycleFinished.
    // That is why m_busy is tested again below: an install that waits then waits for that cycle
    // too.
    m_busy = false;
    m_driver->updateCycleFinished(check, error);
    if (m_installWaiting && m_ready && !m_busy) {
        beginInstall();
    }
}

// Builds a value from the setup for work on other threads, which therefore needn't reach into the
// updater. The tools' output goes to the update folder, where the next tidy clears it away.
PackageSystem AppcastUpdater::packages() const
{
    PackageSystem system;
    system.tools = m_setup.tools;
    system.root = m_setup.packageRoot;
    system.outsideUnit = m_setup.outsideUnit;
    system.outputFolder = m_setup.downloadFolder;
    system.runner = m_setup.runner;
    system.toolSeconds = m_setup.toolSeconds;
    system.systemctl = m_setup.systemctl;
    system.installSeconds = m_setup.installSeconds;
    return system;
}

QString AppcastUpdater::markerFile() const
{
    // Must stay the path tidyFolder puts together from the same folder and name, or an interrupted
    // install would go unreported.
    return m_setup.downloadFolder + u'/' + kMarkerName;
}

void AppcastUpdater::dropReady()
{
    if (m_ready) {
        QFile::remove(m_ready->file);
        m_ready.reset();
    }
    // Moves on even when nothing was ready, so that replies handed out earlier are void in either
    // case.
    ++m_readyGeneration;
}

} // namespace olvane::agent::updates
