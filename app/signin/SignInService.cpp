// SignInService: the app's one sign-in service: configuration, the stored session, sign-in in
// the browser, the access token for platform calls, and sign-out.
#include "app/signin/SignInService.h"

#include "app/platform/AppEventQueue.h"
#include "app/platform/NetworkTransport.h"
#include "app/signin/SignInBrowserSession.h"
#include "app/signin/SignInLog.h"
#include "base/async/Resumption.h"
#include "base/text/CaseFold.h"
#include "base/text/Trim.h"
#include "os/LoopbackHost.h"
#include "os/MainBundle.h"

#include <QDesktopServices>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Returns the claim only when it is a JSON string. The contains() test must come before the
// lookup, because operator[] on a const object has undefined behaviour for a missing key.
std::optional<QString> textClaim(const nlohmann::json& claims, const char* name)
{
    if (!claims.is_object() || !claims.contains(name) || !claims[name].is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(claims[name].get<std::string>());
}

// Turns a picture claim into an encoded absolute URL, or nothing. A relative text such as
// "photos/me.png" is dropped, since there is no base to resolve it against.
std::optional<QString> absoluteAddress(const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) {
        return std::nullopt;
    }
    return url.toString(QUrl::FullyEncoded);
}

/// The authentication error that is the failure or the cause of a web-sign-in failure.
const SignInError* authenticationError(const SignInError& failure)
{
    if (failure.type == SignInError::Type::authentication) {
        return &failure;
    }
    // Looks one level down, and only below a web-sign-in failure; a credentials error with an
    // authentication cause gives null. The pointer leads into `failure` and is valid only as long
    // as that error lives.
    if (failure.type == SignInError::Type::webAuth && failure.cause &&
        failure.cause->type == SignInError::Type::authentication) {
        return failure.cause.get();
    }
    return nullptr;
}

// Only authentication errors have a code of their own to append:
// "AuthenticationError.invalid_grant", but plain "CredentialsManagerError".
QString errorCode(const SignInError& failure)
{
    switch (failure.type) {
    case SignInError::Type::authentication:
        return failure.typeName() + u'.' + failure.code;
    default:
        return failure.typeName();
    }
}

} // namespace

SignInService::Dependencies SignInService::Dependencies::live()
{
    Dependencies live;
    // `agents`, `makeClient` and `makeCredentials` stay empty here, which makes the constructor
    // build its defaults from the members set below.
    live.secrets = sharedSecretStore();
    live.transport = NetworkTransport::shared();
    live.clock = &Clock::system();
    live.events = &AppEventQueue::shared();
    live.browser = [](const QUrl& url) {
        // An address that isn't allowed is never passed to the desktop, and the caller sees the
        // same false as for a browser that failed to open.
        return isAllowedPlatformAddress(url) && QDesktopServices::openUrl(url);
    };
    return live;
}

