// File operations with exact modes: atomic writes, folders, moving bad files aside, capped reads.
#pragma once

#include "base/core/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <sys/types.h>

namespace olvane {

/// Error codes of this file's operations. Messages name the failing step and the system's reason,
/// never the path, so they can be logged as they are.
namespace FileError {
inline constexpr QStringView kNotFound = u"notFound";
inline constexpr QStringView kOpenFailed = u"openFailed";
inline constexpr QStringView kWriteFailed = u"writeFailed";
inline constexpr QStringView kReadFailed = u"readFailed";
inline constexpr QStringView kRenameFailed = u"renameFailed";
inline constexpr QStringView kCreateFolderFailed = u"createFolderFailed";
inline constexpr QStringView kNotDirectory = u"notDirectory";
inline constexpr QStringView kSymlink = u"symlink";
inline constexpr QStringView kNotRegularFile = u"notRegularFile";
inline constexpr QStringView kTooLarge = u"tooLarge";
} // namespace FileError

/// Replaces `path` with `bytes` so readers see the old or the new content, never a mix. The new
/// file has exactly `mode` from its creation, whatever the umask. On failure the old file is
/// untouched and no temporary file remains (a process killed midway leaves one: see
/// removeLeftoverTemporaries). A link as the last component is replaced, never followed; links on
/// the way to the folder follow the rule of readFileCapped's `noFollow`.
Result<void> writeFileAtomically(const QString& path, const QByteArray& bytes, mode_t mode);

/// Removes the temporary files that writes of `path` left when their process was killed midway
/// (they may hold what the file holds, secrets included). Call when opening the file, before any
/// write of this process. Returns how many were removed; a missing folder removes none.
Result<int> removeLeftoverTemporaries(const QString& path);
/// The same for every file in `folder`, for a folder whose files only one writer makes.
Result<int> removeLeftoverTemporariesIn(const QString& folder);

enum class ExistingFolder { keepMode, setMode };

/// Creates `path` and its missing parents, each with exactly `mode`. A folder that already exists
/// keeps its mode unless `existing` is setMode (only `path` itself is changed then).
Result<void> makeDirectory(const QString& path, mode_t mode,
                           ExistingFolder existing = ExistingFolder::keepMode);

/// A folder for one user's private files (root's state): created 0700 with its missing parents,
/// and an existing one that lets its group or others in is brought back to 0700. Every writer of
/// such a folder makes it through this, whichever writes first.
Result<void> makePrivateFolder(const QString& path);

/// Renames `path` to `path + "." + extension`, replacing a file already there; returns the new
/// path.
Result<QString> moveAside(const QString& path, const QString& extension);

/// How a read treats symbolic links.
enum class LinkRule {
    /// Follows every link: for files only root or this process's user can place.
    follow,
    /// Refuses a link as the last component, following links on the way.
    refuseLast,
    /// Refuses a link as the last component, and on the way wherever someone else could have
    /// planted it (see readFileCapped).
    refuseUntrusted,
};

/// What identifies a file's content as it was opened: a file replaced or written since has
/// another stamp.
struct FileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

/// A file opened for reading the one safe way for files others may be able to write: opening
/// never blocks on a FIFO, links are refused as the rule says, only a regular file is kept open,
/// and every read is bounded. The stamp and the bytes come from the same open file, so a file
/// swapped in between can never pair one file's identity with another's content.
class SafeFile
{
public:
    /// kSymlink for a refused link, kNotRegularFile for a FIFO, folder or device, kNotFound.
    static Result<SafeFile> open(const QString& path, LinkRule links);

    SafeFile(SafeFile&& other) noexcept;
    SafeFile& operator=(SafeFile&& other) noexcept;
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;
    ~SafeFile();

    const FileStamp& stamp() const { return m_stamp; }
    /// The whole file, failing with kTooLarge beyond `cap` bytes: refused unread when the file
    /// says it is larger (a sparse file of a gigabyte is never read), and never reading more
    /// than one byte past the cap from a file that grows or says less (/proc).
    Result<QByteArray> readAll(qint64 cap);
    /// At most the first `count` bytes.
    Result<QByteArray> readHead(qint64 count);
    /// At most the last `count` bytes of the file as it was when opened, even when it grows.
    Result<QByteArray> readTail(qint64 count);

private:
    SafeFile(int fd, FileStamp stamp);
    Result<QByteArray> readUpTo(qint64 limit);

    int m_fd = -1;
    FileStamp m_stamp;
};

/// Reads a file that others may be able to write: regular files only, never blocking on a FIFO,
/// failing with kTooLarge beyond `cap` bytes. A path holding a NUL character is refused. With
/// `noFollow`, a symbolic link is refused where it could have been planted by someone else: as the
/// last component, or on the way in a folder that another user (not root, not this process's user)
/// owns or that group or others can write. Links in private folders (a home folder behind a link, a
/// linked ~/.local/share) are followed.
Result<QByteArray> readFileCapped(const QString& path, qint64 cap, bool noFollow);

/// The first `count` bytes of a regular file (all of it when shorter), under the same rules as
/// readFileCapped without refusing links; for files whose head is all that matters (/proc).
Result<QByteArray> readFileHead(const QString& path, qint64 count);

/// The app's own data folder: $XDG_DATA_HOME/<bundle id> ($HOME/.local/share when XDG_DATA_HOME is
/// unset or relative), the bundle id being the one the bundle's Info.plist carries. Every file of
/// the app's own lives here.
QString applicationDataFolder();

} // namespace olvane
