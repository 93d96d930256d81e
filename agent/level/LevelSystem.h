// LevelSystem: where the remote-monitoring tool Level lives on this computer, which tools check,
// install and remove it, and the vendor's settings: chosen here, in one place (the paths in
// LevelPaths, which the survey's signature for Level shares).
//
// Level's vendor designed its tool for another system (an application bundle, a launch daemon,
// an installer package checked by the system's own signature tools). Its Debian package keeps
// the same roles:
//
//   there                                      here
//   /Applications/Level.app                    /opt/level
//   .../Contents, .../Contents/MacOS           /opt/level/bin
//   .../Contents/MacOS/level                   /opt/level/bin/level
//   Info.plist CFBundleShortVersionString      the package's installed version (dpkg-query)
//   /usr/local/bin/level (link)                /usr/bin/level (link)
//   /Library/LaunchDaemons/Level.plist, Label  /lib/systemd/system/level.service, its unit name
//   launchctl print: "state = running"         systemctl is-active: "active", and a process of
//                                              root's running the installed executable
//   pgrep -x level                             a process of root's running the installed
//                                              executable (/proc), never just a name
//   hw.optional.arm64                          dpkg --print-architecture
//   .../level-darwin-bundle-<cpu>.pkg          .../level-linux-<arch>.deb and its .deb.sig
//   private folder in the shared temp folder   private folder in the agent's own state folder
//   pkgutil --check-signature, team check      gpgv against the pinned root-owned keyring, and
//                                              its status lines: one good, valid signature
//   spctl --assess (Gatekeeper)                the package's Package, Maintainer and
//                                              Architecture fields against the vendor settings
//   installer -pkg -target /                   dpkg -i
//   code requirement of the executable         its MD5 against the package's own md5sums
//   level -k <key> -a install                  level -a install, the key on standard input or
//                                              in the environment, never an argument
//   level --action uninstall                   the same
//   pkgutil --forget <receipt>                 dpkg --purge <package>
#pragma once

#include "shared/signatures/LevelPaths.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace olvane::agent {

/// The programs Level's checks and steps run; absolute paths, never a shell.
struct LevelTools
{
    QString dpkg = QStringLiteral("/usr/bin/dpkg");
    QString dpkgQuery = QStringLiteral("/usr/bin/dpkg-query");
    QString dpkgDeb = QStringLiteral("/usr/bin/dpkg-deb");
    QString gpgv = QStringLiteral("/usr/bin/gpgv");
    QString systemctl = QStringLiteral("/usr/bin/systemctl");
    /// The root dpkg and dpkg-query work on; empty for the computer's own. Under a root prefix,
    /// that prefix, so that nothing outside it is installed or removed.
    QString packageRoot;

    /// Debian's own tools; dpkg works below `root` when one is given, and the service manager
    /// asked is the root's own (its /usr/bin/systemctl).
    static LevelTools thisMachine(const QString& root);

    QStringList dpkgArguments(const QStringList& arguments) const;
    QStringList dpkgQueryArguments(const QStringList& arguments) const;
};

/// How Level's install step receives the install key.
enum class LevelKeyDelivery { standardInput, environment };

/// The vendor's values, from the agent's settings file (root's own).
struct LevelSettings
{
    /// "LevelDownloadSite": an https origin; none when missing or not https.
    std::optional<QUrl> downloadSite;
    /// "LevelKeyring": the vendor's OpenPGP keyring; nothing installs without it.
    QString keyring = QStringLiteral("/etc/olvane/level-vendor.gpg");
    /// "LevelPackage": the package's own name.
    QString package = LevelPaths::package;
    /// "LevelMaintainer": the package's Maintainer field exactly; none refuses every package.
    std::optional<QString> maintainer;
    /// "LevelKeyDelivery": "standard-input" (the default) or "environment".
    LevelKeyDelivery keyDelivery = LevelKeyDelivery::standardInput;
    /// Values refused as written, a sentence each: an install stops on them before it
    /// downloads anything.
    QStringList refused;

    friend bool operator==(const LevelSettings&, const LevelSettings&) = default;
};

/// Reads the settings file; a file that is missing, not a regular file, not this process's
/// user's or writable by others gives the defaults. Paths it names are taken below `root`.
LevelSettings readLevelSettings(const QString& configFile, const QString& root);

} // namespace olvane::agent
