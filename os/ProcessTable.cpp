// ProcessTable: one pass over /proc, reading each process's stat line and, where needed, its
// command line and executable.
#include "os/ProcessTable.h"

#include "base/files/Files.h"
#include "base/text/Utf8.h"

#include <QFile>

#include <dirent.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace olvane {

namespace {

using namespace Qt::StringLiterals;

// The kernel keeps 15 bytes of a process's name (TASK_COMM_LEN less the final zero).
constexpr qsizetype kCommandLength = 15;
// A stat line is far shorter; the command-line head holds the first two arguments for our needs.
constexpr qint64 kStatCap = 4096;
constexpr qint64 kArgumentsHead = 4096;
constexpr qint64 kStatusCap = 16384;
// PF_KTHREAD in the stat line's flags.
constexpr std::uint64_t kKernelThreadFlag = 0x00200000;

template <typename T>
std::optional<T> number(QByteArrayView text)
{
    T value{};
    const auto* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || last != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int32_t> pidOf(const char* name)
{
    if (name[0] < '1' || name[0] > '9') {
        return std::nullopt;
    }
    return number<std::int32_t>(QByteArrayView(name));
}

QList<QByteArray> firstArguments(const QByteArray& commandLine)
{
    QList<QByteArray> arguments;
    qsizetype from = 0;
    while (arguments.size() < 2 && from < commandLine.size()) {
        qsizetype end = commandLine.indexOf('\0', from);
        if (end < 0) {
            end = commandLine.size();
        }
        arguments.append(commandLine.mid(from, end - from));
        from = end + 1;
    }
    return arguments;
}

/// The three ids after "Uid:" or "Gid:" (the fourth, the file-access id, follows).
template <typename T>
bool parseIdLine(const QByteArray& line, T (&ids)[3])
{
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 3) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        const auto id = number<T>(QByteArrayView(fields[i]));
        if (!id) {
            return false;
        }
        ids[i] = *id;
    }
    return true;
}

std::optional<QString> readLink(const QByteArray& link)
{
    char target[4096];
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    if (length <= 0 || std::size_t(length) >= sizeof target) {
        return std::nullopt;
    }
    return QFile::decodeName(QByteArray(target, length));
}

/// This thread's file-access ids set to another user's and group's while it lives (the kernel
/// keeps them per thread), and back after.
class FileAccessAs
{
public:
    FileAccessAs(uid_t user, gid_t group)
        : m_group(gid_t(::setfsgid(group)))
        , m_user(uid_t(::setfsuid(user)))
    {
        // Each call answers the id before it; asking again with an invalid id reads the current.
        m_switched = uid_t(::setfsuid(uid_t(-1))) == user && gid_t(::setfsgid(gid_t(-1))) == group;
    }
    ~FileAccessAs()
    {
        ::setfsuid(m_user);
        ::setfsgid(m_group);
    }
    FileAccessAs(const FileAccessAs&) = delete;
    FileAccessAs& operator=(const FileAccessAs&) = delete;

    bool switched() const { return m_switched; }

private:
    gid_t m_group;
    uid_t m_user;
    bool m_switched = false;
};

