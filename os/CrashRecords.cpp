// Reading crash records: systemd-coredump's and the kernel's journal entries, crash files.
#include "os/CrashRecords.h"

#include "os/MachineFacts.h"

#include <QFile>
#include <QHash>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// A kernel line and the coredump or crash file of the same process are one crash when they lie
// this close together; a pid is reused only after the counter wraps.
constexpr std::int64_t kSameCrashUsec = 10LL * 60 * 1'000'000;

// The names must match those that fromCoredumpEntry looks up, as this list goes into the journal
// query. A field read there and not listed here would be missing from the request.
const QStringList& coredumpFields()
{
    static const QStringList kFields{u"COREDUMP_EXE"_s,
                                     u"COREDUMP_COMM"_s,
                                     u"COREDUMP_PID"_s,
                                     u"COREDUMP_SIGNAL"_s,
                                     u"COREDUMP_SIGNAL_NAME"_s,
                                     u"COREDUMP_TIMESTAMP"_s,
                                     u"COREDUMP_PACKAGE_VERSION"_s};
    return kFields;
}

// Digits only, in effect: "12" gives 12, while "", "-5", "+5", "12x" and a number too large for 64
// bits give nothing. Callers can so treat a damaged field like an absent one.
std::optional<std::int64_t> wholeNumber(QStringView text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value >= 0 && !text.startsWith(u'+') ? std::optional<std::int64_t>(value)
                                                      : std::nullopt;
}

// Without a slash lastIndexOf gives -1 and the whole text is kept; a path ending in a slash gives
// an empty name, which nonEmpty then turns into nothing.
QString fileName(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// Blank text counts as absent, so that a fallback can take its place.
std::optional<QString> nonEmpty(const QString& text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

/// "SIGSEGV" for 11; nothing for a number that is no signal.
std::optional<QString> signalName(std::int64_t number)
{
    if (number <= 0 || number >= NSIG) {
        return std::nullopt;
    }
    const char* abbreviation = ::sigabbrev_np(int(number));
    // A number within the range may still have no abbreviation, as with the real-time signals.
    if (!abbreviation) {
        return std::nullopt;
    }
    return u"SIG"_s + QString::fromLatin1(abbreviation);
}

struct DirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};

/// Up to `limit` bytes from the start of a regular file opened relative to `dirFd`, never
/// through a link; nothing when it cannot be read.
std::optional<QByteArray> readHead(int dirFd, const char* name, qint64 limit)
{
    // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO by now.
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info
    {};
    std::optional<QByteArray> head;
    // Checks the opened file itself, since the name may have come to mean another file after the
    // caller looked at it.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        QByteArray bytes(qsizetype(limit), Qt::Uninitialized);
        qsizetype filled = 0;
        bool failed = false;
        // One read may return less than asked for, so it goes on until the limit, the end of the
        // file or an error.
        while (filled < bytes.size()) {
            const auto n = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                failed = true;
            }
            if (n <= 0) {
                break;
            }
            filled += n;
        }
        // A read error discards what was read so far; reaching the end early is no error and only
        // shortens the result.
        if (!failed) {
            bytes.truncate(filled);
            head = std::move(bytes);
        }
    }
    ::close(fd);
    return head;
}

/// Reads every matching entry from `fromUsec` on; nothing when the journal fails.
std::optional<QList<LogStoreEntry>> entries(LogStoreReader& reader, std::int64_t fromUsec,
                                            std::int64_t toUsec, const LogStoreQuery& query)
{
    if (!reader.seek(fromUsec, query)) {
        return std::nullopt;
    }
    QList<LogStoreEntry> found;
    for (;;) {
        auto next = reader.next();
        // Two layers: an empty outer value is a failed read, an empty inner one is the end of the
        // journal.
        if (!next) {
            return std::nullopt;
        }
        // Stopping at the first entry past `toUsec` relies on the reader giving entries in order
        // of time.
        if (!*next || (*next)->realtimeUsec > toUsec) {
            return found;
        }
        found.append(std::move(**next));
    }
}

} // namespace

CrashRecords::Settings CrashRecords::Settings::standard()
{
    return Settings{LogStore::thisMachine(), systemRoot() + u"/var/crash"_s};
}

CrashRecords::CrashRecords(Settings settings)
    : m_settings(std::move(settings))
{}

