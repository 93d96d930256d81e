// Reading the systemd journal through sd_journal with field matches.
#include "os/linux/JournalLogStore.h"

#include <QByteArray>
#include <QDir>

#include <fcntl.h>
#include <systemd/sd-id128.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// The sd-journal calls return a negative errno value and do not set errno, so callers pass that
// result unchanged and the sign is turned here: -13 becomes 13, "Permission denied".
Error journalError(const char* what, int code)
{
    return Error{u"journal"_s,
                 QString::fromUtf8(what) + u": "_s + QString::fromUtf8(strerror(-code))};
}

// Parses the whole text or gives nothing: "6" yields 6, while "6x", " 6" and a number too large
// for Int yield nullopt. An absent field and a malformed one look the same to the caller.
template <typename Int>
std::optional<Int> number(const std::optional<QByteArray>& text)
{
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    Int value{};
    const auto* begin = text->constData();
    const auto* end = begin + text->size();
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // from_chars stops at the first character it cannot use and still reports success, so "12ab"
    // is caught only by comparing ptr with end; ec covers text without a number and overflow.
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// Owns one open journal handle. seek() puts the filter, the wanted field names and the lower time
// bound in place; next() then walks the matching entries and entry() turns the current one into a
// LogStoreEntry. The handle holds the read position, so the two calls depend on each other's
// order.
class JournalReader final : public LogStoreReader
{
public:
    explicit JournalReader(sd_journal* journal)
        : m_journal(journal)
    {}
    ~JournalReader() override { sd_journal_close(m_journal); }
    // A copy would share the raw handle, and both destructors would close it.
    JournalReader(const JournalReader&) = delete;
    JournalReader& operator=(const JournalReader&) = delete;

    Result<void> seek(std::int64_t fromUsec, const LogStoreQuery& query) override
    {
        // Notices files that appeared (rotation) since the last read.
        sd_journal_process(m_journal);
        // Matches pile up on the handle, so those of an earlier seek must go first or they would
        // combine with the new query's.
        sd_journal_flush_matches(m_journal);
        if (const auto added = addMatches(query); added < 0) {
            // addMatches stops at the first failure, which leaves a half-built filter on the
            // handle; this clears it.
            sd_journal_flush_matches(m_journal);
            return journalError("Could not filter the journal", added);
        }
        m_fields.clear();
        for (const auto& field : query.fields) {
            // Converted once per seek, because entry() compares these names with the raw bytes of
            // each item it reads.
            m_fields.push_back(field.toUtf8().toStdString());
        }
        // A negative start would become a huge time in the unsigned cast below: -1 would seek past
        // every entry instead of to the beginning.
        m_from = std::max<std::int64_t>(fromUsec, 0);
        if (const auto r = sd_journal_seek_realtime_usec(m_journal, std::uint64_t(m_from)); r < 0) {
            return journalError("Could not seek in the journal", r);
        }
        return {};
    }

    // Three outcomes are kept apart: an error when the journal cannot advance, an empty optional
    // at the end, and an entry otherwise. Entries that cannot be used are passed over inside the
    // loop, so the caller doesn't see them.
    Result<std::optional<LogStoreEntry>> next() override
    {
        for (;;) {
            const auto moved = sd_journal_next(m_journal);
            if (moved < 0) {
                return journalError("Could not read the journal", moved);
            }
            if (moved == 0) {
                return std::optional<LogStoreEntry>();
            }
            std::uint64_t usec = 0;
            // An entry whose time cannot be read is skipped and does not end the read.
            if (sd_journal_get_realtime_usec(m_journal, &usec) < 0) {
                continue;
            }
            // Interleaved files can place an entry just before the seek point.
            if (std::int64_t(usec) < m_from) {
                // With m_from at 1000, an entry stamped 998 is dropped here and one stamped 1000
                // is returned.
                continue;
            }
            return std::optional<LogStoreEntry>(entry(std::int64_t(usec)));
        }
    }

private:
    /// Reads the fields it needs in one pass over the entry's items: asking for each field
    /// by name would walk all of them every time.
    LogStoreEntry entry(std::int64_t usec) const
    {
        // The enumerators index both kNames and values, so their order must match the names below,
        // and count must stay last because it sizes both arrays.
        enum Field { comm, identifier, pid, subsystem, category, priority, message, uid, count };
        static constexpr std::array<std::string_view, count> kNames = {
            "_COMM",           "SYSLOG_IDENTIFIER", "_PID",    "OLVANE_SUBSYSTEM",
            "OLVANE_CATEGORY", "PRIORITY",          "MESSAGE", "_UID"};
        std::array<std::optional<QByteArray>, count> values;
        QMap<QString, QString> extra;
        const void* data = nullptr;
        size_t length = 0;
        sd_journal_restart_data(m_journal);
        // The data stays valid only until the next call, so each value is copied at once.
        while (sd_journal_enumerate_available_data(m_journal, &data, &length) > 0) {
            const std::string_view item(static_cast<const char*>(data), length);
            // An item is NAME=value, and only the first '=' separates them: "MESSAGE=a=b" gives
            // the name MESSAGE and the value "a=b". The item is not NUL-terminated and may hold
            // binary data, hence the view with an explicit length.
            const auto equals = item.find('=');
            if (equals == std::string_view::npos) {
                continue;
            }
            const std::string_view name = item.substr(0, equals);
            // Requested fields are collected apart from the fixed ones, so a query that asks for
            // PRIORITY gets it in the extra map as well as in out.priority. Here too the first
            // value of a repeated field wins.
            for (const auto& wanted : m_fields) {
                if (name == wanted && !extra.contains(QString::fromStdString(wanted))) {
                    const std::string_view value = item.substr(equals + 1);
                    extra.insert(QString::fromStdString(wanted),
                                 QString::fromUtf8(value.data(), qsizetype(value.size())));
                }
            }
            for (std::size_t i = 0; i < count; ++i) {
                // A field that appears twice keeps its first value, as sd_journal_get_data gives.
                if (name == kNames[i] && !values[i]) {
                    const std::string_view value = item.substr(equals + 1);
                    values[i] = QByteArray(value.data(), qsizetype(value.size()));
                    break;
                }
            }
        }
        LogStoreEntry out;
        out.realtimeUsec = usec;
        // The identifier stands in only when the entry has no _COMM, as with messages that do not
        // come from an ordinary process. Both branches are elements of values, so the reference
        // copies nothing.
        const auto& process = values[comm] ? values[comm] : values[identifier];
        out.process = process ? QString::fromUtf8(*process) : QString();
        // A missing or malformed pid becomes 0, whereas priority and uid below stay empty in that
        // case.
        out.pid = number<std::int64_t>(values[pid]).value_or(0);
        if (values[subsystem]) {
            out.subsystem = QString::fromUtf8(*values[subsystem]);
        }
        if (values[category]) {
            out.category = QString::fromUtf8(*values[category]);
        }
        out.priority = number<int>(values[priority]);
        if (values[message]) {
            out.message = QString::fromUtf8(*values[message]);
        }
        out.uid = number<std::uint32_t>(values[uid]);
        out.fields = std::move(extra);
        return out;
    }

    // Adds one NAME=value match, such as "_UID=1000", and returns sd-journal's result, negative on
    // failure. The length is passed explicitly, so the value need not be free of NUL bytes.
    int addMatch(const char* name, const QString& value)
    {
        const auto data = QByteArray(name) + '=' + value.toUtf8();
        return sd_journal_add_match(m_journal, data.constData(), size_t(data.size()));
    }

    /// Fields that differ are combined with AND, values of one field with OR; the two fields a
    /// process name may be in need one conjunction each, joined by a disjunction.
    int addMatches(const LogStoreQuery& query)
    {
        // Adds the conditions that do not concern the process name. It is a lambda because a query
        // with process names needs the same conditions on both sides of the disjunction.
        const auto addShared = [&]() -> int {
            for (const auto& name : query.subsystems) {
                if (const auto r = addMatch("OLVANE_SUBSYSTEM", name); r < 0) {
                    return r;
                }
            }
            for (const auto& name : query.categories) {
                if (const auto r = addMatch("OLVANE_CATEGORY", name); r < 0) {
                    return r;
                }
            }
            if (query.uid) {
                if (const auto r = addMatch("_UID", QString::number(*query.uid)); r < 0) {
                    return r;
                }
            }
            for (const auto& id : query.messageIds) {
                if (const auto r = addMatch("MESSAGE_ID", id); r < 0) {
                    return r;
                }
            }
            for (const auto& transport : query.transports) {
                if (const auto r = addMatch("_TRANSPORT", transport); r < 0) {
                    return r;
                }
            }
            if (query.maxPriority) {
                // A match compares for equality only, so the bound is spelled out as one match per
                // level: a maximum of 3 adds PRIORITY=0, 1, 2 and 3, which are combined with OR.
                // Levels end at 7, so a larger bound adds no more than eight matches.
                for (int p = 0; p <= std::min(*query.maxPriority, 7); ++p) {
                    if (const auto r = addMatch("PRIORITY", QString::number(p)); r < 0) {
                        return r;
                    }
                }
            }
            return 0;
        };
        if (query.processes.isEmpty()) {
            return addShared();
        }
        constexpr std::array kProcessFields = {"_COMM", "SYSLOG_IDENTIFIER"};
        // For process "sshd" and uid 1000 the loop builds (_COMM=sshd AND _UID=1000) OR
        // (SYSLOG_IDENTIFIER=sshd AND _UID=1000). Leaving the shared conditions out of one side
        // would let that side match entries of other users.
        for (std::size_t i = 0; i < kProcessFields.size(); ++i) {
            if (i > 0) {
                if (const auto r = sd_journal_add_disjunction(m_journal); r < 0) {
                    return r;
                }
            }
            for (const auto& name : query.processes) {
                if (const auto r = addMatch(kProcessFields[i], name); r < 0) {
                    return r;
                }
            }
            if (const auto r = addShared(); r < 0) {
                return r;
            }
        }
        return 0;
    }

    sd_journal* m_journal;
    // Lower time bound of the last seek in microseconds; next() drops entries before it.
    std::int64_t m_from = 0;
    std::vector<std::string> m_fields;
};

/// Yields nothing: a span no journal file reaches into.
class EmptyReader final : public LogStoreReader
{
public:
    // Succeeds for any position and query, so a caller can use this reader like a real one and
    // simply meets the end at the first next().
    Result<void> seek(std::int64_t, const LogStoreQuery&) override { return {}; }
    Result<std::optional<LogStoreEntry>> next() override { return std::optional<LogStoreEntry>(); }
};

QStringList journalFilesIn(const QString& directory)
{
    QStringList files;
    const QDir dir(directory);
    // Matched by hand: name filters compile a pattern on every listing.
    for (const auto& name : dir.entryList(QDir::Files)) {
        // journald adds the tilde to files it set aside after an unclean shutdown or damage; they
        // can still hold entries.
        if (name.endsWith(u".journal"_s) || name.endsWith(u".journal~"_s)) {
            files.append(dir.filePath(name));
        }
    }
    return files;
}

/// Whether the file holds an entry between the two times; an unreadable file holds none. Reads
/// the times of the file's first and last entries from its header, as sd_journal's cut-off does,
/// without mapping the file: opening every file of a large journal costs more than the read.
bool reachesInto(const QByteArray& path, std::int64_t fromUsec, std::int64_t toUsec)
{
    // The header's layout: the signature at 0, its size at 88, the first and last entry's
    // wall-clock times at 184 and 192, all integers little-endian.
    constexpr std::size_t kHeaderSizeAt = 88;
    constexpr std::size_t kHeadRealtimeAt = 184;
    constexpr std::size_t kTailRealtimeAt = 192;
    constexpr std::size_t kNeeded = kTailRealtimeAt + 8;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    std::array<unsigned char, kNeeded> header{};
    const auto got = ::pread(fd, header.data(), header.size(), 0);
    ::close(fd);
    // A file shorter than the 200 bytes needed gives a short read and is turned away here, as is
    // one without the journal signature. The signature has no terminating NUL, so exactly 8 bytes
    // are compared.
    if (got != ssize_t(header.size()) || std::memcmp(header.data(), "LPKSHHRH", 8) != 0) {
        return false;
    }
    // Builds the integer byte by byte, which works for any byte order of the machine: the bytes 10
    // 02 followed by six zeros give 0x0210, or 528.
    const auto at = [&header](std::size_t offset) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            value |= std::uint64_t(header[offset + i]) << (8 * i);
        }
        return value;
    };
    const std::uint64_t first = at(kHeadRealtimeAt);
    const std::uint64_t last = at(kTailRealtimeAt);
    // No entries yet, or a header too short to hold the times.
    if (at(kHeaderSizeAt) < kNeeded || first == 0) {
        return false;
    }
    // Two ranges overlap when each starts no later than the other ends, with both ends included. A
    // file covering 100 to 200 is kept for the span 200 to 300 and dropped for 201 to 300.
    return std::int64_t(last) >= fromUsec && std::int64_t(first) <= toUsec;
}

} // namespace

