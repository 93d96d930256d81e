// The facilities of this computer: each interface's live implementation, chosen here so that
// callers need only the interfaces.
#include "os/LogStore.h"
#include "os/NetworkChanges.h"
#include "os/NetworkState.h"
#include "os/SystemNotifications.h"
#include "os/WiFiState.h"
#include "os/linux/DesktopNotifications.h"
#include "os/linux/JournalLogStore.h"
#include "os/linux/LinuxNetworkState.h"
#include "os/linux/NetworkManagerWiFi.h"
#include "os/linux/RouteNetlinkChanges.h"

namespace olvane {

std::shared_ptr<NetworkState> NetworkState::thisMachine()
{
    return std::make_shared<LinuxNetworkState>();
}

std::shared_ptr<WiFiState> WiFiState::thisMachine()
{
    return std::make_shared<NetworkManagerWiFi>();
}

std::shared_ptr<NetworkChanges> NetworkChanges::thisMachine()
{
    return std::make_shared<RouteNetlinkChanges>();
}

std::shared_ptr<LogStore> LogStore::thisMachine()
{
    return std::make_shared<JournalLogStore>();
}

std::shared_ptr<SystemNotifications> SystemNotifications::thisMachine()
{
    return std::make_shared<DesktopNotifications>();
}

} // namespace olvane
