// Check waves, time limits, cancellation, progress and the runner's own results.
#include "app/diagnostics/checks/CheckRunner.h"

#include "app/diagnostics/DiagnosticsLog.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::drive;
using test::FakeClock;
using test::LogCapture;
using test::settle;

/// Records which checks ran, when, and what each body saw.
struct Journal
{
    // Ids go in when a body begins, so this gives start order, and a check whose body never ran is
    // absent.
    QStringList started;
    // Keyed by check id; the value lists the ids whose results were already in the context when
    // that body began.
    QHash<QString, QStringList> seen;
};

// The id and the context are taken by value because a coroutine keeps its by-value parameters in
// its frame, where they survive each suspension. The clock and the journal are plain pointers, so
// the fixture that owns them must outlive the task.
QCoro::Task<CheckOutcome> timedBody(FakeClock* clock, Duration takes, CheckStatus status,
                                    QString id, Journal* journal, CheckContext context)
{
    // Recorded before the sleep, so the journal shows the order in which bodies started and not
    // the order in which they finished.
    journal->started.append(id);
    QStringList seen;
    for (const auto& r : context.results.all()) {
        seen.append(r.checkId);
    }
    journal->seen.insert(id, seen);
    // With a zero duration the body finishes without waiting on the clock, so such a check reports
    // 0 ms.
    if (takes > Duration::zero()) {
        // Handing over the token lets a cancelled run or an expired limit end the wait early,
        // which the cancellation test relies on.
        co_await clock->sleep(takes, context.cancellation);
    }
    co_return CheckOutcome(
        status,
        {{u"took_ms"_s,
          std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(takes).count())}});
}

/// A body that ignores cancellation, like a stuck device call.
QCoro::Task<CheckOutcome> stuckBody(FakeClock* clock, Duration takes, CheckContext)
{
    // The token is left out here, so the sleep lasts its full time whatever the runner does. The
    // runner has to give up on the check by itself.
    co_await clock->sleep(takes);
    co_return CheckOutcome(CheckStatus::pass);
}

/// A body with a bug: it throws after a while.
QCoro::Task<CheckOutcome> throwingBody(FakeClock* clock, Duration after, CheckContext context)
{
    co_await clock->sleep(after, context.cancellation);
    // The exception is kept in the task and thrown again at whoever awaits it. The co_await above
    // makes this function a coroutine, so the caller sees no exception before the sleep has ended.
    throw std::logic_error("bug in a check");
}

// Bodies built by check() capture this fixture by pointer, so it must stay in place until the runs
// that use them have ended.
struct Fixture
{
    FakeClock clock;
    Journal journal;

    // By default a check is read-only, passes at once and has a limit of 10 s, so a test names
    // just the settings it is about. Tests that need another body replace the body member
    // afterwards.
    DiagnosticCheck check(const QString& id, QList<QString> dependsOn = {}, Duration takes = 0s,
                          Duration timeout = 10s, CheckRisk risk = CheckRisk::readOnly,
                          CheckStatus status = CheckStatus::pass)
    {
        return DiagnosticCheck{.id = id,
                               .module = ModuleID::network,
                               .risk = risk,
                               .timeout = timeout,
                               .dependsOn = std::move(dependsOn),
                               .summary = id,
                               .body = [this, takes, status, id](CheckContext ctx) {
                                   // The lambda is no coroutine itself. It copies its captures
                                   // into the arguments of timedBody, so the running task does not
                                   // depend on the lambda staying alive.
                                   return timedBody(&clock, takes, status, id, &journal,
                                                    std::move(ctx));
                               }};
    }

    // Runs the checks to the end on the fake clock. Progress is appended to the caller's list,
    // which must outlive the call; with a null pointer the runner gets an empty callback.
    CheckResults run(QList<DiagnosticCheck> checks, QList<CheckProgress>* progress = nullptr,
                     CheckRiskSet allowing = {CheckRisk::readOnly}, CancellationToken cancel = {})
    {
        CheckRunner::ProgressCallback callback;
        if (progress) {
            callback = [progress](const CheckProgress& p) { progress->append(p); };
        }
        return drive(clock,
                     CheckRunner::run(std::move(checks), allowing, callback, cancel, &clock));
    }
};

