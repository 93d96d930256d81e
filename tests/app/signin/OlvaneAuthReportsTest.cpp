// Tests of the device reports against the fake platform: what a report needs before it is sent,
// the retry schedule on virtual time, success on 204 alone, speed tests through the app or the
// agent, and compliance rows in ordered batches that stop at the first failure.
#include "app/signin/OlvaneAuthService.h"
#include "tests/app/signin/EnrollmentTesting.h"

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

using test::EnrollmentHarness;
using test::FakeReply;
using test::finish;

// The dev-1 in these paths is the device id that Reporting stores; the two have to change
// together.
const QString kCheckIn = u"/registered-devices/dev-1/check-in"_s;
const QString kSpeedTest = u"/registered-devices/dev-1/speed-test"_s;
const QString kControls = u"/compliance-controls"_s;

/// A harness whose app holds the device id and, unless told otherwise, the device token.
struct Reporting : EnrollmentHarness
{
    // Without the token, a report has to go through the agent or fail, which is how the agent
    // tests below begin.
    explicit Reporting(bool holdsToken = true)
    {
        store(u"device_id"_s, "dev-1");
        if (holdsToken) {
            store(u"olvane_device_token"_s, "olvdev_token");
        }
        // The agent runs on the harness's clock, the one handed to runOnClock, so its time and the
        // service's are the same virtual time.
        agent->clock = &clock;
    }
};

// Flattens the optional that the run helpers return. An operation that did not end becomes a
// failure with code -1, which no test here expects, so it shows up as a mismatch instead of a read
// of an empty optional.
AuthResult<AuthDone> outcome(std::optional<AuthResult<AuthDone>> result)
{
    if (!result) {
        return OlvaneAuthFailure::auth(-1, u"the operation did not end"_s);
    }
    return *result;
}

// The title is derived from the id, so a row's check_name tells which check it came from. The
// category is the same for all of them, as no test here looks at it.
ComplianceCheck check(QString id, ComplianceStatus status, QList<ComplianceStandard> standards)
{
    return ComplianceCheck{id,     ComplianceCategory::firewall, u"Row "_s + id, {},
                           status, std::move(standards)};
}

// The preconditions are tried in the order address, device id, token, and the first one missing
// decides the failure. The second case lacks both id and token and gets code 2, not 4.
TEST(OlvaneAuthReportsTest, AReportNeedsAnAddressADeviceIdAndAToken)
{
    struct Case
    {
        const char* name;
        std::optional<QString> base;
        QByteArray deviceID;
        QByteArray token;
        OlvaneAuthFailure failure;
    };
    // An empty base takes the address away, while no value leaves the harness's own. The id
    // becomes a path segment, so ".." would turn /registered-devices/../check-in into /check-in;
    // it is refused with code 1, like a missing address.
    const Case cases[] = {
        {"no base address", u""_s, "dev-1", "t",
         OlvaneAuthFailure::auth(1, u"APIBaseURL is not configured in config.plist"_s)},
        {"no device id, whatever the token", std::nullopt, "", "",
         OlvaneAuthFailure::auth(2, u"No device_id — enrol before reporting"_s)},
        {"a device id but no token", std::nullopt, "dev-1", "",
         OlvaneAuthFailure::auth(4, u"No device credential — device not approved yet"_s)},
        {"a dot id", std::nullopt, "..", "t",
         OlvaneAuthFailure::auth(1, u"Invalid check-in URL"_s)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The plain harness, not Reporting, because Reporting always stores an id.
        EnrollmentHarness h;
        if (!c.deviceID.isEmpty()) {
            h.store(u"device_id"_s, c.deviceID);
        }
        if (!c.token.isEmpty()) {
            h.store(u"olvane_device_token"_s, c.token);
        }
        const auto service = h.service(c.base);
        const auto result =
            outcome(test::runOnClock(h.clock, service->report(u"check-in"_s, {{"uptime", 5}}, {})));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.failure(), c.failure);
        // Each of these failures is found before anything goes on the wire.
        EXPECT_EQ(h.platform.requestCount(), 0);
    }
}

