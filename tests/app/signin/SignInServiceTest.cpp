// State-machine tests of the sign-in service over a scripted sign-in client: the observable
// state the sign-in screen binds to, failures, cancellation, a service destroyed mid-request,
// and the credentials store keeping a renewed set the secret store refused at first.
#include "app/signin/SignInService.h"

#include "app/signin/CredentialsStore.h"
#include "base/async/OneShot.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeSecretStore.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

const QString kServiceDidNotFinish =
    u"Sign-in didn't finish. Try again, and complete it in your browser."_s;

/// A sign-in client whose answers the test scripts; with `held` set, each call waits until the
/// test releases it (or its caller cancels).
class ScriptedClient final : public SignInClient
{
public:
    // Unlike the other calls, this one turns a cancelled wait into the `userCancelled` failure, as
    // a closed browser session would.
    QCoro::Task<SignInResult<Credentials>> signIn(AuthorizeParameters parameters, UserAgentFactory,
                                                  CancellationToken cancel) override
    {
        // Counted and recorded before the wait, so a test can check them while the call is still
        // held.
        ++signIns;
        lastConnection = parameters.connection;
        const bool released = co_await hold(cancel, Call::signIn);
        if (!released) {
            co_return SignInError::webAuth(SignInError::WebAuthKind::userCancelled);
        }
        // Answers with a copy, which leaves the scripted answer in place for the next call.
        SignInResult<Credentials> copy = signInAnswer;
        co_return copy;
    }

    QCoro::Task<SignInResult<Credentials>> renew(Credentials, CancellationToken cancel) override
    {
        ++renewals;
        // Whether the wait ended by release or by cancellation makes no difference here: the
        // scripted answer is returned either way. A test that cancels therefore sees how the
        // service itself treats a cancelled caller.
        const bool released = co_await hold(cancel, Call::renew);
        Q_UNUSED(released)
        SignInResult<Credentials> copy = renewAnswer;
        co_return copy;
    }

    QCoro::Task<SignInResult<UserProfile>> userInfo(QString, CancellationToken cancel) override
    {
        ++profiles;
        // As with renewal, a cancelled wait still yields the scripted profile.
        const bool released = co_await hold(cancel, Call::userInfo);
        Q_UNUSED(released)
        SignInResult<UserProfile> copy = profileAnswer;
        co_return copy;
    }

    QCoro::Task<SignInResult<SignInDone>> clearSession(BrowserOpener,
                                                       CancellationToken cancel) override
    {
        const bool released = co_await hold(cancel, Call::clearSession);
        Q_UNUSED(released)
        co_return SignInDone{};
    }

    /// Lets every waiting call go on.
    void release()
    {
        // The list is emptied before the gates are resumed. A resumed call can lead to another
        // held call, which appends to the list, and that must not happen to the list being looped
        // over.
        for (const OneShot<bool>& waiting : std::exchange(m_waiting, {})) {
            waiting.resume(true);
        }
    }
    // Counts gates since the last `release()`. Cancelling a call resumes its gate but does not
    // take it off the list, so a cancelled call is still counted.
    qsizetype waiting() const { return m_waiting.size(); }

    enum class Call { signIn, renew, userInfo, clearSession };
    // Read once, as a call begins. Clearing it does not free the calls already waiting; that takes
    // `release()`. Tests clear it first so that follow-up requests, such as the profile after a
    // sign-in, run straight through.
    bool held = false;
    /// With `held`, only this call waits.
    std::optional<Call> heldCall;
    // The default answers make up a complete successful sign-in, so a test scripts just the step
    // it wants to fail.
    SignInResult<Credentials> signInAnswer = credentials(u"first"_s);
    SignInResult<Credentials> renewAnswer = credentials(u"renewed"_s);
    SignInResult<UserProfile> profileAnswer =
        UserProfile{u"alice"_s, u"alice@example.test"_s, u"Alice"_s,
                    u"https://pictures.example.test/alice.png"_s};
    int signIns = 0;
    int renewals = 0;
    int profiles = 0;
    QString lastConnection;

