// Re-check triggers: safe folder checks, exclusive trigger files, listing and the rate limiter.
#include "agent/compliance/RecheckTrigger.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace olvane::agent::RecheckTrigger {
namespace {

using namespace Qt::StringLiterals;

// Keeps re-check requests as empty files in one folder, where the file's name is the whole
// request. prepareFolder should succeed before write is called, because write looks only at the
// file it creates and not at the folder's owner or mode. pending later sorts the entries into
// triggers and junk, and remove takes away either kind. Raw bytes are carried beside the text
// names because a name that isn't UTF-8 would change on its way through QString. RateLimiter
// doesn't touch the folder: its state is a list of admitted times per uid, held in memory.
QByteArray pathBytes(const QString& folder, const QString& name = {})
{
    return QFile::encodeName(name.isEmpty() ? folder : folder + u'/' + name);
}

QString errnoReason(const char* what, int number)
{
    return QString::fromLatin1(what) + u" errno "_s + QString::number(number);
}

} // namespace

bool isValidControlID(const QString& id)
{
    const QByteArray bytes = id.toUtf8();
    if (bytes.isEmpty() || bytes.size() > kMaxControlIDBytes) {
        return false;
    }
    // The set has no slash, dot or zero byte, so a valid id is always a single plain file name
    // inside the folder. Bytes of non-ASCII characters fail too.
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

QString TriggerError::description() const
{
    if (kind == Kind::unsafeDirectory) {
        return u"the re-check folder isn't safe: "_s + reason;
    }
    return u"couldn't write the re-check trigger (errno "_s + QString::number(errorNumber) + u")"_s;
}

std::optional<TriggerError> prepareFolder(const QString& folder, uid_t owner)
{
    const QByteArray path = pathBytes(folder);
    struct stat info
    {};
    // lstat looks at a link itself, so a link to a folder fails the S_ISDIR test below.
    if (::lstat(path.constData(), &info) != 0) {
        if (errno != ENOENT) {
            return TriggerError::unsafeDirectory(errnoReason("lstat", errno));
        }
        // EEXIST means something else created the entry since the lstat; the second lstat then
        // judges whatever is there now.
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
            return TriggerError::unsafeDirectory(errnoReason("mkdir", errno));
        }
        if (::lstat(path.constData(), &info) != 0) {
            return TriggerError::unsafeDirectory(errnoReason("lstat", errno));
        }
    }
    if (!S_ISDIR(info.st_mode)) {
        return TriggerError::unsafeDirectory(u"not a folder"_s);
    }
    if (info.st_uid != owner) {
        return TriggerError::unsafeDirectory(u"owned by uid "_s + QString::number(info.st_uid));
    }
    // The mask takes in the setuid, setgid and sticky bits, so 02700 is reset just like 0755. A
    // new folder whose mode the umask narrowed is corrected here as well.
    if ((info.st_mode & 07777) == 0700) {
        return std::nullopt;
    }
    if (::chmod(path.constData(), 0700) != 0) {
        return TriggerError::unsafeDirectory(errnoReason("chmod", errno));
    }
    return std::nullopt;
}

std::optional<TriggerError> write(const QString& controlID, const QString& folder)
{
    const QByteArray path = pathBytes(folder, controlID);
    // O_EXCL makes the test for an existing file and its creation one step, so two writers can't
    // both create it and an existing file is never opened.
    const int fd =
        ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // The same re-check is already queued.
        if (errno == EEXIST) {
            return std::nullopt;
        }
        return TriggerError::writeFailed(errno);
    }
    ::close(fd);
    return std::nullopt;
}

