// Tests of the signed-in app's enrolment run on the fake platform: an install link's token used
// once the person agreed, kept when enrolment with it fails, dropped after "Not now", and one run
// at a time.
#include "app/signin/EnrollmentRun.h"

#include "tests/app/signin/EnrollmentTesting.h"
#include "tests/support/FakeTokenSource.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

using test::FakeReply;

using test::kRegisterPath;

// Runs whole enrolments against a loopback platform, with scripted alert answers, a fake secret
// store and a clock the tests move. The harness joins one EnrollmentRun to the link store, token
// source and alerts that each test can reach into. A test first sets up the secret, the answers
// and the platform's replies, then starts the run, and afterwards reads the requests sent, the
// alerts shown, the token left and the signal count. Declaration order matters: the run holds
// pointers to the links and alerts, so they must be built before it and destroyed after it.
struct RunHarness : test::EnrollmentHarness
{
    std::shared_ptr<test::FakeTokenSource> tokens = std::make_shared<test::FakeTokenSource>();
    test::ScriptedAlerts alerts;
    InstallLinkStore links{secrets, &clock};
    // The run asks for its service through a lambda that reads this flag at each call, so a test
    // can switch it after the run is built. False yields a null service, which is how missing
    // deployment settings look to the run.
    bool serviceAvailable = true;
    EnrollmentRun run{&links,
                      {[this] { return serviceAvailable ? service() : nullptr; }, tokens,
                       [] {
                           return EnrollmentRun::Person{u"Acme"_s, u"ana@acme.example"_s};
                       },
                       &alerts}};
    QSignalSpy changed{&run, &EnrollmentRun::enrollmentDidChange};

    // Writes the token straight into the fake store, bypassing InstallLinkStore::receive, so
    // refreshWaiting has to follow for waiting() to take notice of it.
    void storeLinkToken()
    {
        secrets->items.insert({u"net.olvane.installlink"_s, u"token"_s}, "inst_token");
        test::finish(links.refreshWaiting());
    }
    // Looks in the secret store itself rather than asking the link store, so a stale waiting flag
    // can't hide a token left behind.
    std::optional<QByteArray> linkToken() const
    {
        return secrets->item(u"net.olvane.installlink"_s, u"token"_s);
    }
    // A failed assertion here returns from this helper alone; the calling test goes on to its own
    // checks.
    void runOnce() { ASSERT_TRUE(test::runOnClock(clock, test::detail::ended(run.run({})))); }
};

