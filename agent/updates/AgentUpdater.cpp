// AgentUpdater: the headless driver, its phases and the install decision.
#include "agent/updates/AgentUpdater.h"

#include "os/MachineFacts.h"
#include "os/MainBundle.h"
#include "os/ProcessTable.h"

#include <QDir>

namespace olvane::agent::updates {

using namespace Qt::StringLiterals;

namespace {

// Drives the update framework with nobody to ask: it answers the questions itself, mirrors
// progress in one status and holds back the final install until the moment suits. start has to
// succeed before a check does anything, since checks go through the framework object it stores. A
// ready update arrives as a reply callback kept in m_pendingInstall; the recurring timer and the
// app's own request both end in installNow, which takes that reply out and answers it. Several
// callbacks look at this member before changing the status, so that a quiet later check does not
// hide a waiting install.
QString versionOrUnknown(const std::optional<QString>& version)
{
    return version.value_or(u"?"_s);
}

} // namespace

AgentUpdater::Setup AgentUpdater::Setup::live(const ConsoleUser* console, Clock* clock,
                                              const QString& stateFolder)
{
    Setup setup;
    setup.bundlePath = MainBundle::path();
    setup.console = console;
    setup.clock = clock;
    // A missing bundle becomes an empty path here; start returns before the framework could be
    // given it.
    setup.framework.bundlePath = setup.bundlePath.value_or(QString());
    setup.framework.downloadFolder = stateFolder + u"/updates"_s;
    setup.framework.clock = clock;
    const QString root = qEnvironmentVariable("OLVANE_ROOT");
    // Under a root prefix, dpkg works below it and never on this computer's own packages.
    setup.framework.packageRoot = root;
    // Reads the download folder, so that has to be set before this step.
    setup.framework.outsideUnit =
        PackageSystem::thisMachine(root, setup.framework.downloadFolder).outsideUnit;
    setup.framework.systemVersion = readHardwareIdentity(root).osVersion;
    return setup;
}

AgentUpdater::AgentUpdater(Setup setup, QObject* parent)
    : QObject(parent)
    , m_setup(std::move(setup))
    , m_log(u"com.olvane.agent"_s, u"updates"_s)
{
    // Holds until start gets further, and remains the answer when there is no bundle, because
    // start then returns without touching the status.
    m_status.phase = AgentUpdateStatus::Phase::disabled;
}

AgentUpdater::~AgentUpdater()
{
    // The install timer sleeps on this source's token, so cancelling ends its wait instead of
    // leaving it to run on after the object is gone.
    m_timer.cancel();
}

void AgentUpdater::start()
{
    if (!m_setup.bundlePath || !QDir(*m_setup.bundlePath).exists()) {
        m_log.error("Not inside an app bundle; updates disabled");
        return;
    }
    AppcastUpdater::Setup framework = m_setup.framework;
    // Replaces the path in the framework's own settings, so the folder tested above and the one
    // being updated cannot differ.
    framework.bundlePath = *m_setup.bundlePath;
    // Held locally until it has started. On the early returns below it is destroyed and m_updater
    // stays empty, which keeps checks off.
    auto updater = std::make_unique<AppcastUpdater>(std::move(framework), this);
    const Result<void> started = updater->start();
    if (!started && started.error().code == kNoUpdateFeed) {
        // Updates were left out of this build: a state to show, nothing to mend.
        m_log.info("%1; updates disabled", pub(started.error().message));
        m_status = AgentUpdateStatus{AgentUpdateStatus::Phase::disabled, std::nullopt, std::nullopt,
                                     started.error().message, std::nullopt};
        return;
    }
    if (!started) {
        m_log.error("The update framework failed to start: %1", pub(started.error().message));
        m_status = AgentUpdateStatus{AgentUpdateStatus::Phase::failed, std::nullopt, std::nullopt,
                                     started.error().message, std::nullopt};
        return;
    }
    updater->setAutomaticallyChecksForUpdates(true);
    updater->setAutomaticallyDownloadsUpdates(false);
    m_updater = std::move(updater);
    // What the tidying at start finds (off this thread) comes as its own message.
    m_status = AgentUpdateStatus{AgentUpdateStatus::Phase::idle, std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt};
    installTimer(QPointer<AgentUpdater>(this), m_timer.token());
}

// Static and given a guarded pointer because the coroutine can outlive the updater: after each
// sleep it tests self before using it.
QCoro::Task<> AgentUpdater::installTimer(QPointer<AgentUpdater> self, CancellationToken stop)
{
    // Taken before the first wait, so the loop never goes through self to reach the clock. The
    // clock itself has to outlive the coroutine.
    Clock* clock = self->m_setup.clock;
    while (true) {
        const bool slept = co_await clock->sleep(kInstallInterval, stop, ClockKind::continuous);
        if (!slept || !self) {
            co_return;
        }
        self->installPendingIfDue();
    }
}

bool AgentUpdater::canCheckForUpdates() const
{
    return m_updater && m_updater->canCheckForUpdates();
}

void AgentUpdater::checkForUpdatesInBackground()
{
    if (m_updater) {
        m_updater->checkForUpdatesInBackground();
    }
}

void AgentUpdater::installPendingIfDue()
{
    if (!m_pendingInstall || !isRealUserAtConsole()) {
        return;
    }
    // Both clocks must have passed the day. If the wall clock is set two days ahead ten minutes
    // after the update became ready, it shows 173400 seconds but the continuous clock shows 600,
    // so the update is not overdue. Exactly 86400 is not enough either.
    bool overdue = false;
    if (m_readySince && m_readySinceContinuous) {
        const qint64 wall = m_readySince->secsTo(m_setup.clock->wallNow());
        const Duration continuous = m_setup.clock->continuousNow() - *m_readySinceContinuous;
        overdue = wall > kOverdueSeconds && continuous > std::chrono::seconds(kOverdueSeconds);
    }
    // While the app is open the install keeps waiting. Once it is closed, the next timer pass goes
    // ahead, up to 900 seconds later.
    if (overdue || !isAppRunning()) {
        installNow();
    }
}

bool AgentUpdater::installNow()
{
    if (!m_pendingInstall || !isRealUserAtConsole()) {
        return false;
    }
    // The member is emptied before the reply runs. If the answer leads straight back to
    // showInstallDeferred, that stores a new reply, and clearing the member afterwards would lose
    // it. The phase is set before the call for the same reason.
    const std::function<void(UpdateChoice)> question = std::exchange(m_pendingInstall, {});
    m_deferred = false;
    m_readySince.reset();
    m_readySinceContinuous.reset();
    m_status.phase = AgentUpdateStatus::Phase::installing;
    m_log.info("Installing Olvane %1", pub(versionOrUnknown(m_status.version)));
    question(UpdateChoice::install);
    return true;
}

bool AgentUpdater::isRealUserAtConsole() const
{
    if (!m_setup.console) {
        return false;
    }
    // Nobody at the console, an empty name and "loginwindow" all count as no real person, and so
    // block even an install the app asks for.
    const std::optional<ConsolePerson> person = m_setup.console->current();
    return person && !person->name.isEmpty() && person->name != u"loginwindow"_s;
}

bool AgentUpdater::isAppRunning() const
{
    if (!m_setup.bundlePath) {
        return false;
    }
    const QString executable = *m_setup.bundlePath + u"/Contents/MacOS/Olvane"_s;
    const QStringList pids =
        QDir(m_setup.procFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    // Only names that are positive whole numbers are taken as processes; other folders, such as
    // "sys", are passed over.
    for (const QString& name : pids) {
        bool number = false;
        const int pid = name.toInt(&number);
        if (!number || pid <= 0) {
            continue;
        }
        // The whole path is compared, so a program of the same name in another folder does not
        // count as the app.
        if (readProcessExecutable(m_setup.procFolder, pid) == executable) {
            return true;
        }
    }
    return false;
}

UpdatePermission AgentUpdater::requestUpdatePermission()
{
    return UpdatePermission{true, false};
}

void AgentUpdater::showUserInitiatedUpdateCheck()
{
    m_status.phase = AgentUpdateStatus::Phase::checking;
}

void AgentUpdater::showUpdateFound(const AppcastItem& item, ChoiceReply reply)
{
    // Dismissed before the version and the found flag are set, so a mere notice leaves the status
    // as it was.
    if (item.informationOnly) {
        reply(UpdateChoice::dismiss);
        return;
    }
    m_status.version = item.displayVersion;
    // Lets showUpdaterError keep the version beside a failure in this cycle; updateCycleFinished
    // clears it again.
    m_foundThisCycle = true;
    m_log.info("Update found: %1", pub(item.displayVersion));
    reply(UpdateChoice::install);
}

void AgentUpdater::showUpdateNotFound(const QString&, Acknowledge acknowledge)
{
    // A waiting install keeps its ready phase even when a later check finds nothing.
    if (!m_pendingInstall) {
        m_status.phase = AgentUpdateStatus::Phase::idle;
    }
    acknowledge();
}

void AgentUpdater::showUpdaterError(const QString& error, Acknowledge acknowledge)
{
    m_log.error("Update failed: %1", pub(error));
    m_status.phase = AgentUpdateStatus::Phase::failed;
    m_status.message = error;
    // A version shown beside the failure is the one this cycle was fetching or installing.
    if (!m_foundThisCycle && !m_pendingInstall) {
        m_status.version.reset();
    }
    acknowledge();
}

void AgentUpdater::showDownloadInitiated()
{
    m_status.phase = AgentUpdateStatus::Phase::downloading;
}

void AgentUpdater::showReadyToInstallAndRelaunch(ChoiceReply reply)
{
    m_pendingInstall = std::move(reply);
    m_deferred = false;
    m_readySince = m_setup.clock->wallNow();
    m_readySinceContinuous = m_setup.clock->continuousNow();
    m_status.phase = AgentUpdateStatus::Phase::readyToInstall;
    m_log.info("Update %1 ready to install", pub(versionOrUnknown(m_status.version)));
    // Tried at once, so with a person at the console and the app closed there is no wait for the
    // timer. The reply and both times have to be stored first, since this call reads them and may
    // use them up.
    installPendingIfDue();
}

void AgentUpdater::showInstallingUpdate(bool, std::function<void()>)
{
    m_status.phase = AgentUpdateStatus::Phase::installing;
}

void AgentUpdater::showUpdateInstalledAndRelaunched(bool, Acknowledge acknowledge)
{
    // The new status carries over only the last check and the last outcome. The version, the
    // message and any failed phase end here.
    m_status = AgentUpdateStatus{AgentUpdateStatus::Phase::idle, std::nullopt, m_status.lastChecked,
                                 std::nullopt, m_status.lastOutcome};
    acknowledge();
}

void AgentUpdater::dismissUpdateInstallation()
{
    // A failure stays readable after the framework dismisses its session, and a waiting install
    // keeps its phase and version.
    if (!m_pendingInstall && m_status.phase != AgentUpdateStatus::Phase::failed) {
        m_status.phase = AgentUpdateStatus::Phase::idle;
        m_status.version.reset();
    }
}

void AgentUpdater::updateCycleFinished(UpdateCheck, const std::optional<QString>& error)
{
    m_foundThisCycle = false;
    m_status.lastChecked = m_setup.clock->wallNow();
    // A cycle that went well ends what an earlier failure said; what was installed or rolled
    // back stays in the last outcome.
    if (!error && !m_deferred && m_status.phase != AgentUpdateStatus::Phase::failed) {
        m_status.message.reset();
        // Cleared together with the message. Otherwise a later failure with the same words would
        // be taken for the tidying's sentence and could be replaced.
        m_tidiedMessage.reset();
    }
}

void AgentUpdater::showInstallDeferred(const QString& reason, ChoiceReply reply)
{
    m_pendingInstall = std::move(reply);
    // Keeps the reason on show when the cycle finishes. Unlike showReadyToInstallAndRelaunch, this
    // method does not try again at once, which could meet the same obstacle; the next timer pass
    // does.
    m_deferred = true;
    m_readySince = m_setup.clock->wallNow();
    m_readySinceContinuous = m_setup.clock->continuousNow();
    m_status.phase = AgentUpdateStatus::Phase::readyToInstall;
    m_status.message = reason;
}

void AgentUpdater::updateOutcome(const AgentUpdateOutcome& outcome)
{
    m_status.lastOutcome = outcome;
}

void AgentUpdater::showTidied(const std::optional<QString>& sentence)
{
    // Only the tidying's own earlier sentence is replaced; a failure's stays.
    if (m_status.message && m_status.message != m_tidiedMessage) {
        return;
    }
    // Both are set alike so the next call recognises its own sentence. A call without one clears
    // the message the tidying left.
    m_status.message = sentence;
    m_tidiedMessage = sentence;
}

} // namespace olvane::agent::updates
