// KeychainSecretStore: secrets in the Secret Service through QtKeychain.
#pragma once

#include "app/signin/SecretStore.h"

namespace olvane {

/// Generic-password items: the service is QtKeychain's service name, the account its key. The
/// Secret Service replaces an item in one step, so a write never leaves the item missing.
class KeychainSecretStore final : public SecretStore
{
public:
    QCoro::Task<Result<std::optional<QByteArray>>> read(QString service, QString account) override;
    QCoro::Task<Result<void>> write(QString service, QString account, QByteArray secret) override;
    QCoro::Task<Result<void>> remove(QString service, QString account) override;

    /// Whether the session bus has a Secret Service (running or activatable).
    static bool isAvailable();
};

} // namespace olvane
