// End-to-end tests of the sign-in service against a real OpenID Connect provider started on
// 127.0.0.1: sign-in in a stand-in browser, restore at the next start, renewal, a refused
// refresh, an offline restore, another tenant's session, failed sign-ins and sign-out.
#include "app/platform/AppEventQueue.h"
#include "app/platform/NetworkTransport.h"
#include "app/signin/CredentialsStore.h"
#include "app/signin/IdToken.h"
#include "app/signin/SignInService.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeSecretStore.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OidcProvider.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace olvane {
namespace {

using test::BrowserDriver;
using test::FakeSecretStore;
using test::OidcProvider;

// Expected after a cancelled sign-in, a timed-out one and one where no browser opened: all three
// end with this same sentence.
const QString kDidNotFinish =
    u"Sign-in didn't finish. Try again, and complete it in your browser."_s;

// Builds the smallest property list that holds these keys and string values. Only the values are
// escaped, so keys must already be valid XML text. The return type has to stay void, because a
// failing ASSERT_TRUE returns from the function without a value.
void writeConfig(const QString& path, const QMap<QString, QString>& values)
{
    QByteArray plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        plist += "<key>" + it.key().toUtf8() + "</key><string>" +
                 it.value().toHtmlEscaped().toUtf8() + "</string>\n";
    }
    plist += "</dict>\n</plist>\n";
    // WriteOnly truncates, so a later launch replaces the settings completely. The destructor
    // closes and flushes the file, so it is complete by the time the service is made with its
    // path.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(plist);
}

// Plays the computer on which the app starts repeatedly. The secrets, clock, transport and event
// queue live here, while each service is a local of a test; dropping one service and calling
// launch() again is therefore an app restart that keeps whatever was stored.
class SignInFlowTest : public ::testing::Test
{
protected:
    SignInFlowTest()
        : provider(std::make_unique<OidcProvider>())
        , clock(QDateTime::currentDateTimeUtc())
        , secrets(std::make_shared<FakeSecretStore>())
        , events(std::make_unique<AppEventQueue>(temp.file(u"app-events.json"_s), &clock))
    {}

    /// A service as the app makes it at start-up, restore included.
    std::unique_ptr<SignInService> launch(std::optional<QString> domain = std::nullopt,
                                          QString audience = {})
    {
        const QString config = temp.file(u"config.plist"_s);
        // The default domain reads the issuer from the running provider, so a test that has
        // destroyed the provider must pass a domain.
        QMap<QString, QString> values{{u"Auth0Domain"_s, domain ? *domain : provider->issuer()},
                                      {u"Auth0ClientID"_s, u"desktop"_s}};
        // Tests for null rather than empty: the default argument is a null string and leaves the
        // key out, while an empty but non-null string would still be written.
        if (!audience.isNull()) {
            values.insert(u"Auth0Audience"_s, audience);
        }
        writeConfig(config, values);
        SignInService::Dependencies deps;
        deps.secrets = secrets;
        // Shared by every launch, as the app's one transport outlives the services.
        deps.transport = transport;
        deps.clock = &clock;
        deps.events = events.get();
        deps.browser = browser.opener();
        auto service = std::make_unique<SignInService>(config, deps);
        // Waits for the restore only. The background check of a restored session may still be
        // running on return, so tests that depend on its outcome also wait for
        // verificationFinished().
        EXPECT_TRUE(test::finish(service->restore()));
        return service;
    }

    // Runs a whole sign-in and waits for it to end, whether or not it succeeds: the tests of
    // failed sign-ins use it too and then check the state themselves. What must hold in both cases
    // is that the browser side met no problem. A failed ASSERT_TRUE leaves this helper only, and
    // the calling test goes on.
    void signIn(SignInService& service,
                SignInService::SignInProvider which = SignInService::SignInProvider::google)
    {
        ASSERT_TRUE(test::finish(service.runSignIn(which), 20s));
        // The browser has to be done before its problems are read, or one reported late would be
        // missed.
        browser.join();
        EXPECT_TRUE(browser.problems().isEmpty()) << browser.problems().join(u"; "_s).toStdString();
    }

    // Looks into the secret store directly instead of asking the service, so it shows what the
    // next launch would find, even when no service is alive.
    std::optional<Credentials> stored() const
    {
        const auto item = secrets->item(u"net.olvane.auth0"_s, u"credentials"_s);
        return item ? CredentialsStore::decode(*item) : std::nullopt;
    }

