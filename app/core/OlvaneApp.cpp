#include "app/shell/OlvaneApp.h"

#include "app/agentlink/AgentManager.h"
#include "app/bundles/AgentManagerRecipeLogs.h"
#include "app/design/OVNAssets.h"
#include "app/fixes/ComplianceFixStore.h"
#include "app/fixes/ReminderScheduler.h"
#include "app/modelpictures/ModelPictureStore.h"
#include "app/monitoring/ComplianceRowsLog.h"
#include "app/monitoring/ComplianceService.h"
#include "app/monitoring/monitor/SystemMonitor.h"
#include "app/platform/AlertsStore.h"
#include "app/platform/PlatformAPIClient.h"
#include "app/shell/MainWindow.h"
#include "app/shell/MenuBarPopover.h"
#include "app/shell/MonitorCompliance.h"
#include "app/shell/PlatformSession.h"
#include "app/shell/RootView.h"
#include "app/shell/ScreenRouter.h"
#include "app/shell/SettingsWindow.h"
#include "app/shell/ShellLog.h"
#include "app/shell/WidgetAlertPresenter.h"
#include "app/signin/AgentLink.h"
#include "app/signin/EnrollmentRun.h"
#include "app/signin/InstallLink.h"
#include "app/signin/InstallLinkStore.h"
#include "app/signin/OlvaneAuthService.h"
#include "app/signin/SignInService.h"
#include "base/async/Resumption.h"
#include "base/log/Console.h"
#include "os/MainBundle.h"
#include "os/SystemRestart.h"

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

/// The one place the sign-in service is made, so its construction changes in one edit.
std::unique_ptr<SignInService> makeSignInService()
{
    return std::make_unique<SignInService>(std::nullopt, SignInService::Dependencies::live());
}

} // namespace

