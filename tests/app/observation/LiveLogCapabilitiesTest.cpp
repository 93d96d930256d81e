// LiveLogCapabilities: level mapping, store queries, the bounded fetch and the 2-second poller,
// on an in-memory store and on journal files written for the test.
#include "app/observation/LiveLogCapabilities.h"

#include "app/observation/ObserverError.h"
#include "os/linux/JournalLogStore.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeLogStore.h"
#include "tests/support/JournalFiles.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using test::FakeClock;
using test::settle;

// The result always falls on a whole millisecond, so tests can add small offsets such as + 1 to
// place entries at distinct microseconds inside the same millisecond.
std::int64_t usecOf(const QDateTime& date)
{
    return date.toMSecsSinceEpoch() * 1000;
}

// The pid is always 42, and fields not set here keep their defaults. A missing priority and a
// missing message mean different things to the tests: the first reads as info, the second keeps
// the entry out of the results.
LogStoreEntry storeEntry(std::int64_t usec, const QString& process, std::optional<int> priority,
                         std::optional<QString> message)
{
    LogStoreEntry e;
    e.realtimeUsec = usec;
    e.process = process;
    e.pid = 42;
    e.priority = priority;
    e.message = std::move(message);
    return e;
}

QStringList messages(const QList<LogEntry>& entries)
{
    QStringList out;
    for (const auto& e : entries) {
        out.append(e.message);
    }
    return out;
}

LogFilter filterAtLeast(LogLevel level)
{
    LogFilter filter;
    filter.minimumLevel = level;
    return filter;
}

// Filter, range and token are taken by value so that they live in the coroutine frame until the
// fetch completes. The capabilities object is only referenced and has to outlive the returned
// task.
QCoro::Task<Result<QList<LogEntry>>> fetch(LiveLogCapabilities& logs, LogFilter filter,
                                           LogTimeRange range, CancellationToken token = {})
{
    co_return co_await logs.fetchLogs(std::move(filter), std::move(range), std::move(token));
}

/// Reads a stream in the background until it ends.
struct Reading
{
    // Shared so that a test can cancel the stream while readInto is suspended in next().
    std::shared_ptr<AsyncStream<LogEntry>> stream;
    QList<LogEntry> entries;
    // Set only after next() has returned no entry, which tells a finished stream from one that is
    // merely idle between polls.
    bool ended = false;
};

// The shared pointer is a by-value parameter, so the coroutine frame keeps the Reading and its
// stream alive for as long as the loop runs, even if the test has let go of its own copy.
QCoro::Task<> readInto(std::shared_ptr<Reading> reading)
{
    for (;;) {
        auto entry = co_await reading->stream->next();
        if (!entry) {
            break;
        }
        reading->entries.append(*entry);
    }
    reading->ended = true;
}

std::shared_ptr<Reading> startReading(AsyncStream<LogEntry> stream)
{
    auto reading = std::make_shared<Reading>();
    reading->stream = std::make_shared<AsyncStream<LogEntry>>(std::move(stream));
    // The task is not awaited: a QCoro task starts running on the call and carries on after its
    // handle is dropped. The settle() that follows lets the first poll deliver, so callers can
    // check entries straight away.
    readInto(reading);
    settle();
    return reading;
}

TEST(LiveLogCapabilitiesTest, MapsSyslogPrioritiesToLevels)
{
    // Priorities 0 to 2 share the fault level, and 3 to 7 have one level each. Anything outside 0
    // to 7, as well as a missing priority, falls back to info instead of being dropped.
    const std::pair<std::optional<int>, LogLevel> cases[] = {
        {0, LogLevel::fault}, {1, LogLevel::fault},           {2, LogLevel::fault},
        {3, LogLevel::error}, {4, LogLevel::warning},         {5, LogLevel::notice},
        {6, LogLevel::info},  {7, LogLevel::debug},           {8, LogLevel::info},
        {-1, LogLevel::info}, {std::nullopt, LogLevel::info},
    };
    for (const auto& [priority, level] : cases) {
        // -100 stands for a missing priority in the trace, because -1 is already a case of its
        // own.
        SCOPED_TRACE(priority.value_or(-100));
        EXPECT_EQ(logLevelFromPriority(priority), level);
    }
}

