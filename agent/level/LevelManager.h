// LevelManager: the agent's one service for the remote-monitoring tool Level: whether it is
// installed and running, its install from the vendor's signed package, its removal, and the
// install a person asks for through the platform.
#pragma once

#include "agent/core/AgentServices.h"
#include "agent/level/LevelChecks.h"
#include "agent/level/LevelSystem.h"
#include "agent/packages/DebianPackages.h"
#include "base/async/Clock.h"
#include "base/async/SharedTask.h"
#include "base/log/Logger.h"
#include "shared/scripts/ScriptRunner.h"

#include <QSslConfiguration>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace olvane::agent {

class AgentReporter;

struct LevelFailure
{
    enum class Kind { installFailed, downloadUnverified, uninstallFailed, installedUnverified };

    Kind kind = Kind::installFailed;
    /// For the log only; never shown to a person.
    QString detail;
    /// A reply that says why, in place of the kind's sentence.
    std::optional<QString> reply;

    /// The reply sentence of each kind.
    static QString sentence(Kind kind);
    friend bool operator==(const LevelFailure&, const LevelFailure&) = default;
};

/// Everything Level's background work needs, copied to it so that it touches no member of the
/// manager.
struct LevelContext
{
    /// Prefixed to every system path ($OLVANE_ROOT); empty for the computer's own.
    QString root;
    /// A folder only root can write, which holds each install's private download folder.
    QString workFolder;
    LevelSettings settings;
    LevelTools tools;
    /// dpkg's installs, removals and repairs of Level's package.
    PackageSystem packages;
    ScriptRunnerSettings runner;
    std::optional<QSslConfiguration> tls;
    qint64 maxPackageBytes = 512LL * 1024 * 1024;
    qint64 maxSignatureBytes = 64 * 1024;
    /// Time limits of the checking tools and Level's own install and uninstall steps (dpkg's
    /// is the package system's).
    double toolSeconds = 60;
    double stepSeconds = 300;
    /// The kernel's process folder, read for Level's daemon.
    QString procFolder = QStringLiteral("/proc");

    /// An install whose own step has not run yet: written before dpkg starts (0600, in the
    /// work folder, which only root may enter), gone once the step ran.
    QString pendingStepFile() const { return workFolder + QStringLiteral("/level-install.json"); }
    /// The package file of the Level that is installed, kept to put it back after a failed
    /// upgrade.
    QString keptPackageFile() const { return workFolder + QStringLiteral("/level-installed.deb"); }
};

/// An install that dpkg may have finished while its own step never ran.
struct LevelPendingStep
{
    /// The install key the step is to be given.
    QString key;
    /// The version installed before, when this install was an upgrade.
    QString previousVersion;

    friend bool operator==(const LevelPendingStep&, const LevelPendingStep&) = default;
};

std::optional<LevelPendingStep> readLevelPendingStep(const LevelContext& context);
bool saveLevelPendingStep(const LevelContext& context, const LevelPendingStep& step);
void clearLevelPendingStep(const LevelContext& context);

/// One probe of the computer.
struct LevelProbe
{
    LevelStatus status;
    /// Only Level's folder is there: no unit file and no link.
    bool onlyApplicationLeft = false;
};

/// One tool run: its exit status (-1 when it could not start or ran past its time limit) and
/// its standard output and error together.
struct LevelToolRun
{
    int status = -1;
    QString output;
};

class LevelManager final : public LevelService
{
public:
    struct Setup
    {
        LevelContext context;
        /// The vendor's settings, read again for each operation.
        std::function<LevelSettings()> settings;
        Clock* clock = &Clock::system();
        /// The platform side: install key, reports; may be missing (no platform install then).
        AgentReporter* reporter = nullptr;
        /// How long an installed Level has to be running, probed this often.
        Duration runWait = std::chrono::seconds(15);
        Duration runWaitStep = std::chrono::seconds(1);
        /// How long the repair at start waits for a dpkg that still runs, asking this often.
        Duration busyWait = std::chrono::minutes(15);
        Duration busyWaitStep = std::chrono::seconds(2);

        /// This computer below $OLVANE_ROOT: the agent's settings file, its state folder for the
        /// downloads, Debian's tools.
        static Setup live(AgentReporter* reporter, Clock* clock);
    };

    explicit LevelManager(Setup setup);
    ~LevelManager() override;

    LevelStatus status() const override { return m_status; }
    void refreshStatus() override;
    QCoro::Task<std::optional<QString>> install(QString installKey) override;
    QCoro::Task<std::optional<QString>> uninstall() override;
    QCoro::Task<std::optional<QString>> installFromPlatform() override;
    bool installingFromPlatform() const override { return m_installingFromPlatform; }
    bool onlyApplicationLeft() const override { return m_onlyApplicationLeft; }

