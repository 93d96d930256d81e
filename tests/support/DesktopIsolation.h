// Keeps a test program away from the desktop session of whoever runs it.
#pragma once

#include <cstdlib>
#include <initializer_list>

namespace olvane::test {

/// Tests start their own display and session bus where they need one. Left in place, a desktop
/// terminal's display makes libdbus try to autolaunch a bus for it (leaking as it does), and its
/// session bus and runtime folder would answer calls meant for the tests' private services.
inline void isolateFromDesktopSession()
{
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
        ::unsetenv(name);
    }
}

} // namespace olvane::test