SignInService::SignInService(std::optional<QString> configPath, Dependencies dependencies,
                             QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
    // A factory supplied by the caller replaces this whole block, including the display of the
    // address by hand.
    if (!m_deps.agents) {
        // The closures below are stored in the factory and may run after the service is gone, so
        // they hold a QPointer and not `this`. It is tested inside the main-thread call, where the
        // service lives.
        QPointer<SignInService> self(this);
        BrowserOpener open = m_deps.browser;
        BrowserOpener openOrShow = [self, open](const QUrl& url) {
            if (open && open(url)) {
                return true;
            }
            // No browser could be opened (none installed, no desktop): the person opens the
            // one-time loopback address by hand, and the listener keeps waiting for it.
            if (url.scheme() != u"http"_s || !isLoopbackHost(url.host())) {
                return false;
            }
            runOnMainThread([self, url] {
                if (self) {
                    self->showSignInAddress(url);
                }
            });
            // Reports success although no browser opened: a false here would tell the sign-in that
            // its address couldn't be presented, while the person can still open it.
            return true;
        };
        // An opener may start and then find no browser to show the page (xdg-open without
        // one): the listener then sees no browser come, and the address is shown.
        m_deps.agents =
            SignInBrowserSession::factory(openOrShow, m_deps.clock, [self](const QUrl& url) {
                runOnMainThread([self, url] {
                    if (self) {
                        self->showSignInAddress(url);
                    }
                });
            });
    }
    const std::optional<QString> path =
        configPath ? configPath : MainBundle::resourcePath(u"config.plist"_s);
    const std::optional<QMap<QString, QString>> config =
        path ? MainBundle::readStringDictionary(*path) : std::nullopt;
    // Emptiness is tested on the values as read: a domain of blanks passes and ends up empty.
    if (!config || config->value(u"Auth0Domain"_s).isEmpty() ||
        config->value(u"Auth0ClientID"_s).isEmpty()) {
        signInLog().error(
            "Auth0Domain or Auth0ClientID is missing from config.plist: sign-in is off");
    } else {
        // Trimmed because the values end up in addresses and in the issuer comparison, where a
        // stray blank or newline would matter. A missing audience is allowed and gives an empty
        // string.
        m_domain = trimmedWhitespaceAndNewlines(config->value(u"Auth0Domain"_s));
        m_clientID = trimmedWhitespaceAndNewlines(config->value(u"Auth0ClientID"_s));
        m_audience = trimmedWhitespaceAndNewlines(config->value(u"Auth0Audience"_s));
        m_isConfigured = true;
        signInLog().info("Auth0 %1, client %2…, audience %3", pub(m_domain),
                         pub(m_clientID.left(8)), pub(m_audience));
    }
    // The client and the store are set up even when the configuration is missing, with an empty
    // domain and client ID. `m_isConfigured` is what keeps restore() and the sign-in from using
    // them. The client comes first because the store renews through it.
    if (m_deps.makeClient) {
        m_client = m_deps.makeClient(m_domain, m_clientID);
    } else {
        m_client =
            std::make_shared<OidcClient>(m_domain, m_clientID, m_deps.transport, m_deps.clock);
    }
    if (m_deps.makeCredentials) {
        m_credentials = m_deps.makeCredentials(m_client);
    } else {
        m_credentials = std::make_shared<CredentialsStore>(m_deps.secrets, kKeychainService,
                                                           m_client, m_deps.clock);
    }
}

SignInService::~SignInService()
{
    // Asks a running sign-in and a running verification to stop. Their coroutines may still resume
    // afterwards, which is why each tests its QPointer after every co_await before touching a
    // member.
    m_signInCancel.cancel();
    m_verification.cancel();
}

QString SignInService::connectionName(SignInProvider provider)
{
    return provider == SignInProvider::google ? u"google-oauth2"_s : u"microsoft"_s;
}

QCoro::Task<> SignInService::restore()
{
    if (!m_isConfigured) {
        co_return;
    }
    QPointer<SignInService> self(this);
    // A local reference keeps the store alive while load() is suspended, even if the service is
    // destroyed meanwhile. The other coroutines here hold the store or the client in the same way.
    std::shared_ptr<SessionCredentials> store = m_credentials;
    co_await store->load();
    if (!self) {
        co_return;
    }
    // Nothing to restore only when both fail: an expired access token is still a session if it can
    // be renewed, and a valid one counts without a refresh token.
    if (!m_credentials->canRenew() && !m_credentials->hasValid(0)) {
        signInLog().info("No stored session");
        co_return;
    }
    const std::optional<nlohmann::json> claims = m_credentials->userClaims();
    // Points into `claims`, so that local must outlive its use. A missing claim is passed on as
    // null, which issuerMatches() answers with cannotTell.
    const nlohmann::json* issuer =
        claims && claims->is_object() && claims->contains("iss") ? &(*claims)["iss"] : nullptr;
    // Only a definite mismatch ends the session; cannotTell keeps it. The queued events are
    // discarded too, because they belong to the platform of the other tenant.
    if (issuerMatches(issuer, m_domain) == IssuerMatch::no) {
        signInLog().notice("The stored session is from another Auth0 tenant: signing out");
        const bool cleared = co_await store->clear();
        Q_UNUSED(cleared)
        if (!self) {
            co_return;
        }
        if (m_deps.events != nullptr) {
            m_deps.events->discardAll();
        }
        co_return;
    }
    if (claims) {
        // Set before setAuthenticated(), whose one stateChanged then announces the profile and the
        // signed-in state together.
        m_userEmail = textClaim(*claims, "email");
        m_userName = textClaim(*claims, "name");
        m_userProfilePicture = absoluteAddress(textClaim(*claims, "picture"));
    }
    // The person counts as signed in before any request is made, so a start without a network
    // still shows the session. verifyStoredSession() withdraws this later if the credentials turn
    // out to be unusable.
    setAuthenticated(true);
    m_verification.start(
        [self](CancellationToken cancel) { return verifyStoredSession(self, std::move(cancel)); });
}

