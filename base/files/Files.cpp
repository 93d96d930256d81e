// File operations with exact modes: atomic writes, folders, moving bad files aside, capped reads.
#include "base/files/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <utility>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

constexpr int kTempAttempts = 16;
// Temporary files are "." + the file's name + this + a random suffix.
constexpr char kTempInfix[] = ".tmp-";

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
    int release() { return std::exchange(m_fd, -1); }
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

/// A folder where only root or this process's user can add or swap entries: a symbolic link found
/// there was put there by one of them and may be followed.
bool isPrivateFolder(int dir)
{
    struct stat info
    {};
    if (::fstat(dir, &info) != 0) {
        return false;
    }
    const bool trustedOwner = info.st_uid == 0 || info.st_uid == ::geteuid();
    return trustedOwner && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

constexpr int kMaxLinks = 40;

QList<QByteArray> componentsOf(const QByteArray& path)
{
    QList<QByteArray> names;
    for (const QByteArray& part : path.split('/')) {
        if (!part.isEmpty() && part != ".") {
            names.append(part);
        }
    }
    return names;
}

/// Opens the folder `path` (O_PATH), following a symbolic link on the way only where it lies in a
/// private folder: a link in a folder others can write could be swapped under us, so it is refused
/// with ELOOP. Returns the descriptor, or -1 with errno set.
int openFolderFollowingTrustedLinks(const QByteArray& path)
{
    int dir = ::open(path.startsWith('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return -1;
    }
    QList<QByteArray> names = componentsOf(path);
    int links = 0;
    while (!names.isEmpty()) {
        const QByteArray name = names.takeFirst();
        const int next =
            ::openat(dir, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next >= 0) {
            ::close(dir);
            dir = next;
            continue;
        }
        int errorNumber = errno;
        struct stat info
        {};
        // O_PATH with O_DIRECTORY reports a link on the way as "not a folder".
        const bool isLink = ::fstatat(dir, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                            S_ISLNK(info.st_mode);
        if (!isLink) {
            ::close(dir);
            errno = errorNumber;
            return -1;
        }
        if (++links > kMaxLinks || !isPrivateFolder(dir)) {
            ::close(dir);
            errno = ELOOP;
            return -1;
        }
        QByteArray target(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(dir, name.constData(), target.data(), target.size());
        if (length <= 0 || length >= target.size()) {
            errorNumber = length < 0 ? errno : ENAMETOOLONG;
            ::close(dir);
            errno = errorNumber;
            return -1;
        }
        target.truncate(length);
        names = componentsOf(target) + names;
        if (target.startsWith('/')) {
            const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            ::close(dir);
            if (root < 0) {
                return -1;
            }
            dir = root;
        }
    }
    return dir;
}

/// The folder part and the last component of `path`; the name is empty for a path that names no
/// file (a trailing slash, nothing at all).
std::pair<QByteArray, QByteArray> splitLast(const QByteArray& path)
{
    if (path.endsWith('/')) {
        return {path, {}};
    }
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) {
        return {QByteArray("."), path};
    }
    const QByteArray name = path.mid(slash + 1);
    if (name == "." || name == "..") {
        return {path, {}};
    }
    return {slash == 0 ? QByteArray("/") : path.left(slash), name};
}

/// Opens `path` without following a link in its last component, and following links on the way
/// only where they lie in private folders (see openFolderFollowingTrustedLinks). Returns the
/// descriptor, or -1 with errno set (ELOOP for a refused link).
int openWithoutUntrustedLinks(const QByteArray& path, int flags)
{
    const auto [folderPath, name] = splitLast(path);
    if (name.isEmpty()) {
        errno = EISDIR;
        return -1;
    }
    const int folder = openFolderFollowingTrustedLinks(folderPath);
    if (folder < 0) {
        return -1;
    }
    const int fd = ::openat(folder, name.constData(), flags | O_NOFOLLOW);
    const int errorNumber = errno;
    ::close(folder);
    errno = errorNumber;
    return fd;
}

QString tempSuffix()
{
    return QString::number(QRandomGenerator::global()->generate64(), 36);
}

} // namespace

Result<void> writeFileAtomically(const QString& path, const QByteArray& bytes, mode_t mode)
{
    if (path.contains(QChar(u'\0'))) {
        return Error{FileError::kOpenFailed.toString(), u"open: the path holds a NUL character"_s};
    }
    const auto [folderPath, name] = splitLast(QFile::encodeName(path));
    if (name.isEmpty()) {
        return systemError(FileError::kOpenFailed, u"open"_s, EISDIR);
    }
    // The same rule as reads: what is written can be read back.
    const int folderFd = openFolderFollowingTrustedLinks(folderPath);
    if (folderFd < 0) {
        if (errno == ELOOP) {
            return Error{FileError::kSymlink.toString(),
                         u"create temporary file: refusing a symbolic link"_s};
        }
        return systemError(FileError::kOpenFailed, u"create temporary file"_s, errno);
    }
    FileDescriptor folder(folderFd);
    const mode_t exactMode = mode & 07777;

    QByteArray tempName;
    int fd = -1;
    for (int attempt = 0; attempt < kTempAttempts && fd < 0; ++attempt) {
        tempName = "." + name + kTempInfix + QFile::encodeName(tempSuffix());
        fd = ::openat(folder.get(), tempName.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, exactMode);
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
        ::unlinkat(folder.get(), tempName.constData(), 0);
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
    if (::renameat(folder.get(), tempName.constData(), folder.get(), name.constData()) != 0) {
        const int errorNumber = errno;
        ::unlinkat(folder.get(), tempName.constData(), 0);
        return systemError(FileError::kRenameFailed, u"replace file"_s, errorNumber);
    }

    // The new content is in place; syncing the folder only makes the rename durable sooner, and
    // some file systems refuse it, so a failure here is not the caller's failure.
    const int syncFd = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (syncFd >= 0) {
        ::fsync(syncFd);
        ::close(syncFd);
    }
    return {};
}

namespace {

/// Removes the temporaries of `name` in `folderPath`, or of every file there when `name` is empty.
Result<int> removeTemporaries(const QByteArray& folderPath, const QByteArray& name)
{
    const int folderFd = openFolderFollowingTrustedLinks(folderPath);
    if (folderFd < 0) {
        const int errorNumber = errno;
        if (errorNumber == ENOENT) {
            return 0;
        }
        if (errorNumber == ELOOP) {
            return Error{FileError::kSymlink.toString(),
                         u"open folder: refusing a symbolic link"_s};
        }
        return systemError(FileError::kOpenFailed, u"open folder"_s, errorNumber);
    }
    FileDescriptor folder(folderFd);
    const int listFd = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) {
        return systemError(FileError::kOpenFailed, u"open folder"_s, errno);
    }
    DIR* listing = ::fdopendir(listFd);
    if (!listing) {
        const int errorNumber = errno;
        ::close(listFd);
        return systemError(FileError::kOpenFailed, u"list folder"_s, errorNumber);
    }
    const QByteArray prefix = "." + name;
    QList<QByteArray> leftovers;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray entryName(entry->d_name);
        const qsizetype infix = entryName.lastIndexOf(kTempInfix);
        const bool named = name.isEmpty() ? infix > 1 : infix == prefix.size();
        if (entryName.startsWith(prefix) && named &&
            entryName.size() > infix + qsizetype(sizeof kTempInfix - 1)) {
            leftovers.append(entryName);
        }
    }
    ::closedir(listing);

    int removed = 0;
    for (const QByteArray& leftover : leftovers) {
        struct stat info
        {};
        // Only files: a folder or anything else of that name is not one of ours.
        if (::fstatat(folder.get(), leftover.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) &&
            ::unlinkat(folder.get(), leftover.constData(), 0) == 0) {
            ++removed;
        }
    }
    return removed;
}

} // namespace

Result<int> removeLeftoverTemporaries(const QString& path)
{
    const auto [folderPath, name] = splitLast(QFile::encodeName(path));
    if (name.isEmpty() || path.contains(QChar(u'\0'))) {
        return systemError(FileError::kOpenFailed, u"open folder"_s, EISDIR);
    }
    return removeTemporaries(folderPath, name);
}

Result<int> removeLeftoverTemporariesIn(const QString& folder)
{
    if (folder.isEmpty() || folder.contains(QChar(u'\0'))) {
        return systemError(FileError::kOpenFailed, u"open folder"_s, ENOENT);
    }
    return removeTemporaries(QFile::encodeName(folder), {});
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

Result<void> makePrivateFolder(const QString& path)
{
    struct stat info
    {};
    const QByteArray encoded = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    const bool loose = ::stat(encoded.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
                       (info.st_mode & 077) != 0;
    return makeDirectory(path, 0700, loose ? ExistingFolder::setMode : ExistingFolder::keepMode);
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

SafeFile::SafeFile(int fd, FileStamp stamp)
    : m_fd(fd)
    , m_stamp(stamp)
{}

SafeFile::SafeFile(SafeFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_stamp(other.m_stamp)
{}

SafeFile& SafeFile::operator=(SafeFile&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
        m_stamp = other.m_stamp;
    }
    return *this;
}

SafeFile::~SafeFile()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

Result<SafeFile> SafeFile::open(const QString& path, LinkRule links)
{
    if (path.contains(QChar(u'\0'))) {
        return Error{FileError::kOpenFailed.toString(), u"open: the path holds a NUL character"_s};
    }
    const QByteArray encoded = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    int fd = -1;
    switch (links) {
    case LinkRule::follow:
        fd = ::open(encoded.constData(), flags);
        break;
    case LinkRule::refuseLast:
        fd = ::open(encoded.constData(), flags | O_NOFOLLOW);
        break;
    case LinkRule::refuseUntrusted:
        fd = openWithoutUntrustedLinks(encoded, flags);
        break;
    }
    if (fd < 0) {
        const int errorNumber = errno;
        if (errorNumber == ENOENT) {
            return systemError(FileError::kNotFound, u"open"_s, errorNumber);
        }
        if (errorNumber == ELOOP && links != LinkRule::follow) {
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
    const FileStamp stamp{info.st_dev, info.st_ino, qint64(info.st_size),
                          qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
    return SafeFile(file.release(), stamp);
}

Result<QByteArray> SafeFile::readUpTo(qint64 limit)
{
    QByteArray bytes;
    constexpr qint64 kChunk = 64 * 1024;
    while (true) {
        const qint64 want = std::min(kChunk, limit - bytes.size());
        if (want <= 0) {
            break;
        }
        const qsizetype oldSize = bytes.size();
        bytes.resize(oldSize + want);
        const ssize_t got = ::read(m_fd, bytes.data() + oldSize, static_cast<std::size_t>(want));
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
    return bytes;
}

Result<QByteArray> SafeFile::readAll(qint64 cap)
{
    if (cap < 0) {
        return Error{FileError::kTooLarge.toString(), u"negative size limit"_s};
    }
    if (m_stamp.size > cap) {
        return Error{FileError::kTooLarge.toString(), u"larger than %1 bytes"_s.arg(cap)};
    }
    // The size from fstat can change or be zero (/proc), so read up to one byte past the cap.
    Result<QByteArray> bytes = readUpTo(cap < std::numeric_limits<qint64>::max() ? cap + 1 : cap);
    if (bytes && bytes->size() > cap) {
        return Error{FileError::kTooLarge.toString(), u"larger than %1 bytes"_s.arg(cap)};
    }
    return bytes;
}

Result<QByteArray> SafeFile::readHead(qint64 count)
{
    if (count < 0) {
        return Error{FileError::kTooLarge.toString(), u"negative size limit"_s};
    }
    return readUpTo(count);
}

Result<QByteArray> SafeFile::readTail(qint64 count)
{
    if (count < 0) {
        return Error{FileError::kTooLarge.toString(), u"negative size limit"_s};
    }
    const qint64 start = std::max<qint64>(m_stamp.size - count, 0);
    QByteArray data;
    data.resize(qsizetype(std::min(count, m_stamp.size)));
    qsizetype filled = 0;
    while (filled < data.size()) {
        const ssize_t got = ::pread(m_fd, data.data() + filled, size_t(data.size() - filled),
                                    off_t(start + filled));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return systemError(FileError::kReadFailed, u"read"_s, errno);
        }
        if (got == 0) {
            break;
        }
        filled += got;
    }
    data.truncate(filled);
    return data;
}

Result<QByteArray> readFileCapped(const QString& path, qint64 cap, bool noFollow)
{
    if (cap < 0) {
        return Error{FileError::kTooLarge.toString(), u"negative size limit"_s};
    }
    Result<SafeFile> file =
        SafeFile::open(path, noFollow ? LinkRule::refuseUntrusted : LinkRule::follow);
    if (!file) {
        return file.error();
    }
    return file->readAll(cap);
}

Result<QByteArray> readFileHead(const QString& path, qint64 count)
{
    if (count < 0) {
        return Error{FileError::kTooLarge.toString(), u"negative size limit"_s};
    }
    Result<SafeFile> file = SafeFile::open(path, LinkRule::follow);
    if (!file) {
        return file.error();
    }
    return file->readHead(count);
}

QString applicationDataFolder()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // The XDG base directory rules say a relative value is to be ignored.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + u"/.local/share"_s;
    }
    return QDir::cleanPath(base) + u'/' + QStringLiteral(OLVANE_BUNDLE_IDENTIFIER);
}

} // namespace olvane
