// IdToken: reading the claims of a JSON Web Token and checking an id token before trusting it.
#include "app/signin/IdToken.h"

#include "base/json/JsonReader.h"

#include <QStringList>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cmath>
#include <cstdint>
#include <memory>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Takes compact JSON Web Tokens apart and decides whether an id token is acceptable.
// validateIdToken goes from form to content: three parts, readable JSON, algorithm, signature,
// then issuer, audience, times and nonce, and the first check that fails is named in the error.
// The signature is tried against the fitting RSA keys of the given set, each rebuilt as an OpenSSL
// key. decodeJwtClaims only reads claims and keySetHasTokenKey only compares key names, so neither
// vouches for a token. The time checks allow 60 seconds for clocks that disagree.
constexpr qint64 kLeewaySeconds = 60;
// 9999-12-31T23:59:59Z: later (or negative) times are not a token's, and would overflow.
constexpr double kLatestTime = 253402300799.0;

/// A member that is text; nothing when it is missing or of another type.
std::optional<std::string> textMember(const nlohmann::json& object, const char* name)
{
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::optional<QByteArray> tokenBase64Url(const QString& part)
{
    // Decoding is strict: a character outside the base64url alphabet fails the whole part instead
    // of being skipped.
    auto decoded = QByteArray::fromBase64Encoding(
        part.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                             QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return *decoded;
}

std::optional<nlohmann::json> decodeObject(const QString& part)
{
    const auto bytes = tokenBase64Url(part);
    if (!bytes) {
        return std::nullopt;
    }
    auto json = parseJson(*bytes);
    // Text such as [1] is valid JSON but has no members. Refusing it here lets the callers look up
    // members by name without testing the type again.
    if (!json || !json->is_object()) {
        return std::nullopt;
    }
    return std::move(json).value();
}

SignInError failed(const QString& check)
{
    return SignInError::webAuth(SignInError::WebAuthKind::idTokenValidationFailed,
                                u"ID token check failed: "_s + check);
}

// This and the following deleters hand OpenSSL objects to unique_ptr, so the early returns below
// release whatever was already made.
struct PkeyDeleter
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BnDeleter
{
    void operator()(BIGNUM* number) const { BN_free(number); }
};
struct BuildDeleter
{
    void operator()(OSSL_PARAM_BLD* build) const { OSSL_PARAM_BLD_free(build); }
};
struct ParamDeleter
{
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct ContextDeleter
{
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct DigestDeleter
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Builds a public key from the big-endian bytes of modulus and exponent, or answers null when a
// step fails. The common exponent AQAB, for example, decodes to the bytes 01 00 01, which is
// 65537.
std::unique_ptr<EVP_PKEY, PkeyDeleter> rsaKey(const QByteArray& modulus, const QByteArray& exponent)
{
    std::unique_ptr<BIGNUM, BnDeleter> n(BN_bin2bn(
        reinterpret_cast<const unsigned char*>(modulus.constData()), int(modulus.size()), nullptr));
    std::unique_ptr<BIGNUM, BnDeleter> e(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(exponent.constData()),
                  int(exponent.size()), nullptr));
    std::unique_ptr<OSSL_PARAM_BLD, BuildDeleter> build(OSSL_PARAM_BLD_new());
    if (!n || !e || !build ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        return nullptr;
    }
    std::unique_ptr<OSSL_PARAM, ParamDeleter> params(OSSL_PARAM_BLD_to_param(build.get()));
    std::unique_ptr<EVP_PKEY_CTX, ContextDeleter> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return nullptr;
    }
    return std::unique_ptr<EVP_PKEY, PkeyDeleter>(key);
}

bool verifyRs256(EVP_PKEY* key, const QByteArray& signedPart, const QByteArray& signature)
{
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1) {
        return false;
    }
    // Only 1 means a match; 0 is a wrong signature and a negative value an error, so both count as
    // not verified. The padding stays at OpenSSL's default for RSA, PKCS #1 v1.5, which RS256
    // calls for.
    return EVP_DigestVerify(context.get(),
                            reinterpret_cast<const unsigned char*>(signature.constData()),
                            std::size_t(signature.size()),
                            reinterpret_cast<const unsigned char*>(signedPart.constData()),
                            std::size_t(signedPart.size())) == 1;
}

/// True when some RSA key of the set (the one named by `kid` when the header names one) signed
/// the token.
bool signatureMatches(const nlohmann::json& header, const QByteArray& signedPart,
                      const QByteArray& signature, const QByteArray& jwks)
{
    auto set = parseJson(jwks);
    if (!set || !set->is_object() || !set->contains("keys") || !(*set)["keys"].is_array()) {
        return false;
    }
    // Null when the header names no key; then each usable RSA key of the set is tried in turn.
    const nlohmann::json* kid = header.contains("kid") ? &header["kid"] : nullptr;
    for (const nlohmann::json& jwk : (*set)["keys"]) {
        if (!jwk.is_object() || textMember(jwk, "kty") != "RSA") {
            continue;
        }
        // A key need not state its use, so only a stated use other than "sig" rules it out.
        if (jwk.contains("use") && jwk["use"] != "sig") {
            continue;
        }
        if (kid != nullptr && (!jwk.contains("kid") || jwk["kid"] != *kid)) {
            continue;
        }
        if (!jwk.contains("n") || !jwk["n"].is_string() || !jwk.contains("e") ||
            !jwk["e"].is_string()) {
            continue;
        }
        const auto n = tokenBase64Url(QString::fromStdString(jwk["n"].get<std::string>()));
        const auto e = tokenBase64Url(QString::fromStdString(jwk["e"].get<std::string>()));
        // A key that cannot be decoded is passed over, so one bad entry does not hide a good one
        // after it.
        if (!n || !e) {
            continue;
        }
        auto key = rsaKey(*n, *e);
        if (key && verifyRs256(key.get(), signedPart, signature)) {
            return true;
        }
    }
    return false;
}

/// A time claim in seconds since 1970, within the years a token can name; nothing otherwise.
std::optional<qint64> timeClaim(const nlohmann::json& claims, const char* name)
{
    if (!claims.contains(name) || !claims[name].is_number()) {
        return std::nullopt;
    }
    const nlohmann::json& value = claims[name];
    // Must come before the integer case, which is also true for unsigned numbers. Comparing before
    // the conversion matters: 18446744073709551615 would become -1 as a qint64.
    if (value.is_number_unsigned()) {
        const auto seconds = value.get<std::uint64_t>();
        return seconds <= std::uint64_t(kLatestTime) ? std::optional<qint64>(qint64(seconds))
                                                     : std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto seconds = value.get<std::int64_t>();
        return seconds >= 0 && seconds <= qint64(kLatestTime) ? std::optional<qint64>(seconds)
                                                              : std::nullopt;
    }
    const double seconds = value.get<double>();
    // The range is tested before the cast, since converting a double that does not fit is
    // undefined. Fractions are cut off: 1700000000.9 becomes 1700000000.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > kLatestTime) {
        return std::nullopt;
    }
    return qint64(seconds);
}

} // namespace

