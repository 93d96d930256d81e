// LevelChecks: Level's package, file and removal checks.
#include "agent/level/LevelChecks.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace olvane::agent {

namespace {

using namespace Qt::StringLiterals;

// Judges whether Level's package and installed files are the expected ones, and deletes Level's
// folder. The functions named for a problem return nothing for a pass and a reason otherwise. The
// signature and package checks only read text that a tool has already printed, while the path and
// digest checks look at the disk below a root folder. Removal inspects the folder first, deletes
// it through removeTreeAt and then looks again, so its outcome rests on what is left on the disk.
const QString kBullets = u"\u2022\u2022\u2022"_s;
/// The md5sums file of a package is small; anything larger is not dpkg's.
constexpr qint64 kMaxDigestList = 4 * 1024 * 1024;
constexpr qint64 kMaxExecutable = 1024LL * 1024 * 1024;

bool isOptionName(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

/// Reads a regular file without following a link, at most `cap` bytes; none otherwise.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 cap)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOFOLLOW makes it
    // fail when the last part of the path is a link.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info
    {};
    // The type and size are asked of the open descriptor, so they describe the very file that is
    // read next, even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > cap) {
        ::close(fd);
        return std::nullopt;
    }
    QFile file;
    // From a successful open on, the QFile closes the descriptor; before that, each early return
    // has to do it.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    // One byte more than the cap is asked for, so a file that grew after fstat shows up as too
    // long and is refused, not silently cut.
    QByteArray bytes = file.read(cap + 1);
    if (bytes.size() > cap) {
        return std::nullopt;
    }
    return bytes;
}

/// The MD5 of a regular file read without following a link.
std::optional<QByteArray> md5Of(const QString& path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info
    {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxExecutable) {
        ::close(fd);
        return std::nullopt;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    // The hash reads the open file piece by piece, so a large executable is never held in memory
    // whole.
    if (!hash.addData(&file)) {
        return std::nullopt;
    }
    return hash.result().toHex();
}

// Tries the entry as a non-folder first, and only on EISDIR opens it, empties it by calling itself
// for each child and then removes the folder. Names are resolved against the parent's descriptor,
// so replacing a folder higher up by a link does not lead the deletion elsewhere.
int removeTreeAt(int parent, const char* name)
{
    if (::unlinkat(parent, name, 0) == 0) {
        return 0;
    }
    // Linux answers EISDIR for a folder. Any other errno is a real failure, ENOENT too, so a
    // missing entry is not reported as removed.
    if (errno != EISDIR) {
        return errno;
    }
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    // On success the DIR takes over the descriptor and closedir closes it; only a failed fdopendir
    // leaves it to be closed here.
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    int first = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        const int error = removeTreeAt(::dirfd(folder), entry->d_name);
        if (error != 0 && first == 0) {
            first = error;
        }
    }
    ::closedir(folder);
    // When a child could not be deleted this fails too, with ENOTEMPTY; the test of first keeps
    // that from hiding the child's own errno.
    if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && first == 0) {
        first = errno;
    }
    return first;
}

} // namespace

QString toString(LevelPathKind kind)
{
    switch (kind) {
    case LevelPathKind::file:
        return u"file"_s;
    case LevelPathKind::folder:
        return u"folder"_s;
    case LevelPathKind::symlink:
        return u"symlink"_s;
    case LevelPathKind::other:
        break;
    }
    return u"other"_s;
}

bool isTrustedLevelOwner(uid_t owner)
{
    return owner == 0 || owner == ::geteuid();
}

