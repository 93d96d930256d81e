// Zipping a bundle's staging folder with libzip.
#include "app/bundles/BundleZip.h"

#include "app/bundles/BundleRecords.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>
#include <zip.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Builds a zip of a staging folder: the root folder's entry first, then the files, each parent
// folder's entry added when its first file comes up. Adding a file only registers its path with
// libzip; the contents are read when the archive is closed, so the staged files must stay in place
// until then. Once the archive is open, any failed step leads to one exit that drops the archive
// and removes the destination.
constexpr zip_uint32_t kFolderMode = S_IFDIR | 0755;
constexpr zip_uint32_t kFileMode = S_IFREG | 0644;

// Takes the index straight from an add call, so a failed add (a negative index) becomes false
// here. The Unix mode sits in the upper 16 bits of the external attributes: S_IFDIR | 0755 is
// 0x41ED and is stored as 0x41ED0000.
bool describe(zip_t* archive, zip_int64_t index, time_t modified, zip_uint32_t mode)
{
    return index >= 0 && zip_file_set_mtime(archive, zip_uint64_t(index), modified, 0) == 0 &&
           zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                            mode << 16) == 0;
}

bool addFolder(zip_t* archive, const QString& entry, time_t modified)
{
    const zip_int64_t index = zip_dir_add(archive, entry.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
    return describe(archive, index, modified, kFolderMode);
}

bool addFile(zip_t* archive, const QString& path, const QString& entry, time_t modified)
{
    zip_source_t* source =
        zip_source_file_create(QFile::encodeName(path).constData(), 0, -1, nullptr);
    if (source == nullptr) {
        return false;
    }
    const zip_int64_t index =
        zip_file_add(archive, entry.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    // The archive owns the source only once the add has succeeded; until then it must be freed
    // here, and afterwards it must not be.
    if (index < 0) {
        zip_source_free(source);
        return false;
    }
    // The fastest level: logs still shrink several times, and the zip is made while a person waits.
    return zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 1) == 0 &&
           describe(archive, index, modified, kFileMode);
}

} // namespace

Result<void> zipBundleFolder(const QString& folder, const QStringList& files,
                             const QString& destination, const QDateTime& modified)
{
    const QString root = QFileInfo(folder).fileName();
    const time_t stamp = modified.isValid() ? time_t(modified.toSecsSinceEpoch()) : 0;
    int error = 0;
    zip_t* archive =
        zip_open(QFile::encodeName(destination).constData(), ZIP_CREATE | ZIP_EXCL, &error);
    // With ZIP_EXCL an existing destination fails here, ahead of the cleanup below, so a file that
    // was already there is not removed.
    if (archive == nullptr) {
        return bundleError(BundleError::zipFailed);
    }
    bool ok = addFolder(archive, root + u'/', stamp);
    QSet<QString> folders;
    for (const QString& file : files) {
        if (!ok) {
            break;
        }
        const qsizetype slash = file.lastIndexOf(u'/');
        // "a/b/x.log" gives one folder entry, "a/b", and none for "a" alone; a file directly in
        // the root needs no entry of its own.
        if (slash > 0) {
            const QString sub = file.left(slash);
            if (!folders.contains(sub)) {
                folders.insert(sub);
                ok = addFolder(archive, root + u'/' + sub + u'/', stamp);
            }
        }
        ok = ok && addFile(archive, folder + u'/' + file, root + u'/' + file, stamp);
    }
    // Closing writes the archive; the sources are read only now.
    if (!ok || zip_close(archive) != 0) {
        // A failed zip_close leaves the archive open, so both kinds of failure have to discard it.
        zip_discard(archive);
        QFile::remove(destination);
        return bundleError(BundleError::zipFailed);
    }
    return {};
}

} // namespace olvane
