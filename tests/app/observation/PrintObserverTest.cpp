// PrintObserver: snapshot events, severities, summaries and metadata; the poll timing on the
// fake clock and the differences each poll reports.
#include "app/observation/PrintObserver.h"

#include "app/observation/ObserverError.h"
#include "tests/support/FakeCapabilities.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Status = PrinterInfo::Status;
using test::settle;

// Drives the print observer with fake printers, fake jobs and a fake clock, and collects what it
// emits through a background reader. A snapshot gives one summary event, then one event per
// printer and one per job, and leaves the state that later polls are compared with. Tests change
// the fake's lists, move the clock to the next poll and take the events since the last look. Time
// passes only through the clock, so exact poll moments can be tested.
PrinterInfo printer(const QString& name, Status status, std::optional<QString> reason = {})
{
    return PrinterInfo{name, status, false, {}, {}, true, 0, std::move(reason)};
}

// The title is built from queue and id, so job 7 on Office is called "Office-7", the text the
// event summaries quote.
PrintJob job(const QString& id, const QString& printer,
             PrintJob::State state = PrintJob::State::pending, std::optional<std::int64_t> size = 4)
{
    return PrintJob{id, printer, printer + u'-' + id, u"alice"_s, state, size};
}

/// Reads the event stream in the background for the whole test.
QCoro::Task<> readInto(std::shared_ptr<EventStream> stream,
                       std::shared_ptr<QList<InvestigationEvent>> out)
{
    // The coroutine holds its own references to stream and list, so both outlive each wait. It
    // ends when the stream gives nothing more, which the fixture brings about by finishing it.
    for (;;) {
        auto event = co_await stream->next();
        if (!event) {
            co_return;
        }
        out->append(*event);
    }
}

class PrintObserverTest : public ::testing::Test
{
protected:
    PrintObserverTest()
    {
        auto [stream, continuation] = EventStream::make();
        m_stream = std::make_shared<EventStream>(std::move(stream));
        m_emitter = std::make_shared<EventEmitter>(continuation, &m_clock);
        // Not awaited: the reader runs to its first wait and goes on as events come in. The list
        // it fills already exists, since member initializers run before this body.
        readInto(m_stream, m_received);
    }
    ~PrintObserverTest() override
    {
        // Stopping first means nothing is emitted any more, then the stream is closed, and
        // settling lets the reader return while the members still exist. Stop therefore has to
        // accept an observer that was never started or has already been stopped.
        test::drive(m_clock, m_observer->stop());
        m_emitter->continuation().finish();
        settle();
    }

    /// The events emitted since the last call.
    QList<InvestigationEvent> take()
    {
        settle();
        // The exchange empties the list, so each call returns only what came after the one before.
        return std::exchange(*m_received, {});
    }
    QList<InvestigationEvent> events() { return take(); }
    Result<void> snapshot() { return test::drive(m_clock, m_observer->snapshot(m_emitter, {})); }

    // Observer and emitter hold a pointer to the clock, so it is declared before them and
    // destroyed after them.
    test::FakeClock m_clock;
    test::LogCapture m_log;
    std::shared_ptr<test::FakePrintCapabilities> m_print =
        std::make_shared<test::FakePrintCapabilities>();
    // Uses m_print and m_clock in its initializer, so it must be declared below both.
    std::shared_ptr<PrintObserver> m_observer = std::make_shared<PrintObserver>(m_print, &m_clock);
    std::shared_ptr<EventStream> m_stream;
    std::shared_ptr<EventEmitter> m_emitter;
    std::shared_ptr<QList<InvestigationEvent>> m_received =
        std::make_shared<QList<InvestigationEvent>>();
};

TEST_F(PrintObserverTest, SnapshotOfAnOfflineAndAnIdlePrinter)
{
    m_print->printers =
        QList<PrinterInfo>{printer(u"Lab"_s, Status::offline), printer(u"Office"_s, Status::idle)};
    ASSERT_TRUE(snapshot().ok());
    const auto all = events();
    // One summary and two printers; there are no jobs.
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].category, u"print_snapshot"_s);
    // A single offline printer is enough to raise the summary to warning, even with an idle one
    // beside it; a stopped printer raises it to error in the next test.
    EXPECT_EQ(all[0].severity, EventSeverity::warning);
    EXPECT_EQ(all[0].summary, u"2 printer(s) configured, 0 job(s) in queue, 1 stopped/offline"_s);
    EXPECT_EQ(all[0].metadata,
              (Metadata{{u"printer_count"_s, 2}, {u"job_count"_s, 0}, {u"stopped_count"_s, 1}}));
    EXPECT_EQ(all[1].severity, EventSeverity::warning);
    EXPECT_EQ(all[1].summary, u"Lab: offline"_s);
    EXPECT_EQ(all[2].severity, EventSeverity::info);
    EXPECT_EQ(all[2].metadata, (Metadata{{u"printer_name"_s, u"Office"_s},
                                         {u"status"_s, u"idle"_s},
                                         {u"is_default"_s, false},
                                         {u"is_accepting"_s, true},
                                         {u"pending_jobs"_s, 0}}));
    for (const auto& e : all) {
        EXPECT_EQ(e.observer, u"PrintObserver"_s);
    }
    EXPECT_TRUE(m_log.contains(LogPriority::debug,
                               u"[PrintObserver] snapshot complete — 2 printer(s), 0 job(s)"_s));
}

