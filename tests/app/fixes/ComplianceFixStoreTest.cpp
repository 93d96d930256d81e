/*
 * Exercises ComplianceFixStore with a scripted service and a clock the tests move by hand. A
 * request or a tracked record opens a poll for its control, each read moves that control's phase,
 * and the poll is removed when the course ends, is stopped or is given up. Listing the fixes
 * brings phases in line with the platform, and a local scan that disagrees asks for a recheck and
 * lists again for a while. Guided fixes pass through a recheck and leave a pair of app events.
 * Tests reach into the store's maps directly, so they depend on which are keyed by control id
 * (phases, polls, fixedAt, lastRequestID) and which by request id (stopped).
 */
#include "tests/app/fixes/StoreFixture.h"
#include "tests/support/ConsoleCapture.h"

using namespace olvane;
using namespace olvane::test;
using namespace Qt::StringLiterals;

namespace {

const QString kC = u"c1"_s;

// Leaves the middle member of the failure unset; the tests here look at the code and the reason.
FixFailure failureOf(const QString& code, std::optional<QString> reason = {})
{
    return FixFailure{code, std::nullopt, std::move(reason)};
}

// Takes the request by value, so the caller's record is left unchanged.
FixRequest withFailure(FixRequest request, std::optional<FixFailure> failure)
{
    request.failure = std::move(failure);
    return request;
}

// Gives fractional seconds from a to b, positive when b is later, so that waits can be compared
// with plain numbers.
double secondsBetween(Duration a, Duration b)
{
    return std::chrono::duration<double>(b - a).count();
}

using StorePolling = StoreFixture;

// Measures the time between reads on the continuous clock. The platform's wish is held between 1
// and 300 seconds, and no wish means 5.
TEST_F(StorePolling, ReadsComeAtThePlatformsPaceWithinBoundsAndBackOffOnFailures)
{
    const FixAPIError down{503, u"server_error"_s, {}};
    struct Case
    {
        const char* name;
        std::optional<double> firstWish;
        std::vector<FixResult<FixRequest>> reads;
        // Seconds waited before each read, the first counted from the call to track. There is one
        // gap for each scripted read.
        std::vector<double> gaps;
    };
    auto status = [](FixStatus s, std::optional<double> wish = {}) {
        return FixResult<FixRequest>(fixRequestOf(u"r1"_s, kC, s, wish));
    };
    // In the last case the first 5 is the opening wait without a wish. Four failed reads then
    // bring waits of 5, 15, 30 and 30. The good read asks for 2 seconds and clears the failure
    // count, so the next failure starts again at 5.
    const Case cases[] = {
        {"a wish below a second waits one", 0.2, {status(FixStatus::verified)}, {1}},
        {"no wish waits five", std::nullopt, {status(FixStatus::verified)}, {5}},
        {"an endless wish is held to five minutes", 1e9, {status(FixStatus::verified)}, {300}},
        {"a negative wish waits one", -30, {status(FixStatus::verified)}, {1}},
        {"failed reads back off 5, 15, 30, 30 and start over after a good one",
         std::nullopt,
         {down, down, down, down, status(FixStatus::running, 2), down, status(FixStatus::verified)},
         {5, 5, 15, 30, 30, 2, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api->readTimes.clear();
        api->reads[u"r1"_s] = std::deque<FixResult<FixRequest>>(c.reads.begin(), c.reads.end());
        const Duration began = clock.continuousNow();
        store->track(fixRequestOf(u"r1"_s, kC, FixStatus::requested, c.firstWish));
        // The poll entry goes away once a read ends the course, so its absence marks the end. The
        // assertion stops a poll that does not finish from spoiling the gap checks.
        ASSERT_TRUE(runUntil(clock, [&] { return !store->polls.contains(kC); }));
        // Must hold before the loop, which indexes readTimes by the expected gaps.
        ASSERT_EQ(api->readTimes.size(), c.gaps.size());
        Duration last = began;
        for (std::size_t i = 0; i < c.gaps.size(); ++i) {
            EXPECT_DOUBLE_EQ(secondsBetween(last, api->readTimes[i]), c.gaps[i]) << "read " << i;
            last = api->readTimes[i];
        }
        EXPECT_EQ(store->phase(kC), FixPhase::fixed());
        // The store is shared by all cases, and the fixed phase of this one would otherwise still
        // be there when the next begins.
        store->phases.clear();
    }
}

// Waits and the give-up time must be counted on the continuous clock, since a person or a time
// sync can move the calendar clock either way.
TEST_F(StorePolling, SettingTheClockBackNeitherStretchesAWaitNorEndsOne)
{
    api->reads[u"r1"_s] = {fixRequestOf(u"r1"_s, kC, FixStatus::running, 5)};
    store->track(fixRequestOf(u"r1"_s, kC, FixStatus::requested, 5));
    // Lets the poll reach its wait before any time passes; otherwise the wait could begin after
    // the clock was moved.
    settle();
    clock.setWallBy(-std::chrono::hours(3));
    clock.advance(seconds(5));
    settle();
    // Five seconds of continuous time have passed, so exactly one read is due, although the
    // calendar went back three hours.
    EXPECT_EQ(api->readTimes.size(), 1u);
    // A calendar jump forward past the give-up time gives nothing up either.
    clock.setWallBy(std::chrono::hours(5));
    clock.advance(seconds(5));
    settle();
    EXPECT_EQ(api->readTimes.size(), 2u);
    EXPECT_EQ(store->phase(kC), FixPhase::fixing(FixStatus::running));
}

// The request keeps answering running, so only the store's own limit can end the poll: 990 seconds
// for the platform, 40 for a demonstration, or the override before either.
TEST_F(StorePolling, ARequestThatNeverEndsIsGivenUpAfterItsTime)
{
    struct Case
    {
        const char* name;
        std::optional<double> giveUpOverride;
        bool mock;
        double expected;
    };
    const Case cases[] = {
        {"platform", std::nullopt, false, 990},
        {"demonstration", std::nullopt, true, 40},
        {"override wins", 20, true, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ownParts = parts();
        // A demonstration counts only where demonstrations are allowed.
        ownParts.developmentBuild = c.mock;
        // Each case builds its own store, because the build kind is handed over in its parts at
        // construction.
        auto own = std::make_unique<ComplianceFixStore>(ownParts);
        own->apiOverride = api;
        own->giveUpAfterOverride = c.giveUpOverride;
        if (c.mock) {
            // The key is read when a store is constructed, and this one already exists, so the
            // scenario is set on the store as well.
            defaults->setString(ComplianceFixStore::kMockKey, u"never_finishes"_s);
            own->mockScenario = FixMockScenario::neverFinishes;
        }
        api->reads[u"r1"_s] = {fixRequestOf(u"r1"_s, kC, FixStatus::running, 5)};
        const Duration began = clock.continuousNow();
        // The override keeps the scripted service in use; "mock" only sets the give-up time.
        own->track(fixRequestOf(u"r1"_s, kC, FixStatus::running, 5));
        ASSERT_TRUE(runUntil(clock, [&] { return own->phase(kC) == FixPhase::slow(); }));
        const double took = secondsBetween(began, clock.continuousNow());
        // The limit shows only when the poll next looks, and it looks every 5 seconds here. A
        // limit of 990 may therefore show up to 995, but not at or before 990.
        EXPECT_GT(took, c.expected);
        EXPECT_LE(took, c.expected + 5);
        EXPECT_FALSE(own->polls.contains(kC));
        // Left in place, the key would give the next store a scenario when it is constructed.
        defaults->remove(ComplianceFixStore::kMockKey);
    }
    EXPECT_EQ(settledCount, 0);
}

using StoreRequests = StoreFixture;

// Follows a request from the first answer to its last phase. A refusal comes from the service not
// taking or no longer knowing the request, a failure from the request's own record. That is why
// device_offline gives refused when asked for, but failed after sending.
TEST_F(StoreRequests, EachCourseEndsInItsPhase)
{
    struct Case
    {
        const char* name;
        FixResult<FixRequest> requestAnswer;
        std::vector<FixResult<FixRequest>> reads;
        FixPhase phase;
        std::optional<QString> reason;
        // How often the store reports a course as settled. Answers that stop the request at once
        // count zero, even already_passing, which still ends as fixed.
        int settled;
        // Restarts saved for later. Of these cases, only a request left at pending_reboot saves
        // one.
        int pending;
    };
    const FixRequest started = fixRequestOf(u"r1"_s, kC, FixStatus::requested, 2);
    // Each read repeats the wish of 2 seconds, so a course of two reads takes about 4 seconds of
    // test time.
    auto read = [](FixStatus s, std::optional<FixFailure> failure = {}) {
        return FixResult<FixRequest>(withFailure(fixRequestOf(u"r1"_s, kC, s, 2), failure));
    };
    // A failed record without a failure still needs a code to show, and level_error stands in. A
    // cancelled call is treated like an unreachable platform. A guided_fix answer goes back to
    // idle, with nothing shown as wrong.
    const Case cases[] = {
        {"verified",
         started,
         {read(FixStatus::running), read(FixStatus::verified)},
         FixPhase::fixed(),
         {},
         1,
         0},
        {"needs a restart",
         started,
         {read(FixStatus::pending_reboot)},
         FixPhase::needsRestart(false),
         {},
         1,
         1},
        {"failed by code with a reason",
         started,
         {read(FixStatus::failed, failureOf(u"script_failed"_s, u"managed"_s))},
         FixPhase::failed(u"script_failed"_s),
         u"managed"_s,
         1,
         0},
        {"failed without a failure",
         started,
         {read(FixStatus::failed)},
         FixPhase::failed(u"level_error"_s),
         {},
         1,
         0},
        {"offline at request",
         FixAPIError{409, u"device_offline"_s, {}},
         {},
         FixPhase::refused(u"device_offline"_s),
         {},
         0,
         0},
        {"platform unreachable",
         FixAPIError{0, u"unreachable"_s, {}},
         {},
         FixPhase::refused(u"unreachable"_s),
         {},
         0,
         0},
        {"offline after sending",
         started,
         {read(FixStatus::sent), read(FixStatus::failed, failureOf(u"device_offline"_s))},
         FixPhase::failed(u"device_offline"_s),
         {},
         1,
         0},
        {"cancelled is unreachable",
         FixCancelled{},
         {},
         FixPhase::refused(u"unreachable"_s),
         {},
         0,
         0},
        {"already passing",
         FixAPIError{409, u"already_passing"_s, {}},
         {},
         FixPhase::fixed(),
         {},
         0,
         0},
        {"guided fix", FixAPIError{409, u"guided_fix"_s, {}}, {}, FixPhase::idle(), {}, 0, 0},
        {"the platform forgets the request",
         started,
         {FixAPIError{404, u"not_found"_s, {}}},
         FixPhase::refused(u"not_found"_s),
         {},
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pending restarts are kept in the defaults and so outlive a store. The restart case saves
        // one, and the case after it expects none.
        defaults->remove(ComplianceFixStore::kPendingRestartsKey);
        store = makeStore();
        settledCount = 0;
        api->requestAnswer = c.requestAnswer;
        api->reads[u"r1"_s] = std::deque<FixResult<FixRequest>>(c.reads.begin(), c.reads.end());
        store->request(fixOf(kC, u"fail"_s));
        // The phase must change within the call itself, before any answer arrives, so that the
        // request shows at once.
        EXPECT_EQ(store->phase(kC), FixPhase::starting());
        // For an answer that refuses at once there may be little or nothing to wait for; the
        // checks below decide whether the course ended rightly.
        runUntil(clock, [&] { return !store->polls.contains(kC); });
        settle();
        EXPECT_EQ(store->phase(kC), c.phase);
        EXPECT_EQ(store->failureReason(kC), c.reason);
        EXPECT_EQ(settledCount, c.settled);
        EXPECT_EQ(store->loadPending().size(), c.pending);
    }
}

// Three grounds for asking nothing, each tried alone. The guided fix goes first, while the device
// is still known, so needs_user is what must stop it.
TEST_F(StoreRequests, NothingIsAskedWithoutServiceDeviceOrForAPersonsFix)
{
    ComplianceFix guided = fixOf(kC, u"fail"_s);
    guided.needs_user = true;
    store->request(guided);
    store->deviceID = [] { return std::optional<QString>(); };
    store->request(fixOf(kC, u"fail"_s));
    // This store has a device but was given neither a service override nor a configured client.
    auto bare = std::make_unique<ComplianceFixStore>(parts());
    bare->deviceID = [] { return std::optional<QString>(u"d1"_s); };
    bare->request(fixOf(kC, u"fail"_s));
    settle();
    EXPECT_TRUE(api->calls.isEmpty());
    // Not even an idle entry may appear: phases must hold no key for the control.
    EXPECT_FALSE(store->phases.contains(kC));
    EXPECT_FALSE(bare->phases.contains(kC));
}

// Stopping is a local choice about following the request; the platform may go on with it. The test
// therefore has the stop call answer with a request that still runs.
TEST_F(StoreRequests, StoppingEndsThePollAndKeepingOnReadsAgain)
{
    api->requestAnswer = fixRequestOf(u"r1"_s, kC, FixStatus::requested, 5);
    api->reads[u"r1"_s] = {fixRequestOf(u"r1"_s, kC, FixStatus::running, 5)};
    api->stopAnswer = [](QString id) { return fixRequestOf(id, kC, FixStatus::running); };
    store->request(fixOf(kC, u"fail"_s));
    // Gives the request time to be answered, so that stopping meets an open poll and a known
    // request id.
    settle();
    ASSERT_TRUE(store->polls.contains(kC));
    store->stopWaiting(kC);
    settle();
    EXPECT_EQ(store->phase(kC), FixPhase::stoppedWaiting());
    // The set holds the request's id, not the control's, so a later request for the same control
    // is not covered by it.
    EXPECT_TRUE(store->stopped.contains(u"r1"_s));
    // The stopped poll never reads again; the 60 s watch lists the fixes instead.
    const std::size_t readsBefore = api->readTimes.size();
    api->listed = {fixOf(kC, u"fail"_s, fixRequestOf(u"r1"_s, kC, FixStatus::running))};
    // One second past the watch's 60, so at least one list falls due.
    clock.advance(seconds(61));
    settle();
    EXPECT_EQ(api->readTimes.size(), readsBefore);
    EXPECT_GE(api->listCalls, 1);
    EXPECT_EQ(store->phase(kC), FixPhase::stoppedWaiting());
    // Keep waiting: read again and follow; the platform then lists the control passing.
    api->reads[u"r1"_s] = {fixRequestOf(u"r1"_s, kC, FixStatus::verified)};
    api->listed = {fixOf(kC, u"pass"_s)};
    store->keepWaiting(kC);
    // As with a new request, the phase changes within the call, before the read comes back.
    EXPECT_EQ(store->phase(kC), FixPhase::starting());
    settle();
    EXPECT_EQ(store->phase(kC), FixPhase::fixed());
    EXPECT_FALSE(store->stopped.contains(u"r1"_s));
    // The read says verified and the list says pass, yet the course may be reported as settled
    // just once.
    EXPECT_EQ(settledCount, 1);
}

using StoreList = StoreFixture;

// Puts a store into a given state, lets it list once, and checks what the list changed. It covers
// what must be kept, such as a choice to stop waiting, as well as what must give way.
TEST_F(StoreList, TheListBringsPhasesInLine)
{
    const QString other = u"c2"_s;
    struct Case
    {
        const char* name;
        // Writes straight into the store's maps, to reach states that would otherwise take a whole
        // course of calls.
        std::function<void(ComplianceFixStore&)> before;
        std::vector<ComplianceFix> listed;
        std::vector<FixResult<FixRequest>> reads;
        FixPhase expected;
        bool stoppedAfter;
        // Whether the list leaves a poll running for the control.
        bool polled;
    };
    const Case cases[] = {
        {"a stopped request still running stays stopped",
         [](ComplianceFixStore& s) { s.stopped.insert(u"r1"_s); },
         {fixOf(kC, u"fail"_s, fixRequestOf(u"r1"_s, kC, FixStatus::running))},
         {},
         FixPhase::stoppedWaiting(),
         true,
         false},
        {"a stopped request now awaiting a restart is applied",
         [](ComplianceFixStore& s) { s.stopped.insert(u"r1"_s); },
         {fixOf(kC, u"fail"_s, fixRequestOf(u"r1"_s, kC, FixStatus::pending_reboot))},
         {},
         FixPhase::needsRestart(false),
         false,
         false},
        {"a stopped control whose last request was verified settles",
         [](ComplianceFixStore& s) {
             // The list names no open request here, so the store can find out how r1 ended only
             // through lastRequestID. All three entries are needed: the stopped id, the phase and
             // that link. The read then answers verified, which settles the control and takes r1
             // out of the stopped set.
             s.stopped.insert(u"r1"_s);
             s.phases.insert(u"c1"_s, FixPhase::stoppedWaiting());
             s.lastRequestID.insert(u"c1"_s, u"r1"_s);
         },
         {fixOf(kC, u"fail"_s)},
         {fixRequestOf(u"r1"_s, kC, FixStatus::verified)},
         FixPhase::fixed(),
         false,
         false},
        {"a stopped control whose last request still runs stays",
         [](ComplianceFixStore& s) {
             // The same start as the case above, but the read says running. The control must stay
             // stopped and no poll may open.
             s.stopped.insert(u"r1"_s);
             s.phases.insert(u"c1"_s, FixPhase::stoppedWaiting());
             s.lastRequestID.insert(u"c1"_s, u"r1"_s);
         },
         {fixOf(kC, u"fail"_s)},
         {fixRequestOf(u"r1"_s, kC, FixStatus::running)},
         FixPhase::stoppedWaiting(),
         true,
         false},
        {"an open running request gets followed",
         [](ComplianceFixStore&) {},
         {fixOf(kC, u"fail"_s, fixRequestOf(u"r1"_s, kC, FixStatus::running))},
         {fixRequestOf(u"r1"_s, kC, FixStatus::running)},
         FixPhase::fixing(FixStatus::running),
         false,
         true},
        {"a put-off restart keeps its phase",
         [](ComplianceFixStore& s) { s.phases.insert(u"c1"_s, FixPhase::needsRestart(false)); },
         {fixOf(kC, u"fail"_s, fixRequestOf(u"r1"_s, kC, FixStatus::deferred))},
         {},
         FixPhase::needsRestart(false),
         false,
         false},
        {"the platform sees a still-failing control pass",
         [](ComplianceFixStore& s) { s.phases.insert(u"c1"_s, FixPhase::stillFailing()); },
         {fixOf(kC, u"pass"_s)},
         {},
         FixPhase::fixed(),
         false,
         false},
        {"a fix that failed again reopens",
         [](ComplianceFixStore& s) {
             // A fixed phase goes together with a time in fixedAt. When the platform lists the
             // control as failing afterwards, the phase returns to idle so the fix is on offer
             // again.
             s.phases.insert(u"c1"_s, FixPhase::fixed());
             s.fixedAt.insert(u"c1"_s, Duration(0));
         },
         {fixOf(kC, u"fail"_s)},
         {},
         FixPhase::idle(),
         false,
         false},
        {"of two fixes for one control the first counts",
         [](ComplianceFixStore& s) { s.phases.insert(u"c1"_s, FixPhase::stillFailing()); },
         {fixOf(kC, u"pass"_s), fixOf(kC, u"fail"_s)},
         {},
         FixPhase::fixed(),
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store = makeStore();
        settledCount = 0;
        c.before(*store);
        api->listed = c.listed;
        api->reads[u"r1"_s] = std::deque<FixResult<FixRequest>>(c.reads.begin(), c.reads.end());
        // Starts the listing without waiting for it; the empty callback is there because connect
        // needs one. The clock is not advanced in this test, so a poll that the list opens is
        // still there to be checked.
        QCoro::connect(store->refresh(), store.get(), [] {});
        settle();
        EXPECT_EQ(store->phase(kC), c.expected);
        EXPECT_EQ(store->stopped.contains(u"r1"_s), c.stoppedAfter);
        EXPECT_EQ(store->polls.contains(kC), c.polled);
        // With two fixes for one control the first is kept, pass in the last case, and the later
        // fail must not overwrite it.
        EXPECT_EQ(store->fixes.value(kC), c.listed.front());
    }
    EXPECT_FALSE(store->phases.contains(other));
}

// Tells a failed list from an answer that there is nothing. A 500 leaves the known fixes in place
// and writes one console line, while a 404 empties them.
TEST_F(StoreList, FailedListsEmptyOrKeepTheFixes)
{
    ConsoleCapture console;
    api->listed = {fixOf(kC, u"fail"_s)};
    drive(clock, store->refresh());
    ASSERT_EQ(store->fixes.size(), 1);
    api->listError = FixAPIError{500, u"server_error"_s, {}};
    drive(clock, store->refresh());
    EXPECT_EQ(store->fixes.size(), 1);
    EXPECT_EQ(console.lines().filter(u"[ComplianceFixStore] list failed: "_s).size(), 1);
    api->listError = FixAPIError{404, u"not_found"_s, {}};
    drive(clock, store->refresh());
    EXPECT_TRUE(store->fixes.isEmpty());
    api->listError.reset();
    // Fills the fixes again, so that finding them empty below is the work of the missing device
    // and not left over from the 404.
    drive(clock, store->refresh());
    store->deviceID = [] { return std::optional<QString>(); };
    const int calls = api->listCalls;
    drive(clock, store->refresh());
    EXPECT_TRUE(store->fixes.isEmpty());
    // Without a device id the fixes are cleared without asking the service.
    EXPECT_EQ(api->listCalls, calls);
}

// Stands in for the source of local scans and plays one whole scan in a single call.
class FakeScanFeed final : public ComplianceScanFeed
{
public:
    bool isComplianceLoading() const override { return loading; }
    QList<ComplianceCheck> complianceChecks() const override { return checks; }
    void scan(QList<ComplianceCheck> rows)
    {
        loading = true;
        Q_EMIT complianceLoadingChanged(true);
        // The rows are replaced before loading turns false, so a listener that reads
        // complianceChecks on that signal already gets the new ones.
        checks = std::move(rows);
        loading = false;
        Q_EMIT complianceLoadingChanged(false);
        Q_EMIT complianceChecksChanged(checks);
    }
    bool loading = false;
    QList<ComplianceCheck> checks;
};

// Sets just the id and the status, which are what the scan tests vary; other members keep their
// defaults.
ComplianceCheck row(const QString& id, ComplianceStatus status)
{
    ComplianceCheck check;
    check.id = id;
    check.status = status;
    return check;
}

// Several local rows can belong to one rule, and the rule gets one status that must not depend on
// their order. Rows a and b share rule r. Row z fails but has no rule, so it is left out, and rule
// s has no row, so it gets no entry.
TEST_F(StoreList, LocalStatusesJoinRowsOfOneRule)
{
    store->ruleByCheckID = [] {
        return QHash<QString, QString>{{u"a"_s, u"r"_s}, {u"b"_s, u"r"_s}, {u"c"_s, u"s"_s}};
    };
    using S = ComplianceStatus;
    struct Case
    {
        const char* name;
        S first;
        S second;
        QString expected;
    };
    // The less favourable row wins: warning over pass, and fail over pass. An info row counts as
    // unknown and outweighs a warning.
    const Case cases[] = {
        {"pass then warning", S::pass, S::warning, u"warning"_s},
        {"warning then pass", S::warning, S::pass, u"warning"_s},
        {"info then warning", S::info, S::warning, u"unknown"_s},
        {"pass then fail", S::pass, S::fail, u"fail"_s},
        {"fail then pass", S::fail, S::pass, u"fail"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto statuses = store->localStatuses(
            {row(u"a"_s, c.first), row(u"b"_s, c.second), row(u"z"_s, S::fail)});
        EXPECT_EQ(statuses, (QHash<QString, QString>{{u"r"_s, c.expected}}));
    }
}

// The scan sees both controls fail while the platform lists them as passing. The store asks the
// agent for a recheck and then lists every 5 seconds until the platform agrees or the time is up.
TEST_F(StoreList, AScanThatDisagreesAsksForARecheckAndListsUntilThePlatformAgrees)
{
    FakeScanFeed feed;
    store->ruleByCheckID = [] {
        return QHash<QString, QString>{{u"row-1"_s, u"c1"_s}, {u"row-2"_s, u"c2"_s}};
    };
    store->watchScans(&feed);
    api->listed = {fixOf(u"c1"_s, u"pass"_s), fixOf(u"c2"_s, u"pass"_s)};
    // Gives the store a list for the scan to disagree with.
    drive(clock, store->refresh());
    const int before = api->listCalls;
    feed.scan({row(u"row-1"_s, ComplianceStatus::fail), row(u"row-2"_s, ComplianceStatus::fail)});
    settle();
    // The order in which controls are rechecked is not part of the rule, so it is evened out
    // before comparing.
    rechecked.sort();
    EXPECT_EQ(rechecked, (QStringList{u"c1"_s, u"c2"_s}));
    // Two controls, one loop: one list per round.
    EXPECT_EQ(api->listCalls, before + 1);
    clock.advance(seconds(5));
    settle();
    EXPECT_EQ(api->listCalls, before + 2);
    // The platform now lists c1 failing: c1 leaves; c2 goes on alone.
    api->listed = {fixOf(u"c1"_s, u"fail"_s), fixOf(u"c2"_s, u"pass"_s)};
    clock.advance(seconds(5));
    settle();
    EXPECT_FALSE(store->relists.contains(u"c1"_s));
    EXPECT_TRUE(store->relists.contains(u"c2"_s));
    // Never past 120 s after the agent's answer.
    runUntil(clock, [&] { return store->relists.isEmpty(); });
    EXPECT_TRUE(store->relists.isEmpty());
    // One list at once and then one every 5 seconds for 120 seconds makes 1 + 24. A loop for each
    // control would go past this bound.
    EXPECT_LE(api->listCalls, before + 1 + 24);
    const int atEnd = api->listCalls;
    clock.advance(seconds(60));
    settle();
    // Another minute brings no list, which shows that the loop has ended and is not just between
    // rounds.
    EXPECT_EQ(api->listCalls, atEnd);
}

// A failing scan that comes after a fix overrules it, and the phase says so instead of quietly
// going back to idle.
TEST_F(StoreList, ScansReopenOldFixesAndStayQuietUnderADemonstration)
{
    FakeScanFeed feed;
    store->ruleByCheckID = [] { return QHash<QString, QString>{{u"row-1"_s, u"c1"_s}}; };
    store->watchScans(&feed);
    api->listed = {fixOf(u"c1"_s, u"fail"_s)};
    store->phases.insert(u"c1"_s, FixPhase::fixed());
    store->fixedAt.insert(u"c1"_s, clock.continuousNow());
    // Puts the scan one second after the fix. A scan no later than the fix could not tell whether
    // it took.
    clock.advance(seconds(1));
    feed.scan({row(u"row-1"_s, ComplianceStatus::fail)});
    settle();
    // The fix did not take: that is said, and the fix can be asked for again.
    EXPECT_EQ(store->phase(u"c1"_s), FixPhase::failed(ComplianceFixStore::kDidNotTake));
    EXPECT_EQ(store->failureReason(u"c1"_s), ComplianceFixStore::kDidNotTake);
    EXPECT_FALSE(store->fixedAt.contains(u"c1"_s));
    EXPECT_EQ(rechecked, QStringList{u"c1"_s});
    // Under a demonstration with no override, scans start nothing.
    auto devParts = parts();
    devParts.developmentBuild = true;
    auto demo = std::make_unique<ComplianceFixStore>(devParts);
    // Set on the store directly, with no service override, so the demonstration is in force.
    demo->mockScenario = FixMockScenario::verified;
    demo->ruleByCheckID = store->ruleByCheckID;
    // Hands over the joined statuses as a finished scan would, keyed by rule. The failing status
    // would be a reason to list again if no demonstration were running.
    demo->scanFinished({{u"c1"_s, u"fail"_s}}, clock.continuousNow());
    EXPECT_TRUE(demo->relists.isEmpty());
}

// A scenario counts when either the build or the platform's address is for development; the stored
// key alone is not enough.
TEST_F(StoreList, DemonstrationsAreHonouredOnlyForDevelopment)
{
    defaults->setString(ComplianceFixStore::kMockKey, u"needs_restart"_s);
    struct Case
    {
        const char* name;
        bool developmentBuild;
        QString baseURL;
        bool mock;
    };
    const Case cases[] = {
        {"release build, real platform", false, u"https://api.example.com"_s, false},
        {"release build, development platform", false, u"http://127.0.0.1:8443"_s, true},
        {"development build, real platform", true, u"https://api.example.com"_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = parts();
        p.developmentBuild = c.developmentBuild;
        ComplianceFixStore own(p);
        // The scenario is read from the key in every case, even where it must not be used. Whether
        // it is in force is decided separately, after configure has supplied the address.
        ASSERT_EQ(own.mockScenario, FixMockScenario::needsRestart);
        own.configure(PlatformAPIClient(nullptr, {c.baseURL, {}, nullptr}), nullptr, nullptr);
        EXPECT_EQ(own.mockInForce(), c.mock);
        // Compares two truths: the platform's own service must be the active one exactly when no
        // demonstration is in force.
        EXPECT_EQ(own.activeAPI() == own.platformAPI, !c.mock);
    }
    defaults->setString(ComplianceFixStore::kMockKey, u"no_such_course"_s);
    // A name that matches no scenario leaves the store without one.
    EXPECT_EQ(ComplianceFixStore(parts()).mockScenario, std::nullopt);
}

using StoreGuided = StoreFixture;

// A guided fix is done by the person, so there is no request to read. The store asks for a
// recheck, then goes by the platform's list, and records an opening and a closing event.
TEST_F(StoreGuided, AGuidedFixIsCheckedAndRecordedAsAppEvents)
{
    struct Case
    {
        const char* name;
        // Unset when the recheck was taken on; otherwise the text saying why not, which ends up
        // both in the phase and in the closing event.
        std::optional<QString> recheckAnswer;
        QString listedStatus;
        FixPhase phase;
        AppEventOutcome outcome;
        std::optional<QString> reason;
    };
    // The second case lists the control as passing on purpose: when the recheck could not be made,
    // that pass must not be taken as proof of the fix.
    const Case cases[] = {
        {"the platform sees it pass", std::nullopt, u"pass"_s, FixPhase::fixed(),
         AppEventOutcome::succeeded, std::nullopt},
        {"the agent isn't there", u"The Olvane background agent isn't running."_s, u"pass"_s,
         FixPhase::notChecked(u"The Olvane background agent isn't running."_s),
         AppEventOutcome::failed, u"The Olvane background agent isn't running."_s},
        {"it still fails", std::nullopt, u"fail"_s, FixPhase::stillFailing(),
         AppEventOutcome::failed, u"It still fails after the check"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves only this case's events, so that the first is the opening one and the second the
        // closing one.
        events.discardAll();
        store = makeStore();
        settledCount = 0;
        recheckAnswer = c.recheckAnswer;
        api->listed = {fixOf(kC, c.listedStatus)};
        const Duration began = clock.continuousNow();
        store->guidedFixDone(fixOf(kC, u"fail"_s));
        EXPECT_EQ(store->phase(kC), FixPhase::checking());
        runUntil(clock, [&] { return !store->polls.contains(kC); });
        EXPECT_EQ(store->phase(kC), c.phase);
        // Stops here unless both events exist, since the references below index them.
        ASSERT_EQ(events.pending.size(), 2);
        const AppEvent& opened = events.pending[0];
        const AppEvent& closed = events.pending[1];
        EXPECT_EQ(opened.event, u"app_guided_fix_done"_s);
        EXPECT_EQ(opened.outcome, AppEventOutcome::pending);
        EXPECT_EQ(opened.details,
                  (QMap<QString, QString>{{u"fix_id"_s, u"fix_c1"_s}, {u"control_id"_s, kC}}));
        EXPECT_EQ(closed.outcome, c.outcome);
        EXPECT_EQ(closed.reason, c.reason);
        // The closing event names the key of the opening one, which is what ties the pair
        // together.
        EXPECT_EQ(closed.followsKey, opened.key);
        // A check that could be made settles the control even if it still fails; one that could
        // not be made does not.
        EXPECT_EQ(settledCount, c.recheckAnswer ? 0 : 1);
        if (c.phase == FixPhase::stillFailing()) {
            // Still failing may be said only after the platform has had its full 120 seconds to
            // see the change.
            EXPECT_GE(secondsBetween(began, clock.continuousNow()), 120);
        }
    }
}

// Stopping must close the record once. A check that went on in the background could add a second
// closing event or change the phase.
TEST_F(StoreGuided, AGuidedCheckStoppedMidwayRecordsOnlyCancelled)
{
    api->listed = {fixOf(kC, u"fail"_s)};
    store->guidedFixDone(fixOf(kC, u"fail"_s));
    settle();
    // Two seconds is well short of the time at which the check would end by itself, so the stop
    // lands in the middle of it.
    clock.advance(seconds(2));
    store->stopWaiting(kC);
    // Gives a check that wrongly lived on the time to run another round and show itself.
    clock.advance(seconds(5));
    settle();
    EXPECT_EQ(store->phase(kC), FixPhase::stoppedWaiting());
    // The opening event and one closing event, with no third for still failing.
    ASSERT_EQ(events.pending.size(), 2);
    EXPECT_EQ(events.pending[1].outcome, AppEventOutcome::failed);
    EXPECT_EQ(events.pending[1].reason, u"Cancelled"_s);
}

} // namespace
