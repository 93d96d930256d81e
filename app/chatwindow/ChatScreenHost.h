// ChatScreenHost: what the chat window needs from the app around it.
#pragma once

#include "app/bundles/LogBundleSharing.h"
#include "app/platform/PlatformAPIClient.h"
#include "app/platform/ProfileRecords.h"
#include "base/defaults/Defaults.h"
#include "os/UserNotifications.h"

#include <QObject>

#include <memory>
#include <optional>

namespace olvane {

/// The app's side of the chat window: platform clients from the sign-in service, the person's
/// profile, the agent's recipe logs, the defaults and the notification centre. The shell makes
/// one; tests make their own. Main thread only.
class ChatScreenHost : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    /// A new client from the sign-in service, so each call uses the configuration and token of
    /// that moment.
    virtual PlatformAPIClient makeClient() = 0;
    /// The signed-in person's profile; none until it has loaded.
    virtual std::optional<Me> me() const = 0;
    virtual std::shared_ptr<AgentRecipeLogsSource> agentRecipeLogs() = 0;
    virtual Defaults& defaults() = 0;
    /// None where the desktop has no notification service.
    virtual UserNotificationCenter* notificationCenter() = 0;
    /// The person's picture for their own messages, when the sign-in service has one.
    virtual std::optional<QString> photoURL() const { return std::nullopt; }

Q_SIGNALS:
    /// The profile changed.
    void meChanged();
};

} // namespace olvane
