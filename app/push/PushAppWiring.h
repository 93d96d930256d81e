// PushAppWiring: the push coordinator made for the running app and bound to its long-lived
// objects, the notification delegate and the push transport.
#pragma once

#include "app/push/PushCoordinator.h"
#include "app/push/PushTransport.h"
#include "os/DeviceOwnerAuthentication.h"
#include "os/UserNotifications.h"

#include <functional>
#include <memory>
#include <optional>

namespace olvane {

class OlvaneApp;

/// The app's coordinator: the environment from the transport, the bundle identifier, the agent's
/// device id, `authenticator` for the owner check, the agent's check-in for check-in pushes.
std::unique_ptr<PushCoordinator>
makeAppPushCoordinator(OlvaneApp& app, const PushTransport& transport,
                       UserNotificationCenter* center,
                       std::shared_ptr<DeviceOwnerAuthenticating> authenticator);

/// Binds the coordinator to the app's sign-in service, profile, alerts and router (the session
/// changes arrive on a later turn of the event loop), installs it before sign-out, and follows
/// the agent's device credential.
void bindPushCoordinator(PushCoordinator& coordinator, OlvaneApp& app);

/// The token, failures and remote payloads of the transport go to the coordinator. An alert
/// push of the platform is shown through `center` with its category's actions, as the system
/// shows one where pushes come from it; shown while the app is in front (`inFront`), it
/// refreshes the alerts.
void connectPushTransport(PushTransport& transport, PushCoordinator& coordinator,
                          UserNotificationCenter* center, std::function<bool()> inFront);

/// The desktop notification of an alert push: the title and body of "aps.alert" (a text alone is
/// the body), the "aps" category and the payload; none for a push without a platform payload
/// or without words to show.
std::optional<UserNotificationRequest> alertPushRequest(const QVariantMap& userInfo);

class AgentManager;
class SystemMonitor;

/// A check-in push's run: while the agent runs, it checks in at once and its status is read 5 s
/// later; when the agent is not running, or refuses or cannot be reached, the device monitor
/// reports from the app.
QCoro::Task<> checkInThroughAgent(AgentManager& agent, SystemMonitor* monitor, Clock& clock);

/// An answer to a platform notification, as the coordinator takes it.
PushResponse pushResponseOf(const UserNotificationResponse& response);

} // namespace olvane