// Timeouts, 429, the 5xx range and failures of the connection are tried again; other answers end
// the report at once. Four attempts means the first one and three retries, after waits of 2, 4 and
// 8 virtual seconds, 14 in all.
TEST(OlvaneAuthReportsTest, RetriesOnlyWhatMayPassAfter2And4And8Seconds)
{
    struct Case
    {
        const char* name;
        FakeReply reply;
        int attempts;
        // No value stands for a failure without a usable HTTP answer, which must come out as kind
        // network rather than with a status code.
        std::optional<int> code;
    };
    const Case cases[] = {
        {"request timeout", FakeReply::text(408, "slow"), 4, 408},
        {"too many requests", FakeReply::empty(429), 4, 429},
        {"server error", FakeReply::text(500, "boom"), 4, 500},
        {"unavailable", FakeReply::empty(503), 4, 503},
        {"last of the 5xx", FakeReply::empty(599), 4, 599},
        {"connection dropped", FakeReply::dropped(), 4, std::nullopt},
        {"not HTTP", FakeReply::junk(), 4, std::nullopt},
        {"unauthorised", FakeReply::text(401, "revoked"), 1, 401},
        {"forbidden", FakeReply::empty(403), 1, 403},
        {"bad request", FakeReply::empty(400), 1, 400},
        {"200 is not success", FakeReply::text(200, "{\"ok\":true}"), 1, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reporting h;
        h.platform.on(u"POST"_s, kCheckIn, c.reply);
        const auto service = h.service();
        // Drops what was logged while the service was set up, so that the lines taken later belong
        // to the report alone.
        h.takeLines();

        QList<double> waits;
        const auto result = outcome(
            test::runOnClock(h.clock, service->report(u"check-in"_s, {{"uptime", 5}}, {}), &waits));
        ASSERT_FALSE(result);
        if (c.code) {
            // Qt itself sends again once over a fresh connection when one drops unanswered, so
            // only answered attempts can be counted at the server.
            EXPECT_EQ(h.platform.requests(u"POST"_s, kCheckIn).size(), c.attempts);
        }
        EXPECT_EQ(waits, (c.attempts == 4 ? QList<double>{2, 4, 8} : QList<double>{}));
        if (c.code) {
            EXPECT_TRUE(result.failure().isAuth(*c.code));
        } else {
            EXPECT_EQ(result.failure().kind(), OlvaneAuthFailure::Kind::network);
        }
        const QStringList lines = h.takeLines();
        // A line is logged only when a retry follows, so the fourth failure adds none: four
        // attempts give three lines, one attempt gives none.
        ASSERT_EQ(lines.size(), c.attempts - 1);
        for (int i = 0; i < lines.size(); ++i) {
            // 2 << i gives 2, 4 and 8 for i of 0, 1 and 2, the same schedule as the waits above.
            EXPECT_EQ(lines[i], u"check-in failed (attempt "_s + QString::number(i + 1) + u"): "_s +
                                    result.failure().description() + u"; retrying in "_s +
                                    QString::number(2 << i) + u"s"_s);
        }
    }

    // A 200 is a failure like any other here: its status and body both end up in the description.
    Reporting h;
    h.platform.on(u"POST"_s, kCheckIn, FakeReply::text(200, "done"));
    const auto twoHundred =
        outcome(test::runOnClock(h.clock, h.service()->report(u"check-in"_s, {}, {})));
    EXPECT_EQ(twoHundred.failure().description(), u"check-in failed (200): done"_s);
}

// One 503 and then a 204: a single wait of 2 seconds, and success.
TEST(OlvaneAuthReportsTest, AReportThatRecoversIsSentWithTheDeviceToken)
{
    Reporting h;
    h.platform.onSequence(u"POST"_s, kCheckIn, {FakeReply::empty(503), FakeReply::empty(204)});
    const auto service = h.service();
    QList<double> waits;
    const auto result = outcome(
        test::runOnClock(h.clock, service->report(u"check-in"_s, {{"uptime", 5}}, {}), &waits));
    EXPECT_TRUE(result);
    EXPECT_EQ(waits, QList<double>{2});
    const auto sent = h.platform.requests(u"POST"_s, kCheckIn);
    ASSERT_EQ(sent.size(), 2);
    // The retry sends the same bytes as the first attempt.
    EXPECT_EQ(sent[1].body, sent[0].body);
    EXPECT_EQ(sent[1].header("X-Device-Token"), QByteArray("olvdev_token"));
    // The device token travels in its own header and not as a bearer token.
    EXPECT_FALSE(sent[1].hasHeader("Authorization"));
    EXPECT_EQ(sent[1].header("X-Olvane-Channel"), QByteArray("mca"));
    EXPECT_EQ(sent[1].body, QByteArray(R"({"uptime":5})"));
}

// The report is started, not run on the clock, so virtual time stands still and only the
// cancellation can end the wait.
TEST(OlvaneAuthReportsTest, ACancelledWaitEndsTheRetries)
{
    Reporting h;
    h.platform.on(u"POST"_s, kCheckIn, FakeReply::empty(503));
    const auto service = h.service();
    CancellationSource cancel;
    auto running = test::start(service->report(u"check-in"_s, {}, cancel.token()));
    // Waits until something sleeps on the clock, which happens once the 503 has been handled.
    // Cancelling earlier would interrupt the request instead of the wait between attempts.
    ASSERT_TRUE(test::runEventsUntil([&] { return h.clock.timeUntilNextWake().has_value(); }));
    cancel.cancel();
    const auto result = outcome(test::finish(std::move(running)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.failure().kind(), OlvaneAuthFailure::Kind::cancelled);
    // No second attempt follows the cancelled wait.
    EXPECT_EQ(h.platform.requestCount(), 1);
}

// The app's own token decides the way: with it the result is posted to the platform, without it
// the result is handed to the agent if the agent reports a credential, and otherwise the call
// fails with code 4.
TEST(OlvaneAuthReportsTest, SpeedTestGoesDirectlyOrThroughTheAgent)
{
    {
        SCOPED_TRACE("the app holds the token");
        Reporting h;
        h.platform.on(u"POST"_s, kSpeedTest, FakeReply::empty(204));
        const auto result = outcome(
            test::runOnClock(h.clock, h.service()->submitSpeedTest(250.5, 40, std::nullopt, {})));
        EXPECT_TRUE(result);
        // The ping was not measured, so its member is left out of the body rather than sent as
        // null.
        EXPECT_EQ(h.platform.lastRequest().body,
                  QByteArray(R"({"download_mbps":250.5,"upload_mbps":40})"));
        EXPECT_TRUE(h.agent->speedTests.isEmpty());
    }
    struct Case
    {
        const char* name;
        bool agentHolds;
        // The agent's answer: no value means it accepted, and a text is its reason for refusing,
        // which becomes the message of a failure with code 5.
        std::optional<QString> reply;
        bool hangs;
        std::optional<OlvaneAuthFailure> failure;
    };
    const Case cases[] = {
        {"the agent accepts", true, std::nullopt, false, std::nullopt},
        {"the agent refuses", true, u"Compliance is off."_s, false,
         OlvaneAuthFailure::auth(5, u"Compliance is off."_s)},
        {"the agent never answers", true, std::nullopt, true,
         OlvaneAuthFailure::auth(5, u"Background agent not responding"_s)},
        {"nobody holds a credential", false, std::nullopt, false,
         OlvaneAuthFailure::auth(4, u"No device credential — device not approved yet"_s)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reporting h(false);
        h.agent->status = olvane::test::agentReporting(c.agentHolds);
        h.agent->speedTestReply = c.reply;
        if (c.hangs) {
            // Makes the agent keep this call unanswered, so that only the service's own time limit
            // can end it.
            h.agent->hanging.insert(u"speedTest"_s);
        }
        QList<double> waits;
        const auto result = outcome(
            test::runOnClock(h.clock, h.service()->submitSpeedTest(90, 12.25, 18.5, {}), &waits));
        EXPECT_EQ(result.ok(), !c.failure);
        if (c.failure) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.failure(), *c.failure);
        }
        // The limit is 300 virtual seconds, and it is waited out once: a silent agent is not asked
        // again.
        EXPECT_EQ(waits, c.hangs ? QList<double>{300} : QList<double>{});
        EXPECT_EQ(h.platform.requestCount(), 0);
        if (c.agentHolds) {
            // The body reached the agent even where it refused or stayed silent, and it has the
            // same form as the one for the platform, here with the ping.
            ASSERT_EQ(h.agent->speedTests.size(), 1);
            EXPECT_EQ(h.agent->speedTests[0],
                      QByteArray(R"({"download_mbps":90,"upload_mbps":12.25,"ping_ms":18.5})"));
        }
    }
}

// Five checks become four rows. The first has two standards and gives two rows, the third and
// fourth give one each, platform:os_disk gives none although it has a standard, and ce-none gives
// none because it has no standard.
TEST(OlvaneAuthReportsTest, ComplianceRowsFollowEachChecksStandardsAndTheLegacyMap)
{
    Reporting h;
    h.platform.on(u"POST"_s, kControls, FakeReply::empty(204));
    // The setup is made by hand rather than through service(), because the legacy map has to be
    // replaced before the service is created.
    auto setup = h.setup(test::writeConfig(h.dir, {{u"APIBaseURL"_s, h.platform.baseURL()}}));
    // Maps a check id to the rule_id sent for it, with an optional qualifier; only the entry for
    // ce-br-01 has one, firefox.
    setup.legacyControls = [] {
        return LegacyControlEntries{
            {u"ce-fw-01"_s, {u"os_firewall_enable"_s, std::nullopt, std::nullopt, true, false}},
            {u"ce-br-01"_s, {u"browser_update"_s, u"firefox"_s, std::nullopt, true, false}},
        };
    };
    const auto service = OlvaneAuthService::create(setup);
    ASSERT_TRUE(service);
    h.takeLines();

    const QList<ComplianceCheck> checks = {
        check(u"ce-fw-01"_s, ComplianceStatus::pass,
              {ComplianceStandard::cyberEssentials, ComplianceStandard::iso27001}),
        check(u"platform:os_disk"_s, ComplianceStatus::fail, {ComplianceStandard::cyberEssentials}),
        check(u"ce-br-01"_s, ComplianceStatus::warning, {ComplianceStandard::soc2}),
        check(u"system_settings_ssh_disable"_s, ComplianceStatus::info,
              {ComplianceStandard::hipaa}),
        check(u"ce-none"_s, ComplianceStatus::fail, {}),
    };
    // The standards passed here do not filter the rows: the iso_27001 and hipaa rows are sent as
    // well. They only give the number of standards in the log line, 2.
    const auto result = outcome(test::runOnClock(
        h.clock, service->submitCompliance(
                     checks, {ComplianceStandard::cyberEssentials, ComplianceStandard::soc2}, {})));
    ASSERT_TRUE(result) << result.failure().description().toStdString();

    const nlohmann::json body = h.platform.lastRequest().json();
    EXPECT_EQ(body["scanned_at"], "2025-03-01T09:30:00Z");
    // A warning is sent as fail and info as unknown. The SSH check is not in the legacy map, so
    // its row has no rule_id, and its check_name is not the title the check was given.
    EXPECT_EQ(body["controls"], nlohmann::json::parse(R"([
        {"framework":"cyber_essentials","check_name":"Row ce-fw-01","status":"pass",
         "rule_id":"os_firewall_enable"},
        {"framework":"iso_27001","check_name":"Row ce-fw-01","status":"pass",
         "rule_id":"os_firewall_enable"},
        {"framework":"soc2","check_name":"Row ce-br-01","status":"fail",
         "rule_id":"browser_update","qualifier":"firefox"},
        {"framework":"hipaa","check_name":"Remote Login (SSH) Disabled","status":"unknown"}])"));
    EXPECT_EQ(h.takeLines(), QStringList{u"✅ Compliance reported to olvane-platform — 4 control "
                                         u"rows across 2 standard(s)"_s});

    // The two checks that gave no rows above, now on their own: the result is a success without a
    // request, so the count stays at the 1 left by the first submission.
    const auto nothing = outcome(
        test::runOnClock(h.clock, service->submitCompliance({checks[1], checks[4]}, {}, {})));
    EXPECT_TRUE(nothing);
    EXPECT_EQ(h.platform.requestCount(), 1) << "nothing mapped, nothing sent";
    EXPECT_EQ(
        h.takeLines(),
        QStringList{u"ℹ️ No compliance controls to report — nothing mapped to a standard"_s});
}

// One standard per check makes one row per check, and the number in the id lets a test follow the
// order of the rows across batches.
QList<ComplianceCheck> manyChecks(int count)
{
    QList<ComplianceCheck> checks;
    for (int i = 0; i < count; ++i) {
        checks.append(check(u"row-"_s + QString::number(i), ComplianceStatus::pass,
                            {ComplianceStandard::cyberEssentials}));
    }
    return checks;
}

// A batch holds at most 200 rows, so 450 rows go out as 200, 200 and 50.
TEST(OlvaneAuthReportsTest, ComplianceGoesInOrderedBatchesAndStopsAtTheFirstFailure)
{
    Reporting h;
    h.platform.onSequence(u"POST"_s, kControls,
                          {FakeReply::empty(204), FakeReply::empty(204), FakeReply::empty(204)});
    const auto service = h.service();
    const auto result = outcome(test::runOnClock(
        h.clock,
        service->submitCompliance(manyChecks(450), {ComplianceStandard::cyberEssentials}, {})));
    ASSERT_TRUE(result);
    const auto sent = h.platform.requests(u"POST"_s, kControls);
    ASSERT_EQ(sent.size(), 3);
    // Runs on from batch to batch, 0 to 449, so a row lost, repeated or out of place at a boundary
    // is caught too.
    int next = 0;
    for (const auto& [request, size] : {std::pair{sent[0], 200}, {sent[1], 200}, {sent[2], 50}}) {
        const nlohmann::json body = request.json();
        ASSERT_EQ(body["controls"].size(), std::size_t(size));
        // All batches carry the time of the first, which marks them as parts of one scan.
        EXPECT_EQ(body["scanned_at"], sent[0].json()["scanned_at"]);
        for (const auto& row : body["controls"]) {
            EXPECT_EQ(row["check_name"], "Row row-" + std::to_string(next++));
        }
        EXPECT_EQ(request.header("X-Device-Token"), QByteArray("olvdev_token"));
    }

    // The second batch gets a 401, which is not retried. The first batch has already been accepted
    // by then, so a failed submission can leave part of the rows at the platform.
    Reporting failing;
    failing.platform.onSequence(
        u"POST"_s, kControls,
        {FakeReply::empty(204), FakeReply::text(401, "revoked"), FakeReply::empty(204)});
    const auto stopped = outcome(test::runOnClock(
        failing.clock, failing.service()->submitCompliance(
                           manyChecks(450), {ComplianceStandard::cyberEssentials}, {})));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.failure(),
              OlvaneAuthFailure::auth(401, u"Compliance submit failed (401): revoked"_s));
    EXPECT_EQ(failing.platform.requests(u"POST"_s, kControls).size(), 2)
        << "the third batch is never sent";
}

