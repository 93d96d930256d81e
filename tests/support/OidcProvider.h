// OidcProvider: the OpenID Connect provider a test starts on 127.0.0.1 (the issuer of
// tools/oidc), and a browser stand-in that signs in through its forms.
#pragma once

#include "tools/oidc/OidcIssuer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace olvane::test {

/// A provider process for one test: public client "desktop" that must use PKCE, any login
/// accepted. Stopped and reaped in the destructor.
class OidcProvider
{
public:
    OidcProvider();
    ~OidcProvider();
    OidcProvider(const OidcProvider&) = delete;
    OidcProvider& operator=(const OidcProvider&) = delete;

    bool isRunning() const { return m_issuer.isRunning(); }
    /// "http://127.0.0.1:<port>", also the issuer.
    QString issuer() const;
    quint16 port() const { return m_issuer.port(); }

    /// Makes requests to `path` answer `answer` ("junk", "error" or "normal") after `delayMs`.
    void control(const QString& path, const QString& answer, int delayMs = 0);
    /// Counts of grants by type ("authorization_code", "refresh_token"), "refused" grant
    /// requests and "userinfo" requests.
    nlohmann::json stats();
    /// Revokes a token at the provider, as an administrator would.
    void revoke(const QString& token);
    /// The provider's key set.
    QByteArray jwks();

private:
    tools::OidcIssuer m_issuer;
};

/// Stands in for the system browser: follows the sign-in page's redirects over HTTP, fills in
/// the login and consent forms and finally calls the app's callback address, on a thread of
/// its own (the app waits for the callback on its event loop).
class BrowserDriver
{
public:
    /// What the person (or a program on the computer) does with the page.
    enum class Act {
        signIn,
        /// Never comes back: the person closed the window.
        abandon,
        /// Calls the callback with another state.
        wrongState,
        /// Calls the callback without a state.
        noState,
        /// Sends another nonce to the provider than the app chose.
        otherNonce,
        /// The provider's refusal, as the callback would carry it.
        refuse,
    };

    explicit BrowserDriver(QString account = QStringLiteral("alice"));
    ~BrowserDriver();

    /// An opener for the sign-in service: records the address and acts on it.
    std::function<bool(const QUrl&)> opener();

    Act act = Act::signIn;
    /// The refusal's error_description (Act::refuse).
    QString refusalDescription;
    /// False makes the opener report that no browser could be started.
    bool opens = true;

    QList<QUrl> opened() const;
    /// The sign-in pages that the app's start addresses redirected to.
    QList<QUrl> signInPages() const;
    /// Waits for the threads started so far.
    void join();
    /// Joins, then forgets the pages opened and the problems met.
    void forget();
    /// What went wrong while following the page, if anything.
    QStringList problems() const;

private:
    void follow(QUrl authorize);

    QString m_account;
    mutable std::mutex m_mutex;
    QList<QUrl> m_opened;
    QList<QUrl> m_signInPages;
    QStringList m_problems;
    std::vector<std::thread> m_threads;
};

} // namespace olvane::test