Pending pending(const QString& folder, uid_t owner, const QSet<QString>& known)
{
    Pending result;
    const QByteArray folderPath = pathBytes(folder);
    DIR* dir = ::opendir(folderPath.constData());
    if (!dir) {
        return result;
    }
    // Raw names: an entry whose name is not UTF-8 must still be found again to be removed.
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const QByteArray& raw : names) {
        const QString name = QString::fromUtf8(raw);
        struct stat info
        {};
        // The order matters: info is filled only once lstat succeeds. A name with the byte 0xFF
        // decodes to a replacement character, encodes to different bytes and so counts as junk.
        // The link count of 1 keeps out a file that also has a name elsewhere.
        const bool valid = name.toUtf8() == raw &&
                           ::lstat((folderPath + '/' + raw).constData(), &info) == 0 &&
                           S_ISREG(info.st_mode) && info.st_uid == owner && info.st_nlink == 1 &&
                           isValidControlID(name) && known.contains(name);
        if (valid) {
            result.valid.append(name);
        } else {
            // Both lists grow together, so the same index means the same entry in each.
            result.invalid.append(name);
            result.invalidRaw.append(raw);
        }
    }
    return result;
}

namespace {

// Deeper junk than this is left for a person to look at.
constexpr int kMostRemovedDepth = 16;

/// Removes an entry of the folder `parent` by the bytes of its name, a folder with what it
/// holds, never following a link: a name that is not UTF-8 cannot survive a trip through text.
void removeEntryAt(int parent, const QByteArray& name, int depth)
{
    // Files and links go at the first unlinkat. EISDIR or EPERM suggests a folder, and other
    // errors end the attempt. The top entry has depth 0, so a folder at depth 17 stays, and the
    // folders around it stay too because they aren't empty.
    if (::unlinkat(parent, name.constData(), 0) == 0 || (errno != EISDIR && errno != EPERM) ||
        depth > kMostRemovedDepth) {
        return;
    }
    const int fd =
        ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // On success the stream owns fd and closedir closes it; only the failure branch may close it
    // directly.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    // Names are collected before anything is removed, because readdir makes no promise about
    // entries deleted during the listing.
    std::vector<QByteArray> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray inner(entry->d_name);
        if (inner != "." && inner != "..") {
            entries.push_back(inner);
        }
    }
    for (const QByteArray& inner : entries) {
        removeEntryAt(::dirfd(dir), inner, depth + 1);
    }
    ::closedir(dir);
    ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
}

} // namespace

void remove(const QString& name, const QString& folder)
{
    // This suits names that encode back to the same bytes; for junk, pass the bytes from
    // invalidRaw.
    remove(name.toUtf8(), folder);
}

void remove(const QByteArray& rawName, const QString& folder)
{
    // The name must be one component of the folder: a slash or ".." would reach outside it, and a
    // zero byte would cut the name short and hit another entry.
    if (rawName.isEmpty() || rawName == "." || rawName == ".." || rawName.contains('/') ||
        rawName.contains('\0')) {
        return;
    }
    const int parent = ::open(pathBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        return;
    }
    removeEntryAt(parent, rawName, 0);
    ::close(parent);
}

std::optional<QString> RateLimiter::check(std::uint32_t uid, const QDateTime& now)
{
    std::vector<QDateTime> kept;
    const auto found = calls.find(uid);
    if (found != calls.end()) {
        for (const QDateTime& time : found->second) {
            // A call leaves the window when it is exactly 3600 s old.
            if (time.msecsTo(now) < kWindowSeconds * 1000) {
                kept.push_back(time);
            }
        }
    }
    // Times are appended as calls are admitted, so the last one is the newest. After a call at 0
    // s, one at 9.999 s is refused and one at 10 s passes this test.
    if (!kept.empty() && kept.back().msecsTo(now) < kSpacingSeconds * 1000) {
        return u"This was checked a moment ago. Try again in a few seconds."_s;
    }
    if (kept.size() >= kMaxPerWindow) {
        return u"This computer has been checked a lot this hour. Try again later."_s;
    }
    // Refused calls return before this line, so asking again too early doesn't lengthen the wait.
    kept.push_back(now);
    calls[uid] = std::move(kept);
    return std::nullopt;
}

} // namespace olvane::agent::RecheckTrigger
