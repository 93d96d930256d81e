// The print observer: a snapshot of printers and jobs, and polling for their changes.
#include "app/observation/PrintObserver.h"

#include "app/observation/ObservationLog.h"
#include "base/log/Logger.h"

#include <algorithm>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Status = PrinterInfo::Status;

// Turns readings of the printers and the job queue into events. snapshot refills the remembered
// statuses and job ids and reports everything it read; poll compares new readings with that same
// memory, reports the differences and then updates it. start hands pollLoop to the stream task,
// which runs poll at intervals until stop cancels it. If no snapshot has succeeded before the
// first poll, the memory is empty, so that poll reports each printer as changed from "unknown" and
// each job as new.
const QString kPrintObserverName = u"PrintObserver"_s;
constexpr auto kFirstPollDelay = std::chrono::seconds(12);
constexpr auto kPollInterval = std::chrono::seconds(10);

const Logger& printObserverLogger()
{
    static const Logger value(ObservationLog::subsystem(), u"PrintObserver"_s);
    return value;
}

bool isStoppedOrOffline(Status status)
{
    return status == Status::stopped || status == Status::offline;
}

// A reason outranks the status: an idle printer that carries one is still an error, while a
// stopped printer without one is a warning.
EventSeverity printerSeverity(const PrinterInfo& printer)
{
    if (printer.reason) {
        return EventSeverity::error;
    }
    return isStoppedOrOffline(printer.status) ? EventSeverity::warning : EventSeverity::info;
}

void emitSnapshot(const EventEmitter& emitter, const QList<PrinterInfo>& printers,
                  const QList<PrintJob>& jobs)
{
    // The snapshot takes the worst severity found among its printers. With three printers, no jobs
    // and one printer offline without a reason, it is a warning reading "3 printer(s) configured,
    // 0 job(s) in queue, 1 stopped/offline". Two empty lists still give an info event with zero
    // counts.
    const auto stopped = std::count_if(printers.begin(), printers.end(), [](const PrinterInfo& p) {
        return isStoppedOrOffline(p.status);
    });
    const bool anyReason = std::any_of(printers.begin(), printers.end(),
                                       [](const PrinterInfo& p) { return p.reason.has_value(); });
    const auto severity = anyReason     ? EventSeverity::error
                          : stopped > 0 ? EventSeverity::warning
                                        : EventSeverity::info;
    auto summary = QString::number(printers.size()) + u" printer(s) configured, "_s +
                   QString::number(jobs.size()) + u" job(s) in queue"_s;
    if (stopped > 0) {
        summary += u", "_s + QString::number(stopped) + u" stopped/offline"_s;
    }
    // stopped_count is sent even when it is zero, although the summary leaves that part out.
    emitter.emit(kPrintObserverName, u"print_snapshot"_s, severity, summary,
                 Metadata{{u"printer_count"_s, std::int64_t(printers.size())},
                          {u"job_count"_s, std::int64_t(jobs.size())},
                          {u"stopped_count"_s, std::int64_t(stopped)}});
}

void emitPrinter(const EventEmitter& emitter, const PrinterInfo& printer)
{
    auto summary = printer.name + u": "_s + toString(printer.status);
    if (printer.isDefault) {
        summary += u" (default)"_s;
    }
    if (!printer.isAccepting) {
        summary += u" [not accepting jobs]"_s;
    }
    if (printer.pendingJobs >= 1) {
        summary += u" — "_s + QString::number(printer.pendingJobs) + u" job(s) queued"_s;
    }
    if (printer.reason) {
        summary += u" — reason: "_s + *printer.reason;
    }
    Metadata metadata{{u"printer_name"_s, printer.name},
                      {u"status"_s, toString(printer.status)},
                      {u"is_default"_s, printer.isDefault},
                      {u"is_accepting"_s, printer.isAccepting},
                      {u"pending_jobs"_s, printer.pendingJobs}};
    // Empty texts are left out of the metadata, so readers must expect the location and make_model
    // keys to be missing.
    if (!printer.location.isEmpty()) {
        metadata.insert(u"location"_s, printer.location);
    }
    if (!printer.makeModel.isEmpty()) {
        metadata.insert(u"make_model"_s, printer.makeModel);
    }
    if (printer.reason) {
        metadata.insert(u"reason"_s, *printer.reason);
    }
    emitter.emit(kPrintObserverName, u"printer_info"_s, printerSeverity(printer), summary,
                 metadata);
}

