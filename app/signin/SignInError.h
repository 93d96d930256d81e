// SignInError: the failures of the OpenID Connect client, its credentials store and transfers.
#pragma once

#include "app/platform/URLError.h"

#include <QMap>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace olvane {

/// One failure of the sign-in client, with an optional underlying cause (each of the client's
/// errors may carry one). Descriptions never carry a token, a code or a reply body.
struct SignInError
{
    enum class Type {
        /// The browser sign-in: `webAuthKind` says which.
        webAuth,
        /// The identity service refused (an OAuth error code and its information).
        authentication,
        /// The credentials store: `credentialsKind` says which.
        credentials,
        /// A transfer that produced no usable answer: `network`.
        network,
    };
    enum class WebAuthKind {
        userCancelled,
        unknown,
        /// The callback's `state` was not the one sent, or the callback was no answer at all.
        invalidCallback,
        noAuthorizationCode,
        /// The id token failed a check (issuer, audience, expiry, nonce, signature).
        idTokenValidationFailed,
        other,
    };
    enum class CredentialsKind {
        noCredentials,
        noRefreshToken,
        renewFailed,
        storeFailed,
        clearFailed,
    };

    Type type = Type::webAuth;
    WebAuthKind webAuthKind = WebAuthKind::unknown;
    CredentialsKind credentialsKind = CredentialsKind::noCredentials;
    /// Authentication errors: the OAuth error code ("access_denied", "invalid_grant", ...).
    QString code;
    /// Authentication errors: what the reply carried besides the code ("error_description").
    QMap<QString, QVariant> info;
    int httpStatus = 0;
    URLError network;
    /// For logs: what happened, without secrets.
    QString debugDescription;
    std::shared_ptr<const SignInError> cause;

    static SignInError webAuth(WebAuthKind kind, QString description = {},
                               std::optional<SignInError> cause = std::nullopt);
    static SignInError authentication(QString code, std::optional<QString> errorDescription,
                                      int httpStatus, QString description);
    static SignInError credentials(CredentialsKind kind, QString description = {},
                                   std::optional<SignInError> cause = std::nullopt);
    static SignInError transfer(URLError error);

    bool isWebAuth(WebAuthKind kind) const { return type == Type::webAuth && webAuthKind == kind; }
    /// The "error_description" entry when it is text.
    std::optional<QString> errorDescription() const;
    /// A sentence naming the failure, for logs and the last-resort message.
    QString localizedDescription() const;
    /// The failure's type name, for log summaries.
    QString typeName() const;
    /// Code and description of the whole chain, for logs.
    QString fullDescription() const;
};

/// The first error in the chain of `error` and its causes that is a transfer error of the
/// offline kind; nothing when none is.
std::optional<URLError> offlineError(const SignInError& error);

} // namespace olvane

namespace olvane {

/// A value or the SignInError that prevented it.
template <typename T>
class [[nodiscard]] SignInResult
{
public:
    SignInResult(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {}
    SignInResult(SignInError error)
        : m_state(std::in_place_index<1>, std::move(error))
    {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return std::get<0>(m_state); }
    T& value() & { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    const T* operator->() const { return &value(); }
    const SignInError& error() const { return std::get<1>(m_state); }

private:
    std::variant<T, SignInError> m_state;
};

/// Success without a value.
struct SignInDone
{};

} // namespace olvane
