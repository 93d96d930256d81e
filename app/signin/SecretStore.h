// SecretStore: small secrets (tokens) kept under a service and an account name.
#pragma once

#include "base/core/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace olvane {

/// Error codes of the secret stores. Messages never hold the secret.
namespace SecretError {
inline constexpr QStringView kAccessDenied = u"accessDenied";
inline constexpr QStringView kNoBackend = u"noBackend";
inline constexpr QStringView kReadFailed = u"readFailed";
inline constexpr QStringView kWriteFailed = u"writeFailed";
inline constexpr QStringView kDeleteFailed = u"deleteFailed";
} // namespace SecretError

/// Keeps one secret per (service, account). A write replaces the item in one step: whatever
/// happens to it, a reader finds either the old secret or the new one, never neither. Operations
/// complete on the calling thread.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    /// The stored secret; nothing when no item exists.
    virtual QCoro::Task<Result<std::optional<QByteArray>>> read(QString service,
                                                                QString account) = 0;
    /// Stores `secret`, replacing an existing item.
    virtual QCoro::Task<Result<void>> write(QString service, QString account,
                                            QByteArray secret) = 0;
    /// Deletes the item; deleting a missing item succeeds.
    virtual QCoro::Task<Result<void>> remove(QString service, QString account) = 0;
};

/// The Secret Service (through QtKeychain, in the olvane-keychain helper beside this program)
/// when the session bus has one, else (and for writes it refuses) files of mode 0600 in
/// `$XDG_DATA_HOME/<bundle id>/secrets`, a folder of mode 0700; see SystemSecretStore.
std::shared_ptr<SecretStore> makeSecretStore();
/// The same with the helper `keychainHelper` (absolute).
std::shared_ptr<SecretStore> makeSecretStore(QString keychainHelper);

/// The process-wide store: the one set with `setSharedSecretStore`, else `makeSecretStore()`,
/// made on first use. Main thread only.
std::shared_ptr<SecretStore> sharedSecretStore();

/// Replaces the process-wide store (tests hand in a fake); null makes a new one on next use.
void setSharedSecretStore(std::shared_ptr<SecretStore> store);

} // namespace olvane
