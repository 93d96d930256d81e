// BundleNames: stored names within one bundle, unique and short enough for any file system.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>

namespace olvane {

/// Hands out stored names for one bundle. A name is the safe form of the given name, cut to fit
/// a file system's name limit, and prefixed with "1-" while its key (folder, "/", name) is taken.
/// Keys compare without regard to letter case or Unicode normalisation, so no two stored files
/// can replace each other when the zip is unpacked on a case-insensitive file system.
class BundleNames
{
public:
    /// Longest stored name or folder name in UTF-8 bytes: the common limit of ext4, APFS and NTFS.
    static constexpr qsizetype kMaxNameBytes = 255;

    /// The folder a source's files go into: the source id itself when it is one safe path
    /// component, else its safe form, cut to fit.
    static QString folderName(const QString& sourceId);
    /// `name` cut to at most kMaxNameBytes UTF-8 bytes at a character boundary, keeping a short
    /// extension; a NUL becomes "_".
    static QString fitted(const QString& name);

    /// The stored name for `givenName` in `folder`, now taken.
    QString take(const QString& folder, const QString& givenName);

private:
    static QString key(const QString& folder, const QString& name);

    QSet<QString> m_used;
    /// Per key of a whole name, the last prefix round handed out for it.
    QHash<QString, int> m_lastRound;
};

} // namespace olvane