TEST_F(PrintObserverTest, ReasonsSummariesAndJobs)
{
    auto office = printer(u"Office"_s, Status::stopped, u"out of paper (media-empty-error)"_s);
    office.isDefault = true;
    office.isAccepting = false;
    // Deliberately not the number of jobs listed below: the printer's text takes this count, so it
    // says 3 although the queue holds two jobs.
    office.pendingJobs = 3;
    office.location = u"2nd floor"_s;
    office.makeModel = u"Laser 9"_s;
    m_print->printers = QList<PrinterInfo>{office};
    // The empty braces replace the helper's default size of 4, so job 7 has no known size and
    // reports the text "unknown", while job 8 reports the number 4.
    m_print->jobs = QList<PrintJob>{job(u"7"_s, u"Office"_s, PrintJob::State::aborted, {}),
                                    job(u"8"_s, u"Office"_s)};
    ASSERT_TRUE(snapshot().ok());
    const auto all = events();
    // One summary, one printer and two jobs, in that order.
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all[0].severity, EventSeverity::error);
    EXPECT_EQ(all[1].severity, EventSeverity::error);
    EXPECT_EQ(all[1].summary,
              u"Office: stopped (default) [not accepting jobs] — 3 job(s) queued — reason: "
              u"out of paper (media-empty-error)"_s);
    EXPECT_EQ(all[1].metadata.value(u"location"_s), MetadataValue(u"2nd floor"_s));
    EXPECT_EQ(all[1].metadata.value(u"make_model"_s), MetadataValue(u"Laser 9"_s));
    EXPECT_EQ(all[1].metadata.value(u"reason"_s),
              MetadataValue(u"out of paper (media-empty-error)"_s));
    EXPECT_EQ(all[2].severity, EventSeverity::warning);
    EXPECT_EQ(all[2].summary, u"Job 7 on Office: \"Office-7\" (owner: alice)"_s);
    EXPECT_EQ(all[2].metadata, (Metadata{{u"job_id"_s, u"7"_s},
                                         {u"printer"_s, u"Office"_s},
                                         {u"owner"_s, u"alice"_s},
                                         {u"state"_s, u"aborted"_s},
                                         {u"size_kb"_s, u"unknown"_s}}));
    EXPECT_EQ(all[3].severity, EventSeverity::info);
    EXPECT_EQ(all[3].metadata.value(u"size_kb"_s), MetadataValue(std::int64_t(4)));
}

TEST_F(PrintObserverTest, AFailingCapabilityFailsTheSnapshotWithoutEvents)
{
    const auto failure = ObserverError::apiUnavailable(u"no printing"_s).toError();
    // Only the job query fails, and still no printer event may appear: a snapshot is emitted whole
    // or not at all.
    m_print->jobs = failure;
    const auto result = snapshot();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), failure);
    EXPECT_TRUE(events().isEmpty());
}

