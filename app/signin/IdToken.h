// IdToken: reading the claims of a JSON Web Token and checking an id token before trusting it.
#pragma once

#include "app/signin/SignInError.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace olvane {

/// The claims (payload) of a compact JWT, without checking anything; nothing when the token is
/// not three dot-separated base64url parts whose middle one is a JSON object.
std::optional<nlohmann::json> decodeJwtClaims(const QString& token);

/// What a fresh id token must show.
struct IdTokenExpectations
{
    QString issuer;
    QString clientID;
    /// The nonce sent with the sign-in request; nothing for a renewed token.
    std::optional<QString> nonce;
    QDateTime now;
    /// The provider's key set (the document at its jwks_uri).
    QByteArray jwks;
};

/// Checks the signature (RS256 with a key of the set), the issuer, the audience (and the
/// authorized party when there are several), the expiry and issue time (one minute of leeway)
/// and the nonce. The error is of the kind idTokenValidationFailed and names the failed check.
SignInResult<SignInDone> validateIdToken(const QString& token, const IdTokenExpectations& expected);

/// Whether the key set holds the key the token's header names ("kid"); also true for a token
/// that names none, or that cannot be read (a newer key set would not help it).
bool keySetHasTokenKey(const QString& token, const QByteArray& jwks);

} // namespace olvane
