// ProfileLoader: the signed-in window's profile task and the state it leads to.
#pragma once

#include "app/core/PlatformSession.h"
#include "app/platform/PlatformAPIClient.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace olvane {

/// What the signed-in window shows, from the session's profile and error.
enum class RootState { loading, ready, notSetUp, unreachable };

RootState rootStateOf(const std::optional<Me>& me, const std::optional<QString>& meError);

/// Loads GET /me and GET /companies/<id> into the session, and again every 30 s while the
/// computer is offline. A load that ends after its person signed out (the session was cleared
/// or the task cancelled) changes nothing.
class ProfileLoader
{
public:
    static constexpr Duration kRetryPeriod = std::chrono::seconds(30);
    static inline const QString kOfflineSentence =
        QStringLiteral("This computer is offline. Olvane will connect when it's back online.");

    struct Parts
    {
        /// A new platform client for each call.
        std::function<PlatformAPIClient()> makeClient;
        /// The signed-in e-mail from the sign-in service.
        std::function<std::optional<QString>()> signedInEmail;
        Clock* clock = &Clock::system();
    };

    /// The profile task: loads, then retries every 30 s while the failure is a lost connection.
    static QCoro::Task<> keepLoadingProfile(QPointer<PlatformSession> session, Parts parts,
                                            CancellationToken cancel);
    /// One GET /me; true when the caller should try again later.
    static QCoro::Task<bool> loadProfile(QPointer<PlatformSession> session, Parts parts,
                                         CancellationToken cancel);
};

} // namespace olvane
