// The unified-log capability on the log store: the bounded fetch and the 2-second poller.
#include "app/observation/LiveLogCapabilities.h"

#include "app/observation/ObservationLog.h"
#include "app/observation/ObserverError.h"
#include "base/async/Resumption.h"
#include "base/async/RunBlocking.h"
#include "base/async/TaskHandle.h"
#include "base/log/Logger.h"
#include "base/text/TextUnits.h"
#include "os/LogStore.h"

#include <QPointer>
#include <QThreadPool>

#include <atomic>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Reads log entries from a log store in two ways: one bounded fetch over a time range, and a live
// stream fed by polling. Both turn the filter into a store query, read on the blocking pool, test
// each entry's level again and convert it with makeLogEntry. A stream is fed by a LogPoller, which
// keeps a microsecond cursor of the newest entry it has handled and reads on from there. The
// stream's end handler holds the poller and posts its stop to the thread that asked for the
// stream.
const Logger& liveLogLogger()
{
    static const Logger value(ObservationLog::subsystem(), u"MacLogCapabilities"_s);
    return value;
}

// QDateTime counts milliseconds and the store microseconds, so the result is a multiple of 1000:
// 1.5 s after the epoch is 1500 ms and gives 1500000.
std::int64_t toUsec(const QDateTime& date)
{
    return date.toMSecsSinceEpoch() * 1000;
}

/// The date's plain text form, "2025-03-01 09:30:00 +0000".
QString dateText(const QDateTime& date)
{
    return date.toUTC().toString(u"yyyy-MM-dd HH:mm:ss"_s) + u" +0000"_s;
}

QString dateText(std::int64_t usec)
{
    return dateText(QDateTime::fromMSecsSinceEpoch(usec / 1000, Qt::UTC));
}

// fetchLogs recognises a cancelled fetch by this code and does not wrap it as a store failure, so
// both places must use the same code.
Error logCancelledError()
{
    return Error{kCancelledErrorCode.toString(), u"cancelled"_s};
}

/// The fetch's work, on the blocking pool.
Result<QList<LogEntry>> fetchWork(const LogStore& store, const LogFilter& filter,
                                  const LogStoreQuery& query, const LogTimeRange& range,
                                  const CancellationToken& cancellation)
{
    auto reader = store.openSpan(toUsec(range.start), toUsec(range.end));
    if (!reader) {
        return reader.error();
    }
    // Closing a large journal unmaps many windows; the caller need not wait for that.
    struct CloseLater
    {
        // A reference, so the guard must be declared after the reader and die before it. Each
        // return below then hands the reader over.
        std::unique_ptr<LogStoreReader>& reader;
        ~CloseLater()
        {
            // The lambda's body is empty because the work is in its destruction: when the pool
            // drops it, the last reference to the reader goes too. The shared_ptr keeps the lambda
            // copyable, which a captured unique_ptr would not.
            blockingPool().start([closing = std::shared_ptr<LogStoreReader>(std::move(reader))] {});
        }
    } closeLater{*reader};
    liveLogLogger().debug("OSLogStore opened — enumerating entries (predicate: %1)",
                          priv(filter.predicateString()));
    if (auto seeked = (*reader)->seek(toUsec(range.start), query); !seeked) {
        return seeked.error();
    }
    const auto endUsec = toUsec(range.end);
    QList<LogEntry> collected;
    std::int64_t scanned = 0;
    for (;;) {
        // Tested on both sides of next(), since a cancel may arrive during the read. A cancelled
        // fetch returns an error, not the entries gathered so far.
        if (cancellation.isCancelled()) {
            return logCancelledError();
        }
        auto next = (*reader)->next();
        if (!next) {
            return next.error();
        }
        // Two layers: a result without a value is a read failure, while a value holding nothing is
        // the end of the log.
        if (!*next) {
            break;
        }
        if (cancellation.isCancelled()) {
            return logCancelledError();
        }
        // Tested only once another entry has been read, so a log that ends at its 200th match
        // gives no truncation notice.
        if (collected.size() == LiveLogLimits::kFetchCap) {
            liveLogLogger().notice("⚠️ reached max entry cap (%1) — truncating",
                                   LiveLogLimits::kFetchCap);
            break;
        }
        const auto& entry = **next;
        if (!entry.message) {
            continue;
        }
        // Relies on the reader giving entries in time order: the first one past the end stops the
        // scan. An entry stamped exactly at the end is kept.
        if (entry.realtimeUsec > endUsec) {
            break;
        }
        ++scanned;
        // Needed besides the query's own bound: for a minimum of info the query sets none, so
        // debug entries come through to here.
        if (logLevelFromPriority(entry.priority) < filter.minimumLevel) {
            continue;
        }
        collected.append(makeLogEntry(entry));
    }
    liveLogLogger().debug("✅ scanned %1, returning %2 entries", scanned,
                          std::int64_t(collected.size()));
    return collected;
}

