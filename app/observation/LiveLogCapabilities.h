// LiveLogCapabilities: the unified-log capability over this computer's log store (the journal).
#pragma once

#include "app/observation/LogCapabilities.h"
#include "base/async/Clock.h"
#include "os/LogStore.h"

#include <memory>

namespace olvane {

namespace LiveLogLimits {
inline constexpr int kFetchCap = 200;
inline constexpr int kPollCap = 50;
inline constexpr Duration kPollInterval = std::chrono::seconds(2);
inline constexpr int kMessageGraphemes = 500;
} // namespace LiveLogLimits

/// The level of a store entry's syslog priority: 0 to 2 fault, 3 error, 4 warning, 5 notice,
/// 6 info, 7 debug; a missing or other value reads as info.
LogLevel logLevelFromPriority(std::optional<int> priority);

/// The store query of a filter: its names as field matches, and for a minimum level of notice or
/// above the matching priority bound (entries without a priority read as info and would fail
/// anyway). Fails for a filter that carries predicate text: the store cannot run it, and ignoring
/// it would return entries the filter excludes.
Result<LogStoreQuery> logStoreQuery(const LogFilter& filter);

/// The entry as the capability hands it out: level mapped, message cut to its first 500
/// grapheme clusters.
LogEntry makeLogEntry(const LogStoreEntry& entry);

/// Reads the log store for the unified-log interface: a fetch reads on the blocking pool and
/// checks the caller's token once per entry; a stream polls the store every 2 s on the thread
/// that asked for it, delivering at most 50 entries a poll.
class LiveLogCapabilities final : public LogCapabilities
{
public:
    /// The journal of this computer, on the system clocks.
    LiveLogCapabilities();
    LiveLogCapabilities(std::shared_ptr<const LogStore> store, Clock* clock);

    AsyncStream<LogEntry> streamLogs(LogFilter filter) override;
    QCoro::Task<Result<QList<LogEntry>>> fetchLogs(LogFilter filter, LogTimeRange timeRange,
                                                   CancellationToken cancellation) override;

private:
    std::shared_ptr<const LogStore> m_store;
    Clock* m_clock;
};

} // namespace olvane
