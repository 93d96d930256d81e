// AppSettingsScreen: the settings page, in the main window and as the settings window.
#pragma once

#include "app/design/OVNTone.h"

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
/// check results, the account and plan, sign-out and resetting the registration. Every change goes
/// through the app; the screen keeps only what it shows.
class AppSettingsScreen final : public QScrollArea
{
    Q_OBJECT

public:
    static inline const QString kAttachDiagnosticsKey = QStringLiteral("diagnostics.attachToChat");

    AppSettingsScreen(OlvaneApp& app, std::function<void()> onSignOut, QWidget* parent = nullptr);

    OVNToggle* launchAtLoginToggle() const { return m_launchAtLogin; }
    OVNToggle* showInMenuBarToggle() const { return m_showInMenuBar; }
    OVNToggle* attachDiagnosticsToggle() const { return m_attachDiagnostics; }
    OVNLabel* resetDescription() const { return m_resetText; }
    OVNGhostButton* resetButton() const { return m_reset; }
    OVNGhostButton* signOutButton() const { return m_signOut; }

    /// Turns "Launch at login" on or off; on failure puts the switch back to the real state
    /// without running the change again.
    void setLaunchAtLogin(bool on);
    /// Clears the registration and shows the outcome once it is known.
    QCoro::Task<> resetRegistration();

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
    static inline const QString kResetFailed =
        QStringLiteral("Couldn't clear the registration. Try again, or ask your IT team.");

    /// What resetting needs; the app hands in the live parts, tests their own.
    struct ResetOutcome
    {
        /// The device id is gone afterwards.
        bool cleared = false;
        /// The registered device id read before anything was cleared.
        std::optional<QString> deviceID;
    };
    struct ResetParts
    {
        /// Clears the enrolment items; nothing when the deployment settings are missing.
        std::function<QCoro::Task<std::optional<ResetOutcome>>()> clearEnrolment;
        /// Records the app event with its outcome, for the device it was about.
        std::function<void(bool succeeded, std::optional<QString> deviceID)> record;
    };
    ResetParts resetParts;

private:
    void confirmSignOut();
    void confirmReset();

    OlvaneApp& m_app;
    std::function<void()> m_onSignOut;
    OVNToggle* m_launchAtLogin;
    OVNToggle* m_showInMenuBar;
    OVNToggle* m_attachDiagnostics;
    OVNLabel* m_resetText;
    OVNGhostButton* m_reset;
    OVNGhostButton* m_signOut;
};

} // namespace olvane