    // The name ends up in both tokens, so a test can tell sets apart: "first" gives "access-first"
    // and "refresh-first". The default expiry is worked out afresh at each call, one hour ahead of
    // the real time.
    static Credentials
    credentials(const QString& name,
                QDateTime expiresAt = QDateTime::currentDateTimeUtc().addSecs(3600))
    {
        return Credentials{u"access-"_s + name,  u"Bearer"_s,       QString(),
                           u"refresh-"_s + name, expiresAt.toUTC(), u"openid"_s};
    }

private:
    // Returns true when the call may go on and false when its caller cancelled first.
    QCoro::Task<bool> hold(CancellationToken cancel, Call call)
    {
        // With `heldCall` set to `userInfo`, for example, a sign-in passes here at once and the
        // profile request that follows it waits.
        if (!held || (heldCall && *heldCall != call)) {
            co_return true;
        }
        OneShot<bool> gate;
        // The list and the cancellation handler each keep a copy of the gate, and resuming a copy
        // wakes the call that awaits the original.
        m_waiting.append(gate);
        CancellationHandler onCancel(cancel, [gate] { gate.resume(false); });
        const bool released = co_await gate;
        co_return released;
    }

    QList<OneShot<bool>> m_waiting;
};

// Holds what outlasts a single service: the configuration file, the secrets, the clock and the
// scripted client. A second `launch()` therefore acts like a restart of the app with the same
// stored data.
class SignInServiceTest : public ::testing::Test
{
protected:
    // The fake clock starts at the real time, cut to whole seconds, so that the default one-hour
    // expiry of the scripted credentials lies ahead of it as well.
    SignInServiceTest()
        : clock(QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC))
    {
        QFile file(temp.file(u"config.plist"_s));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>Auth0Domain</key><string>tenant.example.test</string>"
                   "<key>Auth0ClientID</key><string>desktop</string></dict></plist>\n");
    }

    // Returns once `restore()` has finished. Requests to the client may still be waiting then:
    // tests that set `held` before launching rely on restoring not to wait for them.
    std::unique_ptr<SignInService> launch()
    {
        SignInService::Dependencies deps;
        deps.secrets = secrets;
        deps.clock = &clock;
        deps.browser = [](const QUrl&) { return true; };
        // Checks that the domain and client ID from the file reach the client, and hands out the
        // fixture's client so that the test can script and count its calls.
        deps.makeClient = [this](const QString& domain, const QString& clientID) {
            EXPECT_EQ(domain, u"tenant.example.test"_s);
            EXPECT_EQ(clientID, u"desktop"_s);
            return client;
        };
        auto service = std::make_unique<SignInService>(temp.file(u"config.plist"_s), deps);
        EXPECT_TRUE(test::finish(service->restore()));
        return service;
    }

    // Reads the fake store directly, past the service, and gives `nullopt` both for a missing item
    // and for one that cannot be decoded.
    std::optional<Credentials> stored() const
    {
        const auto item = secrets->item(u"net.olvane.auth0"_s, u"credentials"_s);
        return item ? CredentialsStore::decode(*item) : std::nullopt;
    }

    test::TempDir temp;
    test::FakeClock clock;
    std::shared_ptr<test::FakeSecretStore> secrets = std::make_shared<test::FakeSecretStore>();
    std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>();
    test::LogCapture logs;
};

// Follows one sign-in from its start to its end, with the client held in between so that the
// loading state can be looked at.
TEST_F(SignInServiceTest, ASignInIsLoadingUntilItsEndAndThenSignedIn)
{
    auto service = launch();
    int changes = 0;
    QObject::connect(service.get(), &SignInService::stateChanged, [&changes] { ++changes; });
    client->held = true;
    service->signIn(SignInService::SignInProvider::microsoft);
    // Lets the queued events run, so that the request reaches the client and stops at its gate.
    test::settleEvents();
    EXPECT_TRUE(service->isLoading());
    EXPECT_EQ(service->signingInWith(), SignInService::SignInProvider::microsoft);
    EXPECT_EQ(service->errorMessage(), std::nullopt);
    EXPECT_FALSE(service->isAuthenticated());
    // Asks for at least one signal, not a set number, so the service is free to announce its
    // changes in one step or several.
    EXPECT_GT(changes, 0);
    EXPECT_EQ(client->lastConnection, u"microsoft"_s);

    // The second request names another provider on purpose: it must neither start nor replace the
    // sign-in under way.
    service->signIn(SignInService::SignInProvider::google);
    test::settleEvents();
    EXPECT_EQ(client->signIns, 1) << "one sign-in at a time";

    // The order matters: the profile request comes after the released sign-in and would wait at a
    // new gate if `held` were still set.
    client->held = false;
    client->release();
    ASSERT_TRUE(test::runEventsUntil([&] { return !service->isLoading(); }));
    EXPECT_TRUE(service->isAuthenticated());
    EXPECT_EQ(service->signingInWith(), std::nullopt);
    EXPECT_EQ(service->userEmail(), u"alice@example.test"_s);
    EXPECT_EQ(service->userName(), u"Alice"_s);
    EXPECT_EQ(stored()->accessToken, u"access-first"_s);
}

