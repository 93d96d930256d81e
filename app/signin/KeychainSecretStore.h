// KeychainSecretStore: secrets in the Secret Service, through the olvane-keychain helper.
#pragma once

#include "app/signin/SecretStore.h"
#include "base/async/Clock.h"

namespace olvane {

/// Generic-password items: the service is QtKeychain's service name, the account its key. The
/// Secret Service replaces an item in one step, so a write never leaves the item missing. Each
/// operation runs the helper program once (see KeychainMain.cpp): the secret travels on its
/// standard input or output, never on its command line. Its first output line is "ok",
/// "missing" or "error <code>"; a read's secret or the error's message follows. A helper that
/// cannot start, fails or overruns `kHelperLimit` (it is then killed) gives the operation's
/// failure code.
class KeychainSecretStore final : public SecretStore
{
public:
    /// Longer than SystemSecretStore's limit: the helper is only killed once nobody waits.
    static constexpr Duration kHelperLimit = std::chrono::seconds(60);

    /// `program`: the helper, absolute.
    explicit KeychainSecretStore(QString program = helperBesideProgram());

    QCoro::Task<Result<std::optional<QByteArray>>> read(QString service, QString account) override;
    QCoro::Task<Result<void>> write(QString service, QString account, QByteArray secret) override;
    QCoro::Task<Result<void>> remove(QString service, QString account) override;

    /// Whether the session bus has a Secret Service (running or activatable).
    static bool isAvailable();
    /// olvane-keychain in this program's folder.
    static QString helperBesideProgram();

private:
    QString m_program;
};

} // namespace olvane