void emitQueuedJob(const EventEmitter& emitter, const PrintJob& job)
{
    // Only an aborted job raises the severity. size_kb holds a number when the size is known and
    // the text "unknown" otherwise, so its type varies between events.
    emitter.emit(kPrintObserverName, u"print_job_queued"_s,
                 job.state == PrintJob::State::aborted ? EventSeverity::warning
                                                       : EventSeverity::info,
                 u"Job "_s + job.id + u" on "_s + job.printer + u": \""_s + job.title +
                     u"\" (owner: "_s + job.owner + u')',
                 Metadata{{u"job_id"_s, job.id},
                          {u"printer"_s, job.printer},
                          {u"owner"_s, job.owner},
                          {u"state"_s, toString(job.state)},
                          {u"size_kb"_s, job.fileSizeKB ? MetadataValue(*job.fileSizeKB)
                                                        : MetadataValue(u"unknown"_s)}});
}

} // namespace

// The clock is held as a plain pointer and is not owned. It must outlive the poll task as well as
// this object, because the task keeps its own copy of the pointer.
PrintObserver::PrintObserver(std::shared_ptr<PrintCapabilities> capabilities, Clock* clock)
    : m_capabilities(std::move(capabilities))
    , m_clock(clock)
{}

QString PrintObserver::name() const
{
    return kPrintObserverName;
}

QCoro::Task<Result<void>> PrintObserver::snapshot(std::shared_ptr<EventEmitter> emitter,
                                                  CancellationToken cancellation)
{
    printObserverLogger().debug("[PrintObserver] snapshot — querying printers and job queue");
    // Holds the observer alive in the coroutine's frame while the two queries are awaited, since
    // members are used after each one resumes. This needs an object already owned by a shared_ptr.
    auto self = shared_from_this();
    auto printers = co_await m_capabilities->getPrinters(cancellation);
    if (!printers) {
        co_return printers.error();
    }
    auto jobs = co_await m_capabilities->getQueuedJobs(cancellation);
    if (!jobs) {
        co_return jobs.error();
    }
    // Both answers are in hand before the memory is touched, and nothing from here on awaits, so a
    // poll on the same thread cannot resume between the clearing and the refilling. Clearing also
    // forgets printers that are gone, which poll does not do.
    m_knownJobIDs.clear();
    for (const auto& job : *jobs) {
        m_knownJobIDs.insert(job.id);
    }
    m_knownStatuses.clear();
    for (const auto& printer : *printers) {
        m_knownStatuses.insert(printer.name, printer.status);
    }
    emitSnapshot(*emitter, *printers, *jobs);
    for (const auto& printer : *printers) {
        emitPrinter(*emitter, printer);
    }
    for (const auto& job : *jobs) {
        emitQueuedJob(*emitter, job);
    }
    printObserverLogger().debug("[PrintObserver] snapshot complete — %1 printer(s), %2 job(s)",
                                std::int64_t(printers->size()), std::int64_t(jobs->size()));
    co_return Result<void>();
}

QCoro::Task<> PrintObserver::start(std::shared_ptr<EventEmitter> emitter)
{
    printObserverLogger().debug(
        "[PrintObserver] start — polling every 10s for print queue changes");
    // The task is a member of this object, so a strong reference in its lambda would make the
    // observer keep itself alive. The clock pointer is copied out so that the loop can sleep
    // without reaching through the observer.
    std::weak_ptr<PrintObserver> weak = weak_from_this();
    Clock* clock = m_clock;
    m_streamTask.start([weak, emitter, clock](CancellationToken token) {
        return pollLoop(weak, emitter, clock, token);
    });
    co_return;
}

QCoro::Task<> PrintObserver::stop()
{
    // This requests cancellation and does not wait for the loop to end. The remembered statuses
    // and ids stay, so a later start compares against what was last seen.
    m_streamTask.cancel();
    printObserverLogger().debug("[PrintObserver] stopped");
    co_return;
}

