/*
 * Connects the push coordinator to the rest of the app: device ids, the agent, the monitor,
 * sign-in, the platform session and the notification centre. A coordinator is built from
 * callbacks, bound once to the signed-in side, and then fed by the transport's token and
 * notification events. Most callbacks hold weak pointers and do nothing, or answer with nothing,
 * once their target is gone. The remaining functions translate between push payloads and local
 * notifications, and send a check-in through the agent with the app's monitor as fallback.
 */
#include "app/push/PushAppWiring.h"

#include "app/agentlink/AgentManager.h"
#include "app/core/NotificationDestination.h"
#include "app/core/OlvaneApp.h"
#include "app/core/PlatformSession.h"
#include "app/monitor/SystemMonitor.h"
#include "app/signin/SignInService.h"
#include "app/signin/StoredEnrollment.h"
#include "base/log/Console.h"
#include "os/MainBundle.h"

#include <QDesktopServices>
#include <QTimer>
#include <QUuid>
#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace olvane {

PushTransport::~PushTransport() = default;

namespace {

/// The agent's device id while it holds this computer's credential.
std::optional<QString> agentDeviceId()
{
    const std::optional<AgentReportingStatus> status = AgentManager::shared().reportingStatus();
    // An empty id counts as no id, so pushDeviceId() goes on to the stored enrolment.
    if (status && status->hasCredential && status->deviceID && !status->deviceID->isEmpty()) {
        return status->deviceID;
    }
    return std::nullopt;
}

/// The id the push token is registered with: the agent's, else an approved enrolment's id
/// held by this app.
std::optional<QString> pushDeviceId()
{
    if (std::optional<QString> agent = agentDeviceId()) {
        return agent;
    }
    return StoredEnrollment::shared().approvedDeviceID();
}

// An unknown agent status is passed on as the agent holding no credential.
std::optional<QString> ownWaitingDeviceId()
{
    const std::optional<AgentReportingStatus> status = AgentManager::shared().reportingStatus();
    return StoredEnrollment::shared().waitingDeviceID(status && status->hasCredential);
}

// Only a real string is accepted. toString() alone would turn a number such as 5 into the text
// "5"; here it gives an empty text.
QString alertText(const QVariant& value)
{
    return value.typeId() == QMetaType::QString ? value.toString().trimmed() : QString();
}

// Started without being awaited, so the arguments are taken by value and the agent weakly: it may
// be destroyed during the five seconds. The clock is a plain pointer and must outlive the sleep.
QCoro::Task<> statusReadLater(QPointer<AgentManager> agent, Clock* clock)
{
    co_await clock->sleep(std::chrono::seconds(5), {}, ClockKind::continuous);
    if (agent) {
        agent->refresh();
    }
}

} // namespace

// Collects everything the coordinator needs before anyone signs in. `center` and the clock are
// captured as plain pointers and must outlive the coordinator; a null `center` is allowed and
// makes removing delivered notifications a no-op.
std::unique_ptr<PushCoordinator>
makeAppPushCoordinator(OlvaneApp& app, const PushTransport& transport,
                       UserNotificationCenter* center,
                       std::shared_ptr<DeviceOwnerAuthenticating> authenticator)
{
    PushCoordinator::Parts parts;
    parts.registrar.apnsEnvironment = apnsEnvironmentFor(transport.environment());
    parts.registrar.bundleId = MainBundle::identifier().value_or(u"com.olvane"_s);
    // The function itself is handed over, not its result, so the id can be looked up anew when the
    // credential moves between agent and app.
    parts.registrar.deviceId = pushDeviceId;
    parts.registrar.clock = app.clock();
    parts.authenticator = std::move(authenticator);
    parts.clock = app.clock();
    // The agent's id, else the one this app holds; read again on every enrolment change and
    // before a silent push or a registration asks for it.
    StoredEnrollment& stored = StoredEnrollment::shared();
    QObject::connect(&EnrollmentNotice::shared(), &EnrollmentNotice::olvaneEnrollmentDidChange,
                     &stored, [&stored] { stored.reread(); });
    parts.rereadIds = [&stored] { return stored.reread(); };
    parts.ownDeviceId = [] { return AgentManager::shared().deviceID(); };
    parts.ownWaitingDeviceId = ownWaitingDeviceId;
    Clock* clock = app.clock();
    // The monitor is held weakly by both callbacks below; checkInThroughAgent() accepts the null
    // pointer that data() gives once it is gone.
    QPointer<SystemMonitor> monitor(app.monitor());
    parts.checkIn = [clock, monitor] {
        return checkInThroughAgent(AgentManager::shared(), monitor.data(), *clock);
    };
    // The result tells whether a check was carried out, not what it found: false means only that
    // the monitor no longer exists.
    parts.checkEnrollment = [monitor]() -> QCoro::Task<bool> {
        if (!monitor) {
            co_return false;
        }
        co_await monitor->checkEnrollment();
        co_return true;
    };
    parts.openInBrowser = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    parts.webBase = [] { return webBaseURL(); };
    QPointer<OlvaneApp> shell(&app);
    parts.showMainWindow = [shell] {
        if (shell) {
            shell->presentMainWindow();
        }
    };
    parts.removeDeliveredNotifications = [center]() -> QCoro::Task<> {
        if (center) {
            co_await center->removeAllDelivered();
        }
    };
    return std::make_unique<PushCoordinator>(std::move(parts));
}

