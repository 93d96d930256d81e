// AppSettingsScreen: the settings page, in the main window and as the settings window.
#pragma once

#include "app/agentlink/AgentManager.h"
#include "app/design/OVNConfirmDialog.h"
#include "app/design/OVNTone.h"

#include <QDateTime>
#include <QPointer>
#include <QScrollArea>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

namespace olvane {

class OVNBadge;
class OVNGhostButton;
class OVNLabel;
class OVNToggle;
class OlvaneApp;

/// Launch at login, the tray icon, the agent and update state, the notification server, attaching
/// check results, the account and plan, sign-out, resetting the registration and, behind the
/// hidden "showLevelTestTools" preference, Level's removal. Every change goes through the app;
/// the screen keeps only what it shows and follows the agent's state while it is up.
class AppSettingsScreen final : public QScrollArea
{
    Q_OBJECT

public:
    static inline const QString kAttachDiagnosticsKey = QStringLiteral("diagnostics.attachToChat");
    static inline const QString kShowLevelTestToolsKey = QStringLiteral("showLevelTestTools");
    static inline const QString kPrivacyAddress = QStringLiteral("https://olvane.com/privacy");
    static inline const QString kTermsAddress = QStringLiteral("https://olvane.com/terms");

    AppSettingsScreen(OlvaneApp& app, std::function<void()> onSignOut, QWidget* parent = nullptr);

    OVNToggle* launchAtLoginToggle() const { return m_launchAtLogin; }
    OVNToggle* showInMenuBarToggle() const { return m_showInMenuBar; }
    OVNToggle* attachDiagnosticsToggle() const { return m_attachDiagnostics; }
    OVNLabel* resetDescription() const { return m_resetText; }
    OVNGhostButton* resetButton() const { return m_reset; }
    OVNGhostButton* signOutButton() const { return m_signOut; }
    OVNLabel* agentDescription() const { return m_agentText; }
    OVNBadge* agentBadge() const { return m_agentBadge; }
    OVNLabel* updatesDescription() const { return m_updatesText; }
    OVNGhostButton* checkNowButton() const { return m_checkNow; }
    OVNGhostButton* restartNowButton() const { return m_restartNow; }
    /// The Level card; shown only with the preference on and the agent running.
    QWidget* levelCard() const { return m_levelCard; }
    OVNLabel* levelDescription() const { return m_levelText; }
    OVNBadge* levelBadge() const { return m_levelBadge; }
    OVNGhostButton* uninstallLevelButton() const { return m_uninstallLevel; }
    /// The address shown under the footer after "Privacy" or "Terms", for when no browser opens.
    OVNLabel* linkAddress() const { return m_linkAddress; }
    /// The open confirmation, if any.
    OVNConfirmDialog* confirmation() const { return m_confirmation; }

    /// Turns "Launch at login" on or off; on failure puts the switch back to the real state
    /// without running the change again.
    void setLaunchAtLogin(bool on);
    /// Clears the registration and shows the outcome once it is known; then the agent drops its
    /// credential, its status is read again and the enrolment notice is posted.
    QCoro::Task<> resetRegistration();
    /// Asks the agent to remove Level and shows its answer.
    QCoro::Task<> uninstallLevel();

    /// The "Background agent" row's description, badge and tone for a mode: unknown, not
    /// installed, installed but not answering, or running (with its status).
    struct AgentRow
    {
        QString description;
        QString badge;
        OVNTone tone;
        friend bool operator==(const AgentRow&, const AgentRow&) = default;
    };
    static AgentRow agentRow(const AgentManager::Mode& mode);
    /// The "Updates" row's description: none while the agent is not running.
    static QString updatesText(const std::optional<AgentUpdateStatus>& update,
                               const QDateTime& now);
    /// The Level card's status text and badge.
    static std::pair<QString, std::pair<QString, OVNTone>> levelState(const LevelStatus& level);

    /// "Email · Company · Company admin" (the parts that are known).
    static QString detailLine(const QString& email, const QString& subline);
    /// The plan badge's word.
    static std::optional<QString> planWord(const std::optional<QString>& companyPlan);
    /// The Notifications badge: whether this desktop has a notification service to show them.
    static std::pair<QString, OVNTone> notificationsBadge(bool serverRuns);

    static inline const QString kResetNotConfigured = QStringLiteral(
        "Couldn't clear the registration \u2014 the app isn't configured (config.plist).");
    static inline const QString kResetDone =
        QStringLiteral("Cleared. This computer re-enrolls the next time you sign in.");

    /// What resetting needs; the app hands in the live parts, tests their own.
    struct ResetParts
    {
        /// This computer's registration, read before anything is cleared.
        std::function<std::optional<QString>()> deviceID;
        /// Starts deleting the enrolment items (one that cannot be deleted is skipped) and hands
        /// back the deletion; nothing when the deployment settings are missing.
        std::function<std::optional<QCoro::Task<>>()> clearEnrolment;
        /// Records the app event for the device it was about.
        std::function<void(std::optional<QString> deviceID)> record;
    };
    ResetParts resetParts;

private:
    void confirmSignOut();
    void confirmReset();
    void confirmUninstallLevel();
    /// Shows the agent's mode in the agent, Updates and Level rows.
    void showAgent();
    void openLink(const QString& address);

    OlvaneApp& m_app;
    AgentManager* m_agent;
    std::function<void()> m_onSignOut;
    OVNToggle* m_launchAtLogin;
    OVNToggle* m_showInMenuBar;
    OVNToggle* m_attachDiagnostics;
    OVNLabel* m_resetText;
    OVNGhostButton* m_reset;
    OVNGhostButton* m_signOut;
    OVNLabel* m_agentText;
    OVNBadge* m_agentBadge;
    OVNLabel* m_updatesText;
    OVNGhostButton* m_checkNow;
    OVNGhostButton* m_restartNow;
    QWidget* m_levelCard;
    OVNLabel* m_levelText;
    OVNBadge* m_levelBadge;
    QWidget* m_levelBusy;
    OVNGhostButton* m_uninstallLevel;
    bool m_levelBusyNow = false;
    std::optional<QString> m_levelMessage;
    OVNLabel* m_linkAddress;
    QPointer<OVNConfirmDialog> m_confirmation;
};

} // namespace olvane
