// Tests of the signed-in window's states, the profile task against the fake platform, the offline
// snapshot, and a sign-out while the profile request is still on its way.
#include "app/core/ProfileLoader.h"

#include "app/platform/NetworkTransport.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeTokenSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace olvane {
namespace {

using test::FakePlatform;
using test::FakeReply;

// Only these two fields are set. A missing role and an empty one stay distinct, which the state
// table below depends on.
Me person(const QString& email, std::optional<QString> role)
{
    Me me;
    me.email = email;
    me.role = std::move(role);
    return me;
}

TEST(RootStateTest, TheFourStatesFollowProfileAndError)
{
    struct Case
    {
        const char* name;
        std::optional<Me> me;
        std::optional<QString> error;
        RootState expected;
    };
    const Case cases[] = {
        {"nothing yet", std::nullopt, std::nullopt, RootState::loading},
        {"failed", std::nullopt, u"Forbidden"_s, RootState::unreachable},
        {"role", person(u"a@b.c"_s, u"member"_s), std::nullopt, RootState::ready},
        {"empty role counts as a role", person(u"a@b.c"_s, u""_s), std::nullopt, RootState::ready},
        {"no role", person(u"a@b.c"_s, std::nullopt), std::nullopt, RootState::notSetUp},
        {"stored profile beats a later error", person(u"a@b.c"_s, u"member"_s), u"offline"_s,
         RootState::ready},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The profile is judged before the error: with a role and the error "offline" the result
        // is ready, and the error decides only when there is no profile. A profile whose role is
        // missing gives notSetUp, while an empty role gives ready.
        EXPECT_EQ(rootStateOf(c.me, c.error), c.expected);
    }
}

class ProfileLoaderTest : public ::testing::Test
{
protected:
    // Without an argument the client talks to the fake platform; the offline test passes an
    // address that refuses connections.
    ProfileLoader::Parts parts(std::optional<QString> base = std::nullopt)
    {
        ProfileLoader::Parts p;
        const QString url = base.value_or(platform.baseURL());
        // The address is copied into the maker because the local variable is gone by the time a
        // client is made. Each client shares the fixture's tokens and transport.
        p.makeClient = [this, url] {
            return PlatformAPIClient(tokens, {url, u"1.0"_s, transport});
        };
        // Reads the field when asked, so a test can change who is signed in between two loads
        // without building other parts.
        p.signedInEmail = [this] { return email; };
        p.clock = &clock;
        return p;
    }

