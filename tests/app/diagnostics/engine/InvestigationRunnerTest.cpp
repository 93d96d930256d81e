// The investigation runner: module choice, checks beside snapshots, time limits, cancellation,
// the streaming watch, and the report it builds.
#include "app/diagnostics/engine/InvestigationRunner.h"

#include "app/diagnostics/DiagnosticsLog.h"
#include "app/diagnostics/engine/AppDefaults.h"
#include "app/observation/ObserverError.h"
#include "tests/support/FakeCapabilities.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeObserver.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <utility>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::FakeClock;
using test::FakeObserver;

using ReportResult = Result<InvestigationReport>;

// ---- Observers and capabilities of these tests ------------------------------------------------

/// Passes every call on, noting "<name>:<call>" in a list shared by all observers of a run.
class RecordingObserver final : public InvestigationObserver
{
public:
    // The log is shared with the fixture and with the other recorders, which is what makes the
    // order of calls between observers visible.
    RecordingObserver(std::shared_ptr<InvestigationObserver> inner,
                      std::shared_ptr<QStringList> log)
        : m_inner(std::move(inner))
        , m_log(std::move(log))
    {}

    // Hands on the inner name, so wrapping an observer changes neither the attribution of its
    // events nor the names in the log.
    QString name() const override { return m_inner->name(); }
    QCoro::Task<> start(std::shared_ptr<EventEmitter> emitter) override
    {
        // This is a plain function, not a coroutine: the entry is written at the moment of the
        // call, and the inner task is passed back untouched. The log therefore shows the order in
        // which calls were made, not the order in which they finished.
        m_log->append(name() + u":start"_s);
        return m_inner->start(std::move(emitter));
    }
    QCoro::Task<Result<void>> snapshot(std::shared_ptr<EventEmitter> emitter,
                                       CancellationToken cancellation) override
    {
        m_log->append(name() + u":snapshot"_s);
        return m_inner->snapshot(std::move(emitter), std::move(cancellation));
    }
    QCoro::Task<> stop() override
    {
        m_log->append(name() + u":stop"_s);
        return m_inner->stop();
    }

private:
    std::shared_ptr<InvestigationObserver> m_inner;
    std::shared_ptr<QStringList> m_log;
};

/// Emits one event, then waits far past any snapshot limit unless cancelled.
class StallingObserver final : public InvestigationObserver
{
public:
    explicit StallingObserver(Clock* clock)
        : m_clock(clock)
    {}

    QString name() const override { return u"StallingObserver"_s; }
    QCoro::Task<> start(std::shared_ptr<EventEmitter>) override { co_return; }
    QCoro::Task<Result<void>> snapshot(std::shared_ptr<EventEmitter> emitter,
                                       CancellationToken cancellation) override
    {
        // Emitted before the wait begins, so the event is already in the stream when the runner
        // gives up on this snapshot.
        emitter->emit(name(), u"state"_s, EventSeverity::info, u"before the stall"_s);
        return stall(m_clock, std::move(cancellation));
    }
    QCoro::Task<> stop() override { co_return; }

private:
    // Static, with the clock passed as an argument, so the suspended coroutine does not depend on
    // the observer still existing.
    static QCoro::Task<Result<void>> stall(Clock* clock, CancellationToken cancellation)
    {
        // Sixty seconds against a snapshot limit of ten. The result of the sleep is ignored, so a
        // cancelled stall also returns success.
        co_await clock->sleep(60s, cancellation);
        co_return Result<void>();
    }

    Clock* m_clock;
};

/// Takes a minute to stop and pays no attention to being given up on.
class SlowToStopObserver final : public InvestigationObserver
{
public:
    explicit SlowToStopObserver(Clock* clock)
        : m_clock(clock)
    {}

    QString name() const override { return u"SlowToStopObserver"_s; }
    QCoro::Task<> start(std::shared_ptr<EventEmitter>) override { co_return; }
    QCoro::Task<Result<void>> snapshot(std::shared_ptr<EventEmitter>, CancellationToken) override
    {
        co_return Result<void>();
    }
    QCoro::Task<> stop() override { return linger(m_clock); }

private:
    // Sleeps without a token, so nothing can end it early; the runner has to stop waiting for it
    // by its own limit.
    static QCoro::Task<> linger(Clock* clock) { co_await clock->sleep(60s); }

    Clock* m_clock;
};

/// While started, emits a "tick" every 10 s; its snapshot emits one "state" event.
class TickingObserver final : public InvestigationObserver
{
public:
    explicit TickingObserver(Clock* clock)
        : m_clock(clock)
    {}

    // Uses the name of the ordinary network observer, so the expected call log reads the same
    // whichever of the two is installed.
    QString name() const override { return u"NetworkObserver"_s; }
    QCoro::Task<> start(std::shared_ptr<EventEmitter> emitter) override
    {
        // The loop starts here and runs beside the snapshot and the watch, while start itself
        // returns at once. The task is kept in a member and ends when stop cancels the source.
        m_ticking = tick(std::move(emitter), m_clock, m_source.token());
        co_return;
    }
    QCoro::Task<Result<void>> snapshot(std::shared_ptr<EventEmitter> emitter,
                                       CancellationToken) override
    {
        emitter->emit(name(), u"state"_s, EventSeverity::info, u"current state"_s);
        co_return Result<void>();
    }
    QCoro::Task<> stop() override
    {
        m_source.cancel();
        co_return;
    }

private:
    static QCoro::Task<> tick(std::shared_ptr<EventEmitter> emitter, Clock* clock,
                              CancellationToken token)
    {
        for (;;) {
            // A sleep ended by cancellation returns false, and the loop leaves before emitting, so
            // no tick follows a stop. The first tick comes 10 s after the start, not at once.
            const bool slept = co_await clock->sleep(10s, token);
            if (!slept) {
                break;
            }
            emitter->emit(u"NetworkObserver"_s, u"tick"_s, EventSeverity::info, u"tick"_s);
        }
    }

    Clock* m_clock;
    CancellationSource m_source;
    QCoro::Task<> m_ticking;
};