// Binding happens once. The early return keeps a second call from connecting the signals again,
// which would deliver every session change twice.
void bindPushCoordinator(PushCoordinator& coordinator, OlvaneApp& app)
{
    if (coordinator.isBound()) {
        return;
    }
    SignInService& auth = app.authService();
    PlatformSession& session = app.platformSession();
    QPointer<SignInService> signIn(&auth);
    QPointer<OlvaneApp> shell(&app);
    PushCoordinator::Bound bound;
    // The router and the alerts store are passed as plain addresses, unlike the guarded callbacks
    // below, so the app must keep them alive while the coordinator uses them.
    bound.router = &app.router();
    bound.alerts = &app.alertsStore();
    bound.isAuthenticated = [signIn] { return signIn && signIn->isAuthenticated(); };
    bound.userEmail = [signIn] { return signIn ? signIn->userEmail() : std::nullopt; };
    // Checks sign-in as well as the app, so no client is made during teardown when one of them is
    // already gone.
    bound.makeClient = [shell, signIn]() -> std::optional<PlatformAPIClient> {
        if (!shell || !signIn) {
            return std::nullopt;
        }
        return shell->makeClient();
    };
    bound.makeTokenService = [shell]() -> std::shared_ptr<PushTokenService> {
        if (!shell) {
            return nullptr;
        }
        return LivePushTokenService::fromConfig(shell->tokenSource());
    };
    coordinator.bind(std::move(bound));

    QPointer<PushCoordinator> self(&coordinator);
    // The task ends only when the coordinator's own sign-out has finished, so whoever awaits it
    // lets that work complete first. Without a coordinator it ends at once.
    auth.beforeSignOut = [self]() -> QCoro::Task<> {
        if (self) {
            co_await self->signOut();
        }
    };
    // The pair of the signed-in flag and the profile, on a later turn of the loop, first as it
    // stands and then after every change of either.
    QPointer<PlatformSession> profile(&session);
    // The values are read when the timer fires, not when the signal comes. If the flag and the
    // profile change in the same turn, two deliveries are queued, but both see the final pair and
    // never a half-changed one. The coordinator is the timer's context, so its destruction drops a
    // pending delivery.
    auto deliver = [self, signIn, profile] {
        QTimer::singleShot(0, self.data(), [self, signIn, profile] {
            if (self && signIn && profile) {
                self->sessionChanged(sessionViewOf(signIn->isAuthenticated(), profile->me()));
            }
        });
    };
    QObject::connect(&auth, &SignInService::stateChanged, &coordinator, deliver);
    QObject::connect(&session, &PlatformSession::changed, &coordinator, deliver);
    // The signals report only later changes; this call supplies the state that already holds at
    // binding.
    deliver();

    // The agent starting or stopping to hold this computer's credential changes the device id.
    AgentManager::shared().setCredentialChanged([self] {
        // The callback is stored in the shared agent manager, which may outlive this coordinator.
        if (self) {
            self->credentialChanged();
        }
    });
}