    FakePlatform platform;
    std::shared_ptr<test::FakeTokenSource> tokens = std::make_shared<test::FakeTokenSource>();
    std::shared_ptr<PlatformTransport> transport = std::make_shared<NetworkTransport>();
    std::shared_ptr<Defaults> defaults = Defaults::inMemory();
    // Built from the defaults, so it must stay declared after them: members are initialised in the
    // order of their declaration.
    PlatformSession session{defaults};
    test::FakeClock clock;
    std::optional<QString> email = u"ada@example.com"_s;
    test::ConsoleCapture console;
};

TEST_F(ProfileLoaderTest, ALoadedProfileAndCompanyAreKeptAndSavedWithoutTheEmailInTheConsole)
{
    platform.on(
        u"GET"_s, u"/me"_s,
        FakeReply::json(
            200, {{"email", "ada@example.com"}, {"role", "company-admin"}, {"company_id", "c-1"}}));
    platform.on(u"GET"_s, u"/companies/c-1"_s,
                FakeReply::json(200, {{"name", "Acme"}, {"tier", "professional"}}));
    // The task's own value tells whether another try is due: false after this success, true in the
    // offline test below. The optional around it is checked before it is read.
    const auto again = test::finish(ProfileLoader::loadProfile(&session, parts(), {}));
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(*again);
    ASSERT_TRUE(session.me());
    EXPECT_EQ(session.me()->role, u"company-admin"_s);
    EXPECT_EQ(session.companyName(), u"Acme"_s);
    EXPECT_EQ(session.companyPlan(), u"professional"_s);
    EXPECT_TRUE(defaults->dataValue(PlatformSession::kSnapshotKey).has_value());
    EXPECT_TRUE(console.lines().contains(u"[RootView]   \u2705 GET /me \u2014 email: <private>, "
                                         u"role: company-admin, company: c-1"_s));
    // Every line is searched, not just the one above, and for the start of the address only, so a
    // shortened form of it would be found too.
    for (const QString& line : console.lines()) {
        EXPECT_FALSE(line.contains(u"ada@"_s)) << line.toStdString();
    }
}

TEST_F(ProfileLoaderTest, AFailedCompanyLoadStillSavesTheSnapshot)
{
    platform.on(
        u"GET"_s, u"/me"_s,
        FakeReply::json(200,
                        {{"email", "ada@example.com"}, {"role", "member"}, {"company_id", "c-1"}}));
    // The profile request succeeds and only the company request fails, so the two outcomes can be
    // told apart.
    platform.on(u"GET"_s, u"/companies/c-1"_s, FakeReply::empty(500));
    test::finish(ProfileLoader::loadProfile(&session, parts(), {}));
    // The state is worked out from the profile and its error alone, so a missing company does not
    // keep the window from being ready.
    EXPECT_EQ(rootStateOf(session.me(), session.meError()), RootState::ready);
    EXPECT_FALSE(session.companyName());
    EXPECT_TRUE(defaults->dataValue(PlatformSession::kSnapshotKey).has_value());
}

TEST_F(ProfileLoaderTest, AServerRefusalShowsItsSentenceAndIsNotRetried)
{
    platform.on(u"GET"_s, u"/me"_s, FakeReply::json(403, {{"detail", "No access here."}}));
    // Nothing cancels this task, so its coming to an end shows that a refusal leaves the retry
    // loop.
    const auto task = test::finish(ProfileLoader::keepLoadingProfile(&session, parts(), {}));
    EXPECT_TRUE(task.has_value());
    // The sentence is the "detail" of the server's reply, taken over word for word.
    EXPECT_EQ(session.meError(), u"No access here."_s);
    EXPECT_EQ(rootStateOf(session.me(), session.meError()), RootState::unreachable);
    // A second try would have raised this to 2.
    EXPECT_EQ(platform.requestCount(), 1);
}

TEST_F(ProfileLoaderTest, OfflineRestoresOnlyTheSamePersonsSnapshotAndRetriesEvery30Seconds)
{
    // The stored address is in capitals while the signed-in one below is in small letters, so the
    // restore works only if case is ignored.
    defaults->setData(PlatformSession::kSnapshotKey,
                      PlatformSession::encodeSnapshot(person(u"ADA@example.com"_s, u"member"_s),
                                                      u"Acme"_s, std::nullopt));
    // Nothing listens on this port: the connection is refused, as offline.
    const QString offline = u"http://127.0.0.1:9"_s;

    // First comes a person the snapshot does not belong to: nothing may be restored, the offline
    // sentence is shown, and a later try is still asked for.
    email = u"grace@example.com"_s;
    auto other = test::finish(ProfileLoader::loadProfile(&session, parts(offline), {}));
    EXPECT_TRUE(other.value_or(false));
    EXPECT_FALSE(session.me());
    EXPECT_EQ(session.meError(), ProfileLoader::kOfflineSentence);

    email = u"ada@example.com"_s;
    CancellationSource cancel;
    // Started rather than finished, because this loop does not end by itself while the platform
    // stays out of reach.
    auto running =
        test::start(ProfileLoader::keepLoadingProfile(&session, parts(offline), cancel.token()));
    ASSERT_TRUE(test::runEventsUntil([&] { return session.me().has_value(); }));
    EXPECT_EQ(session.companyName(), u"Acme"_s);
    // The first load left the offline sentence in the same session, so this also shows that
    // restoring a snapshot clears it.
    EXPECT_FALSE(session.meError());
    EXPECT_EQ(rootStateOf(session.me(), session.meError()), RootState::ready);
    EXPECT_FALSE(running.done()); // waits 30 s for the next try
    // The test does not move the fake clock, so cancelling is what ends the wait. Without it the
    // task would still be running when the fixture goes.
    cancel.cancel();
    EXPECT_TRUE(test::finish(running).has_value());
}

TEST_F(ProfileLoaderTest, AProfileArrivingAfterSignOutIsDropped)
{
    // The reply is held back, which keeps the load in the middle of its request until the test
    // lets it go.
    platform.on(u"GET"_s, u"/me"_s, FakeReply::hang());
    auto running = test::start(ProfileLoader::loadProfile(&session, parts(), {}));
    // Signing out before the request has arrived would test another case, so the test waits until
    // the platform has seen it.
    ASSERT_TRUE(platform.waitForRequests(1));

    session.clear(); // sign-out
    platform.clearRoutes();
    // From here on GET /me brings a valid profile. It is set up before the held reply is released,
    // so an empty session below cannot be put down to a missing route.
    platform.on(u"GET"_s, u"/me"_s,
                FakeReply::json(200, {{"email", "ada@example.com"}, {"role", "member"}}));
    platform.releaseHeldReplies();
    test::finish(running);
    EXPECT_FALSE(session.me());
    // The late result may leave no error either, or the signed-out session would show a failure
    // that belongs to the person who left.
    EXPECT_FALSE(session.meError());
    EXPECT_FALSE(defaults->contains(PlatformSession::kSnapshotKey));
}

TEST_F(ProfileLoaderTest, ACompanyArrivingAfterSignOutIsDropped)
{
    platform.on(
        u"GET"_s, u"/me"_s,
        FakeReply::json(200,
                        {{"email", "ada@example.com"}, {"role", "member"}, {"company_id", "c-1"}}));
    // The company answers only once the person has signed out.
    auto signedOut = std::make_shared<std::atomic<bool>>(false);
    // The handler waits in steps of 10 ms, at most 1000 of them, so about 10 s if the flag is
    // never set. It shares ownership of the flag, which therefore stays valid even if the test
    // body returns early. The flag is atomic because the handler does not run on the test's
    // thread.
    platform.onRequest(u"GET"_s, u"/companies/c-1"_s, [signedOut](const test::RecordedRequest&) {
        for (int i = 0; i < 1000 && !*signedOut; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return FakeReply::json(200, {{"name", "Acme"}});
    });
    auto running = test::start(ProfileLoader::loadProfile(&session, parts(), {}));
    // The profile is in the session while the company's reply is still held, so waiting for it
    // places the sign-out between the two.
    ASSERT_TRUE(test::runEventsUntil([&] { return session.me().has_value(); }));
    // The order matters: if the flag were set first, the company could arrive before the sign-out
    // and be kept rightly.
    session.clear();
    *signedOut = true;
    test::finish(running);
    // Shows that the company was really asked for, so its absence below means that the reply was
    // dropped.
    EXPECT_EQ(platform.requests(u"GET"_s, u"/companies/c-1"_s).size(), 1);
    EXPECT_FALSE(session.me());
    EXPECT_FALSE(session.companyName());
    EXPECT_FALSE(defaults->contains(PlatformSession::kSnapshotKey));
}

TEST(PlatformSessionTest, SnapshotsAreRestoredOnlyForTheSamePersonAndSurviveBadData)
{
    auto defaults = Defaults::inMemory();
    PlatformSession session(defaults);
    session.saveSnapshot(); // no profile: nothing stored
    EXPECT_FALSE(defaults->contains(PlatformSession::kSnapshotKey));

    // Readable JSON without a profile: the restore is refused, yet the data stays where it is.
    defaults->setData(PlatformSession::kSnapshotKey, "{\"companyName\":\"Acme\"}");
    EXPECT_FALSE(session.restoreSnapshot(u"a@b.c"_s));
    EXPECT_TRUE(defaults->contains(PlatformSession::kSnapshotKey)); // not deleted

    defaults->setData(PlatformSession::kSnapshotKey, "{\"me\":{\"email\":\"A@B.c\"}}");
    // Set beforehand so that the successful restore below can be seen to clear it. The two refused
    // restores come first and use the same stored data.
    session.setMeError(u"offline"_s);
    // Without a signed-in address there is nobody to compare with, so nothing is restored.
    EXPECT_FALSE(session.restoreSnapshot(std::nullopt));
    EXPECT_FALSE(session.restoreSnapshot(u"x@b.c"_s));
    EXPECT_TRUE(session.restoreSnapshot(u"a@b.C"_s));
    EXPECT_EQ(session.me()->email, u"A@B.c"_s);
    EXPECT_FALSE(session.companyName());
    EXPECT_FALSE(session.meError());

    // Clearing empties the session and deletes the stored copy, so the next start has nothing to
    // restore.
    session.clear();
    EXPECT_FALSE(session.me());
    EXPECT_FALSE(defaults->contains(PlatformSession::kSnapshotKey));
}

} // namespace
} // namespace olvane