// Merges both sources into one list sorted by time. Coredump and crash file records come first, as
// they can tell more; a kernel line is added only when none of them describes the same crash. The
// result is nothing only if both sources fail, so an empty list means that at least one was read
// and held no crash.
std::optional<QList<CrashRecord>> CrashRecords::between(std::int64_t fromUsec,
                                                        std::int64_t toUsec) const
{
    const auto journal = fromJournal(fromUsec, toUsec);
    const auto folder = fromFolder(fromUsec, toUsec);
    if (!journal && !folder) {
        return std::nullopt;
    }
    QList<CrashRecord> fuller = journal.value_or(QList<CrashRecord>());
    QList<CrashRecord> kernel;
    // Walks backwards because takeAt moves the later elements down; the indexes still to come stay
    // right. Prepending then restores the kernel lines' order.
    for (qsizetype i = fuller.size() - 1; i >= 0; --i) {
        if (fuller[i].source == CrashRecord::Source::kernel) {
            kernel.prepend(fuller.takeAt(i));
        }
    }
    fuller += folder.value_or(QList<CrashRecord>());
    QList<CrashRecord> all = fuller;
    for (const CrashRecord& line : kernel) {
        // Kernel lines are compared with `fuller`, not with `all`, so they never displace each
        // other. A kernel line for pid 4242 is dropped if a coredump of pid 4242 lies two seconds
        // away, but kept if it lies eleven minutes away, since the pid may belong to another
        // process by then.
        const bool recorded = std::any_of(fuller.cbegin(), fuller.cend(), [&](const auto& other) {
            return other.pid && other.pid == line.pid &&
                   std::abs(other.timeUsec - line.timeUsec) <= kSameCrashUsec;
        });
        if (!recorded) {
            all.append(line);
        }
    }
    // Stable, so that at equal times the fuller records stay ahead of the kernel lines.
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.timeUsec < b.timeUsec; });
    return all;
}

std::optional<QList<CrashRecord>> CrashRecords::fromJournal(std::int64_t fromUsec,
                                                            std::int64_t toUsec) const
{
    if (!m_settings.journal || !m_settings.journal->readable()) {
        return std::nullopt;
    }
    // A coredump is logged after the crash, at most a while later: read entries from the window's
    // start and place each by the time the program crashed.
    auto reader = m_settings.journal->openSpan(fromUsec, std::numeric_limits<std::int64_t>::max());
    if (!reader || !*reader) {
        return std::nullopt;
    }
    LogStoreQuery coredumps;
    coredumps.messageIds = {QString::fromUtf16(coredumpMessageId)};
    coredumps.fields = coredumpFields();
    LogStoreQuery kernelLines;
    kernelLines.transports = {u"kernel"_s};
    // Both queries share one reader, one after the other, and entries() seeks anew for each. This
    // one has no upper end because a dump may be logged after the window; kernel lines carry the
    // time of their own entry and can stop at `toUsec`.
    const auto dumps =
        entries(**reader, fromUsec, std::numeric_limits<std::int64_t>::max(), coredumps);
    const auto lines = entries(**reader, fromUsec, toUsec, kernelLines);
    // Half a journal is not passed on as a whole one: if either query fails, the journal counts as
    // unread and between() has only the folder.
    if (!dumps || !lines) {
        return std::nullopt;
    }
    QList<CrashRecord> records;
    for (const auto& entry : *dumps) {
        if (auto record = fromCoredumpEntry(entry)) {
            records.append(std::move(*record));
        }
    }
    for (const auto& entry : *lines) {
        if (auto record = fromKernelLine(entry)) {
            records.append(std::move(*record));
        }
    }
    // Needed for the coredumps, whose time is that of the crash and not of the entry. A crash just
    // before the window but logged inside it goes out here, as does one after the window.
    records.removeIf([&](const CrashRecord& record) {
        return record.timeUsec < fromUsec || record.timeUsec > toUsec;
    });
    return records;
}

