// ComplianceSourceWatch: notices when the files the compliance rows are read from change.
#pragma once

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>

namespace olvane {

/// Watches files and folders (a folder's files count, one level deep) and says `changed` once
/// for each change of their content, names or modes. Tools replace files by renaming a new one
/// over them (/etc/group by the account tools), so each file's folder is watched too and a
/// replaced file is followed again.
class ComplianceSourceWatch final : public QObject
{
    Q_OBJECT

public:
    /// The places this computer's rows are read from: the group database, apt's sources and
    /// settings, the display manager's settings; each below `root`.
    static QStringList thisMachinePaths(const QString& root);

    explicit ComplianceSourceWatch(QStringList paths, QObject* parent = nullptr);

Q_SIGNALS:
    void changed();

private:
    void look();
    void follow();
    QByteArray fingerprint() const;

    QStringList m_paths;
    QFileSystemWatcher m_watcher;
    QByteArray m_seen;
};

} // namespace olvane