    // Returns an empty string when no token comes, after marking the test as failed, so callers
    // can compare the result without checking it first.
    QString token(SignInService& service)
    {
        auto result = test::finish(service.accessToken({}), 20s);
        EXPECT_TRUE(result && result->ok());
        return result && result->ok() ? result->value() : QString();
    }

    // Members are built in this order and destroyed in reverse. The event queue takes a path from
    // temp and the clock's address, and the transport takes the clock's address too, so temp and
    // clock must stay above them.
    test::TempDir temp;
    // Held by pointer so that a test can destroy the provider halfway through and leave the app
    // with nothing to reach.
    std::unique_ptr<OidcProvider> provider;
    test::FakeClock clock;
    std::shared_ptr<FakeSecretStore> secrets;
    std::shared_ptr<NetworkTransport> transport = std::make_shared<NetworkTransport>(&clock);
    std::unique_ptr<AppEventQueue> events;
    BrowserDriver browser;
    test::LogCapture logs;
};

// Follows one session across two launches: sign-in, restore, a shared renewal, then sign-out. The
// steps build on each other, as the tokens noted after the sign-in are what the later ones are
// compared with.
TEST_F(SignInFlowTest, SignsInRestoresRenewsOnceForParallelCallersAndSignsOut)
{
    ASSERT_TRUE(provider->isRunning());
    auto first = launch(std::nullopt, u"  https://api.example.test \n"_s);
    EXPECT_TRUE(logs.contains(LogPriority::info, u"No stored session"_s));
    EXPECT_FALSE(first->isAuthenticated());

    signIn(*first);
    EXPECT_TRUE(first->isAuthenticated());
    EXPECT_FALSE(first->isLoading());
    EXPECT_EQ(first->signingInWith(), std::nullopt);
    EXPECT_EQ(first->errorMessage(), std::nullopt);
    EXPECT_EQ(first->userEmail(), u"alice@example.test"_s);
    EXPECT_EQ(first->userName(), u"Person alice"_s);
    EXPECT_EQ(first->userProfilePicture(), u"https://pictures.example.test/alice.png"_s);
    EXPECT_TRUE(logs.contains(LogPriority::notice, u"Signed in with google-oauth2"_s));

    // The browser's command line carries a one-time loopback address, never the state.
    ASSERT_EQ(browser.opened().size(), 1);
    EXPECT_EQ(browser.opened().first().host(), u"127.0.0.1"_s);
    EXPECT_EQ(browser.opened().first().path(), u"/start"_s);
    EXPECT_FALSE(browser.opened().first().hasQuery());
    ASSERT_EQ(browser.signInPages().size(), 1);
    const QUrlQuery request(browser.signInPages().first());
    // FullyDecoded gives the plain text, so the comparison doesn't depend on how the address
    // percent-encodes spaces, colons and slashes.
    EXPECT_EQ(request.queryItemValue(u"scope"_s, QUrl::FullyDecoded),
              u"openid profile email offline_access"_s);
    EXPECT_EQ(request.queryItemValue(u"connection"_s), u"google-oauth2"_s);
    // The configured audience had spaces around it and a line break at its end; the request must
    // carry it trimmed.
    EXPECT_EQ(request.queryItemValue(u"audience"_s, QUrl::FullyDecoded),
              u"https://api.example.test"_s);
    EXPECT_EQ(request.queryItemValue(u"code_challenge_method"_s), u"S256"_s);
    EXPECT_GE(request.queryItemValue(u"state"_s).size(), 43);
    EXPECT_GE(request.queryItemValue(u"nonce"_s).size(), 43);
    // The test doesn't choose the port of the callback address, so only the part before it is
    // compared.
    EXPECT_TRUE(QUrl(request.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded))
                    .toString()
                    .startsWith(u"http://127.0.0.1:"_s));

    // A copy taken before the renewal, which replaces the stored set; the checks further down need
    // the old tokens to show that both changed.
    const std::optional<Credentials> signedIn = stored();
    ASSERT_TRUE(signedIn && signedIn->refreshToken);
    // Long before its end the stored token is handed out as it is, with no renewal.
    EXPECT_EQ(token(*first), signedIn->accessToken);

    // The next launch restores the session at once, then verifies it in the background.
    first.reset();
    // This launch writes a configuration without the audience, and the stored session is restored
    // all the same.
    auto second = launch();
    EXPECT_TRUE(second->isAuthenticated());
    EXPECT_EQ(second->userEmail(), u"alice@example.test"_s);
    EXPECT_TRUE(test::finish(second->verificationFinished(), 20s));
    EXPECT_TRUE(logs.contains(LogPriority::info, u"Session restored"_s));

    // Near the token's end two callers at once share one renewal: a rotated refresh token
    // used twice would revoke the grant.
    clock.advance(std::chrono::seconds(3560));
    // Both calls must be started before either is awaited. If the first were finished first, the
    // second would simply get the renewed token, and the test would say nothing about parallel
    // callers.
    auto one = test::start(second->accessToken({}));
    auto two = test::start(second->accessToken({}));
    const auto a = test::finish(one, 20s);
    const auto b = test::finish(two, 20s);
    ASSERT_TRUE(a && a->ok() && b && b->ok());
    EXPECT_EQ(a->value(), b->value());
    EXPECT_NE(a->value(), signedIn->accessToken);
    // Nothing has read or reset this count before, so 1 also shows that the earlier token request
    // and the background check of the second launch renewed nothing.
    EXPECT_EQ(provider->stats()["refresh_token"], 1);
    EXPECT_EQ(provider->stats()["refused"], 0);
    EXPECT_EQ(stored()->accessToken, a->value()) << "the renewed set is kept";
    EXPECT_NE(stored()->refreshToken, signedIn->refreshToken) << "the provider rotated it";

    QStringList order;
    // A coroutine lambda reaches its captures through the closure object, so the closure must
    // outlive the call. Keeping it in the service's member provides for that while runSignOut()
    // waits for it.
    second->beforeSignOut = [&order]() -> QCoro::Task<> {
        order.append(u"hook"_s);
        co_return;
    };
    // The signal may fire more than once while signed out; the contains() check notes only the
    // first time, so the list compared below has exactly two entries if the hook ran once.
    QObject::connect(second.get(), &SignInService::stateChanged, [&order, &second] {
        if (!second->isAuthenticated() && !order.contains(u"signed out"_s)) {
            order.append(u"signed out"_s);
        }
    });
    events->record(u"fix.applied"_s, AppEventOutcome::pending, std::nullopt, {}, std::nullopt);
    ASSERT_TRUE(test::finish(second->runSignOut(), 20s));
    // The hook has to run before the state changes, while the session can still be used for last
    // work.
    EXPECT_EQ(order, (QStringList{u"hook"_s, u"signed out"_s}));
    EXPECT_FALSE(second->isAuthenticated());
    EXPECT_EQ(second->userEmail(), std::nullopt);
    EXPECT_EQ(second->userName(), std::nullopt);
    EXPECT_EQ(second->userProfilePicture(), std::nullopt);
    EXPECT_FALSE(stored());
    EXPECT_EQ(events->pending.size(), 1) << "pending events stay";
    // One page for the sign-in and one for ending the browser's session: the restore and the
    // renewal opened none.
    ASSERT_EQ(browser.opened().size(), 2);
    EXPECT_EQ(browser.opened().last().path(), u"/session/end"_s);
    EXPECT_EQ(QUrlQuery(browser.opened().last()).queryItemValue(u"client_id"_s), u"desktop"_s);
    EXPECT_TRUE(logs.contains(LogPriority::notice, u"Signed out"_s));

    const auto after = test::finish(second->accessToken({}));
    ASSERT_TRUE(after && !after->ok());
    EXPECT_EQ(after->failure().kind(), PlatformFailure::Kind::signIn);
}

