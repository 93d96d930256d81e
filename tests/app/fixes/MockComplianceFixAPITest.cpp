/*
 * Drives the mock fix service on virtual time and checks how a request's status moves with its
 * age, how a restart report changes it, and which error each scenario gives. The fixture owns the
 * control statuses and the scenario, and the mock reads both through callbacks, so a test steers
 * the mock by assigning to the fixture's fields. Requests are made with requestNow and read back
 * at chosen ages with statusAt, which must be called with rising ages.
 */
#include "app/fixes/MockComplianceFixAPI.h"

#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

using namespace olvane;
using namespace olvane::test;
using namespace Qt::StringLiterals;

namespace {

const QString kFirewall = u"olvane_system_settings_firewall_enable"_s;
const QString kFirewallFix = u"fix_macos_firewall_enable"_s;

class MockFixes : public ::testing::Test
{
protected:
    FakeClock clock;
    QHash<QString, QString> statuses = {{kFirewall, u"fail"_s}};
    FixMockScenario scenario = FixMockScenario::verified;
    // Declared last, so the clock and the two fields its callbacks read are built before it and
    // outlive it.
    MockComplianceFixAPI api{[this] { return statuses; }, [this] { return scenario; }, &clock};

    FixRequest requestNow(const QString& fixID = kFirewallFix)
    {
        FixResult<FixRequest> made = drive(clock, api.requestFix(u"d1"_s, fixID));
        EXPECT_TRUE(made);
        // gtest's ASSERT macros need a void function, so a failed request is recorded by EXPECT
        // and an empty one is handed on.
        return made ? *made : FixRequest{};
    }
    /// Reads the request when `at` seconds have passed since it was made (the read's own pause
    /// comes on top).
    FixStatus statusAt(const FixRequest& request, double at, Duration& since)
    {
        // Subtracts the age already reached and the read's 200 ms: for ages 1 and then 3 the clock
        // moves 0.8 s and then 1.8 s. An age less than 200 ms past `since` would give a negative
        // step. Time spent in calls other than reads is not counted in `since`.
        clock.advance(seconds(at) - since - std::chrono::milliseconds(200));
        since = seconds(at);
        FixResult<FixRequest> read = drive(clock, api.fixRequest(request.request_id));
        EXPECT_TRUE(read);
        return read ? read->status : FixStatus::unknown;
    }
};

TEST_F(MockFixes, ACourseMovesOnWithTimeAndEndsPassing)
{
    const FixRequest request = requestNow();
    EXPECT_EQ(request.poll_after_seconds, 2.0);
    Duration since{};
    const std::pair<double, FixStatus> course[] = {
        {1, FixStatus::requested},   {3, FixStatus::sent},      {5, FixStatus::running},
        {8, FixStatus::script_done}, {11, FixStatus::verified},
    };
    for (const auto& [at, status] : course) {
        SCOPED_TRACE(at);
        EXPECT_EQ(statusAt(request, at, since), status);
    }
    FixResult<ComplianceFixList> listed = drive(clock, api.listFixes(u"d1"_s));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->fixes.size(), 1u);
    // The fixture's own table still says fail, so the pass comes from the verified request.
    EXPECT_EQ(listed->fixes[0].control_status, u"pass"_s);
    EXPECT_FALSE(listed->fixes[0].open_request);
}

TEST_F(MockFixes, ARestartCourseWaitsForTheReport)
{
    scenario = FixMockScenario::needsRestart;
    const FixRequest request = requestNow();
    EXPECT_TRUE(request.requires_reboot);
    Duration since{};
    EXPECT_EQ(statusAt(request, 11, since), FixStatus::pending_reboot);
    // An empty boot time means the restart was put off.
    FixResult<FixRequest> putOff = drive(clock, api.reportReboot(request.request_id, {}));
    ASSERT_TRUE(putOff);
    EXPECT_EQ(putOff->status, FixStatus::deferred);
    // Time alone does not move a deferred request on: 49 s later it is unchanged.
    EXPECT_EQ(statusAt(request, 60, since), FixStatus::deferred);
    FixResult<FixRequest> done =
        drive(clock, api.reportReboot(request.request_id, clock.wallNow()));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, FixStatus::script_done);
    // The reported boot sets the course going again, and it ends by the next read.
    EXPECT_EQ(statusAt(request, 65, since), FixStatus::verified);
    // A verified request is no longer waiting for a restart.
    FixResult<FixRequest> again =
        drive(clock, api.reportReboot(request.request_id, clock.wallNow()));
    ASSERT_NE(again.error(), nullptr);
    EXPECT_EQ(*again.error(), (FixAPIError{409, u"wrong_status"_s, {}}));
}

TEST_F(MockFixes, RequestsAreRefusedOrReusedByScenario)
{
    // A second failing control, whose fix the first case asks for and is told is a guided one.
    statuses.insert(u"olvane_system_settings_filevault_enable"_s, u"fail"_s);
    struct Case
    {
        FixMockScenario scenario;
        QString fixID;
        FixAPIError expected;
    };
    const Case cases[] = {
        {FixMockScenario::verified, u"fix_macos_filevault_enable"_s, {409, u"guided_fix"_s, {}}},
        {FixMockScenario::verified, u"fix_unknown"_s, {422, u"unknown_fix"_s, {}}},
        {FixMockScenario::offlineAtRequest, kFirewallFix, {409, u"device_offline"_s, {}}},
        {FixMockScenario::notConnected, kFirewallFix, {409, u"not_connected"_s, {}}},
        {FixMockScenario::levelUnavailable, kFirewallFix, {503, u"level_unavailable"_s, {}}},
        {FixMockScenario::rateLimited, kFirewallFix, {429, u"rate_limited"_s, 120.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.scenario).toStdString() + " " + c.fixID.toStdString());
        // The last case leaves rateLimited set, so verified has to be put back before the requests
        // after the loop.
        scenario = c.scenario;
        FixResult<FixRequest> made = drive(clock, api.requestFix(u"d1"_s, c.fixID));
        ASSERT_NE(made.error(), nullptr);
        EXPECT_EQ(*made.error(), c.expected);
    }
    // A second request while the first runs gives the first back.
    scenario = FixMockScenario::verified;
    const FixRequest first = requestNow();
    const FixRequest second = requestNow();
    EXPECT_EQ(second.request_id, first.request_id);
}

TEST_F(MockFixes, ScenarioNamesRoundTrip)
{
    for (FixMockScenario s : allFixMockScenarios()) {
        EXPECT_EQ(fixMockScenarioFromString(toString(s)), s);
        EXPECT_FALSE(label(s).contains(u"Mac"_s));
    }
    // The enumerator's spelling is not the name toString gives, and the parser refuses it.
    EXPECT_EQ(fixMockScenarioFromString(u"needsRestart"_s), std::nullopt);
}

} // namespace
