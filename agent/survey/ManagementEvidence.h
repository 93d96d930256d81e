// ManagementEvidence: what matching reads of this computer (installed packages, system units,
// files below a root), and FileSystemEvidence, the one scan of them a survey takes.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace olvane::agent {

/// Read only; matching never changes it.
class ManagementEvidence
{
public:
    virtual ~ManagementEvidence();
    /// Installed package name to its version (none when dpkg records none).
    virtual const QHash<QString, std::optional<QString>>& packages() const = 0;
    /// The unit file names of the system unit folders.
    virtual const QSet<QString>& units() const = 0;
    /// Whether anything (a file, a folder, a link, a FIFO...) is at the absolute path.
    virtual bool fileExists(const QString& path) const = 0;
    /// The bytes of a regular file at the absolute path, never more than `maxBytes`; none for
    /// anything else or anything larger.
    virtual std::optional<QByteArray> contents(const QString& path, qint64 maxBytes) const = 0;
};

class FileSystemEvidence final : public ManagementEvidence
{
public:
    /// The dpkg database's status file.
    static constexpr const char* kDpkgStatus = "/var/lib/dpkg/status";
    /// The system unit folders, in scan order.
    static constexpr const char* kUnitFolders[] = {"/etc/systemd/system", "/usr/lib/systemd/system",
                                                   "/lib/systemd/system"};
    /// The dpkg status file is root's; a larger one is not a status file.
    static constexpr qint64 kMaxStatusBytes = 256LL * 1024 * 1024;

    /// Scans below `root` ("" or "/" for this computer). Never fails: what cannot be read adds
    /// nothing.
    static FileSystemEvidence scan(const QString& root);

    const QString& root() const { return m_root; }
    const QHash<QString, std::optional<QString>>& packages() const override { return m_packages; }
    const QSet<QString>& units() const override { return m_units; }
    bool fileExists(const QString& path) const override;
    /// Read without following a link in the last component, without blocking on a FIFO or a
    /// device, and only after the descriptor's size passed the cap: server files lie in folders
    /// other programs manage.
    std::optional<QByteArray> contents(const QString& path, qint64 maxBytes) const override;

private:
    QString resolved(const QString& path) const;

    QString m_root;
    QHash<QString, std::optional<QString>> m_packages;
    QSet<QString> m_units;
};

/// The installed packages of a dpkg status file: stanzas whose Status ends in "installed", by
/// name, each with its Version when it has one. A later stanza of the same name (another
/// architecture) replaces an earlier one.
QHash<QString, std::optional<QString>> parseDpkgStatus(const QByteArray& status);

/// Whether a name in a unit folder is a unit: it ends with one of systemd's unit suffixes.
bool isUnitFileName(const QString& name);

} // namespace olvane::agent
