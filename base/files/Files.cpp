// File operations with exact modes: atomic writes, folders, moving bad files aside, capped reads.
#include "base/files/Files.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

constexpr int kTempAttempts = 16;

Error systemError(QStringView code, const QString& step, int errorNumber)
{
    return Error{code.toString(), step + u": "_s + QString::fromLocal8Bit(strerror(errorNumber))};
}

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {}
    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    /// Closes now and reports the result: a deferred write error can surface only here.
    int close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<std::size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

/// Opens `path` for reading without following a symbolic link in any of its components: each
/// folder is opened below the one before with O_NOFOLLOW, so a link swapped in anywhere is refused.
/// Returns the descriptor, or -1 with errno set (ELOOP for a link on the way).
int openWithoutLinks(const QByteArray& path, int flags)
{
    const QList<QByteArray> parts = path.split('/');
    const bool absolute = path.startsWith('/');
    int dir = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return -1;
    }
    QList<QByteArray> names;
    for (const QByteArray& part : parts) {
        if (!part.isEmpty() && part != ".") {
            names.append(part);
        }
    }
    if (names.isEmpty() || path.endsWith('/')) {
        ::close(dir);
        errno = EISDIR;
        return -1;
    }
    for (qsizetype i = 0; i < names.size(); ++i) {
        const bool last = i == names.size() - 1;
        const int next = last ? ::openat(dir, names[i].constData(), flags | O_NOFOLLOW)
                              : ::openat(dir, names[i].constData(),
                                         O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int errorNumber = errno;
        if (next < 0) {
            struct stat info
            {};
            // O_PATH with O_DIRECTORY reports a link on the way as "not a folder".
            if (::fstatat(dir, names[i].constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode)) {
                errorNumber = ELOOP;
            }
            ::close(dir);
            errno = errorNumber;
            return -1;
        }
        ::close(dir);
        dir = next;
    }
    return dir;
}

QString tempSuffix()
{
    return QString::number(QRandomGenerator::global()->generate64(), 36);
}

} // namespace

Result<void> writeFileAtomically(const QString& path, const QByteArray& bytes, mode_t mode)
{
    const QFileInfo info(path);
    const QString folder = info.path();
    const mode_t exactMode = mode & 07777;

    QByteArray tempPath;
    int fd = -1;
    for (int attempt = 0; attempt < kTempAttempts && fd < 0; ++attempt) {
        tempPath =
            QFile::encodeName(folder + u"/."_s + info.fileName() + u".tmp-"_s + tempSuffix());
        fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exactMode);
        if (fd < 0 && errno != EEXIST) {
            return systemError(FileError::kOpenFailed, u"create temporary file"_s, errno);
        }
    }
    if (fd < 0) {
        return systemError(FileError::kOpenFailed, u"create temporary file"_s, EEXIST);
    }
    FileDescriptor file(fd);
    const auto fail = [&](const QString& step) -> Result<void> {
        const int errorNumber = errno;
        if (file.get() >= 0) {
            file.close();
        }
        ::unlink(tempPath.constData());
        return systemError(FileError::kWriteFailed, step, errorNumber);
    };

    // open() applied the umask; the file must have exactly the mode asked for.
    if (::fchmod(file.get(), exactMode) != 0) {
        return fail(u"set mode"_s);
    }
    if (!writeAll(file.get(), bytes)) {
        return fail(u"write"_s);
    }
    if (::fsync(file.get()) != 0) {
        return fail(u"sync"_s);
    }
    if (file.close() != 0) {
        return fail(u"close"_s);
    }
    if (::rename(tempPath.constData(), QFile::encodeName(path).constData()) != 0) {
        const int errorNumber = errno;
        ::unlink(tempPath.constData());
        return systemError(FileError::kRenameFailed, u"replace file"_s, errorNumber);
    }

    // The new content is in place; syncing the folder only makes the rename durable sooner, and
    // some file systems refuse it, so a failure here is not the caller's failure.
    const int folderFd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return {};
}

