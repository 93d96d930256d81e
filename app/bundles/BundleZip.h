// zipBundleFolder: a bundle's staging folder as a standard zip archive.
#pragma once

#include "base/core/Result.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace olvane {

/// Writes a zip of `folder` to `destination` (which must not exist yet) holding the folder's own
/// name as the first entry, then `files` (paths relative to the folder, "/"-separated) in the
/// given order, each source folder's entry just before its first file. Every entry path begins
/// with the folder's name; entries are deflated, dated `modified`, folders 0755 and files 0644.
/// Any failure is BundleError zipFailed, and no partial archive is left.
Result<void> zipBundleFolder(const QString& folder, const QStringList& files,
                             const QString& destination, const QDateTime& modified);

} // namespace olvane