OlvaneApp::OlvaneApp(Parts parts, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
    , m_loginItems(m_parts.loginItems, m_parts.defaults)
{
    if (!m_parts.agent) {
        // The process-wide agent client is never freed: the app only borrows it.
        m_parts.agent =
            std::shared_ptr<AgentLink>(std::shared_ptr<AgentLink>(), &AgentManager::shared());
    }
    if (!m_parts.agentRecipeLogs) {
        m_parts.agentRecipeLogs = std::make_shared<AgentManagerRecipeLogs>();
    }
    if (!m_parts.makeAuthService) {
        m_parts.makeAuthService = makeSignInService;
    }
}

OlvaneApp::~OlvaneApp()
{
    delete m_mainWindow.data();
    delete m_settingsWindow.data();
    delete m_tray.data();
    delete m_commands.data();
    // Each long-lived service cancels its sleeping tasks as it goes (latest made first, as the
    // members would go); the woken tasks end here, while the application object still runs
    // posted work: after it, they would stay asleep and their memory with them.
    m_complianceRows.reset();
    m_compliance.reset();
    m_alerts.reset();
    m_fixStore.reset();
    m_enrollment.reset();
    m_router.reset();
    m_alertsStore.reset();
    m_monitor.reset();
    m_platformSession.reset();
    m_authService.reset();
    runPostedMainThreadWork();
}

MainWindow* OlvaneApp::mainWindow() const
{
    return m_mainWindow;
}

SettingsWindow* OlvaneApp::settingsWindow() const
{
    return m_settingsWindow;
}

SignInService& OlvaneApp::authService()
{
    if (!m_authService) {
        m_authService = m_parts.makeAuthService();
        QCoro::connect(m_authService->restore(), this, [] {});
    }
    return *m_authService;
}

PlatformSession& OlvaneApp::platformSession()
{
    if (!m_platformSession) {
        m_platformSession = std::make_unique<PlatformSession>(m_parts.defaults);
    }
    return *m_platformSession;
}

AlertsStore& OlvaneApp::alertsStore()
{
    if (!m_alertsStore) {
        m_alertsStore = std::make_unique<AlertsStore>(nullptr, m_parts.clock);
    }
    return *m_alertsStore;
}

ScreenRouter& OlvaneApp::router()
{
    if (!m_router) {
        m_router = std::make_unique<ScreenRouter>();
    }
    return *m_router;
}

AgentLink& OlvaneApp::agent()
{
    return *m_parts.agent;
}

AlertPresenter& OlvaneApp::alerts()
{
    if (!m_alerts) {
        m_alerts =
            std::make_unique<WidgetAlertPresenter>([this]() -> QWidget* { return m_mainWindow; },
                                                   [this] {
                                                       if (m_mainWindow) {
                                                           m_mainWindow->activateWindow();
                                                       }
                                                   });
    }
    return *m_alerts;
}

QWidget* OlvaneApp::makeScreen(AppScreen screen, CompanyStore& company, QWidget* parent)
{
    return m_parts.makeScreen ? m_parts.makeScreen(screen, *this, company, parent) : nullptr;
}

EnrollmentRun& OlvaneApp::enrollment()
{
    if (!m_enrollment) {
        EnrollmentRun::Parts parts;
        std::shared_ptr<AgentLink> agent = m_parts.agent;
        parts.makeService = [agent] {
            return OlvaneAuthService::create(OlvaneAuthService::Setup::live(agent));
        };
        parts.tokens = tokenSource();
        QPointer<PlatformSession> session(&platformSession());
        parts.person = [session] {
            EnrollmentRun::Person person;
            if (session) {
                person.companyName = session->companyName();
                if (session->me()) {
                    person.email = session->me()->email;
                }
            }
            return person;
        };
        parts.alerts = &alerts();
        m_enrollment = std::make_unique<EnrollmentRun>(&InstallLinkStore::shared(), parts);
        // An enrolment run registers the login item again, unless the person turned it off.
        connect(m_enrollment.get(), &EnrollmentRun::enrollmentDidChange, this, [this] {
            m_loginItems.registerUnlessOptedOut();
            Q_EMIT enrollmentDidChange();
        });
        // The monitor polls or stops polling the enrolment from what the run decided.
        connect(m_enrollment.get(), &EnrollmentRun::enrollmentDidChange,
                &EnrollmentNotice::shared(), &EnrollmentNotice::post);
    }
    return *m_enrollment;
}

ComplianceFixStore& OlvaneApp::fixStore()
{
    if (!m_fixStore) {
        ComplianceFixStore::Parts parts;
        parts.defaults = m_parts.defaults;
        parts.clock = m_parts.clock;
        parts.reminders = std::make_shared<ReminderScheduler>(
            m_parts.defaults, m_parts.clock, [this] { return m_notificationCenter; });
        parts.restart = std::make_shared<LogindRestart>();
        m_fixStore = std::make_unique<ComplianceFixStore>(parts);
        m_fixStore->recheck = [](QString controlID) {
            return AgentManager::shared().recheckControl(std::move(controlID));
        };
        m_fixStore->deviceID = [] { return AgentManager::shared().deviceID(); };
    }
    return *m_fixStore;
}

std::shared_ptr<AccessTokenSource> OlvaneApp::tokenSource()
{
    // The service lives as long as the app object; the pointer owns nothing.
    return std::shared_ptr<AccessTokenSource>(std::shared_ptr<void>(), &authService());
}

PlatformAPIClient OlvaneApp::makeClient()
{
    if (m_parts.makeClient) {
        return m_parts.makeClient(tokenSource());
    }
    return PlatformAPIClient(tokenSource());
}

bool OlvaneApp::showInMenuBar() const
{
    return m_parts.defaults->boolValue(kShowInMenuBarKey).value_or(true);
}

void OlvaneApp::setShowInMenuBar(bool on)
{
    m_parts.defaults->setBool(kShowInMenuBarKey, on);
    updateTray();
    Q_EMIT showInMenuBarChanged(on);
}

void OlvaneApp::wireOnce()
{
    if (m_bound) {
        return;
    }
    m_bound = true;
    authService();
    platformSession();
    if (m_parts.makeMonitor && !m_monitor) {
        m_monitor = m_parts.makeMonitor();
        m_monitor->setAuthService(tokenSource());
    }
    alertsStore();
    router();
    // The push coordinator installs the sign-out hook that forgets the push token.
    m_wasAuthenticated = m_authService->isAuthenticated();
    connect(m_authService.get(), &SignInService::stateChanged, this,
            &OlvaneApp::authenticationChanged);
    if (m_wasAuthenticated) {
        startCompliance();
    }
}

void OlvaneApp::startCompliance()
{
    if (!m_compliance && m_parts.makeComplianceService) {
        m_compliance = m_parts.makeComplianceService(*this);
        m_complianceRows = std::make_shared<MonitorCompliance>(
            m_monitor.get(), std::make_shared<ComplianceRowsLog>());
    }
    if (m_compliance) {
        m_compliance->start(m_complianceRows);
    }
}

namespace {

QCoro::Task<PlatformResult<std::optional<QString>>> lookUpModelThumbnail(PlatformAPIClient client,
                                                                         QString model)
{
    PlatformResult<std::optional<QString>> answer = co_await client.modelThumbnail(model, {});
    co_return answer;
}

QCoro::Task<PlatformResult<std::optional<QString>>> noModelThumbnailLookup()
{
    co_return URLError{URLError::Code::cancelled, u"the app is closing"_s};
}

} // namespace

void OlvaneApp::authenticationChanged()
{
    const bool now = m_authService->isAuthenticated();
    if (now == m_wasAuthenticated) {
        return;
    }
    m_wasAuthenticated = now;
    if (now) {
        startCompliance();
        // Product pictures are looked up with the signed-in person's client.
        QPointer<OlvaneApp> self(this);
        const std::optional<QString> baseURL = makeClient().baseURL;
        ModelPictureStore::shared().configure(
            [self](QString model) -> QCoro::Task<PlatformResult<std::optional<QString>>> {
                if (!self) {
                    return noModelThumbnailLookup();
                }
                return lookUpModelThumbnail(self->makeClient(), std::move(model));
            },
            baseURL);
    }
    if (!now) {
        // Whoever signs in next never sees this person's profile, also with the window closed.
        platformSession().clear();
    }
}

void OlvaneApp::build()
{
    wireOnce();
    if (!m_mainWindow) {
        m_mainWindow = new MainWindow(
            [this](QWidget* parent) -> QWidget* { return new RootView(*this, parent); });
    }
    if (!m_settingsWindow) {
        m_settingsWindow = new SettingsWindow(*this);
    }
}

void OlvaneApp::addIcons()
{
    if (m_mainWindow && m_mainWindow->windowIcon().isNull()) {
        m_mainWindow->setWindowIcon(QIcon(OVNAssets::image(u"OlvaneIcon"_s, QSizeF(128, 128))));
    }
    updateTray();
}

void OlvaneApp::updateTray()
{
    const bool wanted = showInMenuBar() && QSystemTrayIcon::isSystemTrayAvailable();
    if (!wanted) {
        delete m_tray.data();
        return;
    }
    if (m_tray) {
        return;
    }
    m_tray = new QSystemTrayIcon(this);
    m_tray->setToolTip(u"Olvane"_s);
    m_tray->setIcon(QIcon(trayIconImage()));
    m_tray->setContextMenu(commandsMenu());
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    showTrayPopover();
                }
            });
    m_tray->show();
}