QByteArray fileName(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace

std::optional<ProcessEntry> parseProcessStat(QByteArrayView stat)
{
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, so it ends at the
    // last closing parenthesis.
    const qsizetype open = stat.indexOf('(');
    const qsizetype close = stat.lastIndexOf(')');
    if (open <= 0 || close < open) {
        return std::nullopt;
    }
    ProcessEntry entry;
    const auto pid = number<std::int32_t>(stat.first(open - 1).trimmed());
    if (!pid) {
        return std::nullopt;
    }
    entry.pid = *pid;
    entry.command = stat.sliced(open + 1, close - open - 1).toByteArray();

    // Fields from the third on, numbered as proc(5) numbers them.
    QList<QByteArrayView> fields;
    const QByteArrayView rest = stat.sliced(close + 1).trimmed();
    qsizetype from = 0;
    while (from <= rest.size() && !rest.isEmpty()) {
        qsizetype space = rest.indexOf(' ', from);
        if (space < 0) {
            space = rest.size();
        }
        fields.append(rest.sliced(from, space - from));
        from = space + 1;
    }
    const auto field = [&fields](int number) -> QByteArrayView {
        const int index = number - 3;
        return index < fields.size() ? fields[index] : QByteArrayView();
    };
    if (field(3).size() != 1) {
        return std::nullopt;
    }
    entry.state = field(3)[0];
    const auto parent = number<std::int32_t>(field(4));
    const auto flags = number<std::uint64_t>(field(9));
    const auto start = number<std::uint64_t>(field(22));
    if (!parent || !flags || !start) {
        return std::nullopt;
    }
    entry.parentPid = *parent;
    entry.kernelThread = (*flags & kKernelThreadFlag) != 0;
    entry.startTicks = *start;
    // The kernel shows the exit code only to those who may trace the process, as 0 otherwise.
    if (entry.state == 'Z') {
        entry.waitStatus = number<int>(field(52));
    }
    return entry;
}

QList<ProcessEntry> readProcessTable(const ProcessTableReading& reading)
{
    QList<ProcessEntry> entries;
    const QByteArray folder = QFile::encodeName(reading.procFolder);
    DIR* directory = ::opendir(folder.constData());
    if (!directory) {
        return entries;
    }
    const int folderFd = ::dirfd(directory);
    while (const dirent* item = ::readdir(directory)) {
        const auto pid = pidOf(item->d_name);
        if (!pid) {
            continue;
        }
        struct stat info
        {};
        if (::fstatat(folderFd, item->d_name, &info, 0) != 0) {
            continue;
        }
        const QString base = reading.procFolder + u'/' + QString::number(*pid);
        const auto statText = readFileCapped(base + u"/stat"_s, kStatCap, /*noFollow=*/false);
        if (!statText) {
            continue;
        }
        auto entry = parseProcessStat(*statText);
        if (!entry || entry->pid != *pid) {
            continue;
        }
        entry->user = info.st_uid;
        const bool mine = reading.detailsFor && *reading.detailsFor == info.st_uid;
        if (!entry->kernelThread && (mine || entry->command.size() == kCommandLength)) {
            if (const auto commandLine = readFileHead(base + u"/cmdline"_s, kArgumentsHead)) {
                entry->arguments = firstArguments(*commandLine);
            }
        }
        if (mine && !entry->kernelThread && entry->state != 'Z') {
            char target[4096];
            const QByteArray link = QFile::encodeName(base + u"/exe"_s);
            const ssize_t length = ::readlink(link.constData(), target, sizeof target);
            if (length > 0 && std::size_t(length) < sizeof target) {
                entry->executable = QFile::decodeName(QByteArray(target, length));
            }
        }
        entries.append(std::move(*entry));
    }
    ::closedir(directory);
    std::sort(entries.begin(), entries.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return entries;
}

bool ProcessIds::uniform() const
{
    return users[0] == users[1] && users[1] == users[2] && groups[0] == groups[1] &&
           groups[1] == groups[2];
}

std::optional<ProcessIds> parseProcessIds(QByteArrayView status)
{
    ProcessIds ids;
    bool users = false;
    bool groups = false;
    for (const QByteArray& line : status.toByteArray().split('\n')) {
        if (line.startsWith("Uid:")) {
            users = parseIdLine(line.mid(4), ids.users);
        } else if (line.startsWith("Gid:")) {
            groups = parseIdLine(line.mid(4), ids.groups);
        }
    }
    if (!users || !groups) {
        return std::nullopt;
    }
    return ids;
}

std::optional<ProcessIds> readProcessIds(const QString& procFolder, std::int32_t pid)
{
    const auto text = readFileCapped(procFolder + u'/' + QString::number(pid) + u"/status"_s,
                                     kStatusCap, /*noFollow=*/false);
    return text ? parseProcessIds(*text) : std::nullopt;
}

std::optional<QString> readProcessExecutable(const QString& procFolder, std::int32_t pid)
{
    const QByteArray link = QFile::encodeName(procFolder + u'/' + QString::number(pid) + u"/exe"_s);
    if (auto target = readLink(link)) {
        return target;
    }
    if (errno != EACCES && errno != EPERM) {
        return std::nullopt;
    }
    // The kernel lets a process's own user see where it runs from (when it is dumpable and has
    // no capability beyond the reader's), so a person's process is read as that person; root's
    // own processes are never read this way, and a process mixing ids is no one person's.
    const auto ids = readProcessIds(procFolder, pid);
    if (!ids || !ids->uniform() || ids->users[0] == 0) {
        return std::nullopt;
    }
    const FileAccessAs owner(ids->users[0], ids->groups[0]);
    if (!owner.switched()) {
        return std::nullopt;
    }
    return readLink(link);
}

QString processDisplayName(const QByteArray& command, const QList<QByteArray>& arguments)
{
    QByteArray name = command;
    if (command.size() == kCommandLength) {
        for (const auto& argument : arguments) {
            const QByteArray candidate = fileName(argument);
            if (candidate.size() > command.size() && candidate.startsWith(command)) {
                name = candidate;
                break;
            }
        }
    }
    return strictUtf8(name).value_or(u"unknown"_s);
}

} // namespace olvane
