// SystemSecretStore: the Secret Service with private files as its fallback, each operation
// under a time limit.
#pragma once

#include "app/signin/SecretStore.h"
#include "base/async/Clock.h"
#include "base/async/SharedTask.h"

#include <functional>
#include <memory>
#include <optional>

namespace olvane {

/// Keeps secrets in the Secret Service when the session bus has one, else in private files;
/// a Secret Service that refuses a write sends that write to the files too, and either case is
/// logged once. A secret moving between the two is never lost: reads look in the files first
/// (they hold a secret only while the Secret Service could not take it) and then in the Secret
/// Service, and a write the Secret Service takes removes the file copy. Whether a Secret Service
/// runs is asked off the main thread on first use. No operation waits longer than `kLimit`: a
/// locked keyring that never answers counts as failing. Main thread only.
class SystemSecretStore final : public SecretStore
{
public:
    static constexpr Duration kLimit = std::chrono::seconds(20);
    /// Error code of an operation that did not finish within the limit.
    static inline const QString kTimedOut = QStringLiteral("timedOut");

    /// `keychainAvailable` is blocking work, run on the blocking pool.
    SystemSecretStore(std::shared_ptr<SecretStore> keychain, std::shared_ptr<SecretStore> files,
                      std::function<bool()> keychainAvailable, Clock* clock = &Clock::system());

    QCoro::Task<Result<std::optional<QByteArray>>> read(QString service, QString account) override;
    QCoro::Task<Result<void>> write(QString service, QString account, QByteArray secret) override;
    QCoro::Task<Result<void>> remove(QString service, QString account) override;

private:
    /// Whether the Secret Service is there, asked once.
    QCoro::Task<bool> keychainUsable();
    void noteFallback(const QString& reason);

    std::shared_ptr<SecretStore> m_keychain;
    std::shared_ptr<SecretStore> m_files;
    std::function<bool()> m_keychainAvailable;
    Clock* m_clock;
    std::optional<SharedTask<bool>> m_probe;
    bool m_fallbackLogged = false;
};

} // namespace olvane