/// What one poll read, on the blocking pool.
struct PollOutcome
{
    // True only when the seek failed. A read that fails later still gives a usable outcome with
    // the entries read before it.
    bool failed = false;
    QList<LogEntry> delivered;
    // The cursor for the next poll. It comes from the store's raw time, because the dates in the
    // delivered entries are cut to milliseconds.
    std::int64_t newestUsec = 0;
};

// With lastUsec 1000 and entries at 1000, 1500 and 2000, the one at 1500 being below the minimum
// level, this delivers the entry at 2000 and returns 2000 as the new cursor.
PollOutcome pollWork(LogStoreReader& reader, const LogStoreQuery& query, LogLevel minimumLevel,
                     std::int64_t lastUsec)
{
    PollOutcome out;
    out.newestUsec = lastUsec;
    // Entries at the cursor itself were handled; the seek starts there and the date test skips
    // them.
    if (!reader.seek(lastUsec, query)) {
        out.failed = true;
        return out;
    }
    for (;;) {
        auto next = reader.next();
        if (!next) {
            // Keep what was read; the cursor covers only delivered and skipped entries.
            break;
        }
        if (!*next) {
            break;
        }
        // Comes before the cursor moves, so the entry that finds the list full does not advance
        // it.
        if (out.delivered.size() == LiveLogLimits::kPollCap) {
            liveLogLogger().notice("⚠️ poll cap reached (%1) — deferring remainder",
                                   LiveLogLimits::kPollCap);
            break;
        }
        const auto& entry = **next;
        if (!entry.message || entry.realtimeUsec <= lastUsec) {
            continue;
        }
        // Moved before the level test, so entries below the level are not read again by the next
        // poll. The max keeps the cursor from going back when a later entry carries an earlier
        // wall time.
        out.newestUsec = std::max(out.newestUsec, entry.realtimeUsec);
        if (logLevelFromPriority(entry.priority) < minimumLevel) {
            continue;
        }
        out.delivered.append(makeLogEntry(entry));
    }
    return out;
}

/// Feeds one live stream: polls the store every 2 s from its first moment until stopped.
class LogPoller : public std::enable_shared_from_this<LogPoller>
{
public:
    // The cursor starts at the present wall time, so older entries are not streamed. If the filter
    // gives no query or the store does not open, m_store stays null and start() ends the stream.
    LogPoller(LogFilter filter, AsyncStream<LogEntry>::Continuation continuation,
              const LogStore& store, Clock& clock)
        : m_filter(std::move(filter))
        , m_continuation(std::move(continuation))
        , m_lastUsec(toUsec(clock.wallNow()))
        , m_clock(&clock)
    {
        auto query = logStoreQuery(m_filter);
        if (!query) {
            liveLogLogger().error("⚠️ Could not open OSLogStore: %1 — log streaming disabled",
                                  priv(query.error().message));
            return;
        }
        m_query = *query;
        auto reader = store.open();
        if (!reader) {
            liveLogLogger().error("⚠️ Could not open OSLogStore: %1 — log streaming disabled",
                                  priv(reader.error().message));
            return;
        }
        m_store = std::shared_ptr<LogStoreReader>(std::move(*reader));
        liveLogLogger().debug("OSLogStore opened successfully");
    }