std::optional<QList<CrashRecord>> CrashRecords::fromFolder(std::int64_t fromUsec,
                                                           std::int64_t toUsec) const
{
    if (m_settings.crashFolder.isEmpty()) {
        return std::nullopt;
    }
    const std::unique_ptr<DIR, DirCloser> dir(
        ::opendir(QFile::encodeName(m_settings.crashFolder).constData()));
    if (!dir) {
        return std::nullopt;
    }
    // The descriptor belongs to `dir` and closes with it. Looking names up relative to it keeps to
    // the folder that was opened, even if its path changes meanwhile.
    const int dirFd = ::dirfd(dir.get());
    QList<CrashRecord> records;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name.startsWith(u'.') || !name.endsWith(u".crash"_s)) {
            continue;
        }
        // A link or a FIFO planted in the folder is no record: never followed, never opened.
        struct stat info
        {};
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode)) {
            continue;
        }
        // Microseconds, to match the window: 5 s and 250,000,000 ns give 5,250,000.
        const std::int64_t modified =
            std::int64_t(info.st_mtim.tv_sec) * 1'000'000 + info.st_mtim.tv_nsec / 1000;
        // The file's time stands for the crash's time, so files outside the window needn't be
        // opened.
        if (modified < fromUsec || modified > toUsec) {
            continue;
        }
        const auto head = readHead(dirFd, entry->d_name, crashFileHeadBytes);
        // A file that can't be read is passed over and the others still count; only a folder that
        // can't be opened makes the whole source fail.
        if (!head) {
            continue;
        }
        if (auto record = fromCrashFile(*head, modified)) {
            records.append(std::move(*record));
        }
    }
    return records;
}

std::optional<CrashRecord> CrashRecords::fromCoredumpEntry(const LogStoreEntry& entry)
{
    const auto field = [&entry](const char16_t* name) {
        return entry.fields.value(QString::fromUtf16(name));
    };
    CrashRecord record;
    record.source = CrashRecord::Source::coredump;
    // The executable's file name is preferred, with the command name as fallback. An entry with
    // neither can't be tied to a program and gives no record.
    if (const auto exe = nonEmpty(fileName(field(u"COREDUMP_EXE")))) {
        record.app = *exe;
    } else if (const auto comm = nonEmpty(field(u"COREDUMP_COMM"))) {
        record.app = *comm;
    } else {
        return std::nullopt;
    }
    // Microseconds, as the journal writes times.
    record.timeUsec = wholeNumber(field(u"COREDUMP_TIMESTAMP")).value_or(entry.realtimeUsec);
    record.pid = wholeNumber(field(u"COREDUMP_PID"));
    // The name as logged comes first; the number is translated only when the name is missing, for
    // example 11 to SIGSEGV.
    record.signal = nonEmpty(field(u"COREDUMP_SIGNAL_NAME"));
    if (!record.signal) {
        if (const auto number = wholeNumber(field(u"COREDUMP_SIGNAL"))) {
            record.signal = signalName(*number);
        }
    }
    record.version = nonEmpty(field(u"COREDUMP_PACKAGE_VERSION"));
    if (entry.message) {
        record.frames = coredumpFrames(*entry.message);
    }
    return record;
}

std::optional<CrashRecord> CrashRecords::fromKernelLine(const LogStoreEntry& entry)
{
    if (!entry.message) {
        return std::nullopt;
    }
    // "<comm>[<pid>]: segfault at <address> ip ... in <image>[<base>+<size>] ..."; the name may
    // hold brackets of its own, so the pid is the bracket just before the marker.
    const QString& text = *entry.message;
    // The marker begins with the bracket that closes the pid. In "app[test][4242]: segfault at 0"
    // the search back from there finds the bracket before 4242, which leaves "app[test]" as the
    // name.
    static const QString kMarker = u"]: segfault at "_s;
    const qsizetype marker = text.indexOf(kMarker);
    if (marker < 0) {
        return std::nullopt;
    }
    const qsizetype open = text.lastIndexOf(u'[', marker);
    // Refuses a line with no opening bracket, and one with no name before it.
    if (open <= 0) {
        return std::nullopt;
    }
    const auto pid = wholeNumber(QStringView(text).mid(open + 1, marker - open - 1));
    if (!pid) {
        return std::nullopt;
    }
    CrashRecord record;
    record.source = CrashRecord::Source::kernel;
    record.app = text.left(open);
    record.pid = pid;
    record.timeUsec = entry.realtimeUsec;
    // Fixed, because only segfault lines get past the marker.
    record.signal = u"SIGSEGV"_s;
    // Searched from the marker on, so that " in " within the program's name isn't taken for it.
    // The image is optional: without it the record has no frames, with it just this one.
    const qsizetype in = text.indexOf(u" in "_s, marker);
    if (in >= 0) {
        const qsizetype bracket = text.indexOf(u'[', in);
        if (const auto image =
                bracket > in ? nonEmpty(text.mid(in + 4, bracket - in - 4)) : std::nullopt) {
            record.frames.append(*image);
        }
    }
    return record;
}

