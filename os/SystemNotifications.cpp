// SystemNotifications: the interface's anchor.
#include "os/SystemNotifications.h"

namespace olvane {

SystemNotifications::~SystemNotifications() = default;

} // namespace olvane

#include "os/UserNotifications.h"

namespace olvane {

UserNotificationCenter::~UserNotificationCenter() = default;

} // namespace olvane