    // The object must already be held by a shared_ptr, or weak_from_this() is empty and the loop
    // has nothing to poll.
    void start()
    {
        if (!m_store) {
            liveLogLogger().debug("No OSLogStore available — not starting poller");
            finish();
            return;
        }
        liveLogLogger().debug("starting poll loop (interval: 2s, max/poll: %1)",
                              LiveLogLimits::kPollCap);
        std::weak_ptr<LogPoller> weak = weak_from_this();
        Clock* clock = m_clock;
        // loop() is static and takes its arguments by value, so the coroutine frame has its own
        // copies and does not depend on this lambda's captures.
        m_task.start([weak, clock](CancellationToken token) { return loop(weak, clock, token); });
    }

    // Cancels the loop before ending the stream. The end handler posts this call to one thread, as
    // m_stopped and m_task have no lock.
    void stop()
    {
        // The poller's own finish runs the stream's end handler, which asks for a stop again.
        if (std::exchange(m_stopped, true)) {
            return;
        }
        liveLogLogger().debug("stopping");
        m_task.cancel();
        finish();
    }

    /// Whether the poller itself ended the stream (rather than its reader).
    bool finishedByPoller() const { return m_finishing.load(); }

private:
    void finish()
    {
        // Set before the stream is finished, so that an end handler run by that call can already
        // tell the poller's own end from a reader giving up.
        m_finishing = true;
        m_continuation.finish();
    }

    static QCoro::Task<> loop(std::weak_ptr<LogPoller> weak, Clock* clock, CancellationToken token)
    {
        for (;;) {
            if (token.isCancelled()) {
                liveLogLogger().debug("poll loop exited (cancelled: %1)", token.isCancelled());
                co_return;
            }
            // The strong reference lasts for one poll, so the poller cannot be destroyed in the
            // middle of it. It is dropped before the sleep, so the loop does not keep the poller
            // alive between polls.
            if (auto self = weak.lock()) {
                co_await self->poll();
            }
            // Sleeping after the awaited poll means two polls of one stream never overlap; the
            // interval runs from the end of one to the start of the next.
            co_await clock->sleep(LiveLogLimits::kPollInterval, token, ClockKind::continuous);
        }
    }

    QCoro::Task<> poll()
    {
        if (!m_store) {
            co_return;
        }
        // Copies all that the read needs, so the pool thread touches no member of the poller.
        auto read = [store = m_store, query = m_query, level = m_filter.minimumLevel,
                     last = m_lastUsec] { return pollWork(*store, query, level, last); };
        auto outcome = co_await runBlocking(std::move(read));
        if (outcome.failed) {
            // The cursor stays where it was, so the next poll tries the same span again.
            liveLogLogger().error("⚠️ getEntries failed — skipping poll");
            co_return;
        }
        for (auto& entry : outcome.delivered) {
            m_continuation.yield(std::move(entry));
        }
        if (!outcome.delivered.isEmpty()) {
            liveLogLogger().debug("poll emitted %1 entries (last: %2)",
                                  std::int64_t(outcome.delivered.size()),
                                  priv(dateText(outcome.newestUsec)));
        }
        // Moved even when nothing was delivered, since entries skipped for their level count as
        // handled.
        m_lastUsec = outcome.newestUsec;
    }

    LogFilter m_filter;
    AsyncStream<LogEntry>::Continuation m_continuation;
    TaskHandle m_task;
    std::int64_t m_lastUsec;
    std::shared_ptr<LogStoreReader> m_store;
    LogStoreQuery m_query;
    // Not owned: the clock must outlive the loop, which has its own copy of the pointer.
    Clock* m_clock;
    std::atomic<bool> m_finishing{false};
    bool m_stopped = false;
};

} // namespace

LogLevel logLevelFromPriority(std::optional<int> priority)
{
    if (!priority) {
        return LogLevel::info;
    }
    switch (*priority) {
    case 0:
    case 1:
    case 2:
        return LogLevel::fault;
    case 3:
        return LogLevel::error;
    case 4:
        return LogLevel::warning;
    case 5:
        return LogLevel::notice;
    case 6:
        return LogLevel::info;
    case 7:
        return LogLevel::debug;
    default:
        return LogLevel::info;
    }
}

