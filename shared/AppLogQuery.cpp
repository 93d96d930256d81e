// Reading one program's errors and faults from the log store as summary entries.
#include "shared/AppLogQuery.h"

#include "base/text/Utf8.h"

namespace olvane {

using namespace Qt::StringLiterals;

// Turns a program's name and user into a log store query, then streams the matching entries of a
// time span into summary entries. The name must pass the same check as the log tool's arguments.
// Reading tests each entry's user and priority again, labels it as a fault or an error, and ends
// at the span's end or the byte cap.
std::optional<LogStoreQuery> appLogStoreQuery(const QString& executable, std::uint32_t uid)
{
    // Only the refusal matters here; the arguments themselves are dropped.
    if (!appLogArguments(executable, kMaxAppLogMinutes)) {
        return std::nullopt;
    }
    LogStoreQuery query;
    query.processes = journalProcessNames(executable);
    query.maxPriority = kAppLogErrorPriority;
    query.uid = uid;
    return query;
}

std::int64_t appLogEntryBytes(const AppLogSummary::Entry& entry)
{
    const std::int64_t message = entry.message ? utf8Length(*entry.message) : 0;
    return utf8Length(entry.messageType) + message + 1;
}

std::optional<QList<AppLogSummary::Entry>>
readAppLogEntries(const LogStore& store, const LogStoreQuery& query, std::int64_t fromUsec,
                  std::int64_t toUsec, const std::function<bool()>& shouldStop,
                  std::optional<std::int64_t> maxBytes)
{
    auto reader = store.openSpan(fromUsec, toUsec);
    if (!reader) {
        return std::nullopt;
    }
    if (!(*reader)->seek(fromUsec, query)) {
        return std::nullopt;
    }
    QList<AppLogSummary::Entry> entries;
    std::int64_t bytes = 0;
    for (;;) {
        if (shouldStop && shouldStop()) {
            return std::nullopt;
        }
        auto next = (*reader)->next();
        if (!next) {
            return std::nullopt;
        }
        // An empty inner value is the normal end of the log, unlike the failed read above. An
        // entry exactly at toUsec is still kept.
        if (!next->has_value() || (*next)->realtimeUsec > toUsec) {
            break;
        }
        const LogStoreEntry& entry = **next;
        // The store matched these already; an entry without them must not count.
        if ((query.uid && entry.uid != query.uid) || !entry.priority ||
            *entry.priority > kAppLogErrorPriority) {
            continue;
        }
        AppLogSummary::Entry kept{*entry.priority < kAppLogErrorPriority ? u"fault"_s : u"error"_s,
                                  entry.message};
        // Added before the cap is tested, so an entry that lands exactly on it stays: "fault" with
        // a 6-byte message counts 5 + 6 + 1 = 12 and fits a cap of 12.
        bytes += appLogEntryBytes(kept);
        if (maxBytes && bytes > *maxBytes) {
            break;
        }
        entries.append(std::move(kept));
    }
    return entries;
}

} // namespace olvane
