// AppcastUpdater: the update framework the agent drives: it reads the feed named in the app
// bundle's Info.plist, picks the newest release newer than the bundle, fetches its package,
// checks the package's Ed25519 signature before anything else, and installs it with dpkg when
// its driver says so. Every question goes to one driver, which is both the framework's user
// driver and its delegate; everything runs on the owning thread.
#pragma once

#include "agent/packages/DebianPackages.h"
#include "agent/updates/Appcast.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"
#include "os/ToolTable.h"
#include "shared/agentlink/AgentProtocol.h"
#include "shared/scripts/ScriptRunner.h"
#include "shared/status/AgentStatus.h"

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace olvane::agent::updates {

/// An answer to an update found or to an update ready to install.
enum class UpdateChoice { install, dismiss, skip };

/// Which check a cycle ran.
enum class UpdateCheck { updates, updatesInBackground };

/// The permission the framework asks for before its first automatic check.
struct UpdatePermission
{
    bool automaticChecks = false;
    bool sendSystemProfile = false;
};

/// The framework's user driver and delegate in one.
class UpdaterDriver
{
public:
    using Acknowledge = std::function<void()>;
    using ChoiceReply = std::function<void(UpdateChoice)>;

    virtual ~UpdaterDriver();
    virtual UpdatePermission requestUpdatePermission() = 0;
    /// A check that a person started is under way.
    virtual void showUserInitiatedUpdateCheck() = 0;
    virtual void showUpdateFound(const AppcastItem& item, ChoiceReply reply) = 0;
    virtual void showUpdateNotFound(const QString& error, Acknowledge acknowledge) = 0;
    virtual void showUpdaterError(const QString& error, Acknowledge acknowledge) = 0;
    virtual void showDownloadInitiated() = 0;
    virtual void showReadyToInstallAndRelaunch(ChoiceReply reply) = 0;
    virtual void showInstallingUpdate(bool applicationTerminated,
                                      std::function<void()> retryTerminatingApplication) = 0;
    virtual void showUpdateInstalledAndRelaunched(bool relaunched, Acknowledge acknowledge) = 0;
    virtual void dismissUpdateInstallation() = 0;
    /// Delegate: a cycle ended, with its error if it failed.
    virtual void updateCycleFinished(UpdateCheck check, const std::optional<QString>& error) = 0;
    /// Another dpkg held the package system, so the waiting install was not started; answering
    /// `reply` with install tries again.
    virtual void showInstallDeferred(const QString& reason, ChoiceReply reply) = 0;
    /// How an install ended, also one that an earlier run of the agent started.
    virtual void updateOutcome(const AgentUpdateOutcome& outcome) = 0;
    /// What the tidying of the update folder and of dpkg's state found; none when there is
    /// nothing to say (any earlier sentence of it no longer holds).
    virtual void showTidied(const std::optional<QString>& sentence) = 0;
};

class AppcastUpdater final : public QObject
{
    Q_OBJECT

public:
    struct Setup
    {
        /// The app bundle: it names the feed and key and is the bundle the package replaces.
        QString bundlePath;
        /// Where packages are fetched to; made root's own (0700).
        QString downloadFolder;
        /// Our package's name: a package of any other name is refused.
        QString packageName = QStringLiteral("olvane");
        /// Regular files our package always holds; a package without them would take the app,
        /// the bundle's settings, the agent or its unit away, so it is refused.
        QStringList packageHolds = {
            QStringLiteral("/opt/olvane/Olvane.app/Contents/MacOS/Olvane"),
            QStringLiteral("/opt/olvane/Olvane.app/Contents/Info.plist"),
            QStringLiteral("/opt/olvane/Olvane.app/Contents/MacOS/olvane-agent"),
            QStringLiteral("/lib/systemd/system/") + kAgentServiceName +
                QStringLiteral(".service")};
        /// dpkg and dpkg-deb.
        ToolTable tools = ToolTable::thisMachine();
        /// The root dpkg installs below; empty for the computer's own packages.
        QString packageRoot;
        /// Installs run as a transient unit of the service manager, outside the agent's unit,
        /// whose restart they cause.
        bool outsideUnit = false;
        /// This system's version, against the releases' minimum; none accepts only releases that
        /// name no minimum.
        std::optional<QString> systemVersion;
        std::optional<QSslConfiguration> tls;
        Clock* clock = &Clock::system();
        ScriptRunnerSettings runner;
        qint64 maxFeedBytes = 4 * 1024 * 1024;
        qint64 maxPackageBytes = 512LL * 1024 * 1024;
        double toolSeconds = 60;
        double installSeconds = 600;
        /// The first automatic check after start; then every check interval.
        Duration firstCheckDelay = std::chrono::minutes(1);
        /// How often the update folder is looked at again while another dpkg holds it.
        Duration tidyRetry = std::chrono::seconds(15);
        /// systemctl, which tells whether an install of ours still runs in its own unit.
        QString systemctl = QStringLiteral("/bin/systemctl");
    };

    AppcastUpdater(Setup setup, UpdaterDriver* driver, QObject* parent = nullptr);
    ~AppcastUpdater() override;

    /// Reads the bundle's settings, prepares the download folder and starts the automatic
    /// schedule when the driver allows it; then, off this thread, tidies what an earlier run
    /// left (unless dpkg still works with it) and finishes an install dpkg left unfinished.
    /// No check starts before that ends. Fails with a sentence.
    Result<void> start();
    /// Whether start-up's tidying has ended and nothing waits for dpkg.
    bool tidied() const { return m_started && !m_tidyPending; }

    void setAutomaticallyChecksForUpdates(bool on);
    bool automaticallyChecksForUpdates() const { return m_automaticChecks; }
    void setAutomaticallyDownloadsUpdates(bool on) { m_automaticDownloads = on; }
    bool automaticallyDownloadsUpdates() const { return m_automaticDownloads; }

    /// Whether a check may be asked for now: started, and no check, download or install under
    /// way. One asked for while start-up's tidying runs starts right after it.
    bool canCheckForUpdates() const;
    /// A check a person started; does nothing when none may start.
    void checkForUpdates();
    /// A check that shows nothing and asks no one beyond the driver's answers.
    void checkForUpdatesInBackground();

    const UpdateSettings& settings() const { return m_settings; }

private:
    struct Ready
    {
        AppcastItem item;
        QString file;
        /// The package's own (Debian) version.
        QString packageVersion;
    };

    void beginCycle(UpdateCheck check);
    static QCoro::Task<> findUpdate(QPointer<AppcastUpdater> self, UpdateCheck check);
    static QCoro::Task<> fetchUpdate(QPointer<AppcastUpdater> self, UpdateCheck check,
                                     AppcastItem item);
    static QCoro::Task<> installUpdate(QPointer<AppcastUpdater> self, Ready ready);
    static QCoro::Task<> schedule(QPointer<AppcastUpdater> self, CancellationToken stop);
    static QCoro::Task<> tidy(QPointer<AppcastUpdater> self, CancellationToken stop);
    UpdaterDriver::ChoiceReply readyReply(std::uint64_t generation);
    void answerFound(UpdateCheck check, const AppcastItem& item, UpdateChoice choice);
    void offerReady(UpdateCheck check, Ready ready);
    void answerReady(std::uint64_t generation, UpdateChoice choice);
    void beginInstall();
    void fail(UpdateCheck check, const QString& error);
    void endCycle(UpdateCheck check, const std::optional<QString>& error);
    void dropReady();
    PackageSystem packages() const;
    QString markerFile() const;

    Setup m_setup;
    UpdaterDriver* m_driver;
    UpdateSettings m_settings;
    bool m_started = false;
    bool m_busy = false;
    bool m_automaticChecks = false;
    bool m_automaticDownloads = false;
    std::optional<Ready> m_ready;
    std::uint64_t m_readyGeneration = 0;
    /// The waiting update was told to install while a check ran.
    bool m_installWaiting = false;
    /// Versions a person chose to skip: background checks leave them out.
    QStringList m_skipped;
    CancellationSource m_stop;
    CancellationSource m_tidyStop;
    /// The update folder waits to be tidied: start-up's tidying runs or dpkg still works with it.
    bool m_tidyPending = false;
    /// A check asked for while the folder waited to be tidied: it runs right after.
    std::optional<UpdateCheck> m_checkDueAfterTidy;
};

} // namespace olvane::agent::updates
