// OidcClient: our OpenID Connect client: discovery, the browser sign-in with PKCE, the code
// exchange, renewal, the user profile and the end of the browser session.
#include "app/signin/OidcClient.h"

#include "app/signin/IdToken.h"
#include "base/async/OneShot.h"
#include "base/json/JsonReader.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <variant>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Signs a person in with the OAuth authorization code flow and turns the provider's replies into
// credentials, a profile or a SignInError. Network work starts from discovery(), whose cached
// result supplies the endpoints and the issuer text that later checks compare with. signIn() sends
// the browser out through a user agent, waits on a one-shot outcome shared by the callback,
// failure and cancel paths, then passes the code to tokenRequest(); renew() uses that same method
// with a refresh token. tokenRequest() checks an id token against the keys from jwks() before it
// hands out credentials.
constexpr qint64 kMaxReplyBytes = 1024 * 1024;

// An error's texts reach the log and the screen: a reply of a megabyte must not.
constexpr qsizetype kMaxErrorCode = 100;
constexpr qsizetype kMaxErrorText = 500;

QString capped(const QString& text, qsizetype limit)
{
    if (text.size() <= limit) {
        return text;
    }
    // With a limit of 100, index 99 is the last UTF-16 unit kept. If that unit opens a surrogate
    // pair, 99 units are kept instead, so the cut can't leave half a character. The ellipsis comes
    // on top: a cut text may be one unit longer than the limit.
    return text.left(text.at(limit - 1).isHighSurrogate() ? limit - 1 : limit) + u'…';
}

