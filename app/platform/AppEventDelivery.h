// Delivery of app events: the sending interface, the platform's reply and its verdict.
#pragma once

#include "app/platform/AppEvent.h"
#include "app/platform/PlatformAPIClient.h"
#include "app/platform/PlatformFailure.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace olvane {

enum class AppEventVerdict { sent, refused, retry, retryForADay };

/// What the platform answered to one event.
struct AppEventReply
{
    int status = 0;
    /// The platform's id of the stored event.
    std::optional<QString> id;
    /// The answer came from the platform's app-events handler.
    bool routed = false;
    /// The platform's refusal code.
    std::optional<QString> code;

    AppEventVerdict verdict() const;
    /// Reads the body (a JSON object's string "id" and "code") and the X-Olvane-Route header.
    static AppEventReply read(const PlatformResponse& response);

    friend bool operator==(const AppEventReply&, const AppEventReply&) = default;
};

/// How events reach the platform.
class AppEventSending
{
public:
    virtual ~AppEventSending() = default;
    /// `follows` is the platform's id of the event this one follows. A cancelled token ends the
    /// exchange with URLError cancelled.
    virtual QCoro::Task<PlatformResult<AppEventReply>>
    send(AppEvent event, std::optional<QString> follows, CancellationToken cancel) = 0;
};

/// Sends events with the person's platform client: POST /me/app-events.
class PlatformAppEventSender final : public AppEventSending
{
public:
    explicit PlatformAppEventSender(PlatformAPIClient client_)
        : client(std::move(client_))
    {}

    QCoro::Task<PlatformResult<AppEventReply>> send(AppEvent event, std::optional<QString> follows,
                                                    CancellationToken cancel) override;

    /// The request body: the reason cut to 1000 characters, detail values to 500.
    static nlohmann::json body(const AppEvent& event, const std::optional<QString>& follows);

    PlatformAPIClient client;
};

} // namespace olvane
