// Tests of the company store against the fake platform: refreshes, freshness, keep-fresh loops
// and the rows the platform judged for this Mac.
#include "app/platform/CompanyStore.h"

#include "tests/app/platform/StoreTesting.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using nlohmann::json;

namespace olvane {
namespace {

using test::FakeReply;
using test::finish;

// Runs the company store against a fake platform and a clock moved by hand, and checks which lists
// it loads, when it skips a refresh and what it keeps after a failure. The fixture sets the
// replies, runs a refresh to its end and counts the requests per path; that count is how a test
// tells a refresh that ran from one that was skipped. A successful refresh makes the next one a
// skip until the maximum age has passed, so tests move the clock between rounds. The person's
// devices are asked for only once the other lists have arrived, which is why their count stays
// behind after a failure.
json asset(const char* id, const char* serial)
{
    return {{"id", id},
            {"company_id", "c-1"},
            {"serial_number", serial},
            {"asset_type", "mac"},
            {"status", "active"},
            {"source_companion", true},
            {"source_level", false},
            {"created_at", "2024-11-02T10:00:00Z"}};
}

// Holds just the keys a registration needs to decode; the employee builder below does the same.
json registration(const char* id)
{
    return {{"id", id},
            {"company_id", "c-1"},
            {"employee_email", "ana@example.com"},
            {"status", "pending"},
            {"requested_at", "2025-03-01T09:00:00Z"}};
}

json employee(const char* id)
{
    return {{"id", id},
            {"reference_number", 7},
            {"email", "ana@example.com"},
            {"name", "Ana"},
            {"is_active", true},
            {"google_synced", false},
            {"created_at", "2024-01-01T00:00:00Z"}};
}

json result(const char* rule, const char* title, const char* status)
{
    return {{"rule_id", rule}, {"title", title}, {"status", status}};
}

const QString kAssets = u"/assets"_s;
const QString kPending = u"/registered-devices"_s;
const QString kEmployees = u"/employees"_s;
const QString kMyDevices = u"/compliance/my-devices"_s;

// Each test gets its own store, clock and platform, so request counts begin at zero and then add
// up over the whole test.
class CompanyStoreTest : public test::StoreTest
{
protected:
    // Gives the four paths good replies. Tests call it again to undo a failure they set up on one
    // path. The asset id goes into both the asset and the device entry, because the store joins
    // the two by that id.
    void serve(const char* assetId = "a-1")
    {
        platform.on(u"GET"_s, kAssets, FakeReply::json(200, json{asset(assetId, "SERIAL-1")}));
        platform.on(u"GET"_s, kPending, FakeReply::json(200, json{registration("r-1")}));
        platform.on(u"GET"_s, kEmployees, FakeReply::json(200, json{employee("e-1")}));
        platform.on(u"GET"_s, kMyDevices,
                    FakeReply::json(200, json{{{"asset_id", assetId},
                                               {"results", {result("r", "Disk", "pass")}}}}));
    }

    // maxAge is in seconds. With the default of 60, a test that wants a second full round first
    // advances the clock by 61 s.
    void refresh(bool isAdmin = true, double maxAge = 60)
    {
        finish(store.refresh(client(), isAdmin, maxAge, {}));
    }

    qsizetype sent(const QString& path) const { return platform.requests(u"GET"_s, path).size(); }