// The header's value is split at commas, each part is trimmed, and empty parts are dropped: " a
// ,\t, b\t" gives a and b. If nothing remains, as with " , ", no line is logged.
TEST(OlvaneAuthReportsTest, SkippedRulesAreLoggedWhateverTheStatus)
{
    struct Case
    {
        const char* name;
        FakeReply reply;
        QStringList lines;
    };
    const QString skipped = u"ℹ️ The platform skipped rules it doesn't know: a, b"_s;
    // The refused case logs the skipped rules but no success line, and no retry line either, since
    // a 422 ends the submission.
    const Case cases[] = {
        {"accepted",
         FakeReply::empty(204).withHeader("X-Olvane-Skipped", " a ,\t, b\t"),
         {skipped, u"✅ Compliance reported to olvane-platform — 1 control rows across 1 "
                   u"standard(s)"_s}},
        {"refused", FakeReply::text(422, "bad").withHeader("X-Olvane-Skipped", "a,,b"), {skipped}},
        {"an empty value",
         FakeReply::empty(204).withHeader("X-Olvane-Skipped", " , "),
         {u"✅ Compliance reported to olvane-platform — 1 control rows across 1 standard(s)"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reporting h;
        h.platform.on(u"POST"_s, kControls, c.reply);
        const auto service = h.service();
        h.takeLines();
        // The single row is for Cyber Essentials while the call names SOC 2, yet the line still
        // says 1 standard, because that number comes from the argument.
        const auto result = outcome(test::runOnClock(
            h.clock, service->submitCompliance(manyChecks(1), {ComplianceStandard::soc2}, {})));
        EXPECT_EQ(h.takeLines(), c.lines);
    }
}

// 201 rows make two batches, of 200 rows and 1 row. The number of bodies the agent received shows
// both that a refusal stops the batches after it and that the refused one is not sent again.
TEST(OlvaneAuthReportsTest, ComplianceThroughTheAgentIsNotRetried)
{
    struct Case
    {
        const char* name;
        // The agent's answers in order, no value meaning accepted. With an empty list it accepts
        // both batches.
        QList<std::optional<QString>> replies;
        bool agentHolds;
        int bodies;
        std::optional<OlvaneAuthFailure> failure;
    };
    // The agent's reason is kept at the end of the message, after the same opening words as a
    // refusal by the platform, but with code 5 in place of an HTTP status.
    const Case cases[] = {
        {"accepted", {}, true, 2, std::nullopt},
        {"refused on the second batch",
         {std::nullopt, u"Compliance is switched off."_s},
         true,
         2,
         OlvaneAuthFailure::auth(5, u"Compliance submit failed: Compliance is switched off."_s)},
        {"refused at once",
         {u"Busy."_s},
         true,
         1,
         OlvaneAuthFailure::auth(5, u"Compliance submit failed: Busy."_s)},
        {"no credential anywhere",
         {},
         false,
         0,
         OlvaneAuthFailure::auth(4, u"No device credential — device not approved yet"_s)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reporting h(false);
        h.agent->status = olvane::test::agentReporting(c.agentHolds);
        h.agent->complianceReplies = c.replies;
        const auto result = outcome(test::runOnClock(
            h.clock, h.service()->submitCompliance(manyChecks(201),
                                                   {ComplianceStandard::cyberEssentials}, {})));
        EXPECT_EQ(result.ok(), !c.failure);
        if (c.failure) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.failure(), *c.failure);
        }
        EXPECT_EQ(h.agent->complianceBodies.size(), c.bodies);
        // Without a device token in the app, nothing goes straight to the platform, not even after
        // the agent has refused.
        EXPECT_EQ(h.platform.requestCount(), 0);
    }
}

} // namespace
} // namespace olvane
