// CredentialsStore: the signed-in person's credentials, kept in the secret store and renewed on
// demand.
#pragma once

#include "app/signin/OidcClient.h"
#include "app/signin/SecretStore.h"
#include "base/async/SharedTask.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace olvane {

/// Holds one credentials set in memory and in the secret store item (service, "credentials").
/// Renewal is single-flight: callers that ask while a renewal runs share it, since a rotated
/// refresh token works once and a second use would revoke the whole grant. Main thread only.
class CredentialsStore
{
public:
    static constexpr int kRenewMarginSeconds = 60;

    CredentialsStore(std::shared_ptr<SecretStore> secrets, QString service,
                     std::shared_ptr<OidcClient> client, Clock* clock);

    /// Reads the stored item; an unreadable item counts as none.
    QCoro::Task<void> load();

    /// Keeps `credentials` for this run and writes them; answers whether the write succeeded.
    QCoro::Task<bool> store(Credentials credentials);
    /// A refresh token is held.
    bool canRenew() const;
    /// Credentials are held whose access token is valid for at least `seconds` more.
    bool hasValid(int seconds) const;
    /// The claims of the stored id token; nothing without one.
    std::optional<nlohmann::json> userClaims() const;
    /// The held credentials when still valid, else renewed (and kept) with the refresh token.
    QCoro::Task<SignInResult<Credentials>> credentials(CancellationToken cancel);
    /// Forgets the credentials here and in the secret store; answers whether the item is gone.
    QCoro::Task<bool> clear();

    /// The stored form of a credentials set, and back.
    static QByteArray encode(const Credentials& credentials);
    static std::optional<Credentials> decode(const QByteArray& bytes);

private:
    static QCoro::Task<SignInResult<Credentials>> renewal(CredentialsStore* self,
                                                          std::weak_ptr<bool> alive,
                                                          std::shared_ptr<OidcClient> client,
                                                          Credentials current, quint64 generation);

    std::shared_ptr<SecretStore> m_secrets;
    QString m_service;
    std::shared_ptr<OidcClient> m_client;
    Clock* m_clock;
    std::optional<Credentials> m_credentials;
    /// Advanced by every store and clear, so a renewal that ends after one keeps nothing.
    quint64 m_generation = 0;
    std::optional<SharedTask<SignInResult<Credentials>>> m_renewal;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace olvane
