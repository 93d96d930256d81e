// UnifiedLogObserver: the five-minute snapshot, event severities and metadata, and forwarding of
// the capability's stream until stop.
#include "app/observation/UnifiedLogObserver.h"

#include "app/observation/ObserverError.h"
#include "tests/support/FakeCapabilities.h"
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using test::settle;

// Feeds a log observer from a fake log source under a fake clock and checks the events that come
// out. The fixture makes one event stream, keeps its reading end, and hands the sending end to an
// emitter that the tests pass to snapshot and start. Entries go in either as a ready fetch result
// or through the stream handle the fake records once forwarding begins. events() finishes the
// stream before reading it, so each test calls it once, after the last action that may emit.
LogEntry entry(int n, LogLevel level = LogLevel::error, const QString& process = u"kernel"_s)
{
    // One number sets the time, pid and text together, so an event can be traced back to its
    // entry: entry(4) is stamped 09:00:04 with pid 104 and says "message 4".
    return LogEntry{QDateTime(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC).addSecs(n),
                    process,
                    100 + n,
                    u"com.example"_s,
                    u"net"_s,
                    level,
                    u"message "_s + QString::number(n)};
}

// Taking the shared pointer by value keeps the stream alive in the coroutine while it is
// suspended. The loop ends only on an empty result from next(), so the stream has to be finished
// for this to return.
QCoro::Task<QList<InvestigationEvent>> readAll(std::shared_ptr<EventStream> stream)
{
    QList<InvestigationEvent> out;
    for (;;) {
        auto event = co_await stream->next();
        if (!event) {
            co_return out;
        }
        out.append(*event);
    }
}

class UnifiedLogObserverTest : public ::testing::Test
{
protected:
    UnifiedLogObserverTest()
    {
        auto [stream, continuation] = EventStream::make();
        m_stream = std::make_shared<EventStream>(std::move(stream));
        m_emitter = std::make_shared<EventEmitter>(continuation, &m_clock);
    }

    /// Ends the event stream and returns everything emitted.
    QList<InvestigationEvent> events()
    {
        m_emitter->continuation().finish();
        return test::drive(m_clock, readAll(m_stream));
    }

    Result<void> snapshot(CancellationToken token = {})
    {
        return test::drive(m_clock, m_observer.snapshot(m_emitter, std::move(token)));
    }

    test::FakeClock m_clock;
    std::shared_ptr<test::FakeLogCapabilities> m_logs =
        std::make_shared<test::FakeLogCapabilities>();
    LogFilter m_filter{{u"kernel"_s}, {}, {}, LogLevel::error, std::nullopt};
    // Members are initialised in declaration order, so the log source, filter and clock must stay
    // above the observer that is built from them.
    UnifiedLogObserver m_observer{m_logs, m_filter, &m_clock};
    std::shared_ptr<EventStream> m_stream;
    std::shared_ptr<EventEmitter> m_emitter;
};

TEST_F(UnifiedLogObserverTest, SnapshotCountsTheWindowAndEmitsTheLastFiftyOldestFirst)
{
    QList<LogEntry> fetched;
    for (int n = 1; n <= 120; ++n) {
        fetched.append(entry(n));
    }
    m_logs->fetched = fetched;
    ASSERT_TRUE(snapshot().ok());

    ASSERT_EQ(m_logs->ranges.size(), 1);
    // The expected range is computed after the snapshot has run, so the match depends on fake time
    // standing still in between.
    EXPECT_EQ(m_logs->ranges[0],
              (LogTimeRange{m_clock.wallNow().addSecs(-300), m_clock.wallNow()}));
    EXPECT_EQ(m_logs->filters[0], m_filter);
    const auto all = events();
    // One count event plus the last 50 entries makes 51. Of entries 1 to 120 the last 50 start at
    // 120 - 50 + 1 = 71, while the count still reports all 120.
    ASSERT_EQ(all.size(), 51);
    EXPECT_EQ(all[0].category, u"log_snapshot"_s);
    EXPECT_EQ(all[0].severity, EventSeverity::info);
    EXPECT_EQ(all[0].summary, u"120 log entries in last 5 minutes"_s);
    EXPECT_EQ(all[0].metadata, (Metadata{{u"count"_s, 120}}));
    EXPECT_EQ(all[1].summary, u"[kernel] message 71"_s);
    EXPECT_EQ(all[50].summary, u"[kernel] message 120"_s);
    for (const auto& e : all) {
        EXPECT_EQ(e.observer, u"UnifiedLogObserver"_s);
    }
}

TEST_F(UnifiedLogObserverTest, AnEmptyWindowGivesOnlyTheCount)
{
    ASSERT_TRUE(snapshot().ok());
    const auto all = events();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].summary, u"0 log entries in last 5 minutes"_s);
    EXPECT_EQ(all[0].metadata, (Metadata{{u"count"_s, 0}}));
}

