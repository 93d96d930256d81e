// FileSystemEvidence: one scan of the installed packages and system units, and reads below a root.
#include "agent/survey/ManagementEvidence.h"

#include "base/files/Files.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstring>

namespace olvane::agent {

namespace {

// The states in which a package's files are on the disk and configured (or about to be).
bool isInstalledState(QByteArrayView status)
{
    // The last word decides: `hold ok installed` counts, `deinstall ok config-files` doesn't.
    // Without a space the whole text is taken as the state.
    const qsizetype space = status.lastIndexOf(' ');
    const QByteArrayView state = space < 0 ? status : status.sliced(space + 1);
    return state == "installed" || state == "triggers-pending" || state == "triggers-awaited";
}

QByteArrayView trimmedView(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t')) {
        text = text.sliced(1);
    }
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.chop(1);
    }
    return text;
}

constexpr std::array<const char*, 11> kUnitSuffixes = {".service", ".socket", ".timer",     ".path",
                                                       ".target",  ".mount",  ".automount", ".swap",
                                                       ".slice",   ".scope",  ".device"};

} // namespace

ManagementEvidence::~ManagementEvidence() = default;

// Reads the stanzas in one pass and keeps the packages that are installed. One without a version
// maps to none, which differs from being absent. When a name comes up twice, as with two
// architectures, the later stanza wins.
QHash<QString, std::optional<QString>> parseDpkgStatus(const QByteArray& status)
{
    QHash<QString, std::optional<QString>> packages;
    // These are views into `status`, not copies; `endStanza` turns them into strings while the
    // array is still alive.
    QByteArrayView name;
    QByteArrayView version;
    bool installed = false;
    const auto endStanza = [&] {
        if (installed && !name.isEmpty()) {
            packages.insert(QString::fromUtf8(name),
                            version.isEmpty() ? std::nullopt
                                              : std::optional<QString>(QString::fromUtf8(version)));
        }
        // Cleared so that a field missing from the next stanza isn't taken over from this one.
        name = {};
        version = {};
        installed = false;
    };
    const char* data = status.constData();
    const qsizetype size = status.size();
    qsizetype start = 0;
    // The last line needs no newline: `end` is then `size`, and `start` becomes `size + 1`, which
    // ends the loop. Text that does end in a newline yields one more empty line at `start ==
    // size`.
    while (start <= size) {
        const void* found = start < size ? std::memchr(data + start, '\n', size - start) : nullptr;
        const qsizetype end = found ? static_cast<const char*>(found) - data : size;
        const QByteArrayView line(data + start, end - start);
        start = end + 1;
        if (trimmedView(line).isEmpty()) {
            endStanza();
            continue;
        }
        // Continuation lines (long descriptions, conffiles) begin with white space.
        if (line.front() == ' ' || line.front() == '\t') {
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            continue;
        }
        const QByteArrayView field = line.first(colon);
        const QByteArrayView value = trimmedView(line.sliced(colon + 1));
        if (field == "Package") {
            name = value;
        } else if (field == "Version") {
            version = value;
        } else if (field == "Status") {
            installed = isInstalledState(value);
        }
    }
    // Closes a last stanza that no empty line follows; if one did, the fields are already cleared
    // and this adds nothing.
    endStanza();
    return packages;
}

bool isUnitFileName(const QString& name)
{
    for (const char* suffix : kUnitSuffixes) {
        const QLatin1StringView text(suffix);
        // Strictly longer, so a file named just `.service` isn't a unit.
        if (name.size() > text.size() && name.endsWith(text)) {
            return true;
        }
    }
    return false;
}

FileSystemEvidence FileSystemEvidence::scan(const QString& root)
{
    FileSystemEvidence evidence;
    // `/` becomes an empty root and `/mnt/` becomes `/mnt`, as `resolved` adds the slash itself.
    evidence.m_root = root.endsWith(u'/') ? root.chopped(1) : root;

    const Result<QByteArray> status =
        readFileCapped(evidence.resolved(QString::fromLatin1(kDpkgStatus)), kMaxStatusBytes, true);
    // An unreadable status file leaves the packages empty, and the scan goes on to the units.
    if (status) {
        evidence.m_packages = parseDpkgStatus(*status);
    }

    for (const char* folder : kUnitFolders) {
        const QByteArray path = QFile::encodeName(evidence.resolved(QString::fromLatin1(folder)));
        DIR* listing = ::opendir(path.constData());
        if (!listing) {
            continue;
        }
        while (const dirent* entry = ::readdir(listing)) {
            const QString name = QFile::decodeName(entry->d_name);
            // Only the name is looked at, so a link or folder with such a suffix counts too.
            if (isUnitFileName(name)) {
                evidence.m_units.insert(name);
            }
        }
        ::closedir(listing);
    }
    return evidence;
}

QString FileSystemEvidence::resolved(const QString& path) const
{
    // Expects an absolute path, whose first character is dropped: `/etc/hosts` below `/mnt` gives
    // `/mnt/etc/hosts`.
    return m_root + u'/' + path.mid(1);
}

bool FileSystemEvidence::fileExists(const QString& path) const
{
    struct stat info
    {};
    // A link at the end of the path isn't followed, so it counts as existing even when its target
    // is missing.
    return ::fstatat(AT_FDCWD, QFile::encodeName(resolved(path)).constData(), &info,
                     AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<QByteArray> FileSystemEvidence::contents(const QString& path, qint64 maxBytes) const
{
    Result<QByteArray> read = readFileCapped(resolved(path), maxBytes, true);
    if (!read) {
        return std::nullopt;
    }
    return std::move(read).value();
}

} // namespace olvane::agent