Result<void> makeDirectory(const QString& path, mode_t mode, ExistingFolder existing)
{
    const mode_t exactMode = mode & 07777;
    const QString cleaned = QFileInfo(path).absoluteFilePath();

    // Find the deepest folder that exists, then create the rest downwards.
    QList<QString> missing;
    QString current = cleaned;
    while (true) {
        struct stat info
        {};
        if (::stat(QFile::encodeName(current).constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                return Error{FileError::kNotDirectory.toString(),
                             u"a path component is not a folder"_s};
            }
            break;
        }
        if (errno == ENOTDIR) {
            return systemError(FileError::kNotDirectory, u"inspect folder"_s, errno);
        }
        if (errno != ENOENT) {
            return systemError(FileError::kCreateFolderFailed, u"inspect folder"_s, errno);
        }
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current) {
            break;
        }
        current = parent;
    }

    if (missing.isEmpty()) {
        if (existing == ExistingFolder::setMode &&
            ::chmod(QFile::encodeName(cleaned).constData(), exactMode) != 0) {
            return systemError(FileError::kCreateFolderFailed, u"set mode"_s, errno);
        }
        return {};
    }

    // Created with owner access added so the children can be made whatever the final mode; the
    // exact mode is set once the whole chain exists.
    QList<QString> created;
    for (const QString& folder : missing) {
        if (::mkdir(QFile::encodeName(folder).constData(), exactMode | S_IRWXU) != 0) {
            const int errorNumber = errno;
            struct stat info
            {};
            // Another process may have made it meanwhile; that folder is not ours to change.
            if (errorNumber == EEXIST &&
                ::stat(QFile::encodeName(folder).constData(), &info) == 0 &&
                S_ISDIR(info.st_mode)) {
                continue;
            }
            return systemError(FileError::kCreateFolderFailed, u"create folder"_s, errorNumber);
        }
        created.append(folder);
    }
    for (auto it = created.crbegin(); it != created.crend(); ++it) {
        if (::chmod(QFile::encodeName(*it).constData(), exactMode) != 0) {
            return systemError(FileError::kCreateFolderFailed, u"set mode"_s, errno);
        }
    }
    if (existing == ExistingFolder::setMode && !created.contains(cleaned) &&
        ::chmod(QFile::encodeName(cleaned).constData(), exactMode) != 0) {
        return systemError(FileError::kCreateFolderFailed, u"set mode"_s, errno);
    }
    return {};
}

Result<QString> moveAside(const QString& path, const QString& extension)
{
    const QString target = path + u'.' + extension;
    // rename() replaces a file at the target in one step, so no window without either file.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0) {
        const int errorNumber = errno;
        return systemError(errorNumber == ENOENT ? FileError::kNotFound : FileError::kRenameFailed,
                           u"move aside"_s, errorNumber);
    }
    return target;
}

namespace {

enum class Overflow { fail, cut };

Result<QByteArray> readRegularFile(const QString& path, qint64 cap, bool noFollow,
                                   Overflow overflow)
{
    if (cap < 0) {
        return Error{FileError::kTooLarge.toString(), u"negative size limit"_s};
    }
    if (path.contains(QChar(u'\0'))) {
        return Error{FileError::kOpenFailed.toString(), u"open: the path holds a NUL character"_s};
    }
    const QByteArray encoded = QFile::encodeName(path);
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    const int fd = noFollow ? openWithoutLinks(encoded, flags) : ::open(encoded.constData(), flags);
    if (fd < 0) {
        const int errorNumber = errno;
        if (errorNumber == ENOENT) {
            return systemError(FileError::kNotFound, u"open"_s, errorNumber);
        }
        if (errorNumber == ELOOP && noFollow) {
            return Error{FileError::kSymlink.toString(), u"open: refusing a symbolic link"_s};
        }
        return systemError(FileError::kOpenFailed, u"open"_s, errorNumber);
    }
    FileDescriptor file(fd);

    struct stat info
    {};
    if (::fstat(file.get(), &info) != 0) {
        return systemError(FileError::kReadFailed, u"inspect file"_s, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return Error{FileError::kNotRegularFile.toString(), u"not a regular file"_s};
    }

    // The size from fstat can change or be zero (/proc), so read up to one byte past the cap.
    QByteArray bytes;
    constexpr qint64 kChunk = 64 * 1024;
    const qint64 limit = cap < std::numeric_limits<qint64>::max() ? cap + 1 : cap;
    while (true) {
        const qint64 want = std::min(kChunk, limit - bytes.size());
        if (want <= 0) {
            break;
        }
        const qsizetype oldSize = bytes.size();
        bytes.resize(oldSize + want);
        const ssize_t got =
            ::read(file.get(), bytes.data() + oldSize, static_cast<std::size_t>(want));
        if (got < 0) {
            const int errorNumber = errno;
            bytes.resize(oldSize);
            if (errorNumber == EINTR) {
                continue;
            }
            return systemError(FileError::kReadFailed, u"read"_s, errorNumber);
        }
        bytes.resize(oldSize + got);
        if (got == 0) {
            break;
        }
    }
    if (bytes.size() > cap) {
        if (overflow == Overflow::cut) {
            bytes.truncate(cap);
            return bytes;
        }
        return Error{FileError::kTooLarge.toString(), u"larger than %1 bytes"_s.arg(cap)};
    }
    return bytes;
}

} // namespace

Result<QByteArray> readFileCapped(const QString& path, qint64 cap, bool noFollow)
{
    return readRegularFile(path, cap, noFollow, Overflow::fail);
}

Result<QByteArray> readFileHead(const QString& path, qint64 count)
{
    return readRegularFile(path, count, /*noFollow=*/false, Overflow::cut);
}

} // namespace olvane
