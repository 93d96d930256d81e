// PushAppWiring: the push coordinator made for the running app and bound to its long-lived
// objects, the notification delegate and the push transport.
#pragma once

#include "app/push/PushCoordinator.h"
#include "app/push/PushTransport.h"
#include "os/UserNotifications.h"

#include <memory>

namespace olvane {

class OlvaneApp;

/// The app's coordinator: the environment from the transport, the bundle identifier, the agent's
/// device id, polkit for the owner check, the agent's check-in for check-in pushes.
std::unique_ptr<PushCoordinator> makeAppPushCoordinator(OlvaneApp& app,
                                                        const PushTransport& transport,
                                                        UserNotificationCenter* center);

/// Binds the coordinator to the app's sign-in service, profile, alerts and router (the session
/// changes arrive on a later turn of the event loop), installs it before sign-out, and follows
/// the agent's device credential.
void bindPushCoordinator(PushCoordinator& coordinator, OlvaneApp& app);

/// The token, failures and remote payloads of the transport go to the coordinator.
void connectPushTransport(PushTransport& transport, PushCoordinator& coordinator);

class AgentManager;

/// A check-in push's run: while the agent runs, it checks in at once and its status is read 5 s
/// later; otherwise nothing here reports from the app.
QCoro::Task<> checkInThroughAgent(AgentManager& agent, Clock& clock);

/// An answer to a platform notification, as the coordinator takes it.
PushResponse pushResponseOf(const UserNotificationResponse& response);

} // namespace olvane
