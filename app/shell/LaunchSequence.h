// LaunchSequence: what the app does once launch has finished, in its order.
#pragma once

#include "app/core/LoginItemPolicy.h"
#include "base/async/Clock.h"

#include <functional>
#include <optional>

namespace olvane {

/// The steps after launch: previews guard, single-instance guard, activation policy, first-run
/// window and login item, notification set-up, push coordinator, push registration and the
/// enrolment-change observer. Each part is handed in so the order can be checked with fakes.
class LaunchSequence
{
public:
    static constexpr Duration kPresentDelay = std::chrono::milliseconds(100);

    struct Parts
    {
        std::function<std::optional<QString>(const QString&)> environment;
        std::function<void()> ensureSingleInstance;
        std::function<void()> setRegularActivationPolicy;
        std::function<void()> activate;
        /// Runs the action on the main loop after the delay.
        std::function<void(Duration, std::function<void()>)> schedule;
        std::function<void()> presentMainWindow;
        /// Started by the session's autostart entry rather than by the person.
        bool launchedAtLogin = false;
        LoginItemPolicy* loginItems = nullptr;
        std::function<void()> installNotifications;
        std::function<void()> createPushCoordinator;
        /// The push environment this build may use; none here.
        std::function<std::optional<QString>()> pushEnvironment;
        std::function<void()> registerForRemoteNotifications;
        std::function<void()> observeEnrollmentChanges;
    };

    static void run(const Parts& parts);
};

} // namespace olvane