// Compares hosts only, in lower case. The issuer must be an absolute URL with a host; a missing,
// non-text or unreadable claim is cannotTell and not a mismatch, so that restore() doesn't sign
// anyone out over it.
SignInService::IssuerMatch SignInService::issuerMatches(const nlohmann::json* issuerClaim,
                                                        const QString& domain)
{
    if (issuerClaim == nullptr || !issuerClaim->is_string()) {
        return IssuerMatch::cannotTell;
    }
    const QUrl issuer(
        trimmedWhitespaceAndNewlines(QString::fromStdString(issuerClaim->get<std::string>())),
        QUrl::StrictMode);
    if (!issuer.isValid() || issuer.host().isEmpty()) {
        return IssuerMatch::cannotTell;
    }
    const QString issuerHost = issuer.host().toLower();
    if (issuerHost.isEmpty()) {
        return IssuerMatch::cannotTell;
    }
    QString expected = trimmedWhitespaceAndNewlines(domain).toLower();
    // The domain may be configured with or without a scheme. With one, its host is taken.
    // "Tenant.example/" has none, parses as a path with an empty host, and stays as text: lowered
    // to "tenant.example/", then chopped to "tenant.example" by the loop below.
    const QUrl domainURL(expected, QUrl::StrictMode);
    if (domainURL.isValid() && !domainURL.host().isEmpty()) {
        expected = domainURL.host().toLower();
    }
    while (expected.endsWith(u'/')) {
        expected.chop(1);
    }
    return issuerHost == expected ? IssuerMatch::yes : IssuerMatch::no;
}

QCoro::Task<> SignInService::verifyStoredSession(QPointer<SignInService> self,
                                                 CancellationToken cancel)
{
    // `self` must be alive on entry; it is first tested after the wait.
    std::shared_ptr<SessionCredentials> store = self->m_credentials;
    SignInResult<Credentials> credentials = co_await store->credentials(cancel);
    if (!self || cancel.isCancelled()) {
        co_return;
    }
    if (credentials) {
        // A failed profile request doesn't end the session: valid credentials are enough, and the
        // name and picture read from the stored claims stay in place.
        SignInResult<UserProfile> profile = co_await self->loadUserInfo(credentials->accessToken);
        Q_UNUSED(profile)
        if (!self) {
            co_return;
        }
        signInLog().info("Session restored");
        co_return;
    }
    // Being offline says nothing about the session, so it is kept. Any other failure clears the
    // store and signs the person out.
    if (offlineError(credentials.error())) {
        signInLog().info("Offline: keeping the stored session");
        co_return;
    }
    signInLog().error("Session restore failed: %1",
                      pub(credentials.error().localizedDescription()));
    const bool cleared = co_await store->clear();
    Q_UNUSED(cleared)
    if (!self) {
        co_return;
    }
    self->setAuthenticated(false);
    if (self->m_deps.events != nullptr) {
        self->m_deps.events->forgetRetries();
    }
    self->clearProfile();
}

void SignInService::signIn(SignInProvider provider)
{
    if (!m_isConfigured) {
        m_errorMessage =
            u"Auth0 is not configured. Add Auth0Domain and Auth0ClientID to config.plist."_s;
        Q_EMIT stateChanged();
        return;
    }
    if (m_isLoading) {
        return;
    }
    // The returned task is dropped on purpose. QCoro tasks start at once and run on without their
    // handle, and runSignIn() reports its result through the published fields.
    runSignIn(provider);
}

