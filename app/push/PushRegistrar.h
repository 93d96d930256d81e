// PushRegistrar: keeps the platform's copy of this computer's push token right, and
// PushTokenService, the two platform calls it makes.
#pragma once

#include "app/platform/AccessTokenSource.h"
#include "app/platform/PlatformAPIClient.h"
#include "app/push/PushPayload.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace olvane {

/// The body of PUT /me/push-tokens.
struct PushRegistration
{
    QString kind = QStringLiteral("mac");
    /// Lower-case hexadecimal, two digits per byte.
    QString token;
    APNsEnvironment apnsEnvironment = APNsEnvironment::production;
    QString bundleId;
    /// Left out of the JSON when absent, never null.
    std::optional<QString> registeredDeviceId;

    nlohmann::json toJson() const;

    friend bool operator==(const PushRegistration&, const PushRegistration&) = default;
};

/// How one platform call ended: accepted, an HTTP status outside 200-299, or no answer.
struct PushTokenOutcome
{
    enum class Kind { accepted, status, failed };
    Kind kind = Kind::accepted;
    int status = 0;

    bool ok() const { return kind == Kind::accepted; }
    friend bool operator==(const PushTokenOutcome&, const PushTokenOutcome&) = default;
};

class PushTokenService
{
public:
    virtual ~PushTokenService() = default;
    virtual QCoro::Task<PushTokenOutcome> registerToken(PushRegistration registration,
                                                        CancellationToken cancel) = 0;
    virtual QCoro::Task<PushTokenOutcome> forget(QString token, CancellationToken cancel) = 0;
};

/// Over the platform client, with the signed-in person's bearer token.
class LivePushTokenService final : public PushTokenService
{
public:
    explicit LivePushTokenService(PlatformAPIClient client);

    /// None when config.plist names no usable API base address.
    static std::shared_ptr<LivePushTokenService>
    fromConfig(std::shared_ptr<AccessTokenSource> authService);

    /// PUT /me/push-tokens, 30 s.
    QCoro::Task<PushTokenOutcome> registerToken(PushRegistration registration,
                                                CancellationToken cancel) override;
    /// POST /me/push-tokens/forget with {"token": ...}, 8 s.
    QCoro::Task<PushTokenOutcome> forget(QString token, CancellationToken cancel) override;

private:
    QCoro::Task<PushTokenOutcome> send(QString method, QString path, nlohmann::json body,
                                       Duration timeout, CancellationToken cancel);

    PlatformAPIClient m_client;
};

/// Registers the current token whenever the token, the person or this computer's registered
/// device id changes, and forgets it before the person signs out. Shows and logs nothing. Main
/// thread only; lives as long as the process (its tasks hold its state, not the registrar).
class PushRegistrar
{
public:
    struct Setup
    {
        /// None when this build has no push environment: nothing is ever registered.
        std::optional<APNsEnvironment> apnsEnvironment;
        QString bundleId;
        /// This computer's registered device id at the moment of the call.
        std::function<std::optional<QString>()> deviceId;
        Duration signOutLimit = std::chrono::seconds(8);
        Clock* clock = &Clock::system();
    };

    explicit PushRegistrar(Setup setup);
    ~PushRegistrar();

    /// Kept across sign-out, so the next sign-in registers the same token again.
    void setDeviceToken(QString token);
    std::optional<QString> deviceToken() const;
    std::optional<QString> lastAccepted() const;
    bool hasService() const;

    /// Registers the current token unless the same token and device id are registered or on
    /// their way; returns when that registration has ended.
    QCoro::Task<> attempt();
    /// A person signed in: the next attempt always sends.
    QCoro::Task<> signIn(std::shared_ptr<PushTokenService> service);
    /// Forgets the current and the last accepted token, within the sign-out limit in all.
    QCoro::Task<> signOut();

    /// Shared with the registrar's tasks, which may outlive a call.
    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace olvane