JournalLogStore::JournalLogStore(QString directory)
    : m_directory(std::move(directory))
{}

Result<std::unique_ptr<LogStoreReader>> JournalLogStore::open() const
{
    sd_journal* journal = nullptr;
    const auto r = m_directory
                       ? sd_journal_open_directory(&journal, m_directory->toUtf8().constData(), 0)
                       : sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY);
    if (r < 0) {
        return journalError("Could not open the journal", r);
    }
    // Watches for new journal files, which the next seek then takes in.
    sd_journal_get_fd(journal);
    // The reader takes over the handle and closes it when it is destroyed.
    return std::unique_ptr<LogStoreReader>(std::make_unique<JournalReader>(journal));
}

QStringList JournalLogStore::files() const
{
    if (m_directory) {
        return journalFilesIn(*m_directory);
    }
    sd_id128_t machine;
    char id[SD_ID128_STRING_MAX];
    // Journal folders are named after the machine ID; without one there is no folder to list, so
    // readable() gives false and openSpan() an empty reader.
    if (sd_id128_get_machine(&machine) < 0) {
        return {};
    }
    sd_id128_to_string(machine, id);
    QStringList files;
    // The volatile journal is kept under /run and the persistent one under /var; both can exist at
    // once, and a missing folder adds no files.
    for (const auto& root : {u"/run/log/journal/"_s, u"/var/log/journal/"_s}) {
        files += journalFilesIn(root + QString::fromLatin1(id));
    }
    return files;
}