    /// What an interrupted install or download left: the download folders go, a package dpkg
    /// left unfinished is finished, put back or removed, and an install step that never ran
    /// runs. The result text when anything was done. Blocking; at start it runs in the
    /// background, once no dpkg of ours runs any more, and installs and removals wait for it.
    static std::optional<QString> clearInterrupted(const LevelContext& context);

    /// Whether a dpkg, or a step of Level's, started by this agent or one before it may still
    /// be at work. Blocking.
    static bool workUnderway(const LevelContext& context);

    /// Ends once what the last run left has been settled and the outcome recorded.
    QCoro::Task<> startRepairDone() const;

    /// A fresh probe (phase idle, no last result). Blocking: it runs tools.
    static LevelProbe currentStatus(const LevelContext& context);

    /// Records the outcome as the last result, logs it and gives the reply.
    std::optional<QString> finish(const std::optional<LevelFailure>& failure,
                                  const QString& success);

    /// Installs that dpkg refused, or undid, before Level's own step.
    static const QString kNewerInstalled;
    static const QString kSoftwareMissing;
    static const QString kSetUpFailed;
    static const QString kPackagesBusy;
    static const QString kUpgradeUndone;
    /// While the repair at start waits for a dpkg that still runs, and when it gave up.
    static const QString kInterruptedWaiting;
    static const QString kInterruptedRestored;
    /// What start did with an install that dpkg left unfinished.
    static const QString kInterruptedFinished;
    static const QString kInterruptedRemoved;
    static const QString kInterruptedLeft;
    static const QString kBusy;
    static const QString kNotAKey;
    static const QString kAlreadyRunning;
    static const QString kUninstalled;
    static const QString kLeftBehind;

private:
    LevelContext context() const;
    /// Settles what the last run left, off the main thread, then records and probes the
    /// outcome; false when the manager went meanwhile.
    static QCoro::Task<bool> repairAtStart(LevelManager* self, std::weak_ptr<bool> life,
                                           LevelContext context, Clock* clock, Duration limit,
                                           Duration step);
    /// Whether Level is installed, for the installed report; refreshes only while idle.
    std::function<bool()> installedCheck();

    Setup m_setup;
    Logger m_log;
    LevelStatus m_status;
    bool m_onlyApplicationLeft = false;
    bool m_installingFromPlatform = false;
    /// Lets closures handed to the reporter see whether the manager still exists.
    std::shared_ptr<bool> m_life = std::make_shared<bool>(true);
    std::optional<SharedTask<bool>> m_startRepair;
};

/// Runs one tool of Level's: a restricted environment is PATH (and LC_ALL=C) alone; otherwise
/// the agent's own. Extra variables and standard input carry what must not be an argument.
/// Blocking.
LevelToolRun runLevelTool(const LevelContext& context, const QString& executable,
                          const QStringList& arguments, bool restricted, double timeoutSeconds,
                          const QByteArray& input = {}, const QStringList& extraEnvironment = {});

/// Runs Level's own install or uninstall step (its executable with `arguments`). Where a
/// service manager runs, as a transient unit of its own, as dpkg runs, so that it has none of
/// the agent's sandbox; the key (when given) reaches it on standard input or in its
/// environment, as the settings ask, through a file only root can read, never through an
/// argument or a unit property. Blocking.
LevelToolRun runLevelStep(const LevelContext& context, const QStringList& arguments,
                          const std::optional<QString>& key);

/// The transient unit that runs Level's step: `keyFile` (empty for none) is handed to it as
/// its standard input or its environment file; its output goes to `outputFile`.
ToolCommand levelStepCommand(const LevelContext& context, const QStringList& arguments,
                             const QString& keyFile, const QString& outputFile, const QString& id);

/// The install steps after the key check, from the architecture to Level's own install step;
/// none on success. The private download folder is gone when it ends.
QCoro::Task<std::optional<LevelFailure>> runLevelInstallSteps(LevelContext context, QString key);

struct LevelUninstallResult
{
    std::optional<LevelFailure> failure;
    /// The computer refused to delete Level's folder after everything else was gone.
    bool appLeftBehind = false;
};

/// The removal steps: Level's uninstaller when there is more than its folder, the link, the
/// package, the folder, and what remains. Blocking.
LevelUninstallResult runLevelUninstallSteps(const LevelContext& context);

} // namespace olvane::agent