// Reads "Key: value" lines, with indented lines continuing the key above them. Only the pid is
// taken from such a continuation; the rest are skipped, so text inside a long value is never read
// as a key.
std::optional<CrashRecord> CrashRecords::fromCrashFile(const QByteArray& head,
                                                       std::int64_t modifiedUsec)
{
    QHash<QString, QString> fields;
    std::optional<std::int64_t> pid;
    QString current;
    for (const QByteArray& rawLine : head.split('\n')) {
        const QString line = QString::fromUtf8(rawLine);
        if (line.startsWith(u' ')) {
            // A continuation of a many-line value; the process status holds the pid.
            if (current == u"ProcStatus" && line.trimmed().startsWith(u"Pid:"_s)) {
                // The four characters dropped are "Pid:". Lines such as "PPid:" don't start that
                // way and so can't replace the pid.
                pid = wholeNumber(line.trimmed().mid(4).trimmed());
            }
            continue;
        }
        const qsizetype colon = line.indexOf(u':');
        if (colon <= 0) {
            // Forgets the key, so that indented lines after a malformed one aren't counted as part
            // of the process status.
            current.clear();
            continue;
        }
        current = line.left(colon);
        // The first value of a repeated key stays.
        if (!fields.contains(current)) {
            fields.insert(current, line.mid(colon + 1).trimmed());
        }
    }
    if (fields.value(u"ProblemType"_s) != u"Crash") {
        return std::nullopt;
    }
    const auto app = nonEmpty(fileName(fields.value(u"ExecutablePath"_s)));
    if (!app) {
        return std::nullopt;
    }
    CrashRecord record;
    record.source = CrashRecord::Source::crashFile;
    record.app = *app;
    record.timeUsec = modifiedUsec;
    record.pid = pid;
    if (const auto number = wholeNumber(fields.value(u"Signal"_s))) {
        record.signal = signalName(*number);
    }
    // "Package: name version", or "name version [origin: ...]".
    const QStringList package = fields.value(u"Package"_s).split(u' ', Qt::SkipEmptyParts);
    // "bash 5.1-6" gives the version 5.1-6; "bash (not installed)" splits into "bash", "(not" and
    // "installed)", and gives none.
    if (package.size() >= 2 && package[1] != u"(not") {
        record.version = package[1];
    }
    return record;
}

// Skips the message up to the first stack trace heading, then turns the numbered lines below it
// into "image: symbol". The first line of another form ends the list, and the frames found until
// then are kept. A message without a heading gives an empty list.
QStringList CrashRecords::coredumpFrames(const QString& message)
{
    QStringList frames;
    bool inThread = false;
    for (const QString& rawLine : message.split(u'\n')) {
        const QString line = rawLine.trimmed();
        if (!inThread) {
            inThread = line.startsWith(u"Stack trace of thread "_s);
            continue;
        }
        if (!line.startsWith(u'#')) {
            break; // the first thread, the one that crashed, ends here
        }
        // "#0  0x00007f3c2b2a8e2c function (image + 0x8ee2c)"
        const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
        if (parts.size() < 3 || !parts[1].startsWith(u"0x"_s)) {
            break;
        }
        const QString rest = line.mid(line.indexOf(parts[1]) + parts[1].size()).trimmed();
        QString symbol = rest;
        QString image;
        // The last " (" is the one that opens the image part; a symbol may have parentheses of its
        // own before it.
        const qsizetype paren = rest.lastIndexOf(u" ("_s);
        if (paren >= 0 && rest.endsWith(u')')) {
            symbol = rest.left(paren).trimmed();
            // The three characters left out are " (" and the closing parenthesis. For "main (app +
            // 0x10)", 17 long with `paren` at 4, this takes 10 characters from 6 on: "app + 0x10".
            // The image is then "app" and the frame "app: main".
            const QString inner = rest.mid(paren + 2, rest.size() - paren - 3);
            const qsizetype plus = inner.indexOf(u" + "_s);
            const QString module = (plus >= 0 ? inner.left(plus) : inner).trimmed();
            image = module == u"n/a" ? QString() : fileName(module);
        }
        // An unknown image becomes "?", so the frame keeps its place in the list.
        if (image.isEmpty() || image == u"n/a") {
            image = u"?"_s;
        }
        // Without a symbol the image stands alone, so a frame with neither is just "?".
        frames.append(symbol.isEmpty() || symbol == u"n/a" ? image : image + u": "_s + symbol);
    }
    return frames;
}

} // namespace olvane