/// Answers the identity only after 5 s, unless the caller gives up first.
class SlowSystem final : public SystemCapabilities
{
public:
    explicit SlowSystem(Clock* clock)
        : m_clock(clock)
    {}
    QCoro::Task<Result<SystemInfo>> getSystemInfo(CancellationToken cancel) override
    {
        return answer(m_clock, cancel, m_abandoned);
    }
    /// Whether a call saw its caller's cancellation before its answer was ready.
    bool abandoned() const { return *m_abandoned; }

private:
    static QCoro::Task<Result<SystemInfo>> answer(Clock* clock, CancellationToken cancel,
                                                  std::shared_ptr<bool> abandoned)
    {
        // The answer is the same whether the sleep ended or was cut short, so a caller that gave
        // up must itself disregard what comes back. The flag only records which of the two
        // happened.
        const bool finished = co_await clock->sleep(5s, cancel);
        *abandoned = !finished;
        co_return SystemInfo();
    }
    Clock* m_clock;
    // Shared with the running coroutine, which can then set the flag without going through the
    // object.
    std::shared_ptr<bool> m_abandoned = std::make_shared<bool>(false);
};

// ---- Checks, rules and catalogue -------------------------------------------------------------

using Runs = std::shared_ptr<QHash<QString, int>>;

// Takes its arguments by value because it suspends. The run is counted before the sleep, so a
// cancelled check counts too, and a check that ran twice would show a 2.
QCoro::Task<CheckOutcome> slowCheck(QString id, Runs runs, Clock* clock, Duration takes,
                                    CheckOutcome outcome, CheckContext context)
{
    ++(*runs)[id];
    co_await clock->sleep(takes, context.cancellation);
    co_return outcome;
}

// The 5 s timeout is above the longest duration the tests pass, 3 s, so a check here ends by
// itself or by cancellation and not by its own limit.
DiagnosticCheck makeCheck(const QString& id, ModuleID module, Runs runs, Clock* clock,
                          Duration takes, CheckOutcome outcome, QStringList dependsOn = {})
{
    return DiagnosticCheck{.id = id,
                           .module = module,
                           .risk = CheckRisk::readOnly,
                           .timeout = 5s,
                           .dependsOn = std::move(dependsOn),
                           .summary = {},
                           .body = [id, runs, clock, takes, outcome](CheckContext context) {
                               return slowCheck(id, runs, clock, takes, outcome,
                                                std::move(context));
                           }};
}

// Adapts a function of the results alone to the full rule signature; the events are dropped, so no
// rule in these tests depends on them.
DiagnosticRule makeRule(const QString& id, QStringList emits,
                        std::function<QList<FindingDraft>(const CheckResults&)> evaluate)
{
    return DiagnosticRule{
        id, std::move(emits),
        [evaluate](const CheckResults& results, const QList<InvestigationEvent>&) {
            return evaluate(results);
        }};
}

// Lists three codes of three severities. SHARED_CODE has no entry here although a rule emits it,
// which gives the tests a finding without catalogue data.
std::shared_ptr<const FindingCatalogue> testCatalogue()
{
    auto catalogue = std::make_shared<FindingCatalogue>();
    catalogue->order = {u"PRINT_STUCK"_s, u"NET_SLOW"_s, u"NET_INFO"_s};
    catalogue->findings.insert(u"NET_SLOW"_s, {ModuleID::network,
                                               FindingSeverity::warning,
                                               u"Slow network"_s,
                                               {},
                                               {},
                                               false,
                                               std::nullopt});
    catalogue->findings.insert(u"NET_INFO"_s, {ModuleID::network,
                                               FindingSeverity::info,
                                               u"Network facts"_s,
                                               {},
                                               {},
                                               false,
                                               std::nullopt});
    catalogue->findings.insert(u"PRINT_STUCK"_s, {ModuleID::print,
                                                  FindingSeverity::critical,
                                                  u"Print queue stuck"_s,
                                                  {},
                                                  {},
                                                  true,
                                                  std::nullopt});
    return catalogue;
}

// Gives one example of each kind of private value, all of which appear in the fixture's data. The
// network names come from the caller, so they are redacted only if the runner has collected them
// first.
RedactionContext testContext(const QStringList& ssids)
{
    RedactionContext context;
    context.serials = {u"C02XYZ123"_s};
    context.hostnames = {u"alice-laptop"_s};
    context.usernames = {u"alice"_s};
    context.ssids = ssids;
    context.ssidSalt = u"salt"_s;
    return context;
}

// Holds exactly one address and one host name. The expected redaction counts are built on that, so
// a change here changes them as well.
const QString kIssue = u"Mail to bob@example.com stalls on alice-laptop"_s;

// Fills the members by position; the modules are the fourth one. An empty set means every
// available module, not none.
Investigation investigation(QSet<QString> modules, QList<Hypothesis> hypotheses = {})
{
    return Investigation{QUuid::createUuid(), kIssue, std::move(hypotheses),
                         std::move(modules),  {},     std::nullopt,
                         std::nullopt};
}

// Wraps the result so that an empty optional from drive can stand for a task that never finished.
// The helpers snapshot and run turn that into an error with the code test.
QCoro::Task<std::optional<ReportResult>> optionally(QCoro::Task<ReportResult> task)
{
    auto result = co_await task;
    co_return std::optional<ReportResult>(std::move(result));
}

// Holds its own reference to the slot, so a result that arrives late is still written to valid
// memory.
QCoro::Task<> storeInto(QCoro::Task<ReportResult> task,
                        std::shared_ptr<std::optional<ReportResult>> out)
{
    auto result = co_await task;
    out->emplace(std::move(result));
}

// ---- Fixture ---------------------------------------------------------------------------------

/// Registry order network, print, storage (no observer), display (unavailable). The network check
/// takes 3 s, the network observer's snapshot 1.5 s and the print observer's 2 s.
class InvestigationRunnerTest : public ::testing::Test
{
protected:
    InvestigationRunnerTest()
    {
        // The host name has a suffix that the redaction context lacks, and the summary is still
        // expected to show only the placeholder.
        system->info = SystemInfo{
            u"alice-laptop.local"_s, u"14.5.0"_s, u"Mac15,3"_s, u"C02XYZ123"_s, 8, 16.0, 3600.0};
        // Both factories read the fixture when they are called, not here, and tests may replace
        // them. Different delays, 1.5 s and 2 s, give the events of the two observers a fixed
        // order: network first, then print.
        makeNetworkObserver = [this] { return fake(u"NetworkObserver"_s, 1500ms, networkEvents); };
        makePrintObserver = [this] { return fake(u"PrintObserver"_s, 2s, printEvents); };
    }