// With a store that refuses writes, the sign-in still succeeds and tokens are served from memory.
// The session then ends with the service, because the next launch finds nothing to restore.
TEST_F(SignInFlowTest, CredentialsTheStoreRefusesServeThisRunOnly)
{
    secrets->writeFailure = Error{SecretError::kAccessDenied.toString(), u"locked"_s};
    auto first = launch();
    signIn(*first);
    EXPECT_TRUE(first->isAuthenticated());
    EXPECT_TRUE(
        logs.contains(LogPriority::error, u"Couldn't store the credentials in the Keychain"_s));
    EXPECT_FALSE(token(*first).isEmpty());
    first.reset();
    auto next = launch();
    EXPECT_FALSE(next->isAuthenticated());
}

// Shows the two stages of a start: the stored session counts as signed in at once, and the
// background check then takes that back when the provider refuses the renewal.
TEST_F(SignInFlowTest, ARefusedRefreshSignsOutAtTheNextStart)
{
    auto first = launch();
    signIn(*first);
    first.reset();
    // The store outlives the first service, so the refresh token can still be read here. Moving
    // the clock matters as much as revoking: with a fresh access token the check wouldn't ask for
    // a renewal, and the refusal would go unnoticed.
    provider->revoke(*stored()->refreshToken);
    clock.advance(std::chrono::seconds(3560));

    auto second = launch();
    EXPECT_TRUE(second->isAuthenticated()) << "restored before the check";
    EXPECT_TRUE(test::finish(second->verificationFinished(), 20s));
    EXPECT_FALSE(second->isAuthenticated());
    EXPECT_EQ(second->userEmail(), std::nullopt);
    EXPECT_EQ(second->errorMessage(), std::nullopt) << "signed out without a message";
    EXPECT_FALSE(stored());
    EXPECT_TRUE(logs.contains(LogPriority::error,
                              u"Session restore failed: The credentials couldn't be renewed."_s));
}

