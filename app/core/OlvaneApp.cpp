/*
 * Makes the app's long-lived objects on first use, joins them once in wire() and takes them down
 * in a set order. wire() follows the sign-in service's state; a real change passes through
 * authenticationChanged(), which starts compliance or clears the platform session. The sign-in
 * service is also the token source of the monitor, the enrolment run and the platform clients,
 * through pointers that do not own it. The device monitor is made only in wire(), so
 * startCompliance() has to run after that step to give it rows.
 */
#include "app/core/OlvaneApp.h"

#include "app/agentlink/AgentManager.h"
#include "app/bundles/AgentManagerRecipeLogs.h"
#include "app/core/MonitorCompliance.h"
#include "app/core/PlatformSession.h"
#include "app/core/ScreenRouter.h"
#include "app/core/ShellLog.h"
#include "app/core/WidgetAlertPresenter.h"
#include "app/fixes/ComplianceFixStore.h"
#include "app/fixes/ReminderScheduler.h"
#include "app/modelpictures/ModelPictureStore.h"
#include "app/monitor/SystemMonitor.h"
#include "app/monitoring/ComplianceRowsLog.h"
#include "app/monitoring/ComplianceService.h"
#include "app/platform/AlertsStore.h"
#include "app/platform/PlatformAPIClient.h"
#include "app/signin/AgentLink.h"
#include "app/signin/EnrollmentRun.h"
#include "app/signin/InstallLink.h"
#include "app/signin/InstallLinkStore.h"
#include "app/signin/OlvaneAuthService.h"
#include "app/signin/SignInService.h"
#include "base/async/Resumption.h"

#include <QWidget>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

/// The one place the sign-in service is made, so its construction changes in one edit.
std::unique_ptr<SignInService> makeSignInService()
{
    return std::make_unique<SignInService>(std::nullopt, SignInService::Dependencies::live());
}

} // namespace

// The login item policy is built from m_parts because the parameter has been moved from by then.
// m_parts must therefore stay declared before m_loginItems.
OlvaneApp::OlvaneApp(Parts parts, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
    , m_loginItems(m_parts.loginItems, m_parts.defaults)
{
    // Parts left empty get their live versions here, so agent() and authService() can use them
    // unchecked. The defaults get no such fallback and must be given.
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
    // Last of the services, because tokenSource() handed out pointers to it that keep nothing
    // alive.
    m_authService.reset();
    runPostedMainThreadWork();
}

SignInService& OlvaneApp::authService()
{
    // The service is returned while restore() may still be running, so a caller may see the state
    // from before the restored sign-in. The member is set before restore() starts, so a nested
    // call finds the same service.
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
        // Both lambdas read m_alertWindow when called, so a window set later is used, and one that
        // was destroyed reads as null.
        m_alerts =
            std::make_unique<WidgetAlertPresenter>([this]() -> QWidget* { return m_alertWindow; },
                                                   [this] {
                                                       if (m_alertWindow) {
                                                           m_alertWindow->activateWindow();
                                                       }
                                                   });
    }
    return *m_alerts;
}