    // Keeps the bare fake in fakes, for tests that look at its own call list, and returns it
    // wrapped in a recorder. Each call makes a new observer.
    std::shared_ptr<InvestigationObserver> fake(const QString& name, Duration delay,
                                                const QList<InvestigationEvent>& events)
    {
        auto observer = std::make_shared<FakeObserver>(name);
        observer->clock = &clock;
        observer->delay = delay;
        observer->events = events;
        fakes.append(observer);
        return recorded(observer);
    }

    std::shared_ptr<InvestigationObserver> recorded(std::shared_ptr<InvestigationObserver> inner)
    {
        return std::make_shared<RecordingObserver>(std::move(inner), calls);
    }

    // Builds a new registry on each call. The outcome of the network check is copied at that
    // moment, so a test that changes linkOutcome must do so before it calls runner.
    ModuleRegistry registry()
    {
        // The second check depends on the first and takes no time itself, so the network module
        // needs 3 s in all and its two checks cannot overlap.
        const QList<DiagnosticCheck> networkChecks = {
            makeCheck(u"net.link"_s, ModuleID::network, runs, &clock, 3s, linkOutcome),
            makeCheck(u"net.dns"_s, ModuleID::network, runs, &clock, 0s,
                      CheckOutcome(CheckStatus::pass), {u"net.link"_s}),
        };
        // Declares SHARED_CODE without ever emitting it. The declaration alone is what makes a
        // finding with that code belong to the network module.
        const QList<DiagnosticRule> networkRules = {makeRule(
            u"net.link"_s, {u"NET_SLOW"_s, u"NET_INFO"_s, u"SHARED_CODE"_s},
            [](const CheckResults& results) {
                QList<FindingDraft> drafts;
                // Depends on the outcome: with the default warning the module gives NET_SLOW and
                // NET_INFO, while with a pass only NET_INFO remains.
                if (results.status(u"net.link"_s) == CheckStatus::warn) {
                    // Asks for two of the three evidence values. The signal strength stays out of
                    // the finding, and the name and the address are each redacted a second time
                    // there, which the expected counts include.
                    drafts.append(FindingDraft(
                        u"NET_SLOW"_s,
                        DiagnosticRule::evidence(u"net.link"_s, {u"note"_s, u"ssid"_s}, results),
                        {u"net.link"_s}));
                }
                if (results.contains(u"net.link"_s)) {
                    drafts.append(FindingDraft(u"NET_INFO"_s));
                }
                return drafts;
            })};
        const QList<DiagnosticRule> printRules = {
            makeRule(u"print.queue"_s, {u"PRINT_STUCK"_s}, [](const CheckResults& results) {
                QList<FindingDraft> drafts;
                // Looks only for the presence of a result, not its status, so a run that includes
                // the print check always yields this critical finding.
                if (results.contains(u"print.queue"_s)) {
                    drafts.append(FindingDraft(u"PRINT_STUCK"_s));
                }
                return drafts;
            })};
        // Emits a code that the network rule, earlier in the registry, also declares.
        const QList<DiagnosticRule> storageRules = {
            makeRule(u"storage.disk"_s, {u"SHARED_CODE"_s}, [](const CheckResults& results) {
                QList<FindingDraft> drafts;
                if (results.contains(u"storage.free_space"_s)) {
                    drafts.append(FindingDraft(u"SHARED_CODE"_s));
                }
                return drafts;
            })};

        // The order of this list is the order in which modules and observers are expected in the
        // reports. Storage passes no observer factory, and display has its first flag,
        // availability, set to false.
        return ModuleRegistry({
            std::make_shared<StandardModule>(
                ModuleID::network, u"Network"_s, true, true, networkChecks, networkRules,
                [this](const Investigation&) { return makeNetworkObserver(); }),
            std::make_shared<StandardModule>(
                ModuleID::print, u"Printing"_s, true, true,
                QList<DiagnosticCheck>{makeCheck(u"print.queue"_s, ModuleID::print, runs, &clock,
                                                 0s, CheckOutcome(CheckStatus::fail))},
                printRules, [this](const Investigation&) { return makePrintObserver(); }),
            std::make_shared<StandardModule>(
                ModuleID::storage, u"Storage"_s, true, true,
                QList<DiagnosticCheck>{makeCheck(u"storage.free_space"_s, ModuleID::storage, runs,
                                                 &clock, 0s, CheckOutcome(CheckStatus::pass))},
                storageRules),
            std::make_shared<StandardModule>(
                ModuleID::display, u"Displays"_s, false, true,
                QList<DiagnosticCheck>{makeCheck(u"display.connected"_s, ModuleID::display, runs,
                                                 &clock, 0s, CheckOutcome(CheckStatus::pass))},
                QList<DiagnosticRule>{}),
        });
    }

    InvestigationRunner runner(std::shared_ptr<SystemCapabilities> identity = {})
    {
        // The context builder captures this shared list instead of the fixture, and so stays
        // usable for as long as the runner lives.
        auto seen = contextCalls;
        // Without an identity argument the runner gets the fixture's system, which answers with
        // the values set in the constructor.
        return InvestigationRunner(
            registry(), identity ? identity : system, testCatalogue(),
            [seen](const std::optional<SystemInfo>& info, const QStringList& ssids) {
                seen->append({info, ssids});
                return testContext(ssids);
            },
            &clock);
    }

    ReportResult snapshot(InvestigationRunner& r, Investigation inv)
    {
        // The list is shared by all runs of a test and is not cleared here, so entries of several
        // runs add up.
        auto progressSeen = progress;
        auto outcome = test::drive(
            clock, optionally(r.snapshot(std::move(inv), [progressSeen](const CheckProgress& p) {
                progressSeen->append(p);
            })));
        // An empty optional means that the task was still waiting when drive gave up; the test
        // then fails on a plain error instead of reading a missing value.
        return outcome ? std::move(*outcome) : ReportResult(Error{u"test"_s, u"unfinished"_s});
    }

    ReportResult run(InvestigationRunner& r, Investigation inv, double seconds)
    {
        auto outcome = test::drive(clock, optionally(r.run(std::move(inv), seconds)));
        return outcome ? std::move(*outcome) : ReportResult(Error{u"test"_s, u"unfinished"_s});
    }