TEST_F(PrintObserverTest, PollsTwelveSecondsAfterStartThenEveryTenAndReportsDifferences)
{
    m_print->printers = QList<PrinterInfo>{printer(u"Office"_s, Status::idle)};
    m_print->jobs = QList<PrintJob>{job(u"1"_s, u"Office"_s)};
    // Sets the state the polls are compared with; without it the first poll would report the
    // printer and the job as new.
    ASSERT_TRUE(snapshot().ok());
    take();
    // Forgets the queries made by the snapshot, so the call list below shows polls only.
    m_print->calls.clear();

    test::drive(m_clock, m_observer->start(m_emitter));
    // One millisecond short of the twelve seconds, so together with the next step this fixes the
    // exact moment of the first poll.
    m_clock.advance(std::chrono::milliseconds(11'999));
    EXPECT_TRUE(m_print->calls.isEmpty());
    m_clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(m_print->calls, (QStringList{u"getPrinters"_s, u"getQueuedJobs"_s}));
    EXPECT_TRUE(take().isEmpty()) << "nothing changed since the snapshot";

    m_print->printers = QList<PrinterInfo>{printer(u"Office"_s, Status::offline)};
    // Replacing job 1 by job 2 is both an arrival and a departure, so with the status change this
    // one poll must give three events, in the order status, new job, gone job.
    m_print->jobs = QList<PrintJob>{job(u"2"_s, u"Office"_s)};
    m_clock.advance(std::chrono::seconds(10));
    auto changed = take();
    ASSERT_EQ(changed.size(), 3);
    EXPECT_EQ(changed[0].category, u"printer_status_changed"_s);
    EXPECT_EQ(changed[0].severity, EventSeverity::warning);
    EXPECT_EQ(changed[0].summary, u"Office status changed: idle → offline"_s);
    EXPECT_EQ(changed[0].metadata, (Metadata{{u"printer_name"_s, u"Office"_s},
                                             {u"previous_status"_s, u"idle"_s},
                                             {u"current_status"_s, u"offline"_s}}));
    EXPECT_EQ(changed[1].summary, u"New print job on Office: \"Office-2\" (owner: alice)"_s);
    // An added job reports three members only, without the state and size that a snapshot
    // includes.
    EXPECT_EQ(
        changed[1].metadata,
        (Metadata{{u"job_id"_s, u"2"_s}, {u"printer"_s, u"Office"_s}, {u"owner"_s, u"alice"_s}}));
    EXPECT_EQ(changed[2].summary,
              u"Print job 1 is no longer in the queue (completed or cancelled)"_s);

    // Back to idle at info; job 1 comes back with its old id; a failed pass changes nothing.
    m_print->printers = QList<PrinterInfo>{printer(u"Office"_s, Status::idle)};
    // The printer has changed already in this pass, but the failing job query must hold that back
    // too. The remembered state stays at offline with job 2, so the next good pass reports both
    // the return to idle and job 1.
    m_print->jobs = ObserverError::timeout().toError();
    m_clock.advance(std::chrono::seconds(10));
    EXPECT_TRUE(take().isEmpty());
    m_print->jobs = QList<PrintJob>{job(u"1"_s, u"Office"_s), job(u"2"_s, u"Office"_s)};
    m_clock.advance(std::chrono::seconds(10));
    changed = take();
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed[0].severity, EventSeverity::info);
    EXPECT_EQ(changed[0].summary, u"Office status changed: offline → idle"_s);
    EXPECT_EQ(changed[1].category, u"print_job_added"_s);

    // A queue that disappears gives no event.
    m_print->printers = QList<PrinterInfo>();
    // The jobs stay as they were, so the missing printer is the only difference in this poll.
    m_clock.advance(std::chrono::seconds(10));
    EXPECT_TRUE(take().isEmpty());
}

TEST_F(PrintObserverTest, WithoutASnapshotTheFirstPollReportsEverything)
{
    m_print->printers = QList<PrinterInfo>{printer(u"Office"_s, Status::stopped)};
    m_print->jobs = QList<PrintJob>{job(u"5"_s, u"Office"_s)};
    test::drive(m_clock, m_observer->start(m_emitter));
    m_clock.advance(std::chrono::seconds(12));
    const auto all = take();
    ASSERT_EQ(all.size(), 2);
    // Without a remembered status the comparison starts from unknown, so even the first sight of a
    // printer counts as a change.
    EXPECT_EQ(all[0].summary, u"Office status changed: unknown → stopped"_s);
    EXPECT_EQ(all[0].metadata.value(u"previous_status"_s), MetadataValue(u"unknown"_s));
    EXPECT_EQ(all[1].category, u"print_job_added"_s);
}

TEST_F(PrintObserverTest, StopBeforeTheFirstPollEndsTheLoop)
{
    test::drive(m_clock, m_observer->start(m_emitter));
    // Five of the twelve seconds have passed, so the loop is still in its first wait when it is
    // stopped.
    m_clock.advance(std::chrono::seconds(5));
    test::drive(m_clock, m_observer->stop());
    // Far enough for the first poll and several later ones, had the loop survived.
    m_clock.advance(std::chrono::seconds(60));
    EXPECT_TRUE(m_print->calls.isEmpty());
    // Stop must also take the loop out of its wait; a sleeper left on the clock would mean the
    // coroutine is still suspended.
    EXPECT_EQ(m_clock.sleeperCount(), 0u);
    EXPECT_TRUE(m_log.contains(LogPriority::debug, u"[PrintObserver] poll loop ended"_s));
    EXPECT_TRUE(m_log.contains(LogPriority::debug, u"[PrintObserver] stopped"_s));

    // A dropped observer ends its loop as well.
    auto observer = std::make_shared<PrintObserver>(m_print, &m_clock);
    test::drive(m_clock, observer->start(m_emitter));
    // This drops the test's only reference. The loop must not own the observer while it sleeps, or
    // the observer would live on and the sleeper would remain.
    observer.reset();
    settle();
    EXPECT_EQ(m_clock.sleeperCount(), 0u);
}

} // namespace
} // namespace olvane
