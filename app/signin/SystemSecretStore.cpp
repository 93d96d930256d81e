// SystemSecretStore: the Secret Service with private files as its fallback, each operation
// under a time limit.
#include "app/signin/SystemSecretStore.h"

#include "app/signin/SignInLog.h"
#include "base/async/Deadline.h"
#include "base/async/RunBlocking.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// The parameters are taken by value so that the coroutine frame owns them: a read that overruns
// its limit goes on after its caller has returned, and still needs the store and both strings.
// writeTo and removeFrom do the same.
QCoro::Task<Result<std::optional<QByteArray>>> readFrom(std::shared_ptr<SecretStore> store,
                                                        QString service, QString account)
{
    Result<std::optional<QByteArray>> result = co_await store->read(service, account);
    co_return result;
}

QCoro::Task<Result<void>> writeTo(std::shared_ptr<SecretStore> store, QString service,
                                  QString account, QByteArray secret)
{
    Result<void> result = co_await store->write(service, account, secret);
    co_return result;
}

QCoro::Task<Result<void>> removeFrom(std::shared_ptr<SecretStore> store, QString service,
                                     QString account)
{
    Result<void> result = co_await store->remove(service, account);
    co_return result;
}

QCoro::Task<bool> probe(std::function<bool()> available)
{
    // The blocking question gets its own copy of the function, so it doesn't depend on the store
    // object while it runs on the pool.
    auto ask = [available] { return available(); };
    const bool found = co_await runBlocking(std::move(ask));
    co_return found;
}

Error timedOut()
{
    return Error{SystemSecretStore::kTimedOut, u"The secret store didn't answer in time."_s};
}

/// Runs one store operation under the limit; one that does not answer in time is left to end
/// on its own.
template <typename T, typename Operation>
QCoro::Task<Result<T>> bounded(Clock* clock, Operation operation)
{
    // An empty outcome means the limit won the race. An operation that failed in time does have a
    // value, so its own error passes through unchanged and only a late one becomes kTimedOut.
    DeadlineOutcome<Result<T>> outcome =
        co_await Deadline::race(SystemSecretStore::kLimit, operation, {}, *clock);
    if (outcome.value) {
        Result<T> value = *outcome.value;
        co_return value;
    }
    co_return timedOut();
}

} // namespace

SystemSecretStore::SystemSecretStore(std::shared_ptr<SecretStore> keychain,
                                     std::shared_ptr<SecretStore> files,
                                     std::function<bool()> keychainAvailable, Clock* clock)
    : m_keychain(std::move(keychain))
    , m_files(std::move(files))
    , m_keychainAvailable(std::move(keychainAvailable))
    , m_clock(clock)
{}

QCoro::Task<bool> SystemSecretStore::keychainUsable()
{
    // Set once and not reset: the first caller starts the probe, later ones join it or get its
    // finished answer.
    if (!m_probe) {
        std::function<bool()> available = m_keychainAvailable;
        m_probe =
            SharedTask<bool>::start([available](CancellationToken) { return probe(available); });
    }
    SharedTask<bool> running = *m_probe;
    auto wait = [running](CancellationToken) { return running.value(); };
    // The limit ends this wait, not the probe. If the probe needs 25 seconds, a caller at 0 gets
    // false at 20, while one that asks at 22 gets the real answer at 25.
    DeadlineOutcome<bool> outcome = co_await Deadline::race(kLimit, wait, {}, *m_clock);
    co_return outcome.value.value_or(false);
}

void SystemSecretStore::noteFallback(const QString& reason)
{
    // One flag serves both reasons, so only the first fallback of this object's life is logged,
    // whichever it was.
    if (m_fallbackLogged) {
        return;
    }
    m_fallbackLogged = true;
    signInLog().error("Keeping secrets in private files instead of the Secret Service: %1",
                      pub(reason));
}