    /// Starts an operation that the test then steps through time by hand.
    std::shared_ptr<std::optional<ReportResult>> begin(QCoro::Task<ReportResult> task)
    {
        // The slot is filled by a coroutine that nobody holds on to; a test reads the slot to see
        // whether the operation has ended. Settling lets the operation run up to its first wait on
        // the clock, so the next advance moves a run that has really begun.
        auto out = std::make_shared<std::optional<ReportResult>>();
        storeInto(std::move(task), out);
        test::settle();
        return out;
    }

    // Redaction rewrites the text of an event but leaves its id, so ids can be compared between
    // the events put in and those reported.
    static QList<QUuid> idsOf(const QList<InvestigationEvent>& events)
    {
        QList<QUuid> ids;
        for (const auto& event : events) {
            ids.append(event.id);
        }
        return ids;
    }

    // Comes first so that it is destroyed after the members that point to it, the observers among
    // them.
    FakeClock clock;
    test::LogCapture logs;
    // One value for each case of redaction: a name that becomes a token, a text with an address
    // inside, and a number that must come through unchanged.
    CheckOutcome linkOutcome{CheckStatus::warn,
                             {{u"ssid"_s, u"CorpWiFi"_s},
                              {u"note"_s, u"seen dave@example.com"_s},
                              {u"signal_dbm"_s, -70}}};
    std::shared_ptr<test::FakeSystemCapabilities> system =
        std::make_shared<test::FakeSystemCapabilities>();
    Runs runs = std::make_shared<QHash<QString, int>>();
    std::shared_ptr<QStringList> calls = std::make_shared<QStringList>();
    std::shared_ptr<QList<CheckProgress>> progress = std::make_shared<QList<CheckProgress>>();
    // Gets one entry for each context that is built. Since a context is built for a report, an
    // empty list also tells that no report was made.
    std::shared_ptr<QList<std::pair<std::optional<SystemInfo>, QStringList>>> contextCalls =
        std::make_shared<QList<std::pair<std::optional<SystemInfo>, QStringList>>>();
    std::function<std::shared_ptr<InvestigationObserver>()> makeNetworkObserver;
    std::function<std::shared_ptr<InvestigationObserver>()> makePrintObserver;
    QList<std::shared_ptr<FakeObserver>> fakes;

    // Made once for each fixture, so repeated runs emit the same ids. The first event carries a
    // host name, a network name and an address; the second has nothing to redact.
    const QList<InvestigationEvent> networkEvents = {
        FakeObserver::event(u"link_change"_s, EventSeverity::warning, u"alice-laptop roamed"_s,
                            {{u"ssid"_s, u"CorpWiFi"_s}, {u"contact"_s, u"carol@example.com"_s}}),
        FakeObserver::event(u"drop"_s, EventSeverity::critical, u"link dropped"_s),
    };
    const QList<InvestigationEvent> printEvents = {
        FakeObserver::event(u"job_failed"_s, EventSeverity::error, u"job failed"_s),
        FakeObserver::event(u"queue"_s, EventSeverity::warning, u"queue slow"_s),
    };
};

// ---- Snapshot mode ---------------------------------------------------------------------------

TEST_F(InvestigationRunnerTest, SnapshotRunsTheChosenModulesChecksAndObserversTogether)
{
    auto r = runner();
    const auto start = clock.wallNow();
    // The set has no order of its own and holds a name that no module has. The report must follow
    // the registry and leave the unknown name out.
    const auto report =
        snapshot(r, investigation({u"storage"_s, u"print"_s, u"network"_s, u"teleport"_s}));
    ASSERT_TRUE(report.ok()) << report.error().message.toStdString();

    EXPECT_EQ(report->modules,
              (QList<ModuleID>{ModuleID::network, ModuleID::print, ModuleID::storage}));
    EXPECT_EQ(*runs, (QHash<QString, int>{{u"net.link"_s, 1},
                                          {u"net.dns"_s, 1},
                                          {u"print.queue"_s, 1},
                                          {u"storage.free_space"_s, 1}}));
    QStringList checkIds;
    for (const auto& check : report->checks) {
        checkIds.append(check.checkId);
    }
    // The expected order is by id and not by time: net.dns waits for net.link and still comes
    // first.
    EXPECT_EQ(checkIds, (QStringList{u"net.dns"_s, u"net.link"_s, u"print.queue"_s,
                                     u"storage.free_space"_s}));
    ASSERT_FALSE(progress->isEmpty());
    EXPECT_EQ(progress->last().completed, 4);
    EXPECT_EQ(progress->last().total, 4);

    // Only snapshots, both at once beside the 3 s check: the run lasts 3 s, not 1.5 + 2 + 3.
    EXPECT_EQ(*calls, (QStringList{u"NetworkObserver:snapshot"_s, u"PrintObserver:snapshot"_s}));
    EXPECT_EQ(report->startedAt, start);
    EXPECT_EQ(report->endedAt, start.addSecs(3));
    // Network events arrive after 1.5 s and print events after 2 s, so the stream holds them in
    // that order.
    EXPECT_EQ(idsOf(report->events), idsOf(networkEvents + printEvents));

    // Four events are two from each observer. Four findings are two of the network rule, one of
    // print and one of storage.
    EXPECT_EQ(logs.messages(u"runner"_s),
              (QStringList{u"snapshot start: modules=network,print,storage"_s,
                           u"snapshot complete: events=4 findings=4"_s}));
    for (const auto& record : logs.records()) {
        if (record.category == u"runner"_s) {
            EXPECT_EQ(record.level, LogPriority::info);
            EXPECT_EQ(record.subsystem, DiagnosticsLog::subsystem());
        }
    }
}