QCoro::Task<> PrintObserver::pollLoop(std::weak_ptr<PrintObserver> observer,
                                      std::shared_ptr<EventEmitter> emitter, Clock* clock,
                                      CancellationToken token)
{
    // The pause comes before the first poll, which leaves time for a snapshot to set the baseline.
    // Later pauses begin when a poll has ended: if polls take 3 s, they start about 13 s apart.
    co_await clock->sleep(kFirstPollDelay, token, ClockKind::continuous);
    for (;;) {
        // Both sleeps lead back to this check, so a cancellation during a sleep ends the loop
        // before another poll begins.
        if (token.isCancelled()) {
            printObserverLogger().debug("[PrintObserver] poll loop ended");
            co_return;
        }
        // The strong reference lasts only for this block, so the observer can be destroyed during
        // the sleep. A failed lock merely skips the poll; the token is what ends the loop.
        if (auto self = observer.lock()) {
            co_await self->poll(emitter, token);
        }
        co_await clock->sleep(kPollInterval, token, ClockKind::continuous);
    }
}

QCoro::Task<> PrintObserver::poll(std::shared_ptr<EventEmitter> emitter, CancellationToken token)
{
    auto self = shared_from_this();
    auto printers = co_await m_capabilities->getPrinters(token);
    // Both queries must succeed before anything is compared. If the job query fails, a status
    // change already read is not lost: the memory still holds the old status, so the next
    // successful poll reports it.
    if (!printers) {
        co_return;
    }
    auto jobs = co_await m_capabilities->getQueuedJobs(token);
    if (!jobs) {
        co_return;
    }
    for (const auto& printer : *printers) {
        const auto known = m_knownStatuses.constFind(printer.name);
        // Only the status is compared, so a change of reason or of accepting jobs emits nothing. A
        // printer seen for the first time has no entry and goes on to be reported.
        if (known != m_knownStatuses.constEnd() && *known == printer.status) {
            continue;
        }
        // The old status is turned into text before the insert below replaces it.
        const auto previous = known != m_knownStatuses.constEnd() ? toString(*known) : u"unknown"_s;
        const auto current = toString(printer.status);
        emitter->emit(kPrintObserverName, u"printer_status_changed"_s,
                      isStoppedOrOffline(printer.status) ? EventSeverity::warning
                                                         : EventSeverity::info,
                      printer.name + u" status changed: "_s + previous + u" → "_s + current,
                      Metadata{{u"printer_name"_s, printer.name},
                               {u"previous_status"_s, previous},
                               {u"current_status"_s, current}});
        m_knownStatuses.insert(printer.name, printer.status);
    }
    // With ids 12 and 13 remembered and 13 and 14 now queued, 14 is reported as added, 12 as
    // finished, and the memory becomes 13 and 14.
    QSet<QString> current;
    for (const auto& job : *jobs) {
        current.insert(job.id);
        if (m_knownJobIDs.contains(job.id)) {
            continue;
        }
        emitter->emit(
            kPrintObserverName, u"print_job_added"_s, EventSeverity::info,
            u"New print job on "_s + job.printer + u": \""_s + job.title + u"\" (owner: "_s +
                job.owner + u')',
            Metadata{{u"job_id"_s, job.id}, {u"printer"_s, job.printer}, {u"owner"_s, job.owner}});
    }
    // A set has no fixed order, so the ids are sorted to give a repeatable event order. They sort
    // as text, which puts "10" before "9".
    auto gone = (m_knownJobIDs - current).values();
    std::sort(gone.begin(), gone.end());
    for (const auto& id : gone) {
        // The only evidence is that the id has left the queue, which is why the text cannot say
        // whether the job was printed or cancelled.
        emitter->emit(kPrintObserverName, u"print_job_finished"_s, EventSeverity::info,
                      u"Print job "_s + id +
                          u" is no longer in the queue (completed or cancelled)"_s,
                      Metadata{{u"job_id"_s, id}});
    }
    m_knownJobIDs = current;
}

} // namespace olvane