QPixmap OlvaneApp::trayIconImage()
{
    // The panel is the desktop's, in a colour the app cannot know (a light panel under a dark
    // app is common): a dark glyph inside a light rim reads on either.
    constexpr int kSide = 22;
    const QSizeF glyphSize(kSide - 2, kSide - 2);
    const QPixmap glyph =
        OVNAssets::templateImage(u"MenuBarIcon"_s, glyphSize, QColor(0x1c, 0x1c, 0x1e));
    const QPixmap rim = OVNAssets::templateImage(u"MenuBarIcon"_s, glyphSize, Qt::white);
    QPixmap icon(kSide, kSide);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    for (const QPoint offset : {QPoint(0, 1), QPoint(2, 1), QPoint(1, 0), QPoint(1, 2)}) {
        painter.drawPixmap(offset, rim);
    }
    painter.drawPixmap(QPoint(1, 1), glyph);
    return icon;
}

QMenu* OlvaneApp::commandsMenu()
{
    if (m_commands) {
        return m_commands;
    }
    m_commands = new QMenu;
    m_commands->addAction(u"Open Olvane"_s, this, &OlvaneApp::reopen);
    m_commands->addAction(u"Settings\u2026"_s, this, &OlvaneApp::showSettings);
    m_commands->addAction(u"About Olvane"_s, this, &OlvaneApp::showAbout);
    if (auto* manager = dynamic_cast<AgentManager*>(&agent())) {
        QAction* check = m_commands->addAction(u"Check for Updates\u2026"_s, manager,
                                               &AgentManager::checkForUpdates);
        const auto follow = [check, manager] { check->setEnabled(manager->canCheckForUpdates()); };
        connect(manager, &AgentManager::modeChanged, check, follow);
        follow();
    }
    m_commands->addSeparator();
    m_commands->addAction(u"Quit Olvane"_s, qApp, &QCoreApplication::quit);
    return m_commands;
}