Result<LogStoreQuery> logStoreQuery(const LogFilter& filter)
{
    if (filter.predicate) {
        return Error{u"log.predicate"_s,
                     u"predicate text cannot be run against the journal: "_s + *filter.predicate};
    }
    LogStoreQuery query;
    query.processes = filter.processes;
    query.subsystems = filter.subsystems;
    query.categories = filter.categories;
    switch (filter.minimumLevel) {
    // No bound for info either: entries without a priority read as info and must come through, so
    // the readers sort out debug entries themselves.
    case LogLevel::debug:
    case LogLevel::info:
        break;
    // Lower numbers are more severe, so the bound is the largest number let in: a minimum of
    // warning gives 4 and admits 0 to 4.
    case LogLevel::notice:
        query.maxPriority = 5;
        break;
    case LogLevel::warning:
        query.maxPriority = 4;
        break;
    case LogLevel::error:
        query.maxPriority = 3;
        break;
    case LogLevel::fault:
        query.maxPriority = 2;
        break;
    }
    return query;
}

LogEntry makeLogEntry(const LogStoreEntry& entry)
{
    return LogEntry{
        QDateTime::fromMSecsSinceEpoch(entry.realtimeUsec / 1000, Qt::UTC),
        entry.process,
        entry.pid,
        entry.subsystem,
        entry.category,
        logLevelFromPriority(entry.priority),
        prefixGraphemes(entry.message.value_or(QString()), LiveLogLimits::kMessageGraphemes)};
}

LiveLogCapabilities::LiveLogCapabilities()
    : LiveLogCapabilities(LogStore::thisMachine(), &Clock::system())
{}

LiveLogCapabilities::LiveLogCapabilities(std::shared_ptr<const LogStore> store, Clock* clock)
    : m_store(std::move(store))
    , m_clock(clock)
{}

AsyncStream<LogEntry> LiveLogCapabilities::streamLogs(LogFilter filter)
{
    liveLogLogger().debug("[MacLogCapabilities][stream] creating LogEntry stream (predicate: %1)",
                          priv(filter.predicateString()));
    auto [stream, continuation] = AsyncStream<LogEntry>::make();
    auto poller = std::make_shared<LogPoller>(std::move(filter), continuation, *m_store, *m_clock);
    // Set before the poller starts, so a stream that ends at once still releases the poller.
    QPointer<QObject> home = currentThreadContext();
    // This capture keeps the poller alive after streamLogs returns, as the poll loop holds only a
    // weak pointer.
    continuation.onTermination([poller, home] {
        liveLogLogger().debug("[MacLogCapabilities][stream] terminated (%1)",
                              pub(poller->finishedByPoller() ? "finished" : "cancelled"));
        postTo(home, [poller] { poller->stop(); });
    });
    poller->start();
    // The move is needed: a structured binding is not moved implicitly on return.
    return std::move(stream);
}

QCoro::Task<Result<QList<LogEntry>>> LiveLogCapabilities::fetchLogs(LogFilter filter,
                                                                    LogTimeRange timeRange,
                                                                    CancellationToken cancellation)
{
    liveLogLogger().debug("fetching logs from %1 → %2 (max %3 entries)",
                          priv(dateText(timeRange.start)), priv(dateText(timeRange.end)),
                          LiveLogLimits::kFetchCap);
    CancellationSource work;
    // fetchWork watches the token of its own source, and this handler passes the caller's cancel
    // on to it.
    CancellationHandler onCancel(cancellation, [work] {
        liveLogLogger().notice("⚠️ parent cancelled — cancelling OSLogStore work task");
        work.cancel();
    });
    auto query = logStoreQuery(filter);
    Result<QList<LogEntry>> result = QList<LogEntry>();
    if (query) {
        // Made before the await: g++ 12 mishandles temporaries inside a co_await expression.
        auto read = [store = m_store, filter, q = *query, timeRange, token = work.token()] {
            return fetchWork(*store, filter, q, timeRange, token);
        };
        result = co_await runBlocking(std::move(read));
    } else {
        result = query.error();
    }
    onCancel.reset();
    if (result) {
        co_return result;
    }
    // A cancel keeps its own code so that callers can tell it from a store failure, which is
    // wrapped below.
    if (result.error().code == kCancelledErrorCode) {
        liveLogLogger().notice("⚠️ fetchLogs cancelled cleanly");
        co_return logCancelledError();
    }
    liveLogLogger().error("⚠️ OSLogStore error: %1", priv(result.error().message));
    co_return ObserverError::underlyingError(u"OSLogStore.fetchLogs"_s, result.error().message)
        .toError();
}

} // namespace olvane