// Both runs share one progress list, so the second check of it also shows that a run without
// permitted checks reports nothing.
TEST(CheckRunner, EmptyListAndEmptyAllowedSet)
{
    Fixture f;
    LogCapture logs;
    QList<CheckProgress> progress;
    EXPECT_TRUE(f.run({}, &progress).isEmpty());
    EXPECT_TRUE(progress.isEmpty());
    EXPECT_TRUE(logs.records().isEmpty());

    // The last argument replaces the default set with an empty one, so even a read-only check is
    // refused.
    const auto results = f.run(
        {f.check(u"a"_s), f.check(u"b"_s, {}, 0s, 1s, CheckRisk::changesSystem)}, &progress, {});
    EXPECT_TRUE(f.journal.started.isEmpty()) << "no body runs";
    EXPECT_TRUE(progress.isEmpty());
    // A refused check still gets a result. Comparing the whole struct also pins the empty
    // evidence, the zero duration and the unset time-out flag.
    EXPECT_EQ(results[u"a"_s], (CheckResult{u"a"_s,
                                            ModuleID::network,
                                            CheckStatus::skipped,
                                            {},
                                            u"not permitted: readOnly"_s,
                                            0,
                                            false}));
    EXPECT_EQ(results[u"b"_s]->detail, u"not permitted: changesSystem"_s);
}

// A refused check has its result before the first wave, so a dependant is not held back. The
// dependant then decides for itself, through require(), whether it can go on.
TEST(CheckRunner, DisallowedDependencyCountsAsFinishedSoDependantsRunAndSkipThemselves)
{
    Fixture f;
    auto b = f.check(u"b"_s, {}, 0s, 1s, CheckRisk::changesSystem);
    DiagnosticCheck c = f.check(u"c"_s, {u"b"_s});
    c.body = [](CheckContext ctx) -> QCoro::Task<CheckOutcome> {
        // The context goes into the inner coroutine as a by-value parameter, and neither lambda
        // captures anything, so nothing dangles once the closures are gone.
        return [](CheckContext context) -> QCoro::Task<CheckOutcome> {
            if (auto skipped = context.require({u"b"_s})) {
                co_return *skipped;
            }
            co_return CheckOutcome(CheckStatus::pass);
        }(std::move(ctx));
    };
    QList<CheckProgress> progress;
    const auto results = f.run({b, c}, &progress);
    EXPECT_EQ(results[u"b"_s]->detail, u"not permitted: changesSystem"_s);
    EXPECT_EQ(results.status(u"c"_s), CheckStatus::skipped);
    EXPECT_EQ(results[u"c"_s]->detail, u"needs b"_s);
    // The total is 1 because the refused check is not counted, while a check that ran and skipped
    // itself is.
    EXPECT_EQ(progress, (QList<CheckProgress>{{1, 1, u"c"_s}}));
}

// The list is out of order on purpose: a and a2 need nothing and form the first wave, b follows a,
// and c follows b.
TEST(CheckRunner, ChainRunsInWavesWithProgressAndEachWaveSeesOnlyEarlierWaves)
{
    Fixture f;
    QList<CheckProgress> progress;
    const auto results = f.run(
        {f.check(u"c"_s, {u"b"_s}), f.check(u"a"_s), f.check(u"b"_s, {u"a"_s}), f.check(u"a2"_s)},
        &progress);
    EXPECT_EQ(f.journal.started, (QStringList{u"a"_s, u"a2"_s, u"b"_s, u"c"_s}));
    EXPECT_EQ(f.journal.seen[u"a2"_s], QStringList{}) << "checks of one wave never see each other";
    // b names just a as its dependency but also sees a2, since a wave gets the results of
    // everything that finished before it.
    EXPECT_EQ(f.journal.seen[u"b"_s], (QStringList{u"a"_s, u"a2"_s}));
    EXPECT_EQ(progress, (QList<CheckProgress>{
                            {1, 4, u"a"_s}, {2, 4, u"a2"_s}, {3, 4, u"b"_s}, {4, 4, u"c"_s}}));
    EXPECT_EQ(results.size(), 4);
}

// The three share a wave and start together, so they finish after 1, 2 and 3 s of virtual time,
// and the progress count follows that order and not the list.
TEST(CheckRunner, ProgressOfAWaveFollowsFinishOrder)
{
    Fixture f;
    QList<CheckProgress> progress;
    f.run({f.check(u"slow"_s, {}, 3s), f.check(u"fast"_s, {}, 1s), f.check(u"mid"_s, {}, 2s)},
          &progress);
    EXPECT_EQ(progress,
              (QList<CheckProgress>{{1, 3, u"fast"_s}, {2, 3, u"mid"_s}, {3, 3, u"slow"_s}}));
}

