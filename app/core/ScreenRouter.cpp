/*
 * Turns an optional role text into an AppRole, where a missing role counts as standardUser.
 */
#include "app/core/ScreenRouter.h"

namespace olvane {

AppRole appRoleOf(const std::optional<QString>& role)
{
    return role && *role == QStringLiteral("company-admin") ? AppRole::companyAdmin
                                                            : AppRole::standardUser;
}

} // namespace olvane