// The counterpart of a refused refresh: failing to reach the provider says nothing about the
// session, so it is kept although its token is due for renewal.
TEST_F(SignInFlowTest, KeepsTheSessionWhenTheProviderCannotBeReached)
{
    auto first = launch();
    signIn(*first);
    first.reset();
    // Read before the provider is destroyed, because launch() would otherwise ask a null pointer
    // for the issuer.
    const QString domain = provider->issuer();
    provider.reset();
    clock.advance(std::chrono::seconds(3560));

    auto second = launch(domain);
    EXPECT_TRUE(test::finish(second->verificationFinished(), 20s));
    EXPECT_TRUE(second->isAuthenticated());
    EXPECT_TRUE(stored());
    EXPECT_TRUE(logs.contains(LogPriority::info, u"Offline: keeping the stored session"_s));

    // The token request surfaces the network error itself, and changes nothing.
    const auto failed = test::finish(second->accessToken({}), 20s);
    ASSERT_TRUE(failed && !failed->ok());
    EXPECT_TRUE(isOfflineError(failed->failure()));
    EXPECT_TRUE(second->isAuthenticated());
    EXPECT_TRUE(stored());

    // Signing out offline cannot reach the provider's page, and signs out here anyway.
    ASSERT_TRUE(test::finish(second->runSignOut(), 20s));
    EXPECT_FALSE(second->isAuthenticated());
    EXPECT_EQ(second->userEmail(), std::nullopt);
    EXPECT_FALSE(stored());
    const QStringList lines = logs.messages();
    // The text after the colon depends on the network error, so only the start of the line is
    // matched.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(
            u"Clearing the browser session failed (signing out here anyway): "_s);
    }));
}

TEST_F(SignInFlowTest, AnotherTenantsSessionIsClearedAtStart)
{
    auto first = launch();
    signIn(*first);
    first.reset();
    events->record(u"fix.applied"_s, AppEventOutcome::pending, std::nullopt, {}, std::nullopt);

    // Same provider, named by the same host in capitals: still ours.
    auto same = launch(u"HTTP://127.0.0.1:"_s + QString::number(provider->port()) + u"/"_s);
    // The capitals in the address must not count as a different tenant. If they did, the launch
    // would already have signed out and dropped the credentials.
    EXPECT_TRUE(same->isAuthenticated());
    EXPECT_TRUE(test::finish(same->verificationFinished(), 20s));
    same.reset();

    // launch() waits for the restore alone, so the foreign credentials and the pending event must
    // both be gone by the time the restore ends, without waiting for a background check.
    auto other = launch(u"tenant.example.test"_s);
    EXPECT_FALSE(other->isAuthenticated());
    EXPECT_FALSE(stored());
    EXPECT_TRUE(events->pending.isEmpty()) << "events recorded against another platform dropped";
    EXPECT_TRUE(logs.contains(LogPriority::notice,
                              u"The stored session is from another Auth0 tenant: signing out"_s));
}