QCoro::Task<> SignInService::runSignIn(SignInProvider provider)
{
    // Repeats the tests of signIn() for callers that come here directly. Calling signIn() can't
    // loop, because without a configuration it sets the message and returns before it would call
    // back.
    if (!m_isConfigured || m_isLoading) {
        if (!m_isConfigured) {
            signIn(provider);
        }
        co_return;
    }
    QPointer<SignInService> self(this);
    m_errorMessage.reset();
    setLoading(true, provider);
    // Each attempt gets its own source, so a cancel of an earlier sign-in can't end this one. It
    // is replaced before the first wait, so cancelSignIn() reaches the right attempt.
    m_signInCancel = CancellationSource();
    const QString connection = connectionName(provider);
    const AuthorizeParameters parameters{kScope, connection, m_audience};
    // Held here: the client must outlive its request even when this service goes first.
    std::shared_ptr<SignInClient> client = m_client;
    SignInResult<Credentials> credentials =
        co_await client->signIn(parameters, m_deps.agents, m_signInCancel.token());
    if (!self) {
        co_return;
    }
    std::optional<SignInError> failure;
    if (credentials) {
        SignInResult<UserProfile> profile = co_await loadUserInfo(credentials->accessToken);
        if (!self) {
            co_return;
        }
        if (profile) {
            // Kept only now: a sign-in whose profile request failed leaves nothing to restore.
            std::shared_ptr<SessionCredentials> store = m_credentials;
            const bool stored = co_await store->store(credentials.value());
            if (!self) {
                co_return;
            }
            // A store that can't be written is logged but doesn't fail the sign-in: the person has
            // a valid session for now.
            if (!stored) {
                signInLog().error("Couldn't store the credentials in the Keychain");
            }
            m_errorMessage.reset();
            setAuthenticated(true);
            signInLog().notice("Signed in with %1", pub(connection));
            setLoading(false, std::nullopt);
            co_return;
        }
        failure = profile.error();
    } else {
        failure = credentials.error();
    }
    // The summary consists of fixed phrases and type names, so it is logged as public. The full
    // description may contain text from the service and is logged as private.
    signInLog().error("Sign-in with %1 ended: %2 %3", pub(connection), pub(logSummary(*failure)),
                      priv(failure->fullDescription()));
    // The message is set before loading ends, so whoever reacts to the end of loading already
    // finds it.
    showError(userMessage(*failure));
    setLoading(false, std::nullopt);
}

void SignInService::cancelSignIn()
{
    // Without a running sign-in this does nothing. The state isn't reset here: runSignIn() does
    // that when its wait returns with the cancellation.
    if (m_isLoading) {
        m_signInCancel.cancel();
    }
}

QCoro::Task<SignInResult<UserProfile>> SignInService::loadUserInfo(QString accessToken)
{
    QPointer<SignInService> self(this);
    std::shared_ptr<SignInClient> client = m_client;
    SignInResult<UserProfile> profile = co_await client->userInfo(accessToken, {});
    // Publishes only a successful profile, so a failed request leaves the fields as they were. The
    // result goes back to the caller in either case, even when the service is gone.
    if (self && profile) {
        publishProfile(profile.value());
    }
    co_return profile;
}

void SignInService::publishProfile(const UserProfile& profile)
{
    m_userEmail = profile.email;
    m_userName = profile.name;
    m_userProfilePicture = absoluteAddress(profile.picture);
    Q_EMIT stateChanged();
}

void SignInService::clearProfile()
{
    m_userEmail.reset();
    m_userName.reset();
    m_userProfilePicture.reset();
    Q_EMIT stateChanged();
}

void SignInService::showError(const QString& text)
{
    signInLog().notice("Shown: %1", priv(text));
    m_errorMessage = text;
    Q_EMIT stateChanged();
}

void SignInService::setAuthenticated(bool value)
{
    m_isAuthenticated = value;
    Q_EMIT stateChanged();
}

void SignInService::setLoading(bool loading, std::optional<SignInProvider> provider)
{
    m_isLoading = loading;
    m_signingInWith = provider;
    // Dropped at both the start and the end of a sign-in, since an address belongs to one attempt
    // only.
    m_signInAddress.reset();
    Q_EMIT stateChanged();
}

void SignInService::showSignInAddress(const QUrl& url)
{
    // The call arrives through the main-thread queue and may come after the sign-in has ended; its
    // address would then be of no use.
    if (!m_isLoading) {
        return;
    }
    signInLog().notice("No browser opened: showing the sign-in address");
    m_signInAddress = url;
    Q_EMIT stateChanged();
}

QCoro::Task<PlatformResult<QString>> SignInService::accessToken(CancellationToken cancel)
{
    std::shared_ptr<SessionCredentials> store = m_credentials;
    SignInResult<Credentials> credentials = co_await store->credentials(cancel);
    if (credentials) {
        QString token = credentials->accessToken;
        co_return token;
    }
    // An offline cause is handed on as the network error, so callers' offline tests see it.
    if (const std::optional<URLError> offline = offlineError(credentials.error())) {
        co_return PlatformFailure(*offline);
    }
    co_return PlatformFailure::signIn(
        Error{errorCode(credentials.error()), credentials.error().localizedDescription()});
}