EnrollmentRun& OlvaneApp::enrollment()
{
    if (!m_enrollment) {
        EnrollmentRun::Parts parts;
        // A copy of the shared pointer, so that makeService does not depend on this object.
        std::shared_ptr<AgentLink> agent = m_parts.agent;
        parts.makeService = [agent] {
            return OlvaneAuthService::create(OlvaneAuthService::Setup::live(agent));
        };
        parts.tokens = tokenSource();
        // This creates the session if needed. The lambda only watches it and reads it anew for
        // each call, so a later profile is seen, and a destroyed session gives an empty person.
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
        // The notification centre is looked up when the scheduler asks for it, so
        // setNotificationCenter() may be called after the fix store was made.
        parts.reminders = std::make_shared<ReminderScheduler>(
            m_parts.defaults, m_parts.clock, [this] { return m_notificationCenter; });
        parts.restart = m_parts.restart;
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
    // A setting that was never stored counts as on.
    return m_parts.defaults->boolValue(kShowInMenuBarKey).value_or(true);
}

void OlvaneApp::setShowInMenuBar(bool on)
{
    // Stored before the signal, so that a slot calling showInMenuBar() reads the new value.
    m_parts.defaults->setBool(kShowInMenuBarKey, on);
    Q_EMIT showInMenuBarChanged(on);
}

void OlvaneApp::wire()
{
    if (m_bound) {
        return;
    }
    // Set before the work starts, so that a call coming back in during the wiring returns at once.
    m_bound = true;
    authService();
    platformSession();
    if (m_parts.makeMonitor && !m_monitor) {
        // Has to come before startCompliance() below, which passes the monitor on to the
        // compliance rows when it makes them.
        m_monitor = m_parts.makeMonitor();
        m_monitor->setAuthService(tokenSource());
    }
    alertsStore();
    router();
    // The push coordinator installs the sign-out hook that forgets the push token.
    m_wasAuthenticated = m_authService->isAuthenticated();
    connect(m_authService.get(), &SignInService::stateChanged, this,
            &OlvaneApp::authenticationChanged);
    // Someone already signed in causes no change from the value just recorded, so
    // authenticationChanged() would not start compliance for them.
    if (m_wasAuthenticated) {
        startCompliance();
    }
}

void OlvaneApp::startCompliance()
{
    // The service and its rows are made together and once; a later sign-in starts the same service
    // again with the same rows.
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

// The client and the model are taken by value, so they live in the coroutine's frame until the
// answer is there.
QCoro::Task<PlatformResult<std::optional<QString>>> lookUpModelThumbnail(PlatformAPIClient client,
                                                                         QString model)
{
    PlatformResult<std::optional<QString>> answer = co_await client.modelThumbnail(model, {});
    co_return answer;
}

// Gives the failure as a task of the same type as the real lookup, so the caller handles both
// alike.
QCoro::Task<PlatformResult<std::optional<QString>>> noModelThumbnailLookup()
{
    co_return URLError{URLError::Code::cancelled, u"the app is closing"_s};
}

} // namespace

void OlvaneApp::authenticationChanged()
{
    // The state may change without a sign-in or sign-out. Only a flip counts: true after true
    // returns here, while true after false starts compliance.
    const bool now = m_authService->isAuthenticated();
    if (now == m_wasAuthenticated) {
        return;
    }
    // Recorded before acting, so that a state change raised by the steps below is compared with
    // the new value.
    m_wasAuthenticated = now;
    if (now) {
        startCompliance();
        // Product pictures are looked up with the signed-in person's client.
        QPointer<OlvaneApp> self(this);
        const std::optional<QString> baseURL = makeClient().baseURL;
        // The picture store is process-wide and can outlive this object, hence the guarded
        // pointer. The lambda is no coroutine itself: it hands its values to one, since captures
        // would live in the lambda and not in the coroutine's frame.
        ModelPictureStore::shared().configure(
            [self](QString model) -> QCoro::Task<PlatformResult<std::optional<QString>>> {
                if (!self) {
                    return noModelThumbnailLookup();
                }
                // A new client for each lookup, whereas the base address above is read once per
                // sign-in.
                return lookUpModelThumbnail(self->makeClient(), std::move(model));
            },
            baseURL);
    }
    if (!now) {
        // Whoever signs in next never sees this person's profile, also with the window closed.
        platformSession().clear();
    }
}

void OlvaneApp::setAlertWindow(QWidget* window)
{
    m_alertWindow = window;
}

void OlvaneApp::presentMainWindow()
{
    Q_EMIT mainWindowRequested();
}

void OlvaneApp::openURLs(const QList<QUrl>& urls)
{
    // An address that is no install link is skipped and the rest still handled. Each token gets a
    // task of its own, so one that waits does not hold up the next.
    for (const QUrl& url : urls) {
        const std::optional<QString> token = InstallLink::parse(url);
        if (!token) {
            continue;
        }
        QPointer<OlvaneApp> self(this);
        // Captures nothing: the lambda is gone before a suspended task resumes, while parameters
        // are copied into the task.
        auto receive = [](QPointer<OlvaneApp> app, QString value) -> QCoro::Task<> {
            co_await InstallLinkStore::shared().receive(value);
            // The app may have been destroyed during the wait. The window is asked for only after
            // the store has taken the token.
            if (app) {
                app->presentMainWindow();
            }
        };
        QCoro::connect(receive(self, *token), this, [] {});
    }
}

} // namespace olvane
