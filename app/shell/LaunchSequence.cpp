#include "app/shell/LaunchSequence.h"

#include "base/log/Console.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace olvane {

void LaunchSequence::run(const Parts& parts)
{
    if (parts.environment(u"XCODE_RUNNING_FOR_PREVIEWS"_s) == u"1"_s) {
        return;
    }
    parts.ensureSingleInstance();
    parts.setRegularActivationPolicy();
    // The first run opens the window; later launches at login stay in the tray. A person who
    // starts the app by hand always gets the window: here no dock brings it up afterwards.
    const bool registered = parts.loginItems->status() == LoginItems::Status::enabled;
    if (!registered || !parts.launchedAtLogin) {
        parts.activate();
        parts.schedule(kPresentDelay, parts.presentMainWindow);
    }
    if (!registered) {
        // Written in the background: a slow disk must not hold back the first window.
        QCoro::connect(parts.loginItems->registerUnlessOptedOutInBackground(),
                       QCoreApplication::instance(), [](bool) {});
    }
    parts.installNotifications();
    parts.createPushCoordinator();
    if (!parts.pushEnvironment()) {
        Console::line(u"[Push] No push entitlement in this build; not registering"_s);
    } else {
        parts.registerForRemoteNotifications();
    }
    parts.observeEnrollmentChanges();
}

} // namespace olvane