QList<QWidget*> OlvaneApp::mainWindowCandidates() const
{
    QList<QWidget*> candidates;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Dialogs, menus and the settings window never serve as the main window.
        if (qobject_cast<MainWindow*>(window) &&
            !window->objectName().contains(u"settings"_s, Qt::CaseInsensitive)) {
            candidates.append(window);
        }
    }
    return candidates;
}

void OlvaneApp::presentMainWindow()
{
    const QList<QWidget*> candidates = mainWindowCandidates();
    if (candidates.isEmpty()) {
        Console::line(u"\u26A0\uFE0F No main window found. Window count: "_s +
                      QString::number(QApplication::topLevelWidgets().size()));
        return;
    }
    for (QWidget* window : candidates) {
        // The first always; a later one only when the person already has it open.
        if (window != candidates.first() && !window->isVisible()) {
            continue;
        }
        window->show();
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->raise();
        window->activateWindow();
        Console::line(u"\u2705 Main window shown: "_s + window->windowTitle());
    }
}

void OlvaneApp::showTrayPopover()
{
    if (!m_popover) {
        m_popover = new MenuBarPopover(liveMenuBarInputs(*this));
        connect(this, &QObject::destroyed, m_popover, &QObject::deleteLater);
        // While open, the popover follows what it shows.
        const auto follow = [popover = m_popover] {
            if (popover && popover->isVisible()) {
                popover->refresh();
            }
        };
        connect(&AgentManager::shared(), &AgentManager::modeChanged, m_popover, follow);
        connect(&AgentManager::shared(), &AgentManager::complianceActiveChanged, m_popover, follow);
        connect(&alertsStore(), &AlertsStore::countsChanged, m_popover, follow);
        connect(&authService(), &SignInService::stateChanged, m_popover, follow);
        if (m_monitor) {
            connect(m_monitor.get(), &SystemMonitor::changed, m_popover, follow);
        }
        connect(&EnrollmentNotice::shared(), &EnrollmentNotice::olvaneEnrollmentDidChange,
                m_popover, [popover = m_popover] {
                    if (popover) {
                        popover->loadEnrollment();
                    }
                });
        connect(&enrollment(), &EnrollmentRun::enrollmentDidChange, m_popover,
                [popover = m_popover] {
                    if (popover) {
                        popover->loadEnrollment();
                    }
                });
    }
    // Under the icon when the tray says where it is, else under the pointer.
    const QRect icon = m_tray ? m_tray->geometry() : QRect();
    m_popover->popUpAt(icon.isValid() ? QPoint(icon.center().x(), icon.bottom() + 4)
                                      : QCursor::pos());
}

void OlvaneApp::reopen()
{
    presentMainWindow();
}

void OlvaneApp::showSettings()
{
    if (m_settingsWindow) {
        m_settingsWindow->show();
        m_settingsWindow->raise();
        m_settingsWindow->activateWindow();
    }
}

QString OlvaneApp::aboutText()
{
    return u"Olvane\nIT help that lives on your computer\n\nVersion "_s +
           MainBundle::infoString(u"CFBundleShortVersionString"_s).value_or(u"1.0"_s);
}

void OlvaneApp::showAbout()
{
    auto* box =
        new QMessageBox(QMessageBox::NoIcon, u"About Olvane"_s, aboutText(), QMessageBox::Ok,
                        m_mainWindow && m_mainWindow->isVisible() ? m_mainWindow.data() : nullptr);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void OlvaneApp::openURLs(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls) {
        const std::optional<QString> token = InstallLink::parse(url);
        if (!token) {
            continue;
        }
        QPointer<OlvaneApp> self(this);
        auto receive = [](QPointer<OlvaneApp> app, QString value) -> QCoro::Task<> {
            co_await InstallLinkStore::shared().receive(value);
            if (app) {
                app->presentMainWindow();
            }
        };
        QCoro::connect(receive(self, *token), this, [] {});
    }
}

} // namespace olvane