TEST(CheckRunner, TimedOutChecksEndAtTheirOwnLimitsInOneWave)
{
    Fixture f;
    LogCapture logs;
    auto one = f.check(u"one"_s, {}, 0s, 1s);
    // The replaced body would need 100 s, so the result has to come from the limit of 1 s.
    one.body = [&f](CheckContext ctx) { return stuckBody(&f.clock, 100s, std::move(ctx)); };
    auto three = f.check(u"three"_s, {}, 0s, 3s);
    three.body = [&f](CheckContext ctx) { return stuckBody(&f.clock, 100s, std::move(ctx)); };
    auto after = f.check(u"after"_s, {u"one"_s});

    const auto start = f.clock.continuousNow();
    QList<CheckProgress> progress;
    // The runner is called directly because the callback must read the clock at the moment
    // progress arrives; Fixture::run only collects.
    const auto results = drive(f.clock, CheckRunner::run(
                                            {one, three, after}, {CheckRisk::readOnly},
                                            [&](const CheckProgress& p) {
                                                progress.append(p);
                                                if (p.lastCheckId == u"three"_s) {
                                                    EXPECT_EQ(f.clock.continuousNow() - start, 3s);
                                                }
                                            },
                                            {}, &f.clock));
    // A time-out gives unknown and not fail, with the limit itself as the duration: 1 s becomes
    // 1000.
    EXPECT_EQ(
        results[u"one"_s],
        (CheckResult{
            u"one"_s, ModuleID::network, CheckStatus::unknown, {}, u"timed out"_s, 1000, true}));
    EXPECT_EQ(results[u"three"_s]->durationMs, 3000);
    EXPECT_TRUE(results[u"three"_s]->timedOut);
    EXPECT_EQ(results.status(u"after"_s), CheckStatus::pass) << "later waves go on";
    EXPECT_TRUE(logs.contains(LogPriority::notice, u"check one timed out after 1000ms"_s));
    EXPECT_TRUE(logs.contains(LogPriority::notice, u"check three timed out after 3000ms"_s));
    EXPECT_TRUE(logs.contains(LogPriority::debug, u"check after → pass in 0ms"_s));
}

// The body throws after 2 s under a limit of 30 s, so the elapsed time tells the two endings
// apart. A fault leaves timedOut false and has its own detail and log level.
TEST(CheckRunner, AThrowingBodyFailsAtOnceAsAFaultNotAsATimeOut)
{
    Fixture f;
    LogCapture logs;
    auto broken = f.check(u"broken"_s, {}, 0s, 30s);
    broken.body = [&f](CheckContext ctx) { return throwingBody(&f.clock, 2s, std::move(ctx)); };
    auto after = f.check(u"after"_s, {u"broken"_s});

    const auto start = f.clock.continuousNow();
    const auto results = f.run({broken, after});
    EXPECT_EQ(f.clock.continuousNow() - start, 2s) << "the run does not wait out the limit";
    EXPECT_EQ(
        results[u"broken"_s],
        (CheckResult{
            u"broken"_s, ModuleID::network, CheckStatus::unknown, {}, u"failed"_s, 2000, false}));
    EXPECT_EQ(results.status(u"after"_s), CheckStatus::pass) << "later waves go on";
    EXPECT_TRUE(logs.contains(LogPriority::fault, u"check broken failed after 2000ms"_s));
}

TEST(CheckRunner, CyclesAreLoggedOnceAndRunTogether)
{
    Fixture f;
    LogCapture logs;
    // a and b need each other and self needs itself. waits is in no loop but depends on one, so it
    // can never become ready either. absent names an id outside the run, which does not hold it
    // back.
    const auto results =
        f.run({f.check(u"a"_s, {u"b"_s}), f.check(u"b"_s, {u"a"_s}), f.check(u"c"_s),
               f.check(u"self"_s, {u"self"_s}), f.check(u"waits"_s, {u"self"_s}),
               f.check(u"absent"_s, {u"not.in.run"_s})});
    // c and absent form the first wave. The four that can never become ready then run as one last
    // wave, in list order.
    EXPECT_EQ(f.journal.started,
              (QStringList{u"c"_s, u"absent"_s, u"a"_s, u"b"_s, u"self"_s, u"waits"_s}));
    // The ids come out sorted here, although c started before absent. b is not among them even
    // though a depends on it.
    EXPECT_EQ(f.journal.seen[u"a"_s], (QStringList{u"absent"_s, u"c"_s}))
        << "a cycle's checks see no result for each other";
    const auto cycleLines = logs.messages(u"checks"_s).filter(u"dependency cycle"_s);
    // Comparing the filtered lines with a one-item list proves a single message, which names waits
    // along with the real cycles.
    EXPECT_EQ(cycleLines, QStringList{u"dependency cycle among a,b,self,waits"_s});
    EXPECT_TRUE(logs.contains(LogPriority::error, u"dependency cycle among a,b,self,waits"_s));
    EXPECT_EQ(results.size(), 6);
}

