// SignInService: the app's one sign-in service: configuration, the stored session, sign-in in
// the browser, the access token for platform calls, and sign-out.
#pragma once

#include "app/platform/AccessTokenSource.h"
#include "app/signin/CredentialsStore.h"
#include "app/signin/OidcClient.h"
#include "app/signin/SecretStore.h"
#include "base/async/Clock.h"
#include "base/async/TaskHandle.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace olvane {

class AppEventQueue;

/// Signs the person in with the identity service in the system browser, keeps the session in
/// the secret store across launches, hands out a valid access token for every platform call and
/// publishes the signed-in state and the person's name, e-mail and picture. Credentials are
/// stored only once the profile request has succeeded, and a fresh id token is checked before
/// it is trusted. Main thread only.
class SignInService final : public QObject, public AccessTokenSource
{
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY stateChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)

public:
    enum class SignInProvider { google, microsoft };

    enum class IssuerMatch { yes, no, cannotTell };

    static inline const QString kScope = QStringLiteral("openid profile email offline_access");
    static inline const QString kKeychainService = QStringLiteral("net.olvane.auth0");

    struct Dependencies
    {
        std::shared_ptr<SecretStore> secrets;
        std::shared_ptr<PlatformTransport> transport;
        Clock* clock = &Clock::system();
        /// The app-event queue whose records belong to the signed-in platform.
        AppEventQueue* events = nullptr;
        /// Opens addresses in the system browser.
        BrowserOpener browser;
        /// The user agent of a sign-in; by default a SignInBrowserSession through `browser`.
        UserAgentFactory agents;
        /// The sign-in client of the configured tenant; by default an OidcClient over
        /// `transport`.
        std::function<std::shared_ptr<SignInClient>(const QString& domain, const QString& clientID)>
            makeClient;
        /// The store of the person's credentials; by default a CredentialsStore in `secrets`
        /// that renews through `client`.
        std::function<std::shared_ptr<SessionCredentials>(std::shared_ptr<SignInClient> client)>
            makeCredentials;

        /// The secret store, the shared transport, the system clock and browser, the shared queue.
        static Dependencies live();
    };

    /// Reads `configPath` (default: the bundle's config.plist). Call `restore()` next.
    SignInService(std::optional<QString> configPath, Dependencies dependencies,
                  QObject* parent = nullptr);
    ~SignInService() override;

    /// Restores a stored session and starts its verification in the background.
    QCoro::Task<> restore();

    /// Starts a browser sign-in; returns at once.
    void signIn(SignInProvider provider);
    /// The sign-in itself, for callers that wait for its end.
    QCoro::Task<> runSignIn(SignInProvider provider);
    /// Ends a waiting browser sign-in as cancelled by the person.
    void cancelSignIn();

    QCoro::Task<PlatformResult<QString>> accessToken(CancellationToken cancel) override;

    /// Starts the sign-out; returns at once.
    void signOut();
    QCoro::Task<> runSignOut();

    /// Run first by every sign-out (the app shell forgets the push token in it).
    std::function<QCoro::Task<>()> beforeSignOut;

    /// Completes when the background verification of a restored session has ended.
    QCoro::Task<> verificationFinished() const { return m_verification.finished(); }

    bool isAuthenticated() const { return m_isAuthenticated; }
    bool isLoading() const { return m_isLoading; }
    std::optional<SignInProvider> signingInWith() const { return m_signingInWith; }
    /// While a sign-in waits and no browser could be opened: the loopback address the person
    /// opens in a browser by hand (it holds no secret of the sign-in).
    const std::optional<QUrl>& signInAddress() const { return m_signInAddress; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::optional<QString>& userEmail() const { return m_userEmail; }
    const std::optional<QString>& userName() const { return m_userName; }
    const std::optional<QString>& userProfilePicture() const { return m_userProfilePicture; }
    bool isConfigured() const { return m_isConfigured; }
    const QString& domain() const { return m_domain; }
    const QString& clientID() const { return m_clientID; }
    const QString& audience() const { return m_audience; }

    /// The connection name of a provider ("google-oauth2", "microsoft").
    static QString connectionName(SignInProvider provider);
    static IssuerMatch issuerMatches(const nlohmann::json* issuerClaim, const QString& domain);
    static QString userMessage(const SignInError& failure);
    static QString accessDeniedMessage(const QString& code,
                                       const std::optional<QString>& description);
    static QString logSummary(const SignInError& failure);

Q_SIGNALS:
    /// Any published field changed.
    void stateChanged();

private:
    static QCoro::Task<> verifyStoredSession(QPointer<SignInService> self,
                                             CancellationToken cancel);
    QCoro::Task<SignInResult<UserProfile>> loadUserInfo(QString accessToken);
    void publishProfile(const UserProfile& profile);
    void clearProfile();
    void showError(const QString& text);
    void setAuthenticated(bool value);
    void setLoading(bool loading, std::optional<SignInProvider> provider);
    void showSignInAddress(const QUrl& url);

    Dependencies m_deps;
    std::shared_ptr<SignInClient> m_client;
    std::shared_ptr<SessionCredentials> m_credentials;
    TaskHandle m_verification;
    CancellationSource m_signInCancel;

    bool m_isAuthenticated = false;
    bool m_isLoading = false;
    std::optional<SignInProvider> m_signingInWith;
    std::optional<QUrl> m_signInAddress;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_userEmail;
    std::optional<QString> m_userName;
    std::optional<QString> m_userProfilePicture;
    bool m_isConfigured = false;
    QString m_domain;
    QString m_clientID;
    QString m_audience;
};

} // namespace olvane