TEST_F(InvestigationRunnerTest, FindingsAreAttributedOrderedAndRedacted)
{
    auto r = runner();
    const auto report = snapshot(r, investigation({u"network"_s, u"print"_s, u"storage"_s}));
    ASSERT_TRUE(report.ok());

    QStringList codes;
    for (const auto& finding : report->findings) {
        codes.append(finding.code);
    }
    // Critical first, then warnings in catalogue order (an unlisted code last), then info.
    EXPECT_EQ(codes,
              (QStringList{u"PRINT_STUCK"_s, u"NET_SLOW"_s, u"SHARED_CODE"_s, u"NET_INFO"_s}));
    // The storage rule emitted it, but the network module declares it first.
    EXPECT_EQ(report->findings[2].module, ModuleID::network);
    EXPECT_EQ(report->findings[2].severity, FindingSeverity::warning);
    EXPECT_EQ(report->findings[0].title, u"Print queue stuck"_s);

    // The Wi-Fi name in the check results reaches the context before anything is redacted.
    ASSERT_EQ(contextCalls->size(), 1);
    EXPECT_EQ(contextCalls->first().second, QStringList{u"CorpWiFi"_s});
    ASSERT_TRUE(contextCalls->first().first.has_value());
    EXPECT_EQ(contextCalls->first().first->serialNumber, u"C02XYZ123"_s);

    // An equal context gives an equal token, since the token depends on the name and the salt. The
    // expected values can thus be computed instead of written out.
    const Redactor redactor(testContext({u"CorpWiFi"_s}));
    const QString token = redactor.ssidToken(u"CorpWiFi"_s);
    const Evidence slowEvidence = report->findings[1].evidence;
    EXPECT_EQ(evidenceAt(slowEvidence, u"ssid"_s), EvidenceValue(token));
    EXPECT_EQ(evidenceAt(slowEvidence, u"note"_s), EvidenceValue(u"seen <email>"_s));

    QList<InvestigationEvent> expectedEvents;
    // Only there because redact needs somewhere to count; the counts of the report itself are
    // checked further down.
    RedactionReport scratch;
    for (auto event : networkEvents) {
        // The fixture's events carry no observer name of their own that the test could rely on, so
        // it sets the one under which the runner should file them.
        event.observer = u"NetworkObserver"_s;
        expectedEvents.append(redactor.redact(event, scratch));
    }
    for (auto event : printEvents) {
        event.observer = u"PrintObserver"_s;
        expectedEvents.append(redactor.redact(event, scratch));
    }
    EXPECT_EQ(report->events, expectedEvents);
    EXPECT_FALSE(report->events[0].summary.contains(u"alice-laptop"_s));
    EXPECT_EQ(report->events[0].metadata.value(u"ssid"_s), MetadataValue(token));

    // Index 1 follows from the order by id. The assertion on the id stops the test if that order
    // changes, before evidence of a different check is compared.
    const CheckResult& link = report->checks[1];
    ASSERT_EQ(link.checkId, u"net.link"_s);
    EXPECT_EQ(evidenceAt(link.evidence, u"ssid"_s), EvidenceValue(token));
    EXPECT_EQ(evidenceAt(link.evidence, u"signal_dbm"_s), EvidenceValue(-70));
    EXPECT_EQ(link.status, CheckStatus::warn);

    EXPECT_EQ(report->issue, redactor.redact(kIssue, scratch));
    EXPECT_FALSE(report->issue.contains(u"bob@example.com"_s));
    // One address each in the issue, an event, the check's and the finding's evidence.
    EXPECT_EQ(report->redactions.counts.value(u"email"_s), 4);
    // The network name in the check's and the finding's evidence and in an event.
    EXPECT_EQ(report->redactions.counts.value(u"ssid"_s), 3);
}

TEST_F(InvestigationRunnerTest, HypothesesAreWeighedAgainstFindingsAndEvents)
{
    auto r = runner();
    // Four ways to name observers: one that ran, none at all, only an unknown one, and a known one
    // next to an unknown one.
    const QList<Hypothesis> hypotheses = {
        {u"Wi-Fi"_s, {u"NetworkObserver"_s}},
        {u"Anything"_s, {}},
        {u"Ghost"_s, {u"GhostObserver"_s}},
        {u"Printing"_s, {u"PrintObserver"_s, u"GhostObserver"_s}},
    };
    const auto report =
        snapshot(r, investigation({u"network"_s, u"print"_s, u"storage"_s}, hypotheses));
    ASSERT_TRUE(report.ok());

    const auto networkIds = idsOf(networkEvents);
    const auto printIds = idsOf(printEvents);
    // Holds only critical and warning findings. NET_INFO is in the report as well but must not
    // appear as support.
    const QStringList problems = {u"PRINT_STUCK"_s, u"NET_SLOW"_s, u"SHARED_CODE"_s};
    const QString allProblems = u"Supported by: PRINT_STUCK, NET_SLOW, SHARED_CODE"_s;
    // Without a known observer, findings of every module count as support, as for Anything and
    // Ghost. Events differ: an empty list of names takes all of them, while an unknown name
    // matches none. In the last case the unknown name adds nothing, and the print module alone
    // decides.
    const QList<HypothesisAssessment> expected = {
        {u"Wi-Fi"_s,
         std::nullopt,
         u"Supported by: NET_SLOW, SHARED_CODE"_s,
         {u"NET_SLOW"_s, u"SHARED_CODE"_s},
         networkIds},
        {u"Anything"_s, std::nullopt, allProblems, problems, networkIds + printIds},
        {u"Ghost"_s, std::nullopt, allProblems, problems, {}},
        {u"Printing"_s, std::nullopt, u"Supported by: PRINT_STUCK"_s, {u"PRINT_STUCK"_s}, printIds},
    };
    ASSERT_EQ(report->assessments.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].hypothesisTitle.toStdString());
        EXPECT_EQ(report->assessments[i], expected[i]);
    }

    // Warning, critical, error, warning: the error counts only in the total.
    EXPECT_EQ(report->summary,
              (InvestigationSummary{4, 1, 2, u"<hostname>"_s, u"<serial>"_s, u"14.5.0"_s}));
}

TEST_F(InvestigationRunnerTest, ProblemsOfOtherModulesAndInformationDoNotSupport)
{
    // Must come before runner, which copies the outcome into the registry. With a pass the network
    // rule leaves out NET_SLOW.
    linkOutcome = CheckOutcome(CheckStatus::pass);
    auto r = runner();
    // The network module only has its information finding; the problem is the printer's.
    const auto report = snapshot(
        r, investigation({u"network"_s, u"print"_s}, {{u"Wi-Fi"_s, {u"NetworkObserver"_s}}}));
    ASSERT_TRUE(report.ok());
    ASSERT_EQ(report->findings.size(), 2);
    // The events are still attached to the hypothesis: they are chosen by observer, whatever the
    // findings say.
    EXPECT_EQ(
        report->assessments,
        (QList<HypothesisAssessment>{
            {u"Wi-Fi"_s, std::nullopt, u"No findings support this."_s, {}, idsOf(networkEvents)}}));
}