// Tries to open the files one by one and stops at the first success, so the answer reflects the
// permissions this process really has. A store without files is not readable.
bool JournalLogStore::readable() const
{
    const auto files = this->files();
    return std::any_of(files.cbegin(), files.cend(), [](const QString& file) {
        const int fd = ::open(file.toUtf8().constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
        return true;
    });
}

Result<std::unique_ptr<LogStoreReader>> JournalLogStore::openSpan(std::int64_t fromUsec,
                                                                  std::int64_t toUsec) const
{
    std::vector<QByteArray> kept;
    for (const auto& file : files()) {
        auto path = file.toUtf8();
        if (reachesInto(path, fromUsec, toUsec)) {
            kept.push_back(std::move(path));
        }
    }
    if (kept.empty()) {
        return std::unique_ptr<LogStoreReader>(std::make_unique<EmptyReader>());
    }
    // These pointers borrow from the arrays in kept, which must stay alive and unchanged until the
    // journal has been opened.
    std::vector<const char*> paths;
    for (const auto& path : kept) {
        paths.push_back(path.constData());
    }
    // sd_journal_open_files takes no count; the null pointer ends the list.
    paths.push_back(nullptr);
    sd_journal* journal = nullptr;
    if (const auto r = sd_journal_open_files(&journal, paths.data(), 0); r < 0) {
        return journalError("Could not open the journal", r);
    }
    return std::unique_ptr<LogStoreReader>(std::make_unique<JournalReader>(journal));
}

} // namespace olvane
