// LogStore: the computer's log as a store of entries, read forward from a point in time.
#pragma once

#include "base/core/Result.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace olvane {

/// The kernel keeps a program's name in this many bytes, and the journal's _COMM records that.
inline constexpr qsizetype kKernelProcessNameBytes = 15;

/// The names a program's entries may carry: its own name, and, when it is longer than the kernel
/// keeps, its first 15 bytes (left out when the cut falls inside a character, which no text can
/// match).
QStringList journalProcessNames(const QString& program);

/// Which entries a reader yields. Each non-empty list restricts to entries that carry one of its
/// names; the lists are combined with AND. Names are matched as field values, never parsed.
struct LogStoreQuery
{
    QStringList processes;
    QStringList subsystems;
    QStringList categories;
    /// Only entries whose syslog priority (0 emergency .. 7 debug) is at most this; entries
    /// without a priority are left out too. Absent: any priority, or none.
    std::optional<int> maxPriority;
    /// Only entries of processes running as this user, as the log itself recorded it.
    std::optional<std::uint32_t> uid;
    /// Only entries of these kinds (the journal's MESSAGE_ID, 32 hex digits).
    QStringList messageIds;
    /// Only entries that reached the log this way (the journal's _TRANSPORT: "kernel", ...).
    QStringList transports;
    /// Further fields each entry carries into `LogStoreEntry::fields`, by name.
    QStringList fields;

    friend bool operator==(const LogStoreQuery&, const LogStoreQuery&) = default;
};

/// One entry as the store holds it.
struct LogStoreEntry
{
    /// Microseconds since the Unix epoch.
    std::int64_t realtimeUsec = 0;
    QString process;
    std::int64_t pid = 0;
    QString subsystem;
    QString category;
    /// The syslog priority as written; absent when missing or not a number.
    std::optional<int> priority;
    /// The message decoded as UTF-8 (invalid bytes become U+FFFD); absent when the entry carries
    /// no message.
    std::optional<QString> message;
    /// The user the logging process ran as; absent when the log did not record it.
    std::optional<std::uint32_t> uid;
    /// The fields the query asked for that the entry carries, decoded as UTF-8.
    QMap<QString, QString> fields;

    friend bool operator==(const LogStoreEntry&, const LogStoreEntry&) = default;
};

/// One open handle on the store. Used by one thread at a time; it may move between threads.
class LogStoreReader
{
public:
    virtual ~LogStoreReader();

    /// Positions the reader before the first entry at or after `fromUsec`, keeping only entries
    /// that match `query` from now on. Picks up entries written since the last seek.
    virtual Result<void> seek(std::int64_t fromUsec, const LogStoreQuery& query) = 0;
    /// The next matching entry in store order (time order); nothing at the end.
    virtual Result<std::optional<LogStoreEntry>> next() = 0;
};

/// Where the log lives.
class LogStore
{
public:
    /// This computer's journal.
    static std::shared_ptr<LogStore> thisMachine();
    virtual ~LogStore();

    virtual Result<std::unique_ptr<LogStoreReader>> open() const = 0;
    /// A reader for entries from `fromUsec` to `toUsec` only: the store may leave out whatever
    /// holds no entry of that span (for a journal, whole files). By default the same as open().
    virtual Result<std::unique_ptr<LogStoreReader>> openSpan(std::int64_t fromUsec,
                                                             std::int64_t toUsec) const;
    /// Whether this process may read any of the log at all: a journal whose files it may not
    /// open reads as empty, which is not the same as a log with nothing in it. By default true.
    virtual bool readable() const;
};

} // namespace olvane