// Whichever way a sign-in fails, the service must stop loading, show one sentence, forget the
// provider and store nothing.
TEST_F(SignInServiceTest, AFailedOrCancelledSignInEndsWithItsSentence)
{
    struct Case
    {
        const char* name;
        SignInResult<Credentials> signIn;
        SignInResult<UserProfile> profile;
        bool cancel;
        QString sentence;
    };
    // The rows copy the client's default profile now, before the loop starts overwriting it. In
    // the refused row, the inner reason " Ask IT. " is shown trimmed, as "Ask IT.".
    const Case cases[] = {
        {"cancelled by the person", ScriptedClient::credentials(u"x"_s), client->profileAnswer,
         true, kServiceDidNotFinish},
        {"refused",
         SignInError::webAuth(
             SignInError::WebAuthKind::other, u"refused"_s,
             SignInError::authentication(u"access_denied"_s, u" Ask IT. "_s, 0, {})),
         client->profileAnswer, false, u"Ask IT."_s},
        {"profile request failed", ScriptedClient::credentials(u"x"_s),
         SignInError::authentication(u"server_error"_s, u"down"_s, 500, {}), false,
         u"Authentication error: down"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client->signInAnswer = c.signIn;
        client->profileAnswer = c.profile;
        // Just the cancelled case needs a held client, since there must be a request in flight to
        // cancel. The other cases run to their end unaided.
        client->held = c.cancel;
        auto service = launch();
        service->signIn(SignInService::SignInProvider::google);
        test::settleEvents();
        if (c.cancel) {
            EXPECT_TRUE(service->isLoading());
            // Cancelling wakes the held call with false, and the client then answers
            // `userCancelled`.
            service->cancelSignIn();
        }
        ASSERT_TRUE(test::runEventsUntil([&] { return !service->isLoading(); }));
        EXPECT_EQ(service->errorMessage(), c.sentence);
        EXPECT_FALSE(service->isAuthenticated());
        EXPECT_EQ(service->signingInWith(), std::nullopt);
        // This matters most when the profile request fails: credentials had already been received
        // by then, and they still must not be kept.
        EXPECT_FALSE(stored());
    }
}

// Destroys the service while a client call is suspended, then lets that call answer. The
// continuation must cope with the service being gone; a stray access would show as a crash or
// under a memory checker.
TEST_F(SignInServiceTest, AServiceDestroyedMidRequestIsNotTouchedAgain)
{
    enum class Wait { signIn, profile, restore, renewal, signOut };
    for (Wait wait : {Wait::signIn, Wait::profile, Wait::restore, Wait::renewal, Wait::signOut}) {
        SCOPED_TRACE(int(wait));
        // The secret store is shared by all rounds, so what an earlier round left must not turn a
        // fresh sign-in into a restored one.
        secrets->items.clear();
        if (wait != Wait::signIn && wait != Wait::profile) {
            // Credentials that expire right now on the fake clock force a renewal when a token is
            // asked for; the other rounds get an hour of validity.
            const QDateTime expires =
                wait == Wait::renewal ? clock.wallNow() : clock.wallNow().addSecs(3600);
            secrets->items.insert(
                {u"net.olvane.auth0"_s, u"credentials"_s},
                CredentialsStore::encode(ScriptedClient::credentials(u"kept"_s, expires)));
        }
        client->held = true;
        client->heldCall.reset();
        // Lets the sign-in itself pass, so that the service is destroyed one step later, during
        // the profile request.
        if (wait == Wait::profile) {
            client->heldCall = ScriptedClient::Call::userInfo;
        }
        auto service = launch();
        // Keeps the caller's own task alive beyond the service, so that the end of the loop can
        // check that it finishes.
        std::optional<test::Running<PlatformResult<QString>>> token;
        if (wait == Wait::signIn || wait == Wait::profile) {
            service->signIn(SignInService::SignInProvider::google);
        } else if (wait == Wait::renewal) {
            token = test::start(service->accessToken({}));
        } else if (wait == Wait::signOut) {
            service->signOut();
        }
        test::settleEvents();
        // Makes sure that a call really is suspended; without one, destroying the service would
        // prove nothing. The restore round needs no action of its own, because `launch()` already
        // leaves a call waiting.
        ASSERT_GT(client->waiting(), 0);
        service.reset();
        client->held = false;
        client->release();
        test::settleEvents();
        if (token) {
            // Whoever asked for the token must get some answer even though the service is gone.
            // Which answer it is does not matter here.
            EXPECT_TRUE(test::finish(*token));
        }
    }
}

// Two callers share one renewal. Cancelling the first must end its own wait without cancelling the
// request that the second still needs.
TEST_F(SignInServiceTest, ACancelledCallerStopsWaitingForARenewalThatGoesOnForOthers)
{
    // An expiry equal to the current time counts as expired, so a token can be had by renewal
    // alone.
    secrets->items.insert(
        {u"net.olvane.auth0"_s, u"credentials"_s},
        CredentialsStore::encode(ScriptedClient::credentials(u"old"_s, clock.wallNow())));
    client->held = true;
    auto service = launch();
    CancellationSource cancel;
    auto leaving = test::start(service->accessToken(cancel.token()));
    auto staying = test::start(service->accessToken({}));
    test::settleEvents();
    cancel.cancel();
    // The client is still held at this point, so the cancelled caller ends without waiting for the
    // renewal.
    const auto left = test::finish(leaving);
    ASSERT_TRUE(left && !left->ok());
    // One renewal for two callers, and none added by the cancellation.
    EXPECT_EQ(client->renewals, 1);
    client->held = false;
    client->release();
    const auto stayed = test::finish(staying);
    ASSERT_TRUE(stayed && stayed->ok());
    EXPECT_EQ(stayed->value(), u"access-renewed"_s);
}

// A renewed set must not be lost because the store is locked: it is used at once, and writing it
// is tried again later.
TEST_F(SignInServiceTest, ARenewedSetTheStoreRefusedIsWrittenAgainUntilKept)
{
    secrets->items.insert(
        {u"net.olvane.auth0"_s, u"credentials"_s},
        CredentialsStore::encode(ScriptedClient::credentials(u"old"_s, clock.wallNow())));
    // Set after the old credentials are placed in the store, so that reading them works and just
    // the writes fail.
    secrets->writeFailure = Error{SecretError::kAccessDenied.toString(), u"locked"_s};
    auto service = launch();
    EXPECT_TRUE(test::finish(service->verificationFinished()));
    const auto token = test::finish(service->accessToken({}));
    // The caller gets the new token even though it could not be stored.
    ASSERT_TRUE(token && token->ok());
    EXPECT_EQ(token->value(), u"access-renewed"_s);
    EXPECT_EQ(stored()->refreshToken, u"refresh-old"_s) << "the stored set stays until replaced";
    EXPECT_TRUE(logs.contains(LogPriority::error,
                              u"Couldn't store the renewed credentials in the Keychain "
                              u"(accessDenied)"_s));

    secrets->writeFailure.reset();
    // The retry waits on the fake clock, so moving that clock by the first wait is enough to set
    // it off. The failure has to be cleared before this, or the retry would be refused too.
    clock.advance(std::chrono::seconds(CredentialsStore::kRewriteWaits[0]));
    test::settleEvents();
    EXPECT_EQ(stored()->refreshToken, u"refresh-renewed"_s) << "the next start finds it";
}

} // namespace
} // namespace olvane
