// AgentUpdater: keeps the app bundle up to date without a screen: the update framework's driver
// and delegate, answering every question itself, reporting its phase to the app, and installing
// a fetched update only while a real person is at the console and the app is not running, the
// update has waited over a day, or the app asks.
#pragma once

#include "agent/core/AgentServices.h"
#include "agent/core/ConsoleUser.h"
#include "agent/updates/AppcastUpdater.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"
#include "base/log/Logger.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace olvane::agent::updates {

class AgentUpdater final : public QObject, public agent::AgentUpdater, public UpdaterDriver
{
    Q_OBJECT

public:
    static constexpr Duration kInstallInterval = std::chrono::seconds(900);
    /// An update ready longer than this installs even while the app runs.
    static constexpr qint64 kOverdueSeconds = 86400;

    struct Setup
    {
        /// The enclosing app bundle; none disables updates.
        std::optional<QString> bundlePath;
        /// The framework's settings; its bundle is the one above.
        AppcastUpdater::Setup framework;
        const ConsoleUser* console = nullptr;
        Clock* clock = &Clock::system();
        /// The kernel's process folder, where the app's process is looked for.
        QString procFolder = QStringLiteral("/proc");

        /// The agent's own bundle, the state folder's "updates" folder and this system's version.
        static Setup live(const ConsoleUser* console, Clock* clock, const QString& stateFolder);
    };

    explicit AgentUpdater(Setup setup, QObject* parent = nullptr);
    ~AgentUpdater() override;

    // The agent core's view.
    void start() override;
    AgentUpdateStatus status() const override { return m_status; }
    bool canCheckForUpdates() const override;
    void checkForUpdatesInBackground() override;
    bool installNow() override;

    void installPendingIfDue();
    bool isRealUserAtConsole() const;
    bool isAppRunning() const;
    /// The framework, once it started.
    AppcastUpdater* updater() const { return m_updater.get(); }
    bool installWaiting() const { return bool(m_pendingInstall); }

    // The framework's questions.
    UpdatePermission requestUpdatePermission() override;
    void showUserInitiatedUpdateCheck() override;
    void showUpdateFound(const AppcastItem& item, ChoiceReply reply) override;
    void showUpdateNotFound(const QString& error, Acknowledge acknowledge) override;
    void showUpdaterError(const QString& error, Acknowledge acknowledge) override;
    void showDownloadInitiated() override;
    void showReadyToInstallAndRelaunch(ChoiceReply reply) override;
    void showInstallingUpdate(bool applicationTerminated,
                              std::function<void()> retryTerminatingApplication) override;
    void showUpdateInstalledAndRelaunched(bool relaunched, Acknowledge acknowledge) override;
    void dismissUpdateInstallation() override;
    void updateCycleFinished(UpdateCheck check, const std::optional<QString>& error) override;
    void showInstallDeferred(const QString& reason, ChoiceReply reply) override;
    void updateOutcome(const AgentUpdateOutcome& outcome) override;
    void showTidied(const std::optional<QString>& sentence) override;

private:
    static QCoro::Task<> installTimer(QPointer<AgentUpdater> self, CancellationToken stop);

    Setup m_setup;
    AgentUpdateStatus m_status;
    Logger m_log;
    std::unique_ptr<AppcastUpdater> m_updater;
    std::function<void(UpdateChoice)> m_pendingInstall;
    /// An update was found in the cycle under way.
    bool m_foundThisCycle = false;
    /// The waiting install was put off because dpkg was busy; the status says so meanwhile.
    bool m_deferred = false;
    /// The sentence of the update folder's tidying shown as the message, while it holds.
    std::optional<QString> m_tidiedMessage;
    /// When the waiting install became ready, on the wall clock and on the continuous clock: a
    /// wall clock set ahead alone does not make it overdue.
    std::optional<QDateTime> m_readySince;
    std::optional<Duration> m_readySinceContinuous;
    CancellationSource m_timer;
};

} // namespace olvane::agent::updates