TEST(LiveLogCapabilitiesTest, FiltersBecomeStoreQueriesAndPredicatesAreRefused)
{
    // The bound is the largest syslog number still let through, so fault gives 2 and covers 0, 1
    // and 2. Debug and info both give no bound, which means that for info the debug entries have
    // to be dropped after the store has returned them.
    const std::pair<LogLevel, std::optional<int>> bounds[] = {
        {LogLevel::debug, std::nullopt}, {LogLevel::info, std::nullopt}, {LogLevel::notice, 5},
        {LogLevel::warning, 4},          {LogLevel::error, 3},           {LogLevel::fault, 2},
    };
    for (const auto& [level, bound] : bounds) {
        SCOPED_TRACE(toString(level).toStdString());
        LogFilter filter{{u"sshd"_s}, {u"net.olvane.mac"_s}, {u"chat"_s}, level, std::nullopt};
        const auto query = logStoreQuery(filter);
        ASSERT_TRUE(query.ok());
        EXPECT_EQ(
            *query,
            (LogStoreQuery{
                {u"sshd"_s}, {u"net.olvane.mac"_s}, {u"chat"_s}, bound, std::nullopt, {}, {}, {}}));
    }
    // A predicate makes the query fail as a whole. Ignoring it would return more entries than the
    // caller asked for.
    LogFilter withPredicate;
    withPredicate.predicate = u"eventMessage CONTAINS \"x\""_s;
    EXPECT_FALSE(logStoreQuery(withPredicate).ok());
}

