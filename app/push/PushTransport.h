// PushTransport: how the system's push service hands this app its token and remote payloads.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace olvane {

/// The system push service as the app sees it. Callbacks arrive on the main thread.
class PushTransport
{
public:
    virtual ~PushTransport();

    /// The push environment this build may use ("development" or "production"); none when the
    /// build cannot receive pushes.
    virtual std::optional<QString> environment() const = 0;
    virtual void registerForRemoteNotifications() = 0;

    std::function<void(QByteArray)> onToken;
    std::function<void(QString)> onRegistrationFailed;
    std::function<void(QVariantMap)> onRemoteNotification;
};

/// This computer: no push service the platform can address, so no environment and nothing ever
/// arrives.
class NoPushTransport final : public PushTransport
{
public:
    std::optional<QString> environment() const override { return std::nullopt; }
    void registerForRemoteNotifications() override {}
};

} // namespace olvane