void SignInService::signOut()
{
    runSignOut();
}

QCoro::Task<> SignInService::runSignOut()
{
    QPointer<SignInService> self(this);
    if (beforeSignOut) {
        // A copy keeps the function and its captures alive while the hook is suspended, even if
        // the member is replaced or the service destroyed. The hook runs before the store is
        // cleared, so accessToken() can still serve its requests.
        std::function<QCoro::Task<>()> hook = beforeSignOut;
        co_await hook();
        if (!self) {
            co_return;
        }
    }
    std::shared_ptr<SignInClient> client = m_client;
    SignInResult<SignInDone> cleared = co_await client->clearSession(m_deps.browser, {});
    if (!self) {
        co_return;
    }
    // A failure in the browser doesn't stop the sign-out: the stored credentials and the published
    // state are cleared regardless.
    if (!cleared) {
        signInLog().error("Clearing the browser session failed (signing out here anyway): %1",
                          pub(cleared.error().localizedDescription()));
    }
    std::shared_ptr<SessionCredentials> store = m_credentials;
    const bool removed = co_await store->clear();
    Q_UNUSED(removed)
    if (!self) {
        co_return;
    }
    setAuthenticated(false);
    if (m_deps.events != nullptr) {
        m_deps.events->forgetRetries();
    }
    m_userEmail.reset();
    m_userName.reset();
    m_userProfilePicture.reset();
    m_errorMessage.reset();
    Q_EMIT stateChanged();
    signInLog().notice("Signed out");
}

QString SignInService::userMessage(const SignInError& failure)
{
    if (failure.type == SignInError::Type::webAuth) {
        const QString debug = failure.debugDescription;
        // These cases share one sentence that asks for another try. Debug text that mentions a
        // callback URL or contains "://" is included, so no raw address reaches the person.
        if (failure.webAuthKind == SignInError::WebAuthKind::userCancelled ||
            failure.webAuthKind == SignInError::WebAuthKind::unknown ||
            debug.contains(u"callback URL"_s, Qt::CaseInsensitive) || debug.contains(u"://"_s)) {
            return u"Sign-in didn't finish. Try again, and complete it in your browser."_s;
        }
    }
    if (const SignInError* refused = authenticationError(failure)) {
        std::optional<QString> description = refused->errorDescription();
        // The debug text stands in for a missing description, except for access_denied. There the
        // description stays empty so that accessDeniedMessage() can choose its advice about which
        // account to use.
        if (!description && refused->code != u"access_denied"_s) {
            description = refused->debugDescription;
        }
        return accessDeniedMessage(refused->code, description);
    }
    return u"Authentication error: "_s + failure.localizedDescription();
}

QString SignInService::accessDeniedMessage(const QString& code,
                                           const std::optional<QString>& description)
{
    if (code == u"access_denied"_s) {
        const QString trimmed =
            description ? trimmedWhitespaceAndNewlines(*description) : QString();
        // A description of blanks counts as none: "  " leads to the account advice, while " Not a
        // member. " is shown as "Not a member."
        if (!trimmed.isEmpty()) {
            return trimmed;
        }
        return u"That account can't sign in to Olvane. Use your work Google or Microsoft 365 account."_s;
    }
    return u"Authentication error: "_s + description.value_or(QString());
}

// Returns fixed phrases or the type name and never text from the error itself, which runSignIn()
// relies on when it logs the result as public.
QString SignInService::logSummary(const SignInError& failure)
{
    if (failure.type == SignInError::Type::webAuth) {
        if (failure.webAuthKind == SignInError::WebAuthKind::userCancelled) {
            return u"cancelled"_s;
        }
        if (failure.webAuthKind == SignInError::WebAuthKind::unknown) {
            return u"the browser session couldn't start or came back empty"_s;
        }
        if (failure.cause && failure.cause->type == SignInError::Type::authentication) {
            return u"refused by Auth0"_s;
        }
        return u"web auth error"_s;
    }
    if (failure.type == SignInError::Type::authentication) {
        return u"refused by Auth0"_s;
    }
    return failure.typeName();
}

} // namespace olvane
