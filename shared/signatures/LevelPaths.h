// LevelPaths: where the remote-monitoring tool Level lives on this computer, as its Debian package
// installs it; the agent's Level service and the survey's signature for Level both take it from
// here (agent/level/LevelSystem.h maps the vendor's other-system places to these).
#pragma once

#include <QString>
#include <QStringList>

namespace olvane {

/// Level's fixed paths, as this computer names them (below the root prefix in use).
struct LevelPaths
{
    /// The package's name unless the vendor's settings name another.
    static inline const QString package = QStringLiteral("level");
    static inline const QString app = QStringLiteral("/opt/level");
    /// The folders between the application folder and its executable.
    static inline const QStringList contents = {QStringLiteral("/opt/level/bin")};
    static inline const QString executable = QStringLiteral("/opt/level/bin/level");
    static inline const QString link = QStringLiteral("/usr/bin/level");
    static inline const QString unitFile = QStringLiteral("/lib/systemd/system/level.service");
    static inline const QString unit = QStringLiteral("level.service");
    static inline const QString packageFile = QStringLiteral("level.deb");
    static inline const QString signatureFile = QStringLiteral("level.deb.sig");
    static inline const QString privateFolderPattern = QStringLiteral("olvane-level-XXXXXXXX");
    /// Below the vendor's download site; the architecture goes between.
    static inline const QString downloadPrefix = QStringLiteral("/stable/level-linux-");
    static inline const QString downloadSuffix = QStringLiteral(".deb");
    static inline const QString signatureSuffix = QStringLiteral(".sig");
    /// The variable that carries the install key when the settings ask for the environment.
    static inline const QString keyVariable = QStringLiteral("LEVEL_INSTALL_KEY");
};

} // namespace olvane