// Reads the middle part only; signature, issuer and times are not looked at, so the claims are no
// more than what the token says of itself.
std::optional<nlohmann::json> decodeJwtClaims(const QString& token)
{
    const QStringList parts = token.split(u'.');
    if (parts.size() != 3) {
        return std::nullopt;
    }
    return decodeObject(parts[1]);
}

bool keySetHasTokenKey(const QString& token, const QByteArray& jwks)
{
    const QStringList parts = token.split(u'.');
    const auto header = parts.size() == 3 ? decodeObject(parts[0]) : std::nullopt;
    // A token that is unreadable or names no key has no name to miss in the set, so the answer is
    // true and judging the token is left to validateIdToken.
    if (!header || !header->contains("kid")) {
        return true;
    }
    auto set = parseJson(jwks);
    if (!set || !set->is_object() || !set->contains("keys") || !(*set)["keys"].is_array()) {
        return false;
    }
    for (const nlohmann::json& jwk : (*set)["keys"]) {
        if (jwk.is_object() && jwk.contains("kid") && jwk["kid"] == (*header)["kid"]) {
            return true;
        }
    }
    return false;
}

SignInResult<SignInDone> validateIdToken(const QString& token, const IdTokenExpectations& expected)
{
    const QStringList parts = token.split(u'.');
    if (parts.size() != 3) {
        return failed(u"not a compact JWT"_s);
    }
    const auto header = decodeObject(parts[0]);
    const auto claims = decodeObject(parts[1]);
    const auto signature = tokenBase64Url(parts[2]);
    if (!header || !claims || !signature) {
        return failed(u"unreadable"_s);
    }
    // Only the asymmetric algorithm: "none" and shared-secret tokens are refused.
    if (textMember(*header, "alg") != "RS256") {
        return failed(u"algorithm"_s);
    }
    // The signature covers the encoded text exactly as received, so the original parts are joined
    // again; writing the parsed JSON out anew could change the bytes.
    const QByteArray signedPart = (parts[0] + u'.' + parts[1]).toLatin1();
    if (!signatureMatches(*header, signedPart, *signature, expected.jwks)) {
        return failed(u"signature"_s);
    }
    // The order of the tests matters: the const lookup needs a member that exists, and get throws
    // when the value is not text.
    if (!claims->contains("iss") || !(*claims)["iss"].is_string() ||
        QString::fromStdString((*claims)["iss"].get<std::string>()) != expected.issuer) {
        return failed(u"issuer"_s);
    }
    const std::string clientID = expected.clientID.toStdString();
    // The audience may be one string or an array. A missing one becomes null here and ends in the
    // last refusal below.
    const nlohmann::json audience = claims->value("aud", nlohmann::json());
    if (audience.is_string()) {
        if (audience.get<std::string>() != clientID) {
            return failed(u"audience"_s);
        }
    } else if (audience.is_array()) {
        bool found = false;
        for (const auto& entry : audience) {
            found = found || (entry.is_string() && entry.get<std::string>() == clientID);
        }
        if (!found) {
            return failed(u"audience"_s);
        }
        // For client "app", the audience ["app"] passes as it is, while ["app", "api"] also needs
        // an azp of "app". A missing azp compares unequal and is refused.
        if (audience.size() > 1 && textMember(*claims, "azp") != clientID) {
            return failed(u"authorized party"_s);
        }
    } else {
        return failed(u"audience"_s);
    }
    const qint64 now = expected.now.toSecsSinceEpoch();
    const auto expiry = timeClaim(*claims, "exp");
    // An exp of 1000 is still accepted at 1059 and refused from 1060 on. timeClaim has bounded the
    // value, so adding the leeway cannot overflow.
    if (!expiry || *expiry + kLeewaySeconds <= now) {
        return failed(u"expiry"_s);
    }
    const auto issued = timeClaim(*claims, "iat");
    // The leeway works the other way here: an iat of 1000 is refused at 939 and accepted from 940
    // on.
    if (!issued || *issued - kLeewaySeconds > now) {
        return failed(u"issue time"_s);
    }
    // The nonce is compared only when the caller expects one; then a token without it is refused.
    if (expected.nonce) {
        if (!claims->contains("nonce") || !(*claims)["nonce"].is_string() ||
            QString::fromStdString((*claims)["nonce"].get<std::string>()) != *expected.nonce) {
            return failed(u"nonce"_s);
        }
    }
    return SignInDone{};
}

} // namespace olvane
