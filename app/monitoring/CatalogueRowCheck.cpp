// The built-in compliance rows that the compliance catalogue backs.
#include "app/monitoring/CatalogueRowCheck.h"

using namespace Qt::StringLiterals;

namespace olvane {

const QSet<QString>& CatalogueRowCheck::ruleIDs()
{
    static const QSet<QString> ids = {
        u"olvane_system_settings_automatic_login_disable"_s,
        u"olvane_system_settings_install_macos_updates_enforce"_s,
        u"system_settings_ssh_disable"_s,
        u"system_settings_screen_sharing_disable"_s,
        u"olvane_system_settings_critical_update_install_enforce"_s,
    };
    return ids;
}

} // namespace olvane
