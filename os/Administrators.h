// Administrators: who may act as this computer's administrator, from the group database.
#pragma once

#include <QString>

#include <cstdint>

namespace olvane {

/// This computer's administrators' group: members may use sudo.
inline const QString kAdministratorsGroup = QStringLiteral("sudo");
/// Whether the user belongs to `group`, as primary or supplementary group. False for an unknown
/// user or group.
bool isAdministrator(std::uint32_t uid, const QString& group = kAdministratorsGroup);

} // namespace olvane
