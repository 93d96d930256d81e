// The log observer: a five-minute snapshot and forwarding of new entries.
#include "app/observation/UnifiedLogObserver.h"

#include "base/async/Resumption.h"

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Reports log entries as events by two routes that meet in `emitLogEntry`: a started observer
// forwards a live stream inside a cancellable task, and a snapshot fetches the entries of a fixed
// recent window. The task is handed the log source, the filter and the emitter, so its loop never
// reaches back into the observer. The clock serves the snapshot alone.
const QString kLogObserverName = u"UnifiedLogObserver"_s;
constexpr auto kSnapshotWindow = std::chrono::seconds(300);
constexpr qsizetype kSnapshotEntries = 50;

EventSeverity logSeverityOf(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
    case LogLevel::info:
    case LogLevel::notice:
        return EventSeverity::info;
    case LogLevel::warning:
    case LogLevel::error:
        return EventSeverity::warning;
    case LogLevel::fault:
        return EventSeverity::critical;
    }
    // Reached only by a value outside the enumerators; such an entry is reported as info.
    return EventSeverity::info;
}

} // namespace

void emitLogEntry(const EventEmitter& emitter, const LogEntry& entry)
{
    emitter.emit(kLogObserverName, u"log_entry"_s, logSeverityOf(entry.level),
                 u'[' + entry.process + u"] "_s + entry.message,
                 Metadata{{u"process"_s, entry.process},
                          {u"pid"_s, entry.pid},
                          {u"subsystem"_s, entry.subsystem},
                          {u"category"_s, entry.category},
                          {u"level"_s, toString(entry.level)},
                          {u"message"_s, entry.message}});
}

UnifiedLogObserver::UnifiedLogObserver(std::shared_ptr<LogCapabilities> capabilities,
                                       LogFilter filter, Clock* clock)
    : m_capabilities(std::move(capabilities))
    , m_filter(std::move(filter))
    , m_clock(clock)
{}

QString UnifiedLogObserver::name() const
{
    return kLogObserverName;
}

QCoro::Task<> UnifiedLogObserver::start(std::shared_ptr<EventEmitter> emitter)
{
    // The task holds what it reads, not the observer: dropping the observer ends it.
    m_streamTask.start(
        [capabilities = m_capabilities, filter = m_filter, emitter](CancellationToken token) {
            return forward(capabilities, filter, emitter, token);
        });
    co_return;
}

QCoro::Task<> UnifiedLogObserver::forward(std::shared_ptr<LogCapabilities> capabilities,
                                          LogFilter filter, std::shared_ptr<EventEmitter> emitter,
                                          CancellationToken token)
{
    co_await resumeOnMainThread();
    // The hop to the main thread may outlast the task's welcome; checking here avoids opening a
    // stream that would be given up at once.
    if (token.isCancelled()) {
        co_return;
    }
    auto stream = capabilities->streamLogs(std::move(filter));
    // Cancelling wakes a reader waiting for the next entry and ends the stream, which stops the
    // capability's poller.
    CancellationHandler onCancel(token, [&stream] { stream.cancel(); });
    for (;;) {
        auto entry = co_await stream.next();
        // An entry that arrives after cancellation is dropped, so nothing is emitted once the
        // token is cancelled.
        if (!entry || token.isCancelled()) {
            break;
        }
        emitLogEntry(*emitter, *entry);
    }
    // The handler refers to the local `stream`, so it is taken off while that stream still exists.
    onCancel.reset();
}

QCoro::Task<Result<void>> UnifiedLogObserver::snapshot(std::shared_ptr<EventEmitter> emitter,
                                                       CancellationToken cancellation)
{
    const auto now = m_clock->wallNow();
    // Both ends come from one clock reading, so the window is exactly 300 seconds: at 12:05:00 it
    // runs from 12:00:00.
    const LogTimeRange window{now.addSecs(-kSnapshotWindow.count()), now};
    auto fetched = co_await m_capabilities->fetchLogs(m_filter, window, std::move(cancellation));
    if (!fetched) {
        co_return fetched.error();
    }
    const auto& entries = *fetched;
    emitter->emit(kLogObserverName, u"log_snapshot"_s, EventSeverity::info,
                  QString::number(entries.size()) + u" log entries in last 5 minutes"_s,
                  Metadata{{u"count"_s, std::int64_t(entries.size())}});
    // With 120 entries the loop starts at index 70 and emits 70 to 119; with 30 the difference is
    // -20, which `max` lifts to 0, so all 30 go out.
    for (qsizetype i = std::max<qsizetype>(0, entries.size() - kSnapshotEntries);
         i < entries.size(); ++i) {
        emitLogEntry(*emitter, entries[i]);
    }
    co_return Result<void>();
}

QCoro::Task<> UnifiedLogObserver::stop()
{
    // Asks the task to end but does not wait for it.
    m_streamTask.cancel();
    co_return;
}

} // namespace olvane