TEST(EnrollmentRunTest, AnAgreedLinkEnrolsWithItsTokenThenSyncs)
{
    struct Case
    {
        const char* name;
        // Button indexes, one per alert in order: 0 joins, then 0 means the company's computer and
        // 1 the person's own.
        QList<std::optional<int>> answers;
        bool personal;
    };
    const Case cases[] = {
        {"the company's", {0, 0}, false},
        {"my own", {0, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.storeLinkToken();
        h.alerts.responses = c.answers;
        // Two replies in order: the first answers the enrolment with the token, the second the
        // sync after it. The message in the first is the text expected in the last alert.
        h.platform.onSequence(
            u"POST"_s, kRegisterPath,
            {FakeReply::json(201, {{"id", "dev-1"},
                                   {"status", "pending"},
                                   {"install_link_message", "Acme's admin will approve you."}}),
             FakeReply::json(200, {{"id", "dev-1"}, {"status", "pending"}})});
        h.runOnce();

        const auto sent = h.platform.requests(u"POST"_s, kRegisterPath);
        ASSERT_EQ(sent.size(), 2);
        EXPECT_EQ(sent[0].json()["install_token"], "inst_token");
        EXPECT_EQ(sent[0].json()["personal"], c.personal);
        EXPECT_FALSE(sent[1].json().contains("install_token")) << "the sync carries no token";
        EXPECT_FALSE(h.linkToken());
        EXPECT_FALSE(h.links.waiting());
        // Join question, ownership question, then the approval notice. The script holds two
        // answers, so the notice gets none and the run must still finish.
        ASSERT_EQ(h.alerts.shown.size(), 3);
        EXPECT_EQ(h.alerts.shown[0].message, u"Join this computer to Acme as ana@acme.example?"_s);
        EXPECT_EQ(
            h.alerts.shown[2],
            (AlertRequest{
                u"Waiting for approval"_s, u"Acme's admin will approve you."_s, {u"OK"_s}, 0}));
        // One signal for the run, although it sent two requests.
        EXPECT_EQ(h.changed.size(), 1);
    }
}

TEST(EnrollmentRunTest, NotNowDropsTheTokenAndEnrolsWithoutIt)
{
    RunHarness h;
    h.storeLinkToken();
    ASSERT_TRUE(h.links.waiting());
    // Button 1 is "Not now", so the ownership question is never reached and one answer is enough.
    h.alerts.responses = {1};
    h.platform.on(u"POST"_s, kRegisterPath,
                  FakeReply::json(200, {{"id", "d"}, {"status", "pending"}}));
    h.runOnce();
    const auto sent = h.platform.requests(u"POST"_s, kRegisterPath);
    // With the token dropped there is no enrolment step of its own, so the single request is the
    // sync.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_FALSE(sent[0].json().contains("install_token"));
    EXPECT_FALSE(h.linkToken());
    EXPECT_FALSE(h.links.waiting());
    EXPECT_EQ(h.changed.size(), 1);
}

TEST(EnrollmentRunTest, AFailedEnrolmentKeepsTheTokenForTheNextRun)
{
    struct Case
    {
        const char* name;
        bool signInFails;
        QString line;
        int requests;
    };
    const Case cases[] = {
        {"the platform refuses", false, u"Enrollment failed (403): [not shown]"_s, 1},
        {"no access token", true, u"Not authorized — token was rejected by the API."_s, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.storeLinkToken();
        h.alerts.responses = {0, 0};
        if (c.signInFails) {
            // Getting an access token fails before anything is sent, hence the expected count of 0
            // requests in this case.
            h.tokens->failure =
                PlatformFailure(PlatformAPIError::of(PlatformAPIError::Kind::unauthorized));
        }
        // The refusal repeats the token in its body, so the expected console line, with "[not
        // shown]" where the body would be, also checks that this text is withheld.
        h.platform.on(u"POST"_s, kRegisterPath, FakeReply::text(403, "inst_token is revoked"));
        // Empties the console first, so the lines compared below come from the run and not from
        // the set-up.
        h.takeLines();
        h.runOnce();
        // A refused enrolment stops at 1 request: no sync follows it.
        EXPECT_EQ(h.platform.requestCount(), c.requests);
        EXPECT_EQ(h.linkToken(), QByteArray("inst_token"));
        EXPECT_TRUE(h.links.waiting());
        EXPECT_EQ(h.changed.size(), 1);
        const QStringList lines = h.takeLines();
        EXPECT_TRUE(lines.contains(c.line)) << lines.join(u'\n').toStdString();
    }
}

TEST(EnrollmentRunTest, WithoutALinkItWaitsForOneThenOnlySyncs)
{
    RunHarness h;
    h.platform.on(u"POST"_s, kRegisterPath,
                  FakeReply::json(200, {{"id", "d"}, {"status", "pending"}}));
    QList<double> waits;
    // The clock has not moved since the link store was made, so the full 1.5 seconds remain and
    // are recorded as a single move.
    ASSERT_TRUE(test::runOnClock(h.clock, test::detail::ended(h.run.run({})), &waits));
    EXPECT_EQ(waits, QList<double>{1.5}) << "a link that launched the app may still arrive";
    EXPECT_TRUE(h.alerts.shown.isEmpty());
    EXPECT_EQ(h.platform.requestCount(), 1);
    EXPECT_EQ(h.changed.size(), 1);
}

TEST(EnrollmentRunTest, OneRunAtATimeAndNoneWithoutDeploymentSettings)
{
    RunHarness h;
    h.platform.on(u"POST"_s, kRegisterPath,
                  FakeReply::json(200, {{"id", "d"}, {"status", "pending"}})
                      .after(std::chrono::milliseconds(100)));
    // Goes past the 1.5 second launch wait. Neither start nor finish moves the fake clock, so
    // without this the first run would hang in that wait.
    h.clock.advance(seconds(2));
    auto first = test::start(h.run.run({}));
    EXPECT_TRUE(h.run.isRunning());
    // The limit of 50 ms is shorter than the reply's 100 ms delay, so a second start that queued
    // behind the first would miss it.
    EXPECT_TRUE(test::finish(h.run.run({}), std::chrono::milliseconds(50)).has_value())
        << "a second start returns at once";
    EXPECT_TRUE(test::finish(first).has_value());
    EXPECT_FALSE(h.run.isRunning());
    EXPECT_EQ(h.platform.requestCount(), 1);

    // Without a service the run ends before any request and without a signal, so both counts stay
    // at the 1 left by the first run.
    h.serviceAvailable = false;
    h.runOnce();
    EXPECT_EQ(h.platform.requestCount(), 1);
    EXPECT_EQ(h.changed.size(), 1);
}

} // namespace
} // namespace olvane
