// TokenProvider: a small OpenID provider on 127.0.0.1 for the client's own checks: its key set
// can rotate, its token replies can carry any numbers, and its token endpoint can redirect.
#pragma once

#include "tests/support/ServingThread.h"

#include <QByteArray>
#include <QString>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace olvane::test {

/// An RSA key that signs RS256 tokens, and its public JWK.
class SigningKey
{
public:
    // Each instance generates a fresh 2048-bit key, so two instances given the same kid still
    // publish different moduli, and a token signed by one does not verify against the other's JWK.
    explicit SigningKey(std::string kid)
        : m_kid(std::move(kid))
        , m_key(EVP_RSA_gen(2048))
    {}
    ~SigningKey() { EVP_PKEY_free(m_key); }
    // The destructor frees m_key, so a copy would free the same key twice. Deleting the copies
    // also leaves the class without moves, so an instance stays where it was built.
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    const std::string& kid() const { return m_kid; }

    nlohmann::json jwk() const
    {
        return {{"kty", "RSA"},
                {"use", "sig"},
                {"alg", "RS256"},
                {"kid", m_kid},
                {"n", number(OSSL_PKEY_PARAM_RSA_N)},
                {"e", number(OSSL_PKEY_PARAM_RSA_E)}};
    }

    /// A compact JWT of `claims` under `header` (kid and alg added unless given).
    std::string sign(const nlohmann::json& claims,
                     nlohmann::json header = nlohmann::json::object()) const
    {
        // Values the caller put in the header win, so a token can carry a foreign alg or kid. The
        // signature below is still RS256 with m_key, whatever the header says.
        if (!header.contains("alg")) {
            header["alg"] = "RS256";
        }
        if (!header.contains("kid")) {
            header["kid"] = m_kid;
        }
        // The signature covers the encoded text including the dot, not the JSON itself, so the
        // same string has to be returned unchanged in front of the signature.
        const std::string input = encode(header.dump()) + "." + encode(claims.dump());
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        std::size_t size = std::size_t(EVP_PKEY_get_size(m_key));
        EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, m_key);
        std::string signature(size, '\0');
        // size goes in as the capacity of the buffer and comes back as the number of bytes
        // written, 256 for a 2048-bit key; the resize below then trims the string to it.
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size());
        EVP_MD_CTX_free(context);
        signature.resize(size);
        return input + "." + encode(signature);
    }

    // JWTs and JWKs use the URL alphabet without padding: a 256-byte signature becomes 342
    // characters. The input may hold zero bytes, which both string types carry by length.
    static std::string encode(const std::string& bytes)
    {
        return QByteArray::fromStdString(bytes)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            .toStdString();
    }

private:
    std::string number(const char* name) const
    {
        // Starting from null makes OpenSSL allocate the number, so it is freed here. The bytes
        // come out big-endian with no leading zeros: the exponent 65537 is 01 00 01, which encodes
        // to AQAB.
        BIGNUM* value = nullptr;
        EVP_PKEY_get_bn_param(m_key, name, &value);
        std::string bytes(std::size_t(BN_num_bytes(value)), '\0');
        BN_bn2bin(value, reinterpret_cast<unsigned char*>(bytes.data()));
        BN_free(value);
        return encode(bytes);
    }

    std::string m_kid;
    EVP_PKEY* m_key;
};

/// Discovery, key set, token and profile endpoints of one issuer, on a thread of their own.
class TokenProvider
{
public:
    TokenProvider()
    {
        // Binding comes first so that the port is known before anything asks for issuer(), and
        // serving starts last, once the routes are in place. The handlers capture this.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_server.Get("/.well-known/openid-configuration",
                     [this](const httplib::Request&, httplib::Response& res) {
                         const std::string base = issuer().toStdString();
                         nlohmann::json doc = {{"issuer", base},
                                               {"authorization_endpoint", base + "/auth"},
                                               {"token_endpoint", base + "/token"},
                                               {"userinfo_endpoint", base + "/me"},
                                               {"jwks_uri", base + "/jwks"}};
                         res.set_content(doc.dump(), "application/json");
                     });
        m_server.Get("/jwks", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            ++jwksFetches;
            res.set_content(m_keys.dump(), "application/json");
        });
        m_server.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            ++tokenRequests;
            lastTokenBody = req.body;
            // Status 307 tells a client to repeat the POST with its body at the new address. The
            // request is counted and its body kept before this branch, so a redirected request is
            // recorded too.
            if (!redirectTo.empty()) {
                res.status = 307;
                res.set_header("Location", redirectTo);
                return;
            }
            res.set_content(tokenReply.dump(), "application/json");
        });
        m_serving.start(m_server);
    }

    QString issuer() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    int port() const { return m_port; }

    /// The published key set.
    void publish(const std::vector<nlohmann::json>& keys)
    {
        // Replaces the whole set, which is how a key rotates: keys left out of the new list are
        // gone from the next /jwks reply.
        std::lock_guard lock(m_mutex);
        m_keys = nlohmann::json::object();
        m_keys["keys"] = keys;
    }
    /// The next token replies.
    void answer(nlohmann::json reply)
    {
        std::lock_guard lock(m_mutex);
        tokenReply = std::move(reply);
    }

    // Handlers hold this while they touch the fields below, so code that uses those fields
    // directly while the server runs should lock it too. publish() and answer() lock it themselves
    // and must not be called with it held.
    std::mutex m_mutex;
    nlohmann::json tokenReply;
    std::string redirectTo;
    std::string lastTokenBody;
    int jwksFetches = 0;
    int tokenRequests = 0;

private:
    httplib::Server m_server;
    ServingThread m_serving;
    int m_port = 0;
    nlohmann::json m_keys = {{"keys", nlohmann::json::array()}};
};

/// A server on another port that counts what reaches it.
class CountingServer
{
public:
    CountingServer()
    {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        // The pattern matches any path, but only for POST, so a GET is not counted.
        m_server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests;
            lastBody = req.body;
            res.set_content("{}", "application/json");
        });
        m_serving.start(m_server);
    }
    std::string address(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

    std::atomic<int> requests = 0;
    std::string lastBody;

private:
    httplib::Server m_server;
    ServingThread m_serving;
    int m_port = 0;
};

} // namespace olvane::test
