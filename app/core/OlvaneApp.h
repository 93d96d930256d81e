// OlvaneApp: the app description: the long-lived objects and their one-time wiring.
#pragma once

#include "app/core/LoginItemPolicy.h"
#include "base/async/Clock.h"
#include "base/defaults/Defaults.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class QWidget;

namespace olvane {

class AgentLink;
class AgentRecipeLogsSource;
class AlertPresenter;
class AlertsStore;
class ComplianceMonitor;
class MonitorCompliance;
class ComplianceService;
class ComplianceFixStore;
class EnrollmentRun;
class InstallLinkStore;
class PlatformSession;
class ScreenRouter;
class SignInService;
class SystemRestart;
class SystemMonitor;
class AccessTokenSource;
class PlatformAPIClient;
class UserNotificationCenter;

/// Owns the process's long-lived objects, each made on first use and kept to the end: the sign-in
/// service, the platform session, the alerts store, the router, the agent link and the enrolment
/// run. The windows and the tray that show them are the shell's (OlvaneShell). Main thread only.
class OlvaneApp final : public QObject
{
    Q_OBJECT

public:
    static inline const QString kShowInMenuBarKey = QStringLiteral("showInMenuBar");

    struct Parts
    {
        std::shared_ptr<Defaults> defaults;
        std::shared_ptr<LoginItems> loginItems;
        std::shared_ptr<AgentLink> agent;
        /// The agent's part of log bundles; by default asked of the app's agent client.
        std::shared_ptr<AgentRecipeLogsSource> agentRecipeLogs;
        Clock* clock = &Clock::system();
        /// How the fix store asks for a restart; none: a restart cannot be asked for from here.
        std::shared_ptr<SystemRestart> restart;
        /// Makes the sign-in service; by default the app's own, on the live secret store.
        std::function<std::unique_ptr<SignInService>()> makeAuthService;
        /// Makes a platform client on the sign-in service's tokens; by default on the deployment
        /// settings' platform.
        std::function<PlatformAPIClient(std::shared_ptr<AccessTokenSource>)> makeClient;
        /// Makes the compliance service, started once the person is signed in; none when empty.
        std::function<std::unique_ptr<ComplianceService>(OlvaneApp&)> makeComplianceService;
        /// Makes the device monitor; without it the app has none (tests that need no live
        /// readings of this computer).
        std::function<std::unique_ptr<SystemMonitor>()> makeMonitor;
    };

    explicit OlvaneApp(Parts parts, QObject* parent = nullptr);
    ~OlvaneApp() override;

    SignInService& authService();
    PlatformSession& platformSession();
    /// The one device monitor, made at the one-time wiring; none without `makeMonitor`.
    SystemMonitor* monitor() const { return m_monitor.get(); }
    AlertsStore& alertsStore();
    ScreenRouter& router();
    AgentLink& agent();
    /// Where log bundles get the agent's part of a recipe's logs.
    std::shared_ptr<AgentRecipeLogsSource> agentRecipeLogs() const
    {
        return m_parts.agentRecipeLogs;
    }
    EnrollmentRun& enrollment();
    /// The compliance fix store, configured and started by the signed-in start-up task.
    ComplianceFixStore& fixStore();
    LoginItemPolicy& loginItems() { return m_loginItems; }
    Defaults& defaults() { return *m_parts.defaults; }
    Clock* clock() const { return m_parts.clock; }
    AlertPresenter& alerts();
    /// The compliance service, once made; nothing before the first sign-in or without a maker.
    ComplianceService* complianceService() const { return m_compliance.get(); }
    /// Where the compliance service's rows go (the monitor and the console), and the scans the
    /// fix store watches; nothing before the compliance service is made.
    std::shared_ptr<MonitorCompliance> complianceRows() const { return m_complianceRows; }
    /// The desktop's notification centre, when the program set one.
    UserNotificationCenter* notificationCenter() const { return m_notificationCenter; }
    void setNotificationCenter(UserNotificationCenter* center) { m_notificationCenter = center; }

    /// The sign-in service as the platform client's token source (the app keeps it alive).
    std::shared_ptr<AccessTokenSource> tokenSource();
    /// A new platform client for one use.
    PlatformAPIClient makeClient();

    bool showInMenuBar() const;
    void setShowInMenuBar(bool on);

    /// The one-time wiring of the long-lived objects; later calls do nothing.
    void wire();
    /// The window the enrolment's questions sit over while it is shown: the main window.
    void setAlertWindow(QWidget* window);
    /// Asks whoever shows the app (the shell) to bring the main window forward.
    void presentMainWindow();
    /// Install links are handed to the install-link store, and the main window is asked for; any
    /// other URL is ignored.
    void openURLs(const QList<QUrl>& urls);

Q_SIGNALS:
    void showInMenuBarChanged(bool on);
    /// The main window is wanted in front (a notification, a link, the tray's popover).
    void mainWindowRequested();
    /// An enrolment run ended with a new enrolment state (push registers again).
    void enrollmentDidChange();

private:
    void authenticationChanged();
    void startCompliance();

    Parts m_parts;
    LoginItemPolicy m_loginItems;
    std::unique_ptr<SignInService> m_authService;
    std::unique_ptr<PlatformSession> m_platformSession;
    std::unique_ptr<SystemMonitor> m_monitor;
    std::unique_ptr<AlertsStore> m_alertsStore;
    std::unique_ptr<ScreenRouter> m_router;
    std::unique_ptr<EnrollmentRun> m_enrollment;
    std::unique_ptr<ComplianceFixStore> m_fixStore;
    std::unique_ptr<AlertPresenter> m_alerts;
    std::unique_ptr<ComplianceService> m_compliance;
    /// Where the compliance rows show until the device screens do: the app's console.
    std::shared_ptr<MonitorCompliance> m_complianceRows;
    UserNotificationCenter* m_notificationCenter = nullptr;
    bool m_bound = false;
    bool m_wasAuthenticated = false;
    QPointer<QWidget> m_alertWindow;
};

} // namespace olvane