    // Clock and rule set are declared before the store, which refers to both, so they are built
    // before it and destroyed after it.
    test::FakeClock clock;
    QSet<QString> legacyRules;
    // The lambda reads legacyRules when it is called, so a test can still fill the set after the
    // store has been built.
    CompanyStore store{nullptr, &clock, [this] { return legacyRules; }};
};

TEST_F(CompanyStoreTest, RefreshFillsEveryList)
{
    serve();
    refresh();
    EXPECT_EQ(store.assets().size(), 1u);
    EXPECT_EQ(store.pendingDevices().size(), 1u);
    EXPECT_EQ(store.employees().size(), 1u);
    ASSERT_EQ(store.myDevices().size(), 1u);
    EXPECT_EQ(store.myDevices()[0].assetId, u"a-1"_s);
    EXPECT_TRUE(store.hasLoaded());
    EXPECT_FALSE(store.isLoading());
    const auto pending = platform.requests(u"GET"_s, kPending);
    ASSERT_EQ(pending.size(), 1);
    // Only waiting registrations are asked for, by a filter in the query; the assets are requested
    // without one.
    EXPECT_EQ(pending[0].rawQuery, u"status=pending"_s);
    EXPECT_FALSE(platform.requests(u"GET"_s, kAssets)[0].hasQuery);
}

// A refresh that runs without the flag also clears the employees loaded earlier, so they don't
// stay visible to someone who is no longer an administrator.
TEST_F(CompanyStoreTest, WithoutTheAdministratorFlagNoEmployeesAreAsked)
{
    serve();
    refresh(true);
    ASSERT_EQ(store.employees().size(), 1u);
    // 61 s is past the maximum age of 60, so the second refresh really runs; otherwise the
    // employees would simply remain from the first.
    clock.advance(61s);
    refresh(false);
    EXPECT_EQ(sent(kEmployees), 1);
    EXPECT_TRUE(store.employees().empty());
    EXPECT_EQ(sent(kAssets), 2);
}

// Freshness also depends on what the last refresh covered: one without employees doesn't count as
// fresh for an administrator. The other way round it does, since an administrator's refresh covers
// what a person needs.
TEST_F(CompanyStoreTest, AFreshRefreshWithoutEmployeesIsStaleForAnAdministrator)
{
    serve();
    struct Step
    {
        const char* name;
        bool isAdmin;
        qsizetype assetRequests;
        qsizetype employeeRequests;
    };
    // The window's first refresh may run before the profile says administrator.
    const Step steps[] = {
        {"as a person", false, 1, 0},
        {"again as a person: fresh", false, 1, 0},
        {"as the administrator: stale", true, 2, 1},
        {"again as the administrator: fresh", true, 2, 1},
        {"as a person after an administrator's: fresh", false, 2, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The clock stands still through these steps, so only the flag can cause a reload. The
        // third step raises the assets from 1 to 2 requests and asks for employees for the first
        // time.
        refresh(step.isAdmin, 59);
        EXPECT_EQ(sent(kAssets), step.assetRequests);
        EXPECT_EQ(sent(kEmployees), step.employeeRequests);
    }
    // The last step was skipped as fresh, so it did not clear the list, unlike a refresh without
    // the flag that runs.
    EXPECT_EQ(store.employees().size(), 1u);
}

// A refresh is skipped while its age is less than the maximum, so at exactly the maximum it runs.
TEST_F(CompanyStoreTest, FreshnessIsAStrictLessThan)
{
    serve();
    refresh(true, 59);
    ASSERT_EQ(sent(kAssets), 1);
    struct Step
    {
        const char* name;
        std::chrono::seconds advance;
        qsizetype assetRequests;
    };
    // Advances add up from the last refresh that ran: 58 s is under 59 and is skipped, one more
    // second makes 59, which is not less than 59, and the refresh runs. That resets the age, so
    // the next step at 0 s is skipped again.
    const Step steps[] = {
        {"58 s later: skipped", 58s, 1},
        {"59 s later: runs", 1s, 2},
        {"at once again: skipped", 0s, 2},
        {"60 s later: runs", 60s, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        clock.advance(step.advance);
        refresh(true, 59);
        EXPECT_EQ(sent(kAssets), step.assetRequests);
        EXPECT_EQ(sent(kMyDevices), step.assetRequests);
    }
}

// Lists are stored one by one as they arrive, not together at the end. A failure therefore keeps
// what came before it, cancels what is still under way and leaves the remaining lists with their
// older content.
TEST_F(CompanyStoreTest, AFailedListKeepsTheOthersAndLetsTheNextRefreshRun)
{
    test::LogCapture log;
    serve();
    refresh();
    // Second round: new assets arrive, the registrations fail, the employees would hang.
    platform.on(u"GET"_s, kAssets, FakeReply::json(200, json{asset("a-2", "SERIAL-2")}));
    // The delay lets the new assets arrive first; with an immediate failure it would be left to
    // chance whether a-2 is stored.
    platform.on(u"GET"_s, kPending, FakeReply::json(500, json::object()).after(100ms));
    platform.on(u"GET"_s, kEmployees, FakeReply::hang());
    clock.advance(61s);
    // The employees request never answers by itself, so the refresh can end within 5 s only if the
    // failed registrations cancel it.
    const auto ended = finish(store.refresh(client(), true, 60, {}), 5s);
    EXPECT_TRUE(ended.has_value()) << "the hanging employees request was not cancelled";
    platform.releaseHeldReplies();
    ASSERT_EQ(store.assets().size(), 1u);
    EXPECT_EQ(store.assets()[0].id, u"a-2"_s);
    EXPECT_EQ(store.pendingDevices()[0].id, u"r-1"_s);
    EXPECT_EQ(store.employees()[0].id, u"e-1"_s);
    // The one request counted is from the first round.
    EXPECT_EQ(sent(kMyDevices), 1) << "no devices request after a failure";
    // The first round succeeded, so this failure is only logged and the lists stay up without an
    // error.
    EXPECT_FALSE(store.loadError().has_value());
    EXPECT_EQ(log.messages(u"LiveStores"_s),
              QStringList{u"[CompanyStore] \u274C refresh failed: <private>"_s});

    // The failure left the last refresh time alone, so an immediate refresh runs.
    serve();
    refresh(true, 60);
    // Three rounds asked for assets: the first, the failed one and this one, which ran although
    // the clock had not moved.
    EXPECT_EQ(sent(kAssets), 3);
    EXPECT_EQ(store.assets()[0].id, u"a-1"_s);
}

// A load error is published only while nothing has ever loaded. After one success, a later failure
// leaves loadError empty, because there are lists to show.
TEST_F(CompanyStoreTest, TheFirstFailureIsPublishedUntilASuccess)
{
    serve();
    platform.on(u"GET"_s, kAssets, FakeReply::json(403, json::object()));
    refresh();
    EXPECT_EQ(store.loadError(), u"This account can't access that."_s);
    EXPECT_FALSE(store.isLoading());
    EXPECT_FALSE(store.hasLoaded());
    EXPECT_EQ(sent(kMyDevices), 0);

    serve();
    // Runs without advancing the clock, since a failed refresh doesn't count towards freshness.
    refresh();
    EXPECT_FALSE(store.loadError().has_value());
    EXPECT_TRUE(store.hasLoaded());

    clock.advance(61s);
    platform.on(u"GET"_s, kAssets, FakeReply::json(403, json::object()));
    refresh();
    EXPECT_FALSE(store.loadError().has_value());
}

// The devices list is an extra: when its request fails, the refresh still succeeds, nothing is
// logged and the previous list remains.
TEST_F(CompanyStoreTest, AFailureOfThePersonsDevicesIsIgnored)
{
    test::LogCapture log;
    serve();
    refresh();
    platform.on(u"GET"_s, kMyDevices, FakeReply::json(500, json::object()));
    clock.advance(61s);
    refresh();
    EXPECT_EQ(store.myDevices().size(), 1u) << "the previous list stays";
    EXPECT_TRUE(log.messages(u"LiveStores"_s).isEmpty());
    // It counted as a success: a refresh right after is skipped.
    refresh();
    // The two requests are from the first and second refresh; the third found the store fresh.
    EXPECT_EQ(sent(kAssets), 2);

    // Even as the first refresh.
    CompanyStore fresh(nullptr, &clock);
    // The devices path still answers 500 here. The new store shares clock and platform but has no
    // refresh behind it, so this one runs, and it ends as loaded with an empty devices list.
    finish(fresh.refresh(client(), true, 60, {}));
    EXPECT_TRUE(fresh.hasLoaded());
    EXPECT_FALSE(fresh.loadError().has_value());
    EXPECT_TRUE(fresh.myDevices().empty());
}

// Loading has to last until the last of several refreshes ends. A flag cleared by whichever ends
// first would report the store as idle while the slow one is still running.
TEST_F(CompanyStoreTest, OverlappingRefreshesStayLoadingUntilTheLastEnds)
{
    serve();
    int calls = 0;
    // The first assets request succeeds after 3 s and later ones fail at once, so the second
    // refresh overtakes the first.
    platform.onRequest(u"GET"_s, kAssets, [&calls](const test::RecordedRequest&) {
        return ++calls == 1 ? FakeReply::json(200, json{asset("a-1", "S")}).after(3s)
                            : FakeReply::json(500, json::object());
    });
    auto slow = test::start(store.refresh(client(), true, 60, {}));
    // The second refresh may start only when the first has sent its request; otherwise it could
    // take the slow reply itself and the roles would swap.
    ASSERT_TRUE(waitForRoute(u"GET"_s, kAssets, 1));
    auto fast = test::start(store.refresh(client(), true, 60, {}));
    ASSERT_TRUE(test::runEventsUntil([&] { return fast.done(); }));
    ASSERT_FALSE(slow.done());
    EXPECT_TRUE(store.isLoading());
    finish(slow);
    EXPECT_FALSE(store.isLoading());
    // The slow refresh still counts as a success, although the other one failed while it was
    // running.
    EXPECT_TRUE(store.hasLoaded());
}

// Two screens may each keep the store fresh. Both loops go through the same age check, so the one
// that wakes second skips and the platform sees a single set of requests a minute.
TEST_F(CompanyStoreTest, TwoKeepFreshLoopsMakeOneSetOfRequestsAMinute)
{
    serve();
    CancellationSource first;
    CancellationSource second;
    auto loopA = test::start(store.keepFresh(client(), true, first.token()));
    // Waits until the loop is asleep before the clock moves, as its sleep is measured from the
    // moment it starts.
    ASSERT_TRUE(
        test::runEventsUntil([&] { return store.hasLoaded() && clock.sleeperCount() == 1; }));
    // The second screen opens ten seconds later and finds the store fresh.
    clock.advance(10s);
    auto loopB = test::start(store.keepFresh(client(), true, second.token()));
    ASSERT_TRUE(test::runEventsUntil([&] { return clock.sleeperCount() == 2; }));
    EXPECT_EQ(sent(kAssets), 1);

    // The first loop started at 0 s and the second at 10 s, each sleeping 60 s. In the first round
    // the clock reaches 60, where the first loop reloads, then 70, where the second finds data 10
    // s old and skips. Each round thus adds one request per path.
    for (int minute = 1; minute <= 3; ++minute) {
        SCOPED_TRACE(minute);
        clock.advance(50s); // the first loop wakes and reloads
        // Both loops must be asleep again before the next advance, or a loop would miss part of it
        // and the rounds would drift apart.
        ASSERT_TRUE(test::runEventsUntil([&] { return clock.sleeperCount() == 2; }));
        test::settleEvents();
        clock.advance(10s); // the second wakes 10 s after that reload and skips
        ASSERT_TRUE(test::runEventsUntil([&] { return clock.sleeperCount() == 2; }));
        test::settleEvents();
        EXPECT_EQ(sent(kAssets), 1 + minute);
        EXPECT_EQ(sent(kMyDevices), 1 + minute);
    }

    // Cancelled during the sleep: each loop ends without another refresh.
    first.cancel();
    second.cancel();
    ASSERT_TRUE(test::runEventsUntil([&] { return loopA.done() && loopB.done(); }));
    // One request from the start and one from each of the three rounds; cancelling adds none.
    EXPECT_EQ(sent(kAssets), 4);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

// Finds this Mac's asset by serial number and turns the platform's results for it into check rows.
// Results whose rule is in legacyRules are left out, and so is the rule
// system_settings_ssh_disable, so two of the four results remain.
TEST_F(CompanyStoreTest, PlatformJudgedRowsForThisMac)
{
    legacyRules = {u"legacy_rule"_s};
    // Two assets share the serial. The first in the list, a-1, is used, although the entry for a-2
    // comes first in the devices reply; its result "x" must not appear.
    platform.on(u"GET"_s, kAssets,
                FakeReply::json(200, json{asset("a-0", "OTHER"), asset("a-1", "SERIAL-1"),
                                          asset("a-2", "SERIAL-1")}));
    platform.on(u"GET"_s, kPending, FakeReply::json(200, json::array()));
    platform.on(u"GET"_s, kEmployees, FakeReply::json(200, json::array()));
    platform.on(
        u"GET"_s, kMyDevices,
        FakeReply::json(
            200, json{{{"asset_id", "a-2"}, {"results", {result("x", "X", "fail")}}},
                      {{"asset_id", "a-1"},
                       {"results",
                        {result("zeta", "Zeta", "fail"), result("legacy_rule", "Legacy", "fail"),
                         result("system_settings_ssh_disable", "SSH", "fail"),
                         result("alpha", "Alpha", "warning")}}}}));
    refresh();

    const QList<ComplianceCheck> rows = store.platformJudgedChecks(u"SERIAL-1"_s);
    ASSERT_EQ(rows.size(), 2);
    // The rows come in sorted order, not in the order of the reply, which has zeta first. The
    // "platform:" prefix sets their ids apart from the bare rule ids.
    EXPECT_EQ(rows[0].id, u"platform:alpha"_s);
    EXPECT_EQ(rows[1].id, u"platform:zeta"_s);

    // An empty serial, one that isn't listed and one in another letter case each give no rows; the
    // match is exact.
    for (const QString& serial : {u""_s, u"NONE"_s, u"serial-1"_s}) {
        SCOPED_TRACE(serial.toStdString());
        EXPECT_TRUE(store.platformJudgedChecks(serial).isEmpty());
    }
    // A computer that cannot read its serial is not the asset listed with that placeholder.
    platform.on(u"GET"_s, kAssets, FakeReply::json(200, json{asset("a-1", "Unknown")}));
    // Without this step the refresh would be skipped and the old assets kept, so "Unknown" would
    // find nothing for the wrong reason. After it, a-1 has both that serial and results, and only
    // the special treatment of the placeholder keeps the rows empty.
    clock.advance(61s);
    refresh();
    for (const QString& serial : {u"Unknown"_s}) {
        SCOPED_TRACE(serial.toStdString());
        EXPECT_TRUE(store.platformJudgedChecks(serial).isEmpty());
    }
    // The first asset with the serial has no device entry of its own.
    platform.on(
        u"GET"_s, kMyDevices,
        FakeReply::json(200, json{{{"asset_id", "a-2"}, {"results", {result("x", "X", "fail")}}}}));
    clock.advance(61s);
    refresh();
    EXPECT_TRUE(store.platformJudgedChecks(u"SERIAL-1"_s).isEmpty());
}

} // namespace
} // namespace olvane
