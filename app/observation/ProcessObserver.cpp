// ProcessObserver: process snapshot events and launch, exit and crash events.
#include "app/observation/ProcessObserver.h"

#include "app/observation/ObservationLog.h"
#include "base/async/Resumption.h"
#include "base/log/Logger.h"

#include <algorithm>

namespace olvane {

namespace {

using namespace Qt::StringLiterals;

// Turns process information into emitted events in two independent ways. After start(), a
// background task reads launch, exit and crash events from the capability's stream and passes them
// one by one to the emitter until the stream ends or stop() cancels the task. A snapshot instead
// fetches the list of running processes once and emits a summary followed by a capped number of
// single entries. Both build their text and metadata with the same small helpers, so a process
// looks alike in either kind of event. Neither coroutine keeps the observer itself alive: one
// holds a weak pointer, the other its own shared pointer to the capability.
const QString kProcessObserverName = u"ProcessObserver"_s;

const Logger& processObserverLogger()
{
    static const Logger value(ObservationLog::subsystem(), u"ProcessObserver"_s);
    return value;
}

// Gives the readable form used in summaries: name "bash" with pid 42 becomes "bash (pid 42)".
QString withPid(const ProcessSnapshot& process)
{
    return process.name + u" (pid "_s + QString::number(process.pid) + u')';
}

Metadata processMetadata(const ProcessSnapshot& process)
{
    Metadata metadata{{u"process_name"_s, process.name}, {u"pid"_s, std::int64_t(process.pid)}};
    // The bundle_id key is left out, not set to an empty value, when the process has no bundle
    // identifier.
    if (process.bundleIdentifier) {
        metadata.insert(u"bundle_id"_s, *process.bundleIdentifier);
    }
    return metadata;
}

QString category(ProcessEvent::Kind kind)
{
    switch (kind) {
    case ProcessEvent::Kind::launched:
        return u"process_launched"_s;
    case ProcessEvent::Kind::exited:
        return u"process_exited"_s;
    case ProcessEvent::Kind::crashed:
        return u"process_crashed"_s;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point here when a kind is added.
    return {};
}

QString summaryPrefix(ProcessEvent::Kind kind)
{
    switch (kind) {
    case ProcessEvent::Kind::launched:
        return u"Launched: "_s;
    case ProcessEvent::Kind::exited:
        return u"Exited: "_s;
    case ProcessEvent::Kind::crashed:
        return u"Crashed: "_s;
    }
    return {};
}

} // namespace

ProcessObserver::ProcessObserver(std::shared_ptr<ProcessCapabilities> capabilities,
                                 QSet<QString> watchList)
    : m_capabilities(std::move(capabilities))
    , m_watchList(std::move(watchList))
{
    // A QSet has no stable order, so the names are sorted to make the log line repeatable. They
    // are read from the member, because the parameter has already been moved from.
    QStringList sorted = m_watchList.values();
    std::sort(sorted.begin(), sorted.end());
    processObserverLogger().debug(
        "[ProcessObserver] init (watchList: %1)",
        pub(sorted.isEmpty() ? u"all processes"_s : sorted.join(u", "_s)));
}

QString ProcessObserver::name() const
{
    return kProcessObserverName;
}

void ProcessObserver::emitProcessEvent(const EventEmitter& emitter, const ProcessEvent& event)
{
    emitter.emit(kProcessObserverName, category(event.kind), EventSeverity::info,
                 summaryPrefix(event.kind) + withPid(event.process),
                 processMetadata(event.process));
}

// Returns as soon as the task is launched; events arrive later through forward(). The observer
// must already be owned by a shared_ptr, otherwise weak_from_this() is empty and forward() ends
// without opening a stream.
QCoro::Task<> ProcessObserver::start(std::shared_ptr<EventEmitter> emitter)
{
    processObserverLogger().debug("[ProcessObserver] start — launching stream task");
    std::weak_ptr<ProcessObserver> weak = weak_from_this();
    // The lambda holds the emitter strongly but the observer weakly. A strong pointer here would
    // form a cycle, since the observer owns m_streamTask.
    m_streamTask.start([weak, emitter](CancellationToken token) {
        return forward(weak, emitter, std::move(token));
    });
    processObserverLogger().debug("[ProcessObserver] streaming started");
    co_return;
}

QCoro::Task<> ProcessObserver::forward(std::weak_ptr<ProcessObserver> observer,
                                       std::shared_ptr<EventEmitter> emitter,
                                       CancellationToken token)
{
    // The observer's members are read after this hop, so that happens on the main thread.
    co_await resumeOnMainThread();
    std::optional<AsyncStream<ProcessEvent>> stream;
    // The strong reference lasts only for this block. Holding it through the loop would keep the
    // observer alive for as long as the stream runs.
    if (const auto self = observer.lock()) {
        stream = self->m_capabilities->streamProcessEvents(self->m_watchList);
    }
    if (!stream) {
        co_return;
    }
    // The stream lives in the coroutine frame and stays in place across suspensions, so this
    // pointer remains valid for the cancellation handler.
    AsyncStream<ProcessEvent>* reading = &*stream;
    // Declared after the stream, so it is removed before the stream goes.
    CancellationHandler onCancel(token, [reading] { reading->cancel(); });
    for (;;) {
        std::optional<ProcessEvent> event = co_await reading->next();
        // No value means the stream has ended, either by itself or after cancel().
        if (!event) {
            break;
        }
        // An event may already have been delivered when cancellation arrives; it is dropped here
        // so that it isn't emitted after the stop.
        if (token.isCancelled()) {
            processObserverLogger().debug("[ProcessObserver] stream task cancelled — exiting loop");
            break;
        }
        processObserverLogger().debug("[ProcessObserver] event: %1 — %2",
                                      pub(category(event->kind)), pub(event->process.name));
        emitProcessEvent(*emitter, *event);
    }
    processObserverLogger().debug("[ProcessObserver] stream task ended");
}

// Not a coroutine itself: it hands a copy of the capability pointer to a static one. The work
// therefore doesn't touch the observer after this call and may outlive it.
QCoro::Task<Result<void>> ProcessObserver::snapshot(std::shared_ptr<EventEmitter> emitter,
                                                    CancellationToken cancellation)
{
    return takeSnapshot(m_capabilities, std::move(emitter), std::move(cancellation));
}

QCoro::Task<Result<void>>
ProcessObserver::takeSnapshot(std::shared_ptr<ProcessCapabilities> capabilities,
                              std::shared_ptr<EventEmitter> emitter, CancellationToken cancellation)
{
    processObserverLogger().debug("[ProcessObserver] snapshot — fetching running processes...");
    const auto processes = co_await capabilities->getRunningProcesses(std::move(cancellation));
    // Returning before the first emit keeps a failed snapshot free of events.
    if (!processes) {
        co_return processes.error();
    }
    const std::int64_t count = processes->size();
    // Exactly 100 processes is not capped. With 250, the summary reads "250 processes running
    // (showing first 100)", the metadata holds count 250 and capped true, 100 entries follow, and
    // the log reports 150 omitted.
    const bool capped = count > kSnapshotCap;
    processObserverLogger().debug(
        "[ProcessObserver] snapshot — %1 processes found (emitting up to %2 "
        "individually)",
        count, kSnapshotCap);
    QString summary = QString::number(count) + u" processes running"_s;
    if (capped) {
        summary += u" (showing first "_s + QString::number(kSnapshotCap) + u')';
    }
    emitter->emit(kProcessObserverName, u"process_snapshot"_s, EventSeverity::info, summary,
                  Metadata{{u"count"_s, count}, {u"capped"_s, capped}});
    const std::int64_t shown = std::min(count, kSnapshotCap);
    for (qsizetype i = 0; i < shown; ++i) {
        const auto& process = processes->at(i);
        emitter->emit(kProcessObserverName, u"process_running"_s, EventSeverity::info,
                      withPid(process), processMetadata(process));
    }
    if (capped) {
        processObserverLogger().debug(
            "[ProcessObserver] snapshot — %1 additional processes omitted (cap: %2)",
            count - kSnapshotCap, kSnapshotCap);
    }
    processObserverLogger().debug("[ProcessObserver] snapshot complete — emitted %1 process events",
                                  shown);
    co_return Result<void>();
}

QCoro::Task<> ProcessObserver::stop()
{
    processObserverLogger().debug("[ProcessObserver] stop — cancelling stream task");
    m_streamTask.cancel();
    processObserverLogger().debug("[ProcessObserver] stopped");
    co_return;
}

} // namespace olvane