TEST(LiveLogCapabilitiesTest, CutsMessagesToFiveHundredGraphemeClusters)
{
    // Each round adds an e and a combining acute accent, which form one grapheme cluster of two
    // UTF-16 units. The 600 clusters hold 1200 units, and a cut after 500 clusters leaves 1000;
    // counting units instead would leave 500.
    QString combining;
    for (int i = 0; i < 600; ++i) {
        combining += u"e\u0301"_s;
    }
    const auto entry = makeLogEntry(storeEntry(1'000'000'123'456, u"kernel"_s, 3, combining));
    EXPECT_EQ(entry.message.size(), 1000) << "500 clusters of two units each";
    // The last three digits are lost: 1'000'000'123'456 microseconds become 1'000'000'123
    // milliseconds.
    EXPECT_EQ(entry.timestamp, QDateTime::fromMSecsSinceEpoch(1'000'000'123, Qt::UTC));
    EXPECT_EQ(entry.level, LogLevel::error);
    EXPECT_EQ(entry.pid, 42);
    EXPECT_EQ(makeLogEntry(storeEntry(0, {}, 3, u"short"_s)).message, u"short"_s);
}

class LiveLogFetchTest : public ::testing::Test
{
protected:
    QDateTime at(int second) const { return m_base.addSecs(second); }
    std::int64_t usec(int second) const { return usecOf(at(second)); }

    // Fixed and in UTC, so the windows do not depend on the day or the time zone of the test run.
    QDateTime m_base = QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);
    std::shared_ptr<test::FakeLogStore> m_store = std::make_shared<test::FakeLogStore>();
    FakeClock m_clock;
    // Declared after the store and the clock because members are initialised in declaration order
    // and this one is built from both. It is also destroyed before the clock it points to.
    LiveLogCapabilities m_logs{m_store, &m_clock};
    test::LogCapture m_log;
};

TEST_F(LiveLogFetchTest, ReadsTheWindowInTimeOrderAtTheMinimumLevel)
{
    test::TempDir dir;
    QList<test::JournalRecord> records;
    for (int second = 0; second < 10; ++second) {
        // Priorities wrap at 8, so m0 to m7 have 0 to 7, m8 has 0 again and m9 has 1. This is why
        // m8 and m9 turn up in the error and warning cases.
        records.append(test::journalMessage(usec(second), "app", 10 + second, second % 8,
                                            "m" + QByteArray::number(second)));
        if (second == 4) {
            // The journal seeks by bisection: entries go in in time order.
            test::JournalRecord noMessage;
            // One microsecond after m4 and with priority 3, so level and window would both let it
            // through in the first case. The ten expected messages show that a record without a
            // message is left out.
            noMessage.realtimeUsec = usec(4) + 1;
            noMessage.with("_COMM", "app").with("PRIORITY", "3");
            records.append(noMessage);
        }
    }
    ASSERT_TRUE(test::writeJournal(dir.path(), records));
    // Reads the journal files just written; the fixture's m_logs would read the in-memory store.
    LiveLogCapabilities logs(std::make_shared<JournalLogStore>(dir.path()), &m_clock);

    struct Case
    {
        const char* name;
        LogFilter filter;
        int from;
        int to;
        QStringList expected;
    };
    // The warning case starts at second 4, where m4 has priority 4 and passes, while m5 to m7 with
    // 5 to 7 do not. In the info case m7 has priority 7 and is the one left out.
    const Case cases[] = {
        {"everything",
         filterAtLeast(LogLevel::debug),
         0,
         9,
         {u"m0"_s, u"m1"_s, u"m2"_s, u"m3"_s, u"m4"_s, u"m5"_s, u"m6"_s, u"m7"_s, u"m8"_s,
          u"m9"_s}},
        {"window edges are inside",
         filterAtLeast(LogLevel::debug),
         2,
         4,
         {u"m2"_s, u"m3"_s, u"m4"_s}},
        {"error and above",
         filterAtLeast(LogLevel::error),
         0,
         9,
         {u"m0"_s, u"m1"_s, u"m2"_s, u"m3"_s, u"m8"_s, u"m9"_s}},
        {"warning is a level of its own",
         filterAtLeast(LogLevel::warning),
         4,
         9,
         {u"m4"_s, u"m8"_s, u"m9"_s}},
        {"info leaves out debug", filterAtLeast(LogLevel::info), 5, 7, {u"m5"_s, u"m6"_s}},
        {"by process", LogFilter{{u"other"_s}, {}, {}, LogLevel::debug, std::nullopt}, 0, 9, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result =
            test::drive(m_clock, fetch(logs, c.filter, LogTimeRange{at(c.from), at(c.to)}));
        ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
        EXPECT_EQ(messages(*result), c.expected);
    }
    // A window whose start and end coincide still holds the entry at that instant. With a single
    // result the whole entry can be compared, including the two empty fields between pid and
    // level.
    const auto all = test::drive(
        m_clock, fetch(logs, filterAtLeast(LogLevel::debug), LogTimeRange{at(0), at(0)}));
    ASSERT_EQ(all->size(), 1);
    EXPECT_EQ(all->front(), (LogEntry{at(0), u"app"_s, 10, {}, {}, LogLevel::fault, u"m0"_s}));
}

TEST_F(LiveLogFetchTest, StopsAtTwoHundredEntriesAndLogsTheCapWhenMoreFollow)
{
    struct Case
    {
        const char* name;
        int passing;
        bool extraAfterWindow;
        qsizetype returned;
        bool capLogged;
    };
    // Reaching 200 is not enough for the cap line: another entry that passes the filter must
    // follow, and it counts even when it lies after the window. The second and third cases differ
    // only in that entry.
    const Case cases[] = {
        {"250 in the window", 250, false, 200, true},
        {"exactly 200, one more after the window", 200, true, 200, true},
        {"exactly 200 and nothing more", 200, false, 200, false},
        {"199", 199, true, 199, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<test::FakeLogStore>();
        for (int i = 0; i < c.passing; ++i) {
            store->add(storeEntry(usec(0) + i, u"p"_s, 3, QString::number(i)));
            // Shares its timestamp with the passing entry but is info, below the requested error
            // level. If such entries used up the cap, fewer than 200 passing ones would come back.
            store->add(storeEntry(usec(0) + i, u"p"_s, 6, u"below"_s));
        }
        if (c.extraAfterWindow) {
            // 90 seconds past the end of the window, so it can never be part of the result.
            store->add(storeEntry(usec(100), u"p"_s, 3, u"late"_s));
        }
        LiveLogCapabilities logs(store, &m_clock);
        // The capture is shared by all cases, so a cap line from an earlier case would otherwise
        // still be found in a later one.
        m_log.sink().clear();
        const auto result = test::drive(
            m_clock, fetch(logs, filterAtLeast(LogLevel::error), LogTimeRange{at(0), at(10)}));
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result->size(), c.returned);
        EXPECT_EQ(result->front().message, u"0"_s);
        // The cap keeps the earliest entries: with 250 in the window the last one returned is
        // number 199.
        EXPECT_EQ(result->back().message, QString::number(c.returned - 1));
        EXPECT_EQ(m_log.contains(LogPriority::notice,
                                 u"⚠️ reached max entry cap (200) — truncating"_s),
                  c.capLogged);
    }
}

TEST_F(LiveLogFetchTest, CountsScannedEntriesUpToTheWindowEnd)
{
    m_store->add(storeEntry(usec(1), u"p"_s, 7, u"debug"_s));
    // Has no message, so it is neither returned nor counted, although the debug level sets no
    // limit.
    m_store->add(storeEntry(usec(2), u"p"_s, std::nullopt, std::nullopt));
    m_store->add(storeEntry(usec(3), u"p"_s, 2, u"fault"_s));
    m_store->add(storeEntry(usec(20), u"p"_s, 2, u"after"_s));
    const auto result = test::drive(
        m_clock, fetch(m_logs, filterAtLeast(LogLevel::debug), LogTimeRange{at(0), at(10)}));
    EXPECT_EQ(messages(*result), (QStringList{u"debug"_s, u"fault"_s}));
    // Of the four entries added, only the debug and the fault one count: one has no message and
    // the last, at second 20, lies past the window end at second 10.
    EXPECT_TRUE(m_log.contains(LogPriority::debug, u"✅ scanned 2, returning 2 entries"_s));
    EXPECT_TRUE(m_log.contains(LogPriority::debug,
                               u"fetching logs from <private> → <private> (max 200 entries)"_s));
}

TEST_F(LiveLogFetchTest, FailsWithTheStoreErrorOrTheCallersCancellation)
{
    CancellationSource cancelled;
    // Cancelled before the fetch begins, so the call has to notice a token that is already
    // cancelled and report that even though a matching entry is waiting.
    cancelled.cancel();
    m_store->add(storeEntry(usec(1), u"p"_s, 3, u"x"_s));
    const auto stopped =
        test::drive(m_clock, fetch(m_logs, {}, LogTimeRange{at(0), at(10)}, cancelled.token()));
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().code, kCancelledErrorCode);
    EXPECT_TRUE(m_log.contains(LogPriority::notice,
                               u"⚠️ parent cancelled — cancelling OSLogStore work task"_s));
    EXPECT_TRUE(m_log.contains(LogPriority::notice, u"⚠️ fetchLogs cancelled cleanly"_s));

    m_store->failOpen(Error{u"journal"_s, u"Could not open the journal: Permission denied"_s});
    const auto failed = test::drive(m_clock, fetch(m_logs, {}, LogTimeRange{at(0), at(10)}));
    ASSERT_FALSE(failed.ok());
    // The caller gets the full text of the store error, while the log line checked below shows
    // <private> in its place.
    EXPECT_EQ(ObserverError::from(failed.error()),
              ObserverError::underlyingError(u"OSLogStore.fetchLogs"_s,
                                             u"Could not open the journal: Permission denied"_s));
    EXPECT_TRUE(m_log.contains(LogPriority::error, u"⚠️ OSLogStore error: <private>"_s));

    LogFilter withPredicate;
    withPredicate.predicate = u"process == \"x\""_s;
    const auto refused =
        test::drive(m_clock, fetch(m_logs, withPredicate, LogTimeRange{at(0), at(10)}));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(ObserverError::from(refused.error())->context, u"OSLogStore.fetchLogs"_s);
}

class LivePollTest : public LiveLogFetchTest
{
protected:
    // A stream takes its starting cursor from the clock's wall time, so entries are placed
    // relative to this value.
    std::int64_t now() const { return usecOf(m_clock.wallNow()); }
    // Entries have priority 3 and lie one microsecond apart, so each has its own position and the
    // cursor can stop between any two of them.
    void addPassing(int count, std::int64_t from, const QString& prefix = u"n"_s)
    {
        for (int i = 0; i < count; ++i) {
            m_store->add(storeEntry(from + i, u"p"_s, 3, prefix + QString::number(i)));
        }
    }
};

TEST_F(LivePollTest, DeliversNewEntriesFiftyAPollEveryTwoSeconds)
{
    m_store->add(storeEntry(now() - 1, u"p"_s, 3, u"before the stream"_s));
    // The cursor is exclusive: an entry at exactly the starting time is not delivered. The first
    // one to arrive is n0, one microsecond later.
    m_store->add(storeEntry(now(), u"p"_s, 3, u"at the cursor"_s));
    addPassing(70, now() + 1);
    auto reading = startReading(m_logs.streamLogs(filterAtLeast(LogLevel::error)));

    ASSERT_EQ(reading->entries.size(), 50) << "the first poll runs at once";
    EXPECT_EQ(reading->entries.front().message, u"n0"_s);
    EXPECT_TRUE(m_log.contains(LogPriority::notice,
                               u"⚠️ poll cap reached (50) — deferring remainder"_s));
    // Stops one millisecond short of the interval to show that the 20 deferred entries wait for
    // the next regular poll and do not follow at once.
    m_clock.advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(reading->entries.size(), 50);
    m_clock.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(reading->entries.size(), 70);
    EXPECT_EQ(reading->entries.back().message, u"n69"_s);
    EXPECT_TRUE(m_log.contains(LogPriority::debug, u"poll emitted 20 entries (last: <private>)"_s));

    m_clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(reading->entries.size(), 70) << "nothing is delivered twice";
    // Cancelling ends the reader and the poller while the fixture's store and clock still exist;
    // settle() gives both the chance to finish.
    reading->stream->cancel();
    settle();
}

TEST_F(LivePollTest, EntriesBelowTheLevelAreNotDeliveredButMoveTheCursor)
{
    const auto start = now();
    auto reading = startReading(m_logs.streamLogs(filterAtLeast(LogLevel::info)));
    m_store->add(storeEntry(start + 5, u"p"_s, 7, u"debug"_s));
    // Only this entry passes at info. The two debug entries around it also come back from the
    // store, since info sets no bound, and are dropped afterwards.
    m_store->add(storeEntry(start + 7, u"p"_s, std::nullopt, u"no priority reads as info"_s));
    m_store->add(storeEntry(start + 8, u"p"_s, 7, u"debug again"_s));
    m_clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(messages(reading->entries), QStringList{u"no priority reads as info"_s});
    m_clock.advance(std::chrono::seconds(2));
    // The first poll found nothing, so the second seeks from start again. That one read up to
    // start + 8, and the third seeks from there, although the entry at + 8 was debug and the last
    // one delivered was at + 7.
    EXPECT_EQ(m_store->seeks(), (QList<std::int64_t>{start, start, start + 8}));

    // From notice on the store leaves the quieter entries out itself.
    auto store = std::make_shared<test::FakeLogStore>();
    LiveLogCapabilities logs(store, &m_clock);
    auto second = startReading(logs.streamLogs(filterAtLeast(LogLevel::notice)));
    // The clock has moved on by four seconds, so offsets are taken from now(); from start these
    // entries would lie before the second stream's cursor.
    store->add(storeEntry(now() + 3, u"p"_s, 6, u"info"_s));
    store->add(storeEntry(now() + 4, u"p"_s, 5, u"notice"_s));
    m_clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(messages(second->entries), QStringList{u"notice"_s});
    reading->stream->cancel();
    second->stream->cancel();
    settle();
}

TEST_F(LivePollTest, AFailedReadSkipsThePollAndKeepsTheCursor)
{
    const auto start = now();
    auto reading = startReading(m_logs.streamLogs(filterAtLeast(LogLevel::debug)));
    // Set after the first poll has run, so the failure hits the second one.
    m_store->failSeek(Error{u"journal"_s, u"busy"_s});
    addPassing(3, start + 1);
    m_clock.advance(std::chrono::seconds(2));
    EXPECT_TRUE(reading->entries.isEmpty());
    EXPECT_TRUE(
        m_log.contains(LogPriority::error, u"⚠️ getEntries failed — skipping poll"_s));
    m_store->failSeek(std::nullopt);
    m_clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(reading->entries.size(), 3);
    // One seek each for the first poll, the failed one and the retry, all from the same place. Had
    // the failure moved the cursor past start + 3, the three entries would have been lost.
    EXPECT_EQ(m_store->seeks(), (QList<std::int64_t>{start, start, start}));
    reading->stream->cancel();
    settle();
}

TEST_F(LivePollTest, EndsAtOnceWhenTheStoreCannotBeOpened)
{
    m_store->failOpen(Error{u"journal"_s, u"Could not open the journal: No such file"_s});
    auto reading = startReading(m_logs.streamLogs({}));
    // True without the clock having moved: the stream ends at once and does not retry, and the
    // sleeper count of zero below confirms that no poll is scheduled.
    EXPECT_TRUE(reading->ended);
    EXPECT_TRUE(reading->entries.isEmpty());
    EXPECT_TRUE(m_log.contains(
        LogPriority::error,
        u"⚠️ Could not open OSLogStore: <private> — log streaming disabled"_s));
    EXPECT_TRUE(
        m_log.contains(LogPriority::debug, u"No OSLogStore available — not starting poller"_s));
    EXPECT_EQ(m_clock.sleeperCount(), 0u);
}

TEST_F(LivePollTest, DroppingTheStreamStopsThePoller)
{
    auto reading = startReading(m_logs.streamLogs({}));
    // The one sleeper is the poller waiting out its interval.
    EXPECT_EQ(m_clock.sleeperCount(), 1u);
    reading->stream->cancel();
    settle();
    EXPECT_TRUE(reading->ended);
    EXPECT_EQ(m_clock.sleeperCount(), 0u);
    EXPECT_TRUE(m_log.contains(LogPriority::debug,
                               u"[MacLogCapabilities][stream] terminated (cancelled)"_s));
    EXPECT_TRUE(m_log.contains(LogPriority::debug, u"stopping"_s));
    EXPECT_TRUE(m_log.contains(LogPriority::debug, u"poll loop exited (cancelled: true)"_s));
    // Taken after the stop as a baseline. The ten seconds that follow would have room for five
    // more polls, each with a seek.
    const auto seeks = m_store->seeks().size();
    m_clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(m_store->seeks().size(), seeks);
}

TEST_F(LivePollTest, PicksUpJournalFilesWrittenWhileStreaming)
{
    test::TempDir dir;
    const auto start = now();
    // The entry lies one millisecond before the cursor, so the stream opens on an existing journal
    // but has nothing to deliver.
    ASSERT_TRUE(test::writeJournal(
        dir.path(), {test::journalMessage(start - 1000, "old", 1, 3, "old")}, u"first"_s));
    LiveLogCapabilities logs(std::make_shared<JournalLogStore>(dir.path()), &m_clock);
    auto reading = startReading(logs.streamLogs(filterAtLeast(LogLevel::error)));
    EXPECT_TRUE(reading->entries.isEmpty());
    // Goes into a second journal file that did not exist when the stream started, so the poll has
    // to find new files as well as new entries. Of the two records only the one with priority 3
    // passes at error.
    ASSERT_TRUE(test::writeJournal(dir.path(),
                                   {test::journalMessage(start + 1000, "sshd", 7, 6, "quiet"),
                                    test::journalMessage(start + 2000, "sshd", 7, 3, "failed")},
                                   u"second"_s));
    m_clock.advance(std::chrono::seconds(2));
    ASSERT_EQ(reading->entries.size(), 1);
    EXPECT_EQ(reading->entries[0].process, u"sshd"_s);
    EXPECT_EQ(reading->entries[0].message, u"failed"_s);
    reading->stream->cancel();
    settle();
}

} // namespace
} // namespace olvane