QCoro::Task<Result<std::optional<QByteArray>>> SystemSecretStore::read(QString service,
                                                                       QString account)
{
    // The closures hold the stores themselves instead of this, because an operation left behind by
    // its limit may still be using them.
    std::shared_ptr<SecretStore> files = m_files;
    std::shared_ptr<SecretStore> keychain = m_keychain;
    auto fromFiles = [files, service, account](CancellationToken) {
        return readFrom(files, service, account);
    };
    Result<std::optional<QByteArray>> fileItem =
        co_await bounded<std::optional<QByteArray>>(m_clock, fromFiles);
    // A file hit ends the read without waiting for the probe or the keyring. An absent item or a
    // failed file read goes on to the Secret Service.
    if (fileItem && fileItem->has_value()) {
        co_return fileItem;
    }
    const bool usable = co_await keychainUsable();
    if (!usable) {
        co_return fileItem;
    }
    auto fromKeychain = [keychain, service, account](CancellationToken) {
        return readFrom(keychain, service, account);
    };
    Result<std::optional<QByteArray>> keychainItem =
        co_await bounded<std::optional<QByteArray>>(m_clock, fromKeychain);
    co_return keychainItem;
}

QCoro::Task<Result<void>> SystemSecretStore::write(QString service, QString account,
                                                   QByteArray secret)
{
    std::shared_ptr<SecretStore> files = m_files;
    std::shared_ptr<SecretStore> keychain = m_keychain;
    // The limit applies to each step: the probe, the keyring write and the file write may take up
    // to 20 seconds each.
    const bool usable = co_await keychainUsable();
    if (usable) {
        auto toKeychain = [keychain, service, account, secret](CancellationToken) {
            return writeTo(keychain, service, account, secret);
        };
        Result<void> written = co_await bounded<void>(m_clock, toKeychain);
        // The file copy goes only after the keyring has taken the new secret, so a failed write
        // leaves the older copy in place until the files are written below.
        if (written) {
            // A copy left in the files would be read first, and would be older.
            auto dropFile = [files, service, account](CancellationToken) {
                return removeFrom(files, service, account);
            };
            Result<void> dropped = co_await bounded<void>(m_clock, dropFile);
            if (!dropped) {
                signInLog().error("Couldn't remove an older secret from the private files: %1",
                                  pub(dropped.error().code));
            }
            co_return written;
        }
        // A write that timed out lands here as well, with "timedOut" as the code in the log, and
        // falls through to the files.
        noteFallback(u"the Secret Service refused a write ("_s + written.error().code + u')');
    } else {
        noteFallback(u"no Secret Service runs"_s);
    }
    auto toFiles = [files, service, account, secret](CancellationToken) {
        return writeTo(files, service, account, secret);
    };
    Result<void> written = co_await bounded<void>(m_clock, toFiles);
    co_return written;
}

QCoro::Task<Result<void>> SystemSecretStore::remove(QString service, QString account)
{
    std::shared_ptr<SecretStore> files = m_files;
    std::shared_ptr<SecretStore> keychain = m_keychain;
    auto fromFiles = [files, service, account](CancellationToken) {
        return removeFrom(files, service, account);
    };
    // Kept and not returned yet: a failure in the files must not stop the removal from the Secret
    // Service, or the secret would remain there.
    Result<void> fileRemoved = co_await bounded<void>(m_clock, fromFiles);
    const bool usable = co_await keychainUsable();
    if (!usable) {
        co_return fileRemoved;
    }
    auto fromKeychain = [keychain, service, account](CancellationToken) {
        return removeFrom(keychain, service, account);
    };
    Result<void> keychainRemoved = co_await bounded<void>(m_clock, fromKeychain);
    // Success needs both removals. When both fail the keyring's error is the one reported; when
    // only the files fail, theirs is returned below.
    if (!keychainRemoved) {
        co_return keychainRemoved;
    }
    co_return fileRemoved;
}

} // namespace olvane