// Turns a push into a local notification, or into nothing when there is nothing to show. Both
// tests must pass: the payload has content, and a title or body remains after trimming.
std::optional<UserNotificationRequest> alertPushRequest(const QVariantMap& userInfo)
{
    const PushPayload payload = PushPayload::fromUserInfo(userInfo);
    if (!payload.hasContent()) {
        return std::nullopt;
    }
    const QVariantMap aps = userInfo.value(u"aps"_s).toMap();
    const QVariant alert = aps.value(u"alert"_s);
    UserNotificationRequest request;
    // The alert comes in two forms: a dictionary with title and body, or a bare string, which
    // becomes the body and leaves the title empty. A missing alert takes the second path and ends
    // with both empty.
    if (alert.typeId() == QMetaType::QVariantMap) {
        request.title = alertText(alert.toMap().value(u"title"_s));
        request.body = alertText(alert.toMap().value(u"body"_s));
    } else {
        request.body = alertText(alert);
    }
    if (request.title.isEmpty() && request.body.isEmpty()) {
        return std::nullopt;
    }
    // One notification per platform notification: a repeated push replaces the shown one.
    request.identifier = u"push-"_s + payload.notificationId.value_or(
                                          QUuid::createUuid().toString(QUuid::WithoutBraces));
    request.categoryIdentifier = payload.apsCategory.value_or(QString());
    // The whole payload travels with the notification, so that pushResponseOf() can parse it again
    // when the user responds.
    request.userInfo = userInfo;
    return request;
}

// The callbacks stay in the transport and hold the coordinator weakly, but `center` is a plain
// pointer that must remain valid while notifications can arrive; null means nothing is shown.
void connectPushTransport(PushTransport& transport, PushCoordinator& coordinator,
                          UserNotificationCenter* center, std::function<bool()> inFront)
{
    QPointer<PushCoordinator> self(&coordinator);
    transport.onToken = [self](QByteArray token) {
        if (self) {
            self->didRegister(std::move(token));
        }
    };
    transport.onRegistrationFailed = [](const QString& error) {
        Console::line(u"[Push] Couldn't register for push: "_s + error);
    };
    transport.onRemoteNotification = [self, center, inFront](const QVariantMap& userInfo) {
        if (!self) {
            return;
        }
        // Done before deciding whether to show anything, so silent pushes reach the coordinator
        // too.
        self->remoteNotification(userInfo);
        std::optional<UserNotificationRequest> shown = alertPushRequest(userInfo);
        if (!shown || !center) {
            return;
        }
        // Adding is asynchronous and its result is ignored; the handler does not wait for it.
        QCoro::connect(center->add(std::move(*shown)), self.data(), [](bool) {});
        // The moment the system would tell an app in front that a notification is presented.
        if (inFront && inFront()) {
            self->refreshAlerts();
        }
    };
}

// The report goes out by one route: the agent if it runs and takes the request, else the monitor.
// With no monitor left, the fallback does nothing.
QCoro::Task<> checkInThroughAgent(AgentManager& agent, SystemMonitor* monitor, Clock& clock)
{
    // Made weak before the first suspension, since the monitor may be destroyed while the agent is
    // answering.
    QPointer<SystemMonitor> fallback(monitor);
    if (!agent.mode().isRunning()) {
        // The monitor sends the device report from the app.
        if (fallback) {
            fallback->reportNow();
        }
        co_return;
    }
    // Weak as well, because the status read started below happens seconds after this task may have
    // ended.
    QPointer<AgentManager> manager(&agent);
    const bool taken = co_await agent.checkInAndRunChecks();
    // Not waited for: the run ends when the agent took the request.
    statusReadLater(manager, &clock);
    if (!taken && fallback) {
        fallback->reportNow();
    }
}

// The counterpart of alertPushRequest(): it recovers the payload stored in the notification and
// pairs it with the action the user chose.
PushResponse pushResponseOf(const UserNotificationResponse& response)
{
    return {PushPayload::fromUserInfo(response.userInfo), pushActionFor(response.actionIdentifier)};
}

} // namespace olvane