std::optional<LevelPathInfo> inspectLevelPath(const QString& path)
{
    struct stat info
    {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    LevelPathInfo result;
    result.owner = info.st_uid;
    // Keeps the permission, setuid, setgid and sticky bits; the file type is dropped because kind
    // carries it.
    result.mode = info.st_mode & 07777;
    if (S_ISREG(info.st_mode)) {
        result.kind = LevelPathKind::file;
    } else if (S_ISDIR(info.st_mode)) {
        result.kind = LevelPathKind::folder;
    } else if (S_ISLNK(info.st_mode)) {
        result.kind = LevelPathKind::symlink;
    }
    return result;
}

QString scrubLevelKey(QString text, const QString& key)
{
    if (key.isEmpty()) {
        return text;
    }
    // The whole key has to go first: once one of its parts was replaced, the full key would no
    // longer match.
    text.replace(key, kBullets);
    for (const QString& part : key.split(u':', Qt::SkipEmptyParts)) {
        // Shorter parts stay, as replacing them would blot out ordinary text. For the key
        // "ab:cdef", a lone "cdef" is masked and a lone "ab" is not.
        if (part.size() >= 4) {
            text.replace(part, kBullets);
        }
    }
    return text;
}

QString lastCharacters(const QString& text, qsizetype count)
{
    return text.size() <= count ? text : text.right(count);
}

std::optional<QString> levelSignatureProblem(const QString& gpgvOutput)
{
    static const QStringList bad = {u"BADSIG"_s,    u"ERRSIG"_s,    u"EXPSIG"_s,
                                    u"EXPKEYSIG"_s, u"REVKEYSIG"_s, u"NO_PUBKEY"_s};
    int good = 0;
    int valid = 0;
    for (const QString& line : gpgvOutput.split(u'\n')) {
        if (!line.startsWith(u"[GNUPG:] "_s)) {
            continue;
        }
        // The prefix is 9 characters long, so "[GNUPG:] GOODSIG 12AB name" gives "GOODSIG". A bad
        // word ends the check at once, whatever good lines came before it.
        const QString word = line.mid(9).section(u' ', 0, 0);
        if (bad.contains(word)) {
            return u"gpgv doesn't trust its signature"_s;
        }
        good += word == u"GOODSIG"_s ? 1 : 0;
        valid += word == u"VALIDSIG"_s ? 1 : 0;
    }
    if (good == 0 || valid == 0) {
        return u"gpgv doesn't trust its signature"_s;
    }
    // Both words must appear exactly once; output reporting two signatures, with counts of 2 and
    // 2, is refused here.
    if (good != 1 || valid != 1) {
        return u"unexpected gpgv output"_s;
    }
    return std::nullopt;
}

std::optional<QString> levelPackageProblem(const QString& fieldsOutput,
                                           const LevelSettings& settings,
                                           const QString& architecture)
{
    std::optional<QString> package;
    std::optional<QString> maintainer;
    std::optional<QString> builtFor;
    for (const QString& line : fieldsOutput.split(u'\n')) {
        const qsizetype colon = line.indexOf(u':');
        // Lines beginning with a space continue the field above. An empty line has no colon, so it
        // is skipped before front() could be called on it.
        if (colon <= 0 || line.front().isSpace()) {
            continue;
        }
        const QString name = line.left(colon);
        const QString value = line.mid(colon + 1).trimmed();
        // The first occurrence of a field counts, so a repeated line further down cannot replace
        // its value.
        if (name == u"Package"_s && !package) {
            package = value;
        } else if (name == u"Maintainer"_s && !maintainer) {
            maintainer = value;
        } else if (name == u"Architecture"_s && !builtFor) {
            builtFor = value;
        }
    }
    if (!package || !maintainer || !builtFor) {
        return u"unexpected package fields"_s;
    }
    if (*package != settings.package) {
        return u"it is the package "_s + *package + u", not "_s + settings.package;
    }
    if (!settings.maintainer) {
        return u"no vendor maintainer is set"_s;
    }
    if (*maintainer != *settings.maintainer) {
        return u"made by "_s + *maintainer + u", not Level"_s;
    }
    if (*builtFor != architecture && *builtFor != u"all"_s) {
        return u"built for "_s + *builtFor + u", not "_s + architecture;
    }
    return std::nullopt;
}

bool isDebianPackageName(const QString& name)
{
    if (name.size() < 2 || !isOptionName(name.front())) {
        return false;
    }
    for (const QChar c : name) {
        if (!isOptionName(c) && c != u'+' && c != u'-' && c != u'.') {
            return false;
        }
    }
    return true;
}

std::optional<QString> levelInstalledPathsProblem(const QString& root)
{
    QList<std::pair<QString, LevelPathKind>> expected{{LevelPaths::app, LevelPathKind::folder}};
    for (const QString& folder : LevelPaths::contents) {
        expected.append({folder, LevelPathKind::folder});
    }
    expected.append({LevelPaths::executable, LevelPathKind::file});
    for (const auto& [path, kind] : expected) {
        const auto info = inspectLevelPath(root + path);
        if (!info) {
            return path + u" is missing"_s;
        }
        if (info->kind != kind) {
            return path + u" is a "_s + toString(info->kind) + u", not a "_s + toString(kind);
        }
        if (!isTrustedLevelOwner(info->owner)) {
            return path + u" isn't owned by root"_s;
        }
        // 0022 are the write bits of group and others: mode 0755 passes, 0775 does not.
        if ((info->mode & 0022) != 0) {
            return path + u" can be changed by users other than root"_s;
        }
    }
    return std::nullopt;
}

std::optional<QString> levelDigestProblem(const QString& root, const QString& package)
{
    const QString path = LevelPaths::executable;
    // The name becomes part of a file name and of a wildcard pattern below; this keeps "/" and "*"
    // out of both.
    if (!isDebianPackageName(package)) {
        return path + u": its package has no usable name"_s;
    }
    const QString info = root + u"/var/lib/dpkg/info/"_s;
    std::optional<QByteArray> list =
        readRegularFile(info + package + u".md5sums"_s, kMaxDigestList);
    if (!list) {
        // A package installed for one architecture among several keeps it under its full name.
        const QStringList named = QDir(info).entryList(
            {package + u":*.md5sums"_s}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        // With lists for two or more architectures there is no telling which one applies, so none
        // is read and the digests count as unreadable.
        if (named.size() == 1) {
            list = readRegularFile(info + named.front(), kMaxDigestList);
        }
    }
    if (!list) {
        return path + u": can't read its package's digests"_s;
    }
    const QByteArray relative = path.mid(1).toUtf8();
    std::optional<QByteArray> recorded;
    for (const QByteArray& line : list->split('\n')) {
        // "<32 hex digits>  <path without its leading />"
        if (line.size() > 34 && line.mid(32, 2) == "  " && line.mid(34) == relative) {
            // Lower-cased because md5Of returns lower-case hex and the two are compared byte for
            // byte.
            recorded = line.left(32).toLower();
            break;
        }
    }
    if (!recorded) {
        return path + u": its package has no digest for it"_s;
    }
    const auto actual = md5Of(root + path);
    if (!actual) {
        return path + u": can't read it"_s;
    }
    if (*actual != *recorded) {
        return path + u" isn't the file Level's package installed"_s;
    }
    return std::nullopt;
}

int removeLevelTree(const QString& path)
{
    return removeTreeAt(AT_FDCWD, QFile::encodeName(path).constData());
}

LevelAppRemoval removeLevelApp(const QString& root)
{
    const QString path = root + LevelPaths::app;
    const auto info = inspectLevelPath(path);
    // The inspection does not follow links, so a link standing in the folder's place is refused as
    // well.
    if (!info || info->kind != LevelPathKind::folder || !isTrustedLevelOwner(info->owner)) {
        return {LevelAppRemoval::Failed{LevelPaths::app + u" isn't a folder owned by root"_s}};
    }
    const int error = removeLevelTree(path);
    if (error == 0) {
        if (!inspectLevelPath(path)) {
            return {LevelAppRemoval::Removed{}};
        }
        return {LevelAppRemoval::Failed{u"still there after removing"_s}};
    }
    // These two get their own outcome because the uninstall then still counts as done and the
    // person is asked to delete the folder.
    if (error == EPERM || error == EACCES) {
        return {LevelAppRemoval::Refused{error}};
    }
    return {LevelAppRemoval::Failed{QString::fromLocal8Bit(std::strerror(error)) + u" (errno "_s +
                                    QString::number(error) + u")"_s}};
}

} // namespace olvane::agent