TEST_F(UnifiedLogObserverTest, AFailedFetchFailsTheSnapshotWithoutEvents)
{
    const auto failure =
        ObserverError::underlyingError(u"OSLogStore.fetchLogs"_s, u"locked"_s).toError();
    m_logs->fetched = failure;
    const auto result = snapshot();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), failure);

    // The token is cancelled before the snapshot begins, so the call must fail even though an
    // entry is ready to fetch. The events are read once at the end, which covers both failed
    // snapshots.
    CancellationSource cancelled;
    cancelled.cancel();
    m_logs->fetched = QList<LogEntry>{entry(1)};
    const auto stopped = snapshot(cancelled.token());
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().code, kCancelledErrorCode);
    EXPECT_TRUE(events().isEmpty());
}

TEST_F(UnifiedLogObserverTest, EntryEventsCarryTheLevelAsSeverityAndSixKeys)
{
    const std::pair<LogLevel, EventSeverity> cases[] = {
        {LogLevel::debug, EventSeverity::info},    {LogLevel::info, EventSeverity::info},
        {LogLevel::notice, EventSeverity::info},   {LogLevel::warning, EventSeverity::warning},
        {LogLevel::error, EventSeverity::warning}, {LogLevel::fault, EventSeverity::critical},
    };
    QList<LogEntry> fetched;
    for (const auto& [level, severity] : cases) {
        // The size is read before the append, so entries are numbered 0 to 5 in table order. The
        // count event comes first in the output, which puts entry i at all[i + 1]; all[5] is
        // therefore entry 4, the error with pid 104.
        fetched.append(entry(int(fetched.size()), level));
    }
    m_logs->fetched = fetched;
    ASSERT_TRUE(snapshot().ok());
    const auto all = events();
    ASSERT_EQ(all.size(), 7);
    for (qsizetype i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i + 1].category, u"log_entry"_s);
        EXPECT_EQ(all[i + 1].severity, cases[i].second);
    }
    EXPECT_EQ(all[5].metadata, (Metadata{{u"process"_s, u"kernel"_s},
                                         {u"pid"_s, 104},
                                         {u"subsystem"_s, u"com.example"_s},
                                         {u"category"_s, u"net"_s},
                                         {u"level"_s, u"error"_s},
                                         {u"message"_s, u"message 4"_s}}));
    EXPECT_EQ(all[5].summary, u"[kernel] message 4"_s);
    EXPECT_NE(all[5].timestamp, fetched[4].timestamp) << "stamped when emitted";
}

TEST_F(UnifiedLogObserverTest, ForwardsStreamedEntriesUntilStopped)
{
    test::drive(m_clock, m_observer.start(m_emitter));
    settle();
    ASSERT_EQ(m_logs->logStreams.size(), 1u);
    EXPECT_EQ(m_logs->filters, QList<LogFilter>{m_filter});
    auto& feed = m_logs->logStreams[0];
    EXPECT_TRUE(feed.yield(entry(1, LogLevel::fault)));
    // The filter names kernel, yet this sshd entry is expected to come through: the filter is
    // handed to the capability, and the observer does not apply it again to what arrives.
    EXPECT_TRUE(feed.yield(entry(2, LogLevel::notice, u"sshd"_s)));
    settle();

    test::drive(m_clock, m_observer.stop());
    settle();
    EXPECT_FALSE(feed.yield(entry(3))) << "stopping ends the capability's stream";

    const auto all = events();
    // Two entries give exactly two events, since forwarding sends no count event as a snapshot
    // does.
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].severity, EventSeverity::critical);
    EXPECT_EQ(all[1].summary, u"[sshd] message 2"_s);
}

TEST_F(UnifiedLogObserverTest, AStreamThatEndsEndsTheForwarding)
{
    {
        UnifiedLogObserver observer(m_logs, m_filter, &m_clock);
        test::drive(m_clock, observer.start(m_emitter));
        settle();
        m_logs->logStreams[0].finish();
        settle();
    }
    // A dropped observer ends its forwarding too.
    auto observer = std::make_unique<UnifiedLogObserver>(m_logs, m_filter, &m_clock);
    test::drive(m_clock, observer->start(m_emitter));
    settle();
    observer.reset();
    settle();
    // The fake keeps the handle of the first observer's stream at index 0, so index 1 belongs to
    // the dropped one. A refused yield shows that its reading side is gone.
    EXPECT_FALSE(m_logs->logStreams[1].yield(entry(1)));
    EXPECT_TRUE(events().isEmpty());
}

} // namespace
} // namespace olvane