TEST_F(InvestigationRunnerTest, ModuleChoiceFollowsTheRegistry)
{
    struct Case
    {
        // Names the case in the trace, since all cases share the same assertions.
        const char* name;
        QSet<QString> requested;
        QList<ModuleID> expected;
        QString startLine;
    };
    const Case cases[] = {
        {"empty set: every available module",
         {},
         {ModuleID::network, ModuleID::print, ModuleID::storage},
         u"snapshot start: modules=network,print,storage"_s},
        {"unavailable and unknown names are ignored",
         {u"display"_s, u"storage"_s, u"nope"_s},
         {ModuleID::storage},
         u"snapshot start: modules=storage"_s},
        {"nothing that exists", {u"nope"_s}, {}, u"snapshot start: modules="_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied in place and not replaced by a new object, because the checks and recorders hold
        // the same shared lists.
        runs->clear();
        calls->clear();
        auto r = runner();
        const auto report = snapshot(r, investigation(c.requested));
        ASSERT_TRUE(report.ok());
        EXPECT_EQ(report->modules, c.expected);
        EXPECT_TRUE(logs.contains(LogPriority::info, c.startLine));
        // The unavailable module must not run in any case, not even when it is asked for by name.
        EXPECT_FALSE(runs->contains(u"display.connected"_s));
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(report->checks.isEmpty());
            EXPECT_TRUE(report->findings.isEmpty());
            EXPECT_TRUE(report->events.isEmpty());
            EXPECT_TRUE(calls->isEmpty());
            // Only the issue text was redacted.
            RedactionReport issueOnly;
            // With no check run there are no network names, hence the empty list. The expected
            // counts come from redacting the issue once, which rules out counts from anywhere
            // else.
            Redactor(testContext({})).redact(kIssue, issueOnly);
            EXPECT_EQ(report->redactions, issueOnly);
        }
    }
}

TEST_F(InvestigationRunnerTest, ALateSnapshotIsAbandonedAfterTenSecondsKeepingItsEvents)
{
    // Held outside the factory so that the test can release the hung snapshot after the run is
    // over.
    std::shared_ptr<FakeObserver> hung;
    makeNetworkObserver = [this, &hung] {
        hung = std::make_shared<FakeObserver>(u"NetworkObserver"_s);
        hung->neverReturns = true;
        hung->events = networkEvents;
        return recorded(hung);
    };
    // The two observers are late in different ways: the first does not return until it is
    // released, while the second waits on the clock and reacts to its cancellation.
    makePrintObserver = [this] { return recorded(std::make_shared<StallingObserver>(&clock)); };
    auto r = runner();
    const auto start = clock.wallNow();
    const auto report = snapshot(r, investigation({u"network"_s, u"print"_s}));
    ASSERT_TRUE(report.ok());

    // The checks need only 3 s, so the end at 10 s comes from the snapshot limit. Both limits run
    // side by side; one after the other would give 20 s.
    EXPECT_EQ(report->endedAt, start.addSecs(10));
    EXPECT_TRUE(logs.contains(LogPriority::notice, u"snapshot timed out: NetworkObserver"_s));
    EXPECT_TRUE(logs.contains(LogPriority::notice, u"snapshot timed out: StallingObserver"_s));
    // The stalled observer emitted before its wait. The hung one holds its events back until its
    // release, so none of them is in the report.
    ASSERT_EQ(report->events.size(), 1);
    EXPECT_EQ(report->events[0].summary, u"before the stall"_s);
    // Abandoning the snapshots does not affect the checks: two of network and one of print are
    // complete.
    EXPECT_EQ(report->checks.size(), 3);

    // Events of the hung snapshot that arrive after the stream has ended go nowhere.
    hung->release();
    test::settle();
    EXPECT_EQ(report->events.size(), 1);
}

TEST_F(InvestigationRunnerTest, AFailingSnapshotKeepsWhatItEmitted)
{
    makeNetworkObserver = [this] {
        auto observer = std::make_shared<FakeObserver>(u"NetworkObserver"_s);
        observer->events = networkEvents;
        // The message contains a personal name, which must not reach the log in any form.
        observer->failure = Error{u"underlyingError"_s, u"CoreWLAN: alice's network"_s};
        return recorded(observer);
    };
    auto r = runner();
    const auto report = snapshot(r, investigation({u"network"_s, u"print"_s}));
    ASSERT_TRUE(report.ok());

    EXPECT_EQ(idsOf(report->events), idsOf(networkEvents + printEvents));
    // The log names the observer but puts a placeholder where the error message would be.
    EXPECT_TRUE(
        logs.contains(LogPriority::notice, u"snapshot error in NetworkObserver: <private>"_s));
    // Without the storage module three findings are left: PRINT_STUCK, NET_SLOW and NET_INFO.
    EXPECT_TRUE(logs.contains(LogPriority::info, u"snapshot complete: events=4 findings=3"_s));
    for (const auto& message : logs.messages()) {
        EXPECT_FALSE(message.contains(u"alice"_s));
    }
}

TEST_F(InvestigationRunnerTest, CancellingASnapshotFailsAfterTheChecksAndSnapshotsEnd)
{
    auto r = runner();
    CancellationSource source;
    const auto start = clock.continuousNow();
    const auto out =
        begin(r.snapshot(investigation({u"network"_s, u"print"_s}), {}, source.token()));
    // After 1 s everything is still under way: the snapshots need 1.5 s and 2 s, and the link
    // check 3 s.
    clock.advance(1s);
    ASSERT_FALSE(out->has_value());
    source.cancel();
    test::settle();

    ASSERT_TRUE(out->has_value()) << "the run did not end when cancelled";
    ASSERT_FALSE(out->value().ok());
    EXPECT_EQ(out->value().error().code, InvestigationRunner::kCancelled.toString());
    // Time is not moved after the cancellation, so the run must have ended because its waits were
    // cut short, not because they ran out.
    EXPECT_EQ(clock.continuousNow() - start, 1s);
    EXPECT_TRUE(contextCalls->isEmpty()) << "no report is built";
    // A cancelled snapshot is neither late nor failed, and the log must not present it as either
    // of them or as complete.
    for (const auto& message : logs.messages(u"runner"_s)) {
        EXPECT_FALSE(message.startsWith(u"snapshot complete"_s));
        EXPECT_FALSE(message.startsWith(u"snapshot timed out"_s));
        EXPECT_FALSE(message.startsWith(u"snapshot error"_s));
    }
}

