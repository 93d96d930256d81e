#include "app/push/PushAppWiring.h"

#include "app/agentlink/AgentManager.h"
#include "app/shell/NotificationDestination.h"
#include "app/shell/OlvaneApp.h"
#include "app/shell/PlatformSession.h"
#include "app/signin/SignInService.h"
#include "base/log/Console.h"
#include "os/MainBundle.h"
#include "os/linux/PolkitDeviceOwner.h"

#include <QDesktopServices>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace olvane {

PushTransport::~PushTransport() = default;

namespace {

/// The agent's device id while it holds this computer's credential.
std::optional<QString> agentDeviceId()
{
    const std::optional<AgentReportingStatus> status = AgentManager::shared().reportingStatus();
    if (status && status->hasCredential && status->deviceID && !status->deviceID->isEmpty()) {
        return status->deviceID;
    }
    return std::nullopt;
}

QCoro::Task<> statusReadLater(QPointer<AgentManager> agent, Clock* clock)
{
    co_await clock->sleep(std::chrono::seconds(5), {}, ClockKind::continuous);
    if (agent) {
        agent->refresh();
    }
}

} // namespace

std::unique_ptr<PushCoordinator> makeAppPushCoordinator(OlvaneApp& app,
                                                        const PushTransport& transport,
                                                        UserNotificationCenter* center)
{
    PushCoordinator::Parts parts;
    parts.registrar.apnsEnvironment = apnsEnvironmentFor(transport.environment());
    parts.registrar.bundleId = MainBundle::identifier().value_or(u"com.olvane"_s);
    parts.registrar.deviceId = agentDeviceId;
    parts.registrar.clock = app.clock();
    parts.authenticator = std::make_shared<PolkitDeviceOwnerAuthenticator>();
    parts.clock = app.clock();
    parts.ownDeviceId = [] { return AgentManager::shared().deviceID(); };
    Clock* clock = app.clock();
    parts.checkIn = [clock] { return checkInThroughAgent(AgentManager::shared(), *clock); };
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
    bound.router = &app.router();
    bound.alerts = &app.alertsStore();
    bound.isAuthenticated = [signIn] { return signIn && signIn->isAuthenticated(); };
    bound.userEmail = [signIn] { return signIn ? signIn->userEmail() : std::nullopt; };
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
    auth.beforeSignOut = [self]() -> QCoro::Task<> {
        if (self) {
            co_await self->signOut();
        }
    };
    // The pair of the signed-in flag and the profile, on a later turn of the loop, first as it
    // stands and then after every change of either.
    QPointer<PlatformSession> profile(&session);
    auto deliver = [self, signIn, profile] {
        QTimer::singleShot(0, self.data(), [self, signIn, profile] {
            if (self && signIn && profile) {
                self->sessionChanged(sessionViewOf(signIn->isAuthenticated(), profile->me()));
            }
        });
    };
    QObject::connect(&auth, &SignInService::stateChanged, &coordinator, deliver);
    QObject::connect(&session, &PlatformSession::changed, &coordinator, deliver);
    deliver();

    // The agent starting or stopping to hold this computer's credential changes the device id.
    AgentManager& agent = AgentManager::shared();
    auto holds = std::make_shared<bool>(agentDeviceId().has_value());
    QObject::connect(&agent, &AgentManager::modeChanged, &coordinator, [self, holds] {
        const bool now = agentDeviceId().has_value();
        if (now == *holds || !self) {
            return;
        }
        *holds = now;
        self->credentialChanged();
    });
}

void connectPushTransport(PushTransport& transport, PushCoordinator& coordinator)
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
    transport.onRemoteNotification = [self](const QVariantMap& userInfo) {
        if (self) {
            self->remoteNotification(userInfo);
        }
    };
}

QCoro::Task<> checkInThroughAgent(AgentManager& agent, Clock& clock)
{
    if (!agent.mode().isRunning()) {
        co_return;
    }
    QPointer<AgentManager> manager(&agent);
    co_await agent.checkInAndRunChecks();
    // Not waited for: the run ends when the agent took the request.
    statusReadLater(manager, &clock);
}

PushResponse pushResponseOf(const UserNotificationResponse& response)
{
    return {PushPayload::fromUserInfo(response.userInfo), pushActionFor(response.actionIdentifier)};
}

} // namespace olvane