// The unpadded URL alphabet is what RFC 7636 asks of a challenge, and its characters pass through
// percent-encoding unchanged.
QString clientBase64Url(const QByteArray& bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The byte count must be a multiple of four: the buffer starts uninitialized and is filled in
// whole 32-bit words, so 32 bytes take 8 words, while 30 would leave the last two bytes unset.
QString randomText(int bytes)
{
    QByteArray buffer(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(buffer.data()),
                                          bytes / int(sizeof(quint32)));
    return clientBase64Url(buffer);
}

// Serves both request bodies and URL queries. Names and values are percent-encoded before they are
// joined, so an "&" or "=" inside a value becomes %26 or %3D and can't start a new field; a space
// becomes %20, not "+".
QByteArray formEncode(const QList<std::pair<QString, QString>>& fields)
{
    QByteArray out;
    for (const auto& [name, value] : fields) {
        if (!out.isEmpty()) {
            out += '&';
        }
        out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

QUrl withQuery(QUrl url, const QList<std::pair<QString, QString>>& fields)
{
    // An endpoint may already carry a query, which must survive: "?a=1" plus client_id gives
    // "?a=1&client_id=...". Both halves are already percent-encoded ASCII, so Latin-1 loses
    // nothing.
    QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    const QByteArray added = formEncode(fields);
    query = query.isEmpty() ? added : query + '&' + added;
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

/// An issuer address compared without regard to host case and a trailing "/".
QString issuerKey(const QUrl& url)
{
    QString path = url.path();
    while (path.endsWith(u'/')) {
        path.chop(1);
    }
    return url.scheme().toLower() + u"://"_s + url.host().toLower() + u':' +
           QString::number(url.port(url.scheme().toLower() == u"http"_s ? 80 : 443)) + path;
}

// A missing, null, malformed or disallowed address all give nullopt. discovery() treats that as an
// error for the endpoints it requires, and as "not offered" for the logout endpoint.
std::optional<QUrl> endpoint(const JsonObjectReader& object, std::string_view key)
{
    const auto text = object.optionalString(key);
    if (!text || !text->has_value()) {
        return std::nullopt;
    }
    const QUrl url(**text, QUrl::StrictMode);
    if (!url.isValid() || !isAllowedPlatformAddress(url)) {
        return std::nullopt;
    }
    return url;
}

// The status is kept even when it is 200, because a reply can arrive successfully and still have a
// body that doesn't parse or lacks a required field.
SignInError unreadable(const QString& what, int status)
{
    return SignInError::authentication(u"invalid_response"_s, std::nullopt, status,
                                       u"Unreadable "_s + what + u" (HTTP "_s +
                                           QString::number(status) + u')');
}

/// The OAuth error of a refused request, or an unreadable-reply error.
SignInError refusal(const PlatformResponse& response, const QString& what)
{
    // The provider's own error code is preferred, as it tells callers more than the status does.
    // If parsing, the object check or the "error" field fails, control falls through to the status
    // checks below.
    auto json = parseJson(response.body);
    if (json) {
        auto object = JsonObjectReader::from(*json);
        if (object) {
            const auto code = object->requiredString("error");
            if (code) {
                const auto description = object->optionalString("error_description");
                std::optional<QString> shown;
                if (description && description->has_value()) {
                    shown = capped(**description, kMaxErrorText);
                }
                const QString shortCode = capped(*code, kMaxErrorCode);
                return SignInError::authentication(shortCode, shown, response.status,
                                                   what + u" refused (HTTP "_s +
                                                       QString::number(response.status) + u"): "_s +
                                                       shortCode);
            }
        }
    }
    // A 401 without a readable OAuth error still has a clear meaning, so it gets the code
    // invalid_token instead of being reported as an unreadable reply.
    if (response.status == 401) {
        return SignInError::authentication(u"invalid_token"_s, std::nullopt, 401,
                                           what + u" refused (HTTP 401)"_s);
    }
    return unreadable(u"reply"_s, response.status);
}

// A failure that isn't a network one is wrapped as an unknown URLError with its log text, so
// callers handle one kind of transfer error.
SignInError transferFailure(const PlatformFailure& failure)
{
    if (failure.isNetwork()) {
        return SignInError::transfer(failure.network());
    }
    return SignInError::transfer(URLError{URLError::Code::unknown, failure.logText()});
}

/// The state shared by a sign-in and its user agent: the first outcome wins.
struct PendingSignIn
{
    using Outcome = std::variant<QUrl, SignInError>;
    QString state;
    QString issuer;
    OneShot<Outcome> outcome;
    // Weak on purpose: the agent is handed a resume callback that owns this struct, so a strong
    // pointer back would form a cycle and neither would be freed.
    std::weak_ptr<SignInUserAgent> agent;
    // Set once the sign-in has been decided, by a callback, a cancellation or signIn() itself.
    // From then on further callbacks are refused and the cancel handler does nothing.
    bool ended = false;
};

// Accepts a callback address at most once per sign-in. The state value ties the address to this
// request; the provider's error, issuer and code are left for signIn() to examine, so a refusal by
// the provider also counts as accepted here.
bool resumePending(const std::shared_ptr<PendingSignIn>& pending, const QUrl& url)
{
    if (pending->ended) {
        return false;
    }
    const QUrlQuery query(url);
    const QString state = query.queryItemValue(u"state"_s, QUrl::FullyDecoded);
    // Not ours (another program may call the loopback address): the browser may still come.
    if (!query.hasQueryItem(u"state"_s) || state != pending->state) {
        return false;
    }
    // The flag goes first so that a second callback or a cancellation arriving while the agent
    // shuts down is ignored. The URL is delivered before finish(), so it is already the winning
    // outcome when the agent reports its end.
    pending->ended = true;
    pending->outcome.resume(url);
    if (auto agent = pending->agent.lock()) {
        agent->finish(std::nullopt);
    }
    return true;
}

} // namespace

// The three values are drawn separately because they travel differently: state and nonce go out in
// the browser's address, while the verifier must stay in this process until the code exchange.
// Deriving one from another would undo that.
AuthorizeSecrets AuthorizeSecrets::generate()
{
    // 32 random bytes each: 43 base64url characters, the verifier length RFC 7636 recommends.
    return {randomText(32), randomText(32), randomText(32)};
}

QString AuthorizeSecrets::challengeFor(const QString& verifier)
{
    // The verifier is base64url text, so Latin-1 yields exactly the bytes the provider will hash.
    // The 32-byte digest becomes 43 characters.
    return clientBase64Url(
        QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

// The clock is a plain pointer that the client doesn't own, so it must outlive the client and any
// request under way.
OidcClient::OidcClient(QString domain, QString clientID,
                       std::shared_ptr<PlatformTransport> transport, Clock* clock)
    : m_domain(std::move(domain))
    , m_clientID(std::move(clientID))
    , m_transport(std::move(transport))
    , m_clock(clock)
{}

QUrl OidcClient::expectedIssuer() const
{
    QUrl url(m_domain, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        url = QUrl(u"https://"_s + m_domain, QUrl::StrictMode);
    }
    QString path = url.path();
    // Callers append paths that begin with "/", so trailing slashes must go or the well-known and
    // logout addresses would contain "//".
    while (path.endsWith(u'/')) {
        path.chop(1);
    }
    url.setPath(path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QCoro::Task<SignInResult<OidcDiscovery>> OidcClient::discovery(CancellationToken cancel)
{
    // The coroutine frame holds this pointer across its suspensions, so the members stay valid if
    // the caller lets go of the client meanwhile. For a client not held by a shared pointer it is
    // null, and the owner must keep the client alive until the task ends.
    const std::shared_ptr<OidcClient> keep = weak_from_this().lock();
    // The cache is filled at the very end, after all checks, so a failed attempt leaves nothing
    // behind and the next call tries again. Calls that overlap before then send their own
    // requests.
    if (m_discovery) {
        OidcDiscovery copy = *m_discovery;
        co_return copy;
    }
    const QUrl issuer = expectedIssuer();
    if (!issuer.isValid() || !isAllowedPlatformAddress(issuer)) {
        co_return SignInError::transfer(
            URLError{URLError::Code::badURL, u"The identity service's address is not usable"_s});
    }
    PlatformRequest request;
    request.method = "GET";
    request.url = issuer;
    request.url.setPath(issuer.path() + u"/.well-known/openid-configuration"_s);
    request.headers.set("Accept", "application/json");
    request.maxReplyBytes = kMaxReplyBytes;
    PlatformResult<PlatformResponse> answer = co_await m_transport->send(request, cancel);
    if (!answer) {
        co_return transferFailure(answer.failure());
    }
    if (answer->status != 200) {
        co_return unreadable(u"discovery document"_s, answer->status);
    }
    auto json = parseJson(answer->body);
    auto object = json ? JsonObjectReader::from(*json) : Result<JsonObjectReader>(json.error());
    if (!object) {
        co_return unreadable(u"discovery document"_s, answer->status);
    }
    const auto issuerText = object->requiredString("issuer");
    const auto authorize = endpoint(*object, "authorization_endpoint");
    const auto token = endpoint(*object, "token_endpoint");
    const auto userinfo = endpoint(*object, "userinfo_endpoint");
    const auto jwksURI = endpoint(*object, "jwks_uri");
    // The user-profile endpoint is required along with the others; a provider that doesn't publish
    // one is refused here, before any sign-in begins.
    if (!issuerText || !authorize || !token || !userinfo || !jwksURI) {
        co_return unreadable(u"discovery document"_s, answer->status);
    }
    // A document for another issuer would let its tokens pass as ours.
    if (issuerKey(QUrl(*issuerText)) != issuerKey(issuer)) {
        co_return SignInError::webAuth(SignInError::WebAuthKind::idTokenValidationFailed,
                                       u"The discovery document names another issuer"_s);
    }
    m_discovery = OidcDiscovery{*issuerText, *authorize, *token,
                                *userinfo,   *jwksURI,   endpoint(*object, "end_session_endpoint")};
    OidcDiscovery copy = *m_discovery;
    co_return copy;
}

QUrl OidcClient::authorizeURL(const OidcDiscovery& discovery, const QString& clientID,
                              const QUrl& redirect, const AuthorizeParameters& parameters,
                              const AuthorizeSecrets& secrets)
{
    // Just the hash of the verifier is sent here; the verifier itself follows in the token
    // request, which proves that both came from the same client. The redirect address is encoded
    // the same way in both places, because the provider compares the two.
    QList<std::pair<QString, QString>> fields = {
        {u"response_type"_s, u"code"_s},
        {u"client_id"_s, clientID},
        {u"redirect_uri"_s, redirect.toString(QUrl::FullyEncoded)},
        {u"scope"_s, parameters.scope},
        {u"state"_s, secrets.state},
        {u"nonce"_s, secrets.nonce},
        {u"code_challenge"_s, AuthorizeSecrets::challengeFor(secrets.codeVerifier)},
        {u"code_challenge_method"_s, u"S256"_s},
    };
    if (!parameters.connection.isEmpty()) {
        fields.append({u"connection"_s, parameters.connection});
    }
    if (!parameters.audience.isEmpty()) {
        fields.append({u"audience"_s, parameters.audience});
    }
    return withQuery(discovery.authorizationEndpoint, fields);
}

QCoro::Task<SignInResult<Credentials>> OidcClient::signIn(AuthorizeParameters parameters,
                                                          UserAgentFactory agents,
                                                          CancellationToken cancel)
{
    const std::shared_ptr<OidcClient> keep = weak_from_this().lock();
    SignInResult<OidcDiscovery> found = co_await discovery(cancel);
    if (!found) {
        co_return found.error();
    }
    const OidcDiscovery provider = found.value();
    const AuthorizeSecrets secrets = AuthorizeSecrets::generate();
    auto pending = std::make_shared<PendingSignIn>();
    pending->state = secrets.state;
    pending->issuer = provider.issuer;

    OneShot<PendingSignIn::Outcome> outcome = pending->outcome;
    // Success carries no value here and is ignored, since the callback URL reaches the outcome
    // through resumePending(). A failure resumes the waiting sign-in unless another outcome came
    // first.
    WebAuthCompletion completion = [outcome](std::optional<SignInError> failure) {
        if (failure) {
            outcome.resume(std::move(*failure));
        }
    };
    ResumeWithURL resume = [pending](const QUrl& url) { return resumePending(pending, url); };
    std::shared_ptr<SignInUserAgent> agent = agents(completion, resume);
    pending->agent = agent;
    // Read once, before the start, and used for both the authorize address and the code exchange,
    // so the two can't differ.
    const QUrl redirect = agent->redirectURL();
    // Cancelling doesn't resume the outcome directly: it ends the agent with userCancelled, and
    // the agent's completion passes that on to the wait below. The flag is set first so that a
    // callback arriving during finish() is refused.
    CancellationHandler onCancel(cancel, [pending] {
        if (auto running = pending->agent.lock(); running && !pending->ended) {
            pending->ended = true;
            running->finish(SignInError::webAuth(SignInError::WebAuthKind::userCancelled));
        }
    });
    // A caller that cancelled before the start has already ended the agent.
    if (!pending->ended) {
        agent->start(authorizeURL(provider, m_clientID, redirect, parameters, secrets));
    }

    PendingSignIn::Outcome ended = co_await outcome;
    // The browser part is over, so a later cancellation must not reach the agent. The exchange
    // that follows watches the same token itself.
    onCancel.reset();
    // Needed for the failure path, where a time-out in the agent hasn't set the flag: a callback
    // arriving afterwards is then refused.
    pending->ended = true;
    if (std::holds_alternative<SignInError>(ended)) {
        // However the agent ended (time-out, cancel, no browser), it stops listening now.
        agent->finish(std::get<SignInError>(ended));
        co_return std::get<SignInError>(ended);
    }
    const QUrlQuery query(std::get<QUrl>(ended));
    if (query.hasQueryItem(u"error"_s)) {
        const QString code =
            capped(query.queryItemValue(u"error"_s, QUrl::FullyDecoded), kMaxErrorCode);
        std::optional<QString> description;
        if (query.hasQueryItem(u"error_description"_s)) {
            description = capped(query.queryItemValue(u"error_description"_s, QUrl::FullyDecoded),
                                 kMaxErrorText);
        }
        co_return SignInError::webAuth(
            SignInError::WebAuthKind::other, u"The identity service refused the sign-in"_s,
            SignInError::authentication(code, description, 0,
                                        u"Sign-in refused by the identity service: "_s + code));
    }
    // RFC 9207: a callback that names an issuer must name ours.
    if (query.hasQueryItem(u"iss"_s) &&
        query.queryItemValue(u"iss"_s, QUrl::FullyDecoded) != provider.issuer) {
        co_return SignInError::webAuth(SignInError::WebAuthKind::invalidCallback,
                                       u"The callback URL named another issuer"_s);
    }
    const QString code = query.queryItemValue(u"code"_s, QUrl::FullyDecoded);
    if (code.isEmpty()) {
        co_return SignInError::webAuth(SignInError::WebAuthKind::noAuthorizationCode);
    }
    QList<std::pair<QString, QString>> form = {
        {u"grant_type"_s, u"authorization_code"_s},
        {u"client_id"_s, m_clientID},
        {u"code"_s, code},
        {u"redirect_uri"_s, redirect.toString(QUrl::FullyEncoded)},
        {u"code_verifier"_s, secrets.codeVerifier},
    };
    const std::optional<QString> nonce = secrets.nonce;
    SignInResult<Credentials> exchanged = co_await tokenRequest(form, nonce, cancel);
    // tokenRequest() accepts a reply without an id token because a renewal may lack one. A first
    // sign-in must have one, as the nonce could not be checked otherwise.
    if (exchanged && exchanged->idToken.isEmpty()) {
        co_return SignInError::webAuth(SignInError::WebAuthKind::idTokenValidationFailed,
                                       u"ID token check failed: no id token"_s);
    }
    co_return exchanged;
}

QCoro::Task<SignInResult<Credentials>> OidcClient::renew(Credentials current,
                                                         CancellationToken cancel)
{
    const std::shared_ptr<OidcClient> keep = weak_from_this().lock();
    if (!current.refreshToken) {
        co_return SignInError::credentials(SignInError::CredentialsKind::noRefreshToken);
    }
    QList<std::pair<QString, QString>> form = {
        {u"grant_type"_s, u"refresh_token"_s},
        {u"client_id"_s, m_clientID},
        {u"refresh_token"_s, *current.refreshToken},
    };
    // The nonce belongs to the browser request that began the session, and a renewal sends none,
    // so there is nothing for an id token to be matched against.
    const std::optional<QString> noNonce;
    SignInResult<Credentials> renewed = co_await tokenRequest(form, noNonce, cancel);
    if (!renewed) {
        co_return renewed.error();
    }
    Credentials merged = renewed.value();
    // Providers may leave out the refresh token when the old one remains in use. Without this step
    // the stored set would lose it, and the next renewal would fail with noRefreshToken.
    if (!merged.refreshToken) {
        merged.refreshToken = current.refreshToken;
    }
    if (merged.idToken.isEmpty()) {
        merged.idToken = current.idToken;
    }
    co_return merged;
}

// Shared by the code exchange and the renewal, which differ just in their form fields and nonce.
// Credentials are returned after all checks have passed, so a caller gets either a complete set or
// an error.
QCoro::Task<SignInResult<Credentials>>
OidcClient::tokenRequest(QList<std::pair<QString, QString>> form, std::optional<QString> nonce,
                         CancellationToken cancel)
{
    const std::shared_ptr<OidcClient> keep = weak_from_this().lock();
    SignInResult<OidcDiscovery> found = co_await discovery(cancel);
    if (!found) {
        co_return found.error();
    }
    const OidcDiscovery provider = found.value();
    PlatformRequest request;
    request.method = "POST";
    request.url = provider.tokenEndpoint;
    request.headers.set("Accept", "application/json");
    request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    request.body = formEncode(form);
    // The form holds a code verifier or a refresh token: never re-sent to another origin.
    request.sendsSecrets = true;
    request.maxReplyBytes = kMaxReplyBytes;
    PlatformResult<PlatformResponse> answer = co_await m_transport->send(request, cancel);
    if (!answer) {
        co_return transferFailure(answer.failure());
    }
    if (answer->status != 200) {
        co_return refusal(*answer, u"Token request"_s);
    }
    auto json = parseJson(answer->body);
    auto object = json ? JsonObjectReader::from(*json) : Result<JsonObjectReader>(json.error());
    if (!object) {
        co_return unreadable(u"token reply"_s, answer->status);
    }
    const auto access = object->requiredString("access_token");
    const auto type = object->optionalString("token_type");
    const auto expiresIn = object->optionalDouble("expires_in");
    const auto idToken = object->optionalString("id_token");
    const auto refresh = object->optionalString("refresh_token");
    const auto scope = object->optionalString("scope");
    // A missing optional field is fine, but one that can't be read as its type spoils the whole
    // reply. An empty access token is treated like a missing one.
    if (!access || access->isEmpty() || !type || !expiresIn || !idToken || !refresh || !scope) {
        co_return unreadable(u"token reply"_s, answer->status);
    }
    Credentials credentials;
    credentials.accessToken = *access;
    credentials.tokenType = type->value_or(u"Bearer"_s);
    credentials.idToken = idToken->value_or(QString());
    credentials.refreshToken = *refresh;
    credentials.scope = scope->value_or(QString());
    // Without a lifetime the token counts as expired, so the next use renews it; a lifetime
    // beyond any real token's is cut to one that a later start can still read.
    const double lifetime = expiresIn->value_or(0.0);
    // The limit is applied while the value is still a double, because converting an out-of-range
    // double to an integer is undefined. So 3600.9 gives 3600, 1e12 gives 31622400 (366 days), and
    // a negative or non-finite value gives 0.
    const qint64 seconds = std::isfinite(lifetime) && lifetime > 0
                               ? qint64(std::min(lifetime, double(kMaxLifetimeSeconds)))
                               : 0;
    // Counted from when the reply was handled, not from when the request was sent, and stored in
    // UTC so that a change of time zone doesn't shift it.
    credentials.expiresAt = m_clock->wallNow().addSecs(seconds).toUTC();
    if (!credentials.idToken.isEmpty()) {
        SignInResult<QByteArray> keys = co_await jwks(false, cancel);
        if (!keys) {
            co_return keys.error();
        }
        IdTokenExpectations expected{provider.issuer, m_clientID, nonce, m_clock->wallNow(),
                                     keys.value()};
        SignInResult<SignInDone> checked = validateIdToken(credentials.idToken, expected);
        // The provider rotated its keys since the set was fetched: fetch it once more.
        if (!checked && !keySetHasTokenKey(credentials.idToken, expected.jwks)) {
            // Fetched again just when the token's key isn't in the cached set; a token that fails
            // for another reason, such as a wrong nonce, is refused without another request. The
            // second check is final, so a token naming an unknown key costs one extra fetch at
            // most.
            SignInResult<QByteArray> fresh = co_await jwks(true, cancel);
            if (!fresh) {
                co_return fresh.error();
            }
            expected.jwks = fresh.value();
            checked = validateIdToken(credentials.idToken, expected);
        }
        if (!checked) {
            co_return checked.error();
        }
    }
    co_return credentials;
}

QCoro::Task<SignInResult<QByteArray>> OidcClient::jwks(bool refresh, CancellationToken cancel)
{
    const std::shared_ptr<OidcClient> keep = weak_from_this().lock();
    if (m_jwks && !refresh) {
        QByteArray copy = *m_jwks;
        co_return copy;
    }
    SignInResult<OidcDiscovery> found = co_await discovery(cancel);
    if (!found) {
        co_return found.error();
    }
    PlatformRequest request;
    request.method = "GET";
    request.url = found->jwksURI;
    request.headers.set("Accept", "application/json");
    request.maxReplyBytes = kMaxReplyBytes;
    PlatformResult<PlatformResponse> answer = co_await m_transport->send(request, cancel);
    if (!answer) {
        co_return transferFailure(answer.failure());
    }
    if (answer->status != 200) {
        co_return unreadable(u"key set"_s, answer->status);
    }
    // The body is stored unparsed and replaced after a 200 reply, so a refresh that fails leaves
    // the earlier key set in place.
    m_jwks = answer->body;
    QByteArray copy = *m_jwks;
    co_return copy;
}

QCoro::Task<SignInResult<UserProfile>> OidcClient::userInfo(QString accessToken,
                                                            CancellationToken cancel)
{
    const std::shared_ptr<OidcClient> keep = weak_from_this().lock();
    SignInResult<OidcDiscovery> found = co_await discovery(cancel);
    if (!found) {
        co_return found.error();
    }
    PlatformRequest request;
    request.method = "GET";
    request.url = found->userinfoEndpoint;
    request.headers.set("Accept", "application/json");
    request.headers.set("Authorization", "Bearer " + accessToken.toUtf8());
    request.maxReplyBytes = kMaxReplyBytes;
    PlatformResult<PlatformResponse> answer = co_await m_transport->send(request, cancel);
    if (!answer) {
        co_return transferFailure(answer.failure());
    }
    if (answer->status != 200) {
        // An expired or revoked access token typically ends here with a 401, which refusal()
        // reports under the provider's error code or as invalid_token.
        co_return refusal(*answer, u"User profile request"_s);
    }
    auto json = parseJson(answer->body);
    auto object = json ? JsonObjectReader::from(*json) : Result<JsonObjectReader>(json.error());
    if (!object) {
        co_return unreadable(u"user profile"_s, answer->status);
    }
    const auto subject = object->requiredString("sub");
    const auto email = object->optionalString("email");
    const auto name = object->optionalString("name");
    const auto picture = object->optionalString("picture");
    if (!subject || !email || !name || !picture) {
        co_return unreadable(u"user profile"_s, answer->status);
    }
    UserProfile profile{*subject, *email, *name, std::nullopt};
    if (picture->has_value()) {
        const QUrl address(**picture, QUrl::StrictMode);
        // The picture is optional decoration: a malformed or relative address is dropped and the
        // rest of the profile is still returned.
        if (address.isValid() && !address.isRelative()) {
            profile.picture = address.toString(QUrl::FullyEncoded);
        }
    }
    co_return profile;
}

QCoro::Task<SignInResult<SignInDone>> OidcClient::clearSession(BrowserOpener open,
                                                               CancellationToken cancel)
{
    const std::shared_ptr<OidcClient> keep = weak_from_this().lock();
    SignInResult<OidcDiscovery> found = co_await discovery(cancel);
    if (!found) {
        co_return found.error();
    }
    QUrl address;
    // Providers that publish no usable logout endpoint get the path /v2/logout under the issuer.
    // Either address then goes through withQuery(), which keeps any query the published one
    // already has.
    if (found->endSessionEndpoint) {
        address = *found->endSessionEndpoint;
    } else {
        address = expectedIssuer();
        address.setPath(address.path() + u"/v2/logout"_s);
    }
    address = withQuery(address, {{u"client_id"_s, m_clientID}});
    // Success means that the browser was started with the address. The logout itself happens
    // there, and its result isn't reported back to this method.
    if (!open(address)) {
        co_return SignInError::webAuth(SignInError::WebAuthKind::unknown,
                                       u"The browser couldn't be opened to end the session"_s);
    }
    co_return SignInDone{};
}

} // namespace olvane
