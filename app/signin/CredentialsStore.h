// CredentialsStore: the signed-in person's credentials, kept in the secret store and renewed on
// demand.
#pragma once

#include "app/signin/OidcClient.h"
#include "app/signin/SecretStore.h"
#include "base/async/SharedTask.h"

#include <nlohmann/json.hpp>

#include <array>
#include <memory>
#include <optional>

namespace olvane {

/// What the sign-in service relies on from the store of the person's credentials.
class SessionCredentials
{
public:
    virtual ~SessionCredentials() = default;

    /// Reads the stored set; an unreadable or unanswered item counts as none.
    virtual QCoro::Task<void> load() = 0;
    /// Keeps `credentials` for this run and writes them; answers whether the write succeeded.
    virtual QCoro::Task<bool> store(Credentials credentials) = 0;
    /// A refresh token is held.
    virtual bool canRenew() const = 0;
    /// Credentials are held whose access token is valid for at least `seconds` more.
    virtual bool hasValid(int seconds) const = 0;
    /// The claims of the stored id token; nothing without one.
    virtual std::optional<nlohmann::json> userClaims() const = 0;
    /// The held credentials when still valid, else renewed (and kept) with the refresh token.
    /// A cancelled caller stops waiting at once (with URLError cancelled).
    virtual QCoro::Task<SignInResult<Credentials>> credentials(CancellationToken cancel) = 0;
    /// Forgets the credentials here and in the secret store; answers whether the item is gone.
    virtual QCoro::Task<bool> clear() = 0;
};

/// Holds one credentials set in memory and in the secret store item (service, "credentials").
/// Renewal is single-flight: callers that ask while a renewal runs share it, since a rotated
/// refresh token works once and a second use would revoke the whole grant. For the same reason
/// a renewed set the secret store refused is written again until it is kept: the stored set's
/// refresh token no longer works. Main thread only.
class CredentialsStore final : public SessionCredentials
{
public:
    static constexpr int kRenewMarginSeconds = 60;
    /// Longest wait for a renewal (the transfer has its own time-outs besides).
    static constexpr Duration kRenewalLimit = std::chrono::seconds(90);
    /// Waits before writing a renewed set again after the secret store refused it.
    static constexpr std::array<int, 4> kRewriteWaits = {2, 10, 60, 300};

    CredentialsStore(std::shared_ptr<SecretStore> secrets, QString service,
                     std::shared_ptr<SignInClient> client, Clock* clock);
    ~CredentialsStore() override;

    QCoro::Task<void> load() override;
    QCoro::Task<bool> store(Credentials credentials) override;
    bool canRenew() const override;
    bool hasValid(int seconds) const override;
    std::optional<nlohmann::json> userClaims() const override;
    QCoro::Task<SignInResult<Credentials>> credentials(CancellationToken cancel) override;
    QCoro::Task<bool> clear() override;

    /// The stored form of a credentials set, and back.
    static QByteArray encode(const Credentials& credentials);
    static std::optional<Credentials> decode(const QByteArray& bytes);

private:
    static QCoro::Task<SignInResult<Credentials>> renewal(CredentialsStore* self,
                                                          std::weak_ptr<bool> alive,
                                                          std::shared_ptr<SignInClient> client,
                                                          Credentials current, quint64 generation);
    /// Writes a renewed set, again after each of `kRewriteWaits` while the store refuses it and
    /// nothing newer was stored.
    static QCoro::Task<> keepRenewed(CredentialsStore* self, std::weak_ptr<bool> alive,
                                     Credentials renewed, quint64 generation,
                                     CancellationToken cancel);

    std::shared_ptr<SecretStore> m_secrets;
    QString m_service;
    std::shared_ptr<SignInClient> m_client;
    Clock* m_clock;
    std::optional<Credentials> m_credentials;
    /// Advanced by every store and clear, so a renewal that ends after one keeps nothing.
    quint64 m_generation = 0;
    std::optional<SharedTask<SignInResult<Credentials>>> m_renewal;
    CancellationSource m_rewrites;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace olvane
