// OidcClient: our OpenID Connect client: discovery, the browser sign-in with PKCE, the code
// exchange, renewal, the user profile and the end of the browser session.
#pragma once

#include "app/platform/PlatformTransport.h"
#include "app/signin/SignInError.h"
#include "base/async/Cancellation.h"
#include "base/async/Clock.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace olvane {

/// A credentials set as the token endpoint hands it out.
struct Credentials
{
    QString accessToken;
    QString tokenType;
    QString idToken;
    std::optional<QString> refreshToken;
    QDateTime expiresAt;
    QString scope;

    friend bool operator==(const Credentials&, const Credentials&) = default;
};

/// The person as the user-profile endpoint describes them.
struct UserProfile
{
    QString subject;
    std::optional<QString> email;
    std::optional<QString> name;
    /// An absolute address, as text.
    std::optional<QString> picture;
};

/// The provider's published endpoints.
struct OidcDiscovery
{
    QString issuer;
    QUrl authorizationEndpoint;
    QUrl tokenEndpoint;
    QUrl userinfoEndpoint;
    QUrl jwksURI;
    std::optional<QUrl> endSessionEndpoint;
};

/// What the sign-in request asks for.
struct AuthorizeParameters
{
    QString scope;
    QString connection;
    /// Sent only when not empty.
    QString audience;
};

/// The one-time values of one sign-in request, from the system random source.
struct AuthorizeSecrets
{
    QString codeVerifier;
    QString state;
    QString nonce;

    static AuthorizeSecrets generate();
    /// base64url(SHA-256(verifier)), the S256 challenge.
    static QString challengeFor(const QString& verifier);
};

/// What a user agent reports at its end: nothing for success, else a web-sign-in failure.
using WebAuthCompletion = std::function<void(std::optional<SignInError>)>;

/// Shows the sign-in page and hands the callback address back through `resume`.
class SignInUserAgent
{
public:
    virtual ~SignInUserAgent() = default;
    /// The redirect address the provider sends the browser back to.
    virtual QUrl redirectURL() const = 0;
    virtual void start(QUrl authorizeURL) = 0;
    /// Ends the agent and reports `failure` (or success) through its completion once.
    virtual void finish(std::optional<SignInError> failure) = 0;
};

/// Takes a callback address; answers whether the running sign-in accepted it (and finished the
/// agent). An address without this sign-in's state is refused and the sign-in goes on waiting:
/// the agent decides when too many wrong ones have come.
using ResumeWithURL = std::function<bool(const QUrl&)>;

/// Makes the user agent of one sign-in.
using UserAgentFactory =
    std::function<std::shared_ptr<SignInUserAgent>(WebAuthCompletion, ResumeWithURL)>;

/// Opens the logout address in the system browser; false when that could not be started.
using BrowserOpener = std::function<bool(const QUrl&)>;

/// What the sign-in service and its credentials store use of the OpenID Connect client.
class SignInClient
{
public:
    virtual ~SignInClient() = default;

    /// The browser sign-in: authorize, wait for the callback, exchange the code.
    virtual QCoro::Task<SignInResult<Credentials>>
    signIn(AuthorizeParameters parameters, UserAgentFactory agents, CancellationToken cancel) = 0;
    /// Renews with a refresh token; a reply without a refresh or id token keeps the given ones.
    virtual QCoro::Task<SignInResult<Credentials>> renew(Credentials current,
                                                         CancellationToken cancel) = 0;
    virtual QCoro::Task<SignInResult<UserProfile>> userInfo(QString accessToken,
                                                            CancellationToken cancel) = 0;
    /// Ends the provider's browser session (not the upstream account's) through `open`.
    virtual QCoro::Task<SignInResult<SignInDone>> clearSession(BrowserOpener open,
                                                               CancellationToken cancel) = 0;
};

/// A client of one tenant. `domain` is a host name ("tenant.example.com", issuer
/// https://<domain>/) or a full address (loopback http in tests). Main thread only. A request
/// under way keeps the client alive when it is held by a shared pointer.
class OidcClient final : public SignInClient, public std::enable_shared_from_this<OidcClient>
{
public:
    /// Longest token lifetime believed: a longer one would be stored as a date no later start
    /// can read.
    static constexpr qint64 kMaxLifetimeSeconds = 366 * 24 * 3600;

    OidcClient(QString domain, QString clientID, std::shared_ptr<PlatformTransport> transport,
               Clock* clock);

    const QString& clientID() const { return m_clientID; }
    /// The issuer the domain names, without a trailing "/".
    QUrl expectedIssuer() const;

    /// The provider's configuration, fetched once; its issuer must be the expected one.
    QCoro::Task<SignInResult<OidcDiscovery>> discovery(CancellationToken cancel);

    /// The browser sign-in: authorize with PKCE, wait for the callback, exchange the code and
    /// check the id token.
    QCoro::Task<SignInResult<Credentials>> signIn(AuthorizeParameters parameters,
                                                  UserAgentFactory agents,
                                                  CancellationToken cancel) override;

    /// The authorize address for one request.
    static QUrl authorizeURL(const OidcDiscovery& discovery, const QString& clientID,
                             const QUrl& redirect, const AuthorizeParameters& parameters,
                             const AuthorizeSecrets& secrets);

    QCoro::Task<SignInResult<Credentials>> renew(Credentials current,
                                                 CancellationToken cancel) override;
    QCoro::Task<SignInResult<UserProfile>> userInfo(QString accessToken,
                                                    CancellationToken cancel) override;
    QCoro::Task<SignInResult<SignInDone>> clearSession(BrowserOpener open,
                                                       CancellationToken cancel) override;

private:
    QCoro::Task<SignInResult<Credentials>> tokenRequest(QList<std::pair<QString, QString>> form,
                                                        std::optional<QString> nonce,
                                                        CancellationToken cancel);
    /// The provider's key set, fetched once; `refresh` fetches it again.
    QCoro::Task<SignInResult<QByteArray>> jwks(bool refresh, CancellationToken cancel);

    QString m_domain;
    QString m_clientID;
    std::shared_ptr<PlatformTransport> m_transport;
    Clock* m_clock;
    std::optional<OidcDiscovery> m_discovery;
    std::optional<QByteArray> m_jwks;
};

} // namespace olvane