TEST_F(SignInFlowTest, AFailedSignInShowsItsSentenceAndStoresNothing)
{
    // One failing sign-in per row. An empty path or answer means the provider behaves normally.
    // The refusal text is what the provider's side gives as its reason: it is shown trimmed, and a
    // blank one such as three spaces gives way to a general sentence.
    struct Case
    {
        const char* name;
        BrowserDriver::Act act;
        /// Provider path made to fail, and how.
        QString path;
        QString answer;
        QString refusal;
        QString sentence;
    };
    const Case cases[] = {
        {"another nonce",
         BrowserDriver::Act::otherNonce,
         {},
         {},
         {},
         u"Authentication error: The identity service's ID token couldn't be verified."_s},
        {"refused with a reason",
         BrowserDriver::Act::refuse,
         {},
         {},
         u"  Ask your admin.\n"_s,
         u"Ask your admin."_s},
        {"refused without a reason",
         BrowserDriver::Act::refuse,
         {},
         {},
         u"   "_s,
         u"That account can't sign in to Olvane. Use your work Google or Microsoft 365 account."_s},
        {"junk token reply",
         BrowserDriver::Act::signIn,
         u"/token"_s,
         u"junk"_s,
         {},
         u"Authentication error: Unreadable token reply (HTTP 200)"_s},
        {"profile request fails",
         BrowserDriver::Act::signIn,
         u"/me"_s,
         u"error"_s,
         {},
         u"Authentication error: Unreadable reply (HTTP 500)"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        browser.forget();
        browser.act = c.act;
        browser.refusalDescription = c.refusal;
        // Called for every row, since a setting lasts until the next call. Without it the junk
        // token reply would still be in force in the profile row, which would then fail too early
        // and with the wrong sentence.
        provider->control(c.path.isEmpty() ? u"/none"_s : c.path,
                          c.answer.isEmpty() ? u"normal"_s : c.answer);
        auto service = launch();
        signIn(*service);
        EXPECT_FALSE(service->isAuthenticated());
        EXPECT_FALSE(service->isLoading());
        EXPECT_EQ(service->signingInWith(), std::nullopt);
        EXPECT_EQ(service->errorMessage(), c.sentence);
        // Matters most in the profile row: there the token reply was good and a later request
        // failed, yet the tokens already received must not be kept.
        EXPECT_FALSE(stored()) << "nothing for the next launch to restore";
        EXPECT_EQ(service->userEmail(), std::nullopt);
        service.reset();
        auto next = launch();
        EXPECT_FALSE(next->isAuthenticated());
    }
}

// A callback with a wrong state or none is turned away without ending the sign-in, so whoever
// sends one can't cut short the real sign-in still under way.
TEST_F(SignInFlowTest, ACallbackWithoutTheStateLeavesTheSignInWaiting)
{
    for (BrowserDriver::Act act : {BrowserDriver::Act::wrongState, BrowserDriver::Act::noState}) {
        SCOPED_TRACE(int(act));
        browser.forget();
        browser.act = act;
        auto service = launch();
        // Uses the call that returns at once, as this sign-in stays open until it is cancelled
        // below. The fixture's signIn() would wait for the end, and it also rejects the browser
        // problem expected here.
        service->signIn(SignInService::SignInProvider::google);
        ASSERT_TRUE(test::runEventsUntil([&] { return !browser.problems().isEmpty(); }, 20s));
        EXPECT_EQ(browser.problems(), QStringList{u"the app's callback did not answer 200"_s});
        // Lets the service handle everything the callback set off; checked sooner, it might still
        // be loading only because it hadn't got that far.
        test::settleEvents();
        EXPECT_TRUE(service->isLoading()) << "a forged callback does not end the sign-in";
        EXPECT_EQ(service->errorMessage(), std::nullopt);
        service->cancelSignIn();
        ASSERT_TRUE(test::runEventsUntil([&] { return !service->isLoading(); }));
        EXPECT_EQ(service->errorMessage(), kDidNotFinish);
        EXPECT_FALSE(service->isAuthenticated());
        EXPECT_FALSE(stored());
    }
    EXPECT_TRUE(
        logs.contains(LogPriority::error, u"The sign-in callback wasn't the one expected"_s));
}

TEST_F(SignInFlowTest, AServiceDestroyedMidRequestLeavesNothingBehindToTouchIt)
{
    // Restore, sign-in and sign-out each wait for the provider; the service goes meanwhile.
    auto first = launch();
    // Puts a session in the store, so that the launches in the loop have something to restore and
    // verify.
    signIn(*first);
    first.reset();
    enum class Step { restore, signIn, signOut };
    for (Step step : {Step::restore, Step::signIn, Step::signOut}) {
        SCOPED_TRACE(int(step));
        browser.forget();
        // Delays the discovery reply, so that the service is destroyed while its request is still
        // open.
        provider->control(u"/.well-known/openid-configuration"_s, u"normal"_s, 300);
        auto service = launch();
        // The restore step needs no branch, as launch() has already begun the background check.
        // The sign-in step first signs out completely, so that the request cut short belongs to
        // the sign-in and not to the restored session.
        if (step == Step::signIn) {
            ASSERT_TRUE(test::finish(service->runSignOut(), 20s));
            service->signIn(SignInService::SignInProvider::google);
        } else if (step == Step::signOut) {
            service->signOut();
        }
        // Gives the work just begun a chance to send its request; without this the service could
        // go before anything was waiting.
        test::settleEvents();
        service.reset();
        // The provider answers after the service has gone; the client must not resume into it.
        test::runEventsUntil([] { return false; }, 600ms);
        // Ends the delay before the next launch, which is meant to run at normal speed.
        provider->control(u"/none"_s, u"normal"_s);
        // This step's sign-out emptied the store. Signing in again shows that an abandoned attempt
        // doesn't hinder a new one, and it gives the sign-out step a session to end.
        if (step == Step::signIn) {
            browser.forget();
            auto next = launch();
            signIn(*next);
            EXPECT_TRUE(next->isAuthenticated());
        }
    }
}

TEST_F(SignInFlowTest, AWaitingSignInEndsAsCancelledByThePersonTheTimeOutOrNoBrowser)
{
    enum class End { cancel, timeOut, noBrowser };
    for (End end : {End::cancel, End::timeOut, End::noBrowser}) {
        SCOPED_TRACE(int(end));
        // The page is opened but no callback ever comes back, so the sign-in can only end in the
        // way this round chooses.
        browser.act = BrowserDriver::Act::abandon;
        browser.opens = end != End::noBrowser;
        auto service = launch();
        service->signIn(SignInService::SignInProvider::google);
        // The address is noted even when the browser is set not to open, so this wait works in all
        // three rounds.
        ASSERT_TRUE(test::runEventsUntil([&] { return browser.opened().size() > 0; }));
        EXPECT_TRUE(service->isLoading());
        // A second button while one sign-in runs does nothing.
        service->signIn(SignInService::SignInProvider::microsoft);
        EXPECT_EQ(service->signingInWith(), SignInService::SignInProvider::google);
        if (end == End::noBrowser) {
            // No browser opened: the address waits to be opened by hand, until cancelled.
            ASSERT_TRUE(test::runEventsUntil([&] { return service->signInAddress().has_value(); }));
            EXPECT_EQ(service->signInAddress(), browser.opened().first());
        } else {
            EXPECT_FALSE(service->signInAddress());
        }
        if (end == End::cancel || end == End::noBrowser) {
            service->cancelSignIn();
        } else if (end == End::timeOut) {
            // Places the limit between nine and ten minutes: after 9 the sign-in must still be
            // waiting, and with 1 more, 10 in all, it must end. Events are settled in between so
            // that a limit reached too early would show.
            clock.advance(std::chrono::minutes(9));
            test::settleEvents();
            EXPECT_TRUE(service->isLoading()) << "a generous wait";
            clock.advance(std::chrono::minutes(1));
        }
        ASSERT_TRUE(test::runEventsUntil([&] { return !service->isLoading(); }));
        EXPECT_EQ(service->errorMessage(), kDidNotFinish);
        EXPECT_FALSE(service->isAuthenticated());
        EXPECT_EQ(browser.opened().size(), 1);
        EXPECT_FALSE(service->signInAddress());
        // Clears the opened pages after the checks, so that each round can expect exactly one.
        browser.forget();
    }
    EXPECT_TRUE(logs.contains(LogPriority::notice, u"The browser sign-in came back cancelled"_s));
}

// An address opened by hand completes the same waiting sign-in as one opened by the app, and
// afterwards it is no longer offered.
TEST_F(SignInFlowTest, WithoutABrowserTheShownAddressOpenedByHandSignsIn)
{
    browser.opens = false;
    auto service = launch();
    service->signIn(SignInService::SignInProvider::google);
    ASSERT_TRUE(test::runEventsUntil([&] { return service->signInAddress().has_value(); }));
    EXPECT_TRUE(
        logs.contains(LogPriority::notice, u"No browser opened: showing the sign-in address"_s));

    // The person opens it in a browser elsewhere on this computer.
    BrowserDriver person;
    // Copied before use, because the service withdraws the address once the sign-in ends.
    const QUrl address = *service->signInAddress();
    // A second driver acts here, as the fixture's own browser is set to open nothing.
    person.opener()(address);
    ASSERT_TRUE(test::runEventsUntil([&] { return !service->isLoading(); }, 20s));
    person.join();
    EXPECT_TRUE(person.problems().isEmpty()) << person.problems().join(u"; "_s).toStdString();
    EXPECT_TRUE(service->isAuthenticated());
    EXPECT_EQ(service->errorMessage(), std::nullopt);
    EXPECT_FALSE(service->signInAddress());
}

// The name localhost leads to the same provider, but its discovery document names the issuer at
// 127.0.0.1. The two must match as text, not merely lead to the same place, and the check comes
// before any page is opened.
TEST_F(SignInFlowTest, ADiscoveryDocumentOfAnotherIssuerIsRefused)
{
    auto service = launch(u"http://localhost:"_s + QString::number(provider->port()));
    signIn(*service);
    EXPECT_FALSE(service->isAuthenticated());
    EXPECT_TRUE(browser.opened().isEmpty()) << "no page opened for a provider we can't trust";
    EXPECT_EQ(service->errorMessage(),
              u"Authentication error: The identity service's ID token couldn't be verified."_s);
}

TEST_F(SignInFlowTest, AnIdTokenPassesOnlyEveryCheck)
{
    auto service = launch();
    signIn(*service);
    const QString idToken = stored()->idToken;
    const auto claims = decodeJwtClaims(idToken);
    ASSERT_TRUE(claims);
    // Each sign-in makes its own nonce, so the expected value has to be taken from the token
    // itself.
    const QString nonce = QString::fromStdString((*claims)["nonce"].get<std::string>());
    // Filled by position: issuer, client, nonce, time, keys. The first three are all strings, so
    // swapping two of them would still compile.
    const IdTokenExpectations good{provider->issuer(), u"desktop"_s, nonce,
                                   QDateTime::currentDateTimeUtc(), provider->jwks()};
    // The baseline for the table below: unless the unchanged token passes, a refusal there proves
    // nothing about the one thing that was changed.
    EXPECT_TRUE(validateIdToken(idToken, good).ok());

    QStringList parts = idToken.split(u'.');
    QString forged = parts[1];
    // Always alters the character, since an A becomes B and anything else becomes A, and both are
    // valid in the token's encoding. The text stays decodable, but the signature no longer covers
    // it.
    forged[5] = forged[5] == u'A' ? u'B' : u'A';
    struct Case
    {
        const char* name;
        QString token;
        IdTokenExpectations expected;
    };
    // Changes one field in a copy of the good expectations, so each row can fail for a single
    // reason.
    auto with = [&](auto change) {
        IdTokenExpectations copy = good;
        change(copy);
        return copy;
    };
    // The time rows move the clock, not the token: 2 * 3600 seconds ahead puts it past its end,
    // and 3600 back puts its issue an hour in the future. The row without a signature keeps the
    // last dot, so there are still three parts, the third one empty.
    const Case cases[] = {
        {"changed claims", parts[0] + u'.' + forged + u'.' + parts[2], good},
        {"no signature", parts[0] + u'.' + parts[1] + u'.', good},
        {"another issuer", idToken, with([](auto& e) { e.issuer = u"http://127.0.0.1:1"_s; })},
        {"another client", idToken, with([](auto& e) { e.clientID = u"other"_s; })},
        {"another nonce", idToken, with([](auto& e) { e.nonce = u"n"_s; })},
        {"expired", idToken, with([](auto& e) { e.now = e.now.addSecs(2 * 3600); })},
        {"issued later", idToken, with([](auto& e) { e.now = e.now.addSecs(-3600); })},
        {"unknown key", idToken, with([](auto& e) { e.jwks = R"({"keys":[]})"; })},
        {"not a token", u"abc"_s, good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = validateIdToken(c.token, c.expected);
        // Has to stop the test when a token passes, because error() is read next and exists only
        // for a refusal.
        ASSERT_FALSE(checked.ok());
        // Every refusal has the same kind, so callers learn that the token failed but not which
        // check turned it away.
        EXPECT_TRUE(checked.error().isWebAuth(SignInError::WebAuthKind::idTokenValidationFailed));
    }
}

} // namespace
} // namespace olvane