// Starts a run that the test can interrupt halfway, which drive() would not allow. The optional
// stays empty until the run has finished, and the objects behind the pointers must live that long.
QCoro::Task<> runInto(QList<DiagnosticCheck> checks, CancellationToken token, FakeClock* clock,
                      QList<CheckProgress>* out, std::optional<CheckResults>* into)
{
    // The callback and the set are locals of the coroutine, so they live in its frame for as long
    // as the run needs them.
    CheckRunner::ProgressCallback record = [out](const CheckProgress& p) { out->append(p); };
    const CheckRiskSet allowing{CheckRisk::readOnly};
    auto finished = co_await CheckRunner::run(std::move(checks), allowing, record, token, clock);
    into->emplace(std::move(finished));
}

TEST(CheckRunner, CancellationDuringAWaveEndsRunningBodiesAndSkipsTheRest)
{
    Fixture f;
    CancellationSource cancel;
    QList<CheckProgress> progress;
    std::optional<CheckResults> results;
    const QList<DiagnosticCheck> checks{f.check(u"quick"_s, {}, 1s), f.check(u"long"_s, {}, 60s),
                                        f.check(u"next"_s, {u"long"_s})};
    runInto(checks, cancel.token(), &f.clock, &progress, &results);
    // After 5 s quick has passed at 1 s, long is still asleep until 60 s, and next waits for long.
    f.clock.advance(5s);
    cancel.cancel();
    settle();
    ASSERT_TRUE(results.has_value());
    EXPECT_EQ(results->status(u"quick"_s), CheckStatus::pass);
    EXPECT_EQ(
        (*results)[u"long"_s],
        (CheckResult{
            u"long"_s, ModuleID::network, CheckStatus::unknown, {}, u"cancelled"_s, 5000, false}));
    // A check that never started gets the same status and detail as an interrupted one; the
    // duration of 0 tells them apart.
    EXPECT_EQ(
        (*results)[u"next"_s],
        (CheckResult{
            u"next"_s, ModuleID::network, CheckStatus::unknown, {}, u"cancelled"_s, 0, false}));
    EXPECT_EQ(progress, (QList<CheckProgress>{{1, 3, u"quick"_s}, {2, 3, u"long"_s}}))
        << "no progress for checks that never started";
    EXPECT_FALSE(f.journal.started.contains(u"next"_s));
}

// Permission is settled before cancellation: b is reported as not permitted, and just the
// permitted a as cancelled.
TEST(CheckRunner, AlreadyCancelledRunStartsNothing)
{
    Fixture f;
    CancellationSource cancel;
    cancel.cancel();
    QList<CheckProgress> progress;
    const auto results =
        f.run({f.check(u"a"_s), f.check(u"b"_s, {}, 0s, 1s, CheckRisk::changesSystem)}, &progress,
              {CheckRisk::readOnly}, cancel.token());
    EXPECT_TRUE(f.journal.started.isEmpty());
    EXPECT_TRUE(progress.isEmpty());
    EXPECT_EQ(results[u"a"_s]->detail, u"cancelled"_s);
    EXPECT_EQ(results[u"a"_s]->durationMs, 0);
    EXPECT_EQ(results[u"b"_s]->detail, u"not permitted: changesSystem"_s);
}

TEST(CheckRunner, DurationDropsTheRemainderOfAMillisecond)
{
    Fixture f;
    // 1999600 µs are 1999.6 ms. Rounding to the nearest would give 2000, cutting off gives 1999.
    const auto results = f.run({f.check(u"a"_s, {}, Duration(1999600us))});
    EXPECT_EQ(results[u"a"_s]->durationMs, 1999);
    EXPECT_FALSE(results[u"a"_s]->timedOut);
}

TEST(DiagnosticsLog, FallsBackWithoutABundle)
{
    EXPECT_EQ(DiagnosticsLog::subsystem(), u"net.olvane.mac"_s);
}

} // namespace
} // namespace olvane
