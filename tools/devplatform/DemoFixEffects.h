// DemoFixEffects: what a verified demo fix changes in the private root of a development run.
#pragma once

#include <QString>

namespace olvane::devplatform {

/// Writes, below a private root (scripts/run's agent root, which the app and the agent read as
/// OLVANE_ROOT), the settings a demo fix would make on a computer, so that the check of its
/// control passes there after the fix as it would on the computer. Never writes through a link:
/// a folder on the way that is a link refuses the write, and a file that is a link is replaced.
class DemoFixEffects
{
public:
    /// The demo fixes' settings files and the stand-in for the updater they need, below the root.
    static inline const QString kUpdatesFile =
        QStringLiteral("/etc/apt/apt.conf.d/50olvane-demo-updates");
    static inline const QString kSecurityFile =
        QStringLiteral("/etc/apt/apt.conf.d/50olvane-demo-security");
    static inline const QString kUpdater = QStringLiteral("/usr/bin/unattended-upgrade");

    explicit DemoFixEffects(QString root);

    /// Makes the change of the fix of `controlID`; false for a control without one, or when a
    /// file could not be written.
    bool apply(const QString& controlID) const;

private:
    bool write(const QString& path, const QByteArray& bytes, bool executable) const;

    QString m_root;
};

} // namespace olvane::devplatform