TEST_F(InvestigationRunnerTest, AMissingIdentityLeavesTheSummaryBlank)
{
    // Kept outside the cases because the test reads its flag after the loop.
    const auto slow = std::make_shared<SlowSystem>(&clock);
    struct Case
    {
        const char* name;
        std::shared_ptr<SystemCapabilities> identity;
    };
    auto failing = std::make_shared<test::FakeSystemCapabilities>();
    failing->info = Error{u"apiUnavailable"_s, u"no identity"_s};
    const Case cases[] = {
        {"identity fails", failing},
        {"identity takes longer than 2 s", slow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        contextCalls->clear();
        auto r = runner(c.identity);
        // The same clock serves both cases and keeps moving, so the duration is measured from here
        // and not from the start of the test.
        const auto start = clock.continuousNow();
        const auto report = snapshot(r, investigation({u"network"_s}));
        ASSERT_TRUE(report.ok());
        EXPECT_EQ(report->summary.deviceHostname, QString());
        EXPECT_EQ(report->summary.deviceSerial, QString());
        EXPECT_EQ(report->summary.osVersion, QString());
        ASSERT_EQ(contextCalls->size(), 1);
        EXPECT_FALSE(contextCalls->first().first.has_value());
        // 3 s of checks, and at most the 2 s limit for the identity.
        EXPECT_LE(clock.continuousNow() - start, 5s);
    }
    // Lets the cancelled sleep resume; only then does the coroutine set the flag that the next
    // line reads.
    test::settle();
    EXPECT_TRUE(slow->abandoned()) << "the identity read past its limit is told to stop";
}

TEST_F(InvestigationRunnerTest, ObserversSharingANameAreAllSnapshotted)
{
    makePrintObserver = [this] { return fake(u"NetworkObserver"_s, 0s, printEvents); };
    auto r = runner();
    const auto modules = r.registry().modules(QSet<QString>{u"network"_s, u"print"_s});
    // Called directly, without a run, to see both parts of the result: the list of observers and
    // the map from name to module.
    const auto made = r.makeObservers(modules, investigation({}));
    EXPECT_EQ(made.observers.size(), 2);
    // The map is keyed by name, so two observers of one name share an entry, and the later module,
    // print, is the one that stays. The list keeps both.
    EXPECT_EQ(made.observerModules.size(), 1);
    EXPECT_EQ(made.observerModules.value(u"NetworkObserver"_s), ModuleID::print);

    // The direct call above has already made two fakes. Without this the indexes below would refer
    // to those, which were never run.
    fakes.clear();
    const auto report = snapshot(r, investigation({u"network"_s, u"print"_s}));
    ASSERT_TRUE(report.ok());
    ASSERT_EQ(fakes.size(), 2);
    EXPECT_EQ(fakes[0]->calls, QStringList{u"snapshot"_s});
    EXPECT_EQ(fakes[1]->calls, QStringList{u"snapshot"_s});
    EXPECT_EQ(report->events.size(), 4);
}

// ---- Streaming mode --------------------------------------------------------------------------

TEST_F(InvestigationRunnerTest, StreamingStartsSnapshotsWatchesAndStopsInOrder)
{
    makeNetworkObserver = [this] { return recorded(std::make_shared<TickingObserver>(&clock)); };
    auto r = runner();
    const auto start = clock.wallNow();
    const auto report = run(r, investigation({u"network"_s, u"print"_s}), 30);
    ASSERT_TRUE(report.ok()) << report.error().message.toStdString();

    // Every observer is started before the first snapshot, and every snapshot is requested before
    // the first stop. Within each phase the order is that of the registry.
    EXPECT_EQ(*calls, (QStringList{u"NetworkObserver:start"_s, u"PrintObserver:start"_s,
                                   u"NetworkObserver:snapshot"_s, u"PrintObserver:snapshot"_s,
                                   u"NetworkObserver:stop"_s, u"PrintObserver:stop"_s}));
    // 3 s of checks, then the 30 s watch.
    EXPECT_EQ(report->endedAt, start.addSecs(33));
    // Ticks are timed from the start of the observer at 0 s, while the watch lasts from 3 s to 33
    // s. So the tick at 30 s is included and the next, at 40 s, never comes.
    QStringList categories;
    for (const auto& event : report->events) {
        categories.append(event.category);
    }
    // Ticks at 10, 20 and 30 s arrive while the watch goes on.
    EXPECT_EQ(categories, (QStringList{u"state"_s, u"job_failed"_s, u"queue"_s, u"tick"_s,
                                       u"tick"_s, u"tick"_s}));
    EXPECT_EQ(*runs,
              (QHash<QString, int>{{u"net.link"_s, 1}, {u"net.dns"_s, 1}, {u"print.queue"_s, 1}}));
    // The length is logged with six decimals, so a test on this line depends on the exact format.
    EXPECT_TRUE(logs.contains(LogPriority::info,
                              u"run start: modules=network,print duration=30.000000s"_s));
    EXPECT_TRUE(logs.contains(LogPriority::info, u"run complete: events=6 findings=3"_s));
}

TEST_F(InvestigationRunnerTest, AnObserverThatDoesNotStopIsLeftBehindAfterTenSeconds)
{
    makeNetworkObserver = [this] { return recorded(std::make_shared<SlowToStopObserver>(&clock)); };
    auto r = runner();
    const auto start = clock.wallNow();
    // With no watch, the time after the checks is the wait for the stops alone. The observer would
    // need 60 s, so the end shows the limit.
    const auto report = run(r, investigation({u"network"_s, u"print"_s}), 0);
    ASSERT_TRUE(report.ok()) << report.error().message.toStdString();
    // 3 s of checks, then at most 10 s for the stops.
    EXPECT_EQ(report->endedAt, start.addSecs(13));
    EXPECT_TRUE(logs.contains(LogPriority::notice, u"stop timed out: SlowToStopObserver"_s));
}

TEST_F(InvestigationRunnerTest, AWatchWithoutALengthEndsRightAfterTheChecks)
{
    // Zero, a negative number, not-a-number and infinity are all treated as no watch. The last one
    // matters most: taken literally, it would never end.
    for (const double seconds : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(seconds);
        calls->clear();
        auto r = runner();
        const auto start = clock.wallNow();
        const auto report = run(r, investigation({u"network"_s, u"print"_s}), seconds);
        ASSERT_TRUE(report.ok());
        EXPECT_EQ(report->endedAt, start.addSecs(3));
        // Leaving out the watch must not leave out the clean-up; the last call is still a stop.
        EXPECT_EQ(calls->last(), u"PrintObserver:stop"_s);
    }
}

TEST_F(InvestigationRunnerTest, TheWatchRunsOnTheClockThatCountsSleep)
{
    auto r = runner();
    const auto wallStart = clock.wallNow();
    const auto monotonicStart = clock.monotonicNow();
    const auto out = begin(r.run(investigation({u"network"_s}), 30));
    // Three seconds of checks and ten of the watch have passed, so 20 s are left. The sleep of 25
    // s below covers them.
    clock.advance(13s);
    ASSERT_FALSE(out->has_value());
    // The computer sleeps through the rest of the watch.
    clock.suspend(25s);
    test::settle();

    ASSERT_TRUE(out->has_value());
    ASSERT_TRUE(out->value().ok());
    // The monotonic clock stood still during the sleep. Had the watch been measured on it, the run
    // would still be waiting here.
    EXPECT_EQ(clock.monotonicNow() - monotonicStart, 13s);
    // The end is the moment of waking, 13 + 25 = 38 s, and not the 33 s at which the watch would
    // have ended on an awake computer.
    EXPECT_EQ(out->value()->endedAt, wallStart.addSecs(38));
}

TEST_F(InvestigationRunnerTest, CancellingTheWatchStopsObserversBuildsTheReportThenFails)
{
    auto r = runner();
    CancellationSource source;
    const auto monotonicStart = clock.monotonicNow();
    const auto out =
        begin(r.run(investigation({u"network"_s, u"print"_s}), 30, {}, source.token()));
    // Ten seconds into the watch, with checks and snapshots done, so only the watch itself is cut
    // short.
    clock.advance(13s);
    ASSERT_FALSE(out->has_value());
    source.cancel();
    test::settle();

    ASSERT_TRUE(out->has_value());
    ASSERT_FALSE(out->value().ok());
    EXPECT_EQ(out->value().error().code, InvestigationRunner::kCancelled.toString());
    EXPECT_EQ(clock.monotonicNow() - monotonicStart, 13s);
    // Skips the two starts and two snapshots; what follows must be exactly one stop for each
    // observer.
    EXPECT_EQ(calls->mid(4), (QStringList{u"NetworkObserver:stop"_s, u"PrintObserver:stop"_s}));
    EXPECT_EQ(contextCalls->size(), 1) << "the report is built before failing";
    // The lines show the order: the cancellation is noted, the clean-up and the report follow, and
    // only then does the caller receive the error. This differs from snapshot mode, where a
    // cancelled run builds no report.
    EXPECT_EQ(logs.messages(u"runner"_s),
              (QStringList{u"run start: modules=network,print duration=30.000000s"_s,
                           u"streaming cancelled early; cleaning up"_s,
                           u"run complete: events=4 findings=3"_s}));
}

// ---- The app's wiring ------------------------------------------------------------------------

TEST(InvestigationRunnerProductionTest, DefaultRedactionContextTakesAReadableSerialOnly)
{
    auto defaults = Defaults::inMemory();
    // The shared defaults belong to the whole process, so the test installs its own in-memory
    // store before the first call that reads them.
    AppDefaults::setShared(defaults);

    SystemInfo info;
    info.serialNumber = u"C02XYZ123"_s;
    const auto context =
        InvestigationRunner::defaultRedactionContext(info, {u"CorpWiFi"_s, u"Guest"_s});
    EXPECT_EQ(context.serials, QStringList{u"C02XYZ123"_s});
    EXPECT_EQ(context.ssids, (QStringList{u"CorpWiFi"_s, u"Guest"_s}));
    // The store began empty, so a salt found here was created and saved by the call above.
    const auto salt = defaults->stringValue(RedactionContext::kSaltDefaultsKey.toString());
    ASSERT_TRUE(salt.has_value());
    EXPECT_EQ(context.ssidSalt, *salt);

    // The text unknown stands for a serial that could not be read. Taken as a real one, it would
    // cause that ordinary word to be redacted everywhere.
    info.serialNumber = u"unknown"_s;
    EXPECT_TRUE(InvestigationRunner::defaultRedactionContext(info, {}).serials.isEmpty());
    const auto none = InvestigationRunner::defaultRedactionContext(std::nullopt, {});
    EXPECT_TRUE(none.serials.isEmpty());
    // The saved salt is used again, and it does not depend on an identity being present. A new
    // salt on each call would give the same network a different token every time.
    EXPECT_EQ(none.ssidSalt, *salt);
}

TEST(InvestigationRunnerProductionTest, ProductionRunnerUsesTheAppWideParts)
{
    AppDefaults::setShared(Defaults::inMemory());
    const auto runner = InvestigationRunner::production();
    ASSERT_NE(runner, nullptr);
    EXPECT_EQ(runner->registry().all().size(), 11);
    // Compares addresses: the runner must refer to the one shared catalogue, not to an equal copy.
    EXPECT_EQ(&runner->catalogue(), &FindingCatalogue::main());
    EXPECT_EQ(runner->snapshotTimeout(), Duration(10s));
}

TEST(InvestigationRunnerProductionTest, AppDataFolderFollowsXdgDataHome)
{
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // An unset variable and an empty one both read as an empty array, so this flag is needed to
    // restore the right state at the end.
    const bool wasSet = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    test::TempDir temp;

    qputenv("XDG_DATA_HOME", temp.path().toUtf8());
    EXPECT_EQ(AppDefaults::dataFolder(), temp.path() + u"/com.olvane"_s);
    // The XDG rules accept only absolute paths, so a relative value counts as unset and the
    // default below the home folder applies.
    qputenv("XDG_DATA_HOME", "relative/share");
    EXPECT_EQ(AppDefaults::dataFolder(), QDir::homePath() + u"/.local/share/com.olvane"_s);

    const QString folder = temp.path() + u"/nested/com.olvane"_s;
    // Neither the folder nor its parent exists yet, so writing the setting also depends on both
    // being created.
    AppDefaults::openIn(folder)->setBool(u"showInMenuBar"_s, true);
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask leaves the permission bits only. The folder must be open to its owner and to nobody
    // else.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Opens the same folder again, so the value has to survive beyond the handle that wrote it.
    EXPECT_EQ(AppDefaults::openIn(folder)->boolValue(u"showInMenuBar"_s), true);

    if (wasSet) {
        qputenv("XDG_DATA_HOME", saved);
    } else {
        qunsetenv("XDG_DATA_HOME");
    }
}

} // namespace
} // namespace olvane
