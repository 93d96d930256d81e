// SecretStore: the store this computer offers, and the process-wide instance.
#include "app/signin/SecretStore.h"

#include "app/signin/FileSecretStore.h"
#include "app/signin/KeychainSecretStore.h"
#include "app/signin/SystemSecretStore.h"
#include "base/files/Files.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// The function-local static is built on the first call and returned by reference, so
// sharedSecretStore and setSharedSecretStore read and replace the same pointer.
std::shared_ptr<SecretStore>& sharedSlot()
{
    static std::shared_ptr<SecretStore> store;
    return store;
}

QString secretsFolder()
{
    return applicationDataFolder() + u"/secrets"_s;
}

} // namespace

std::shared_ptr<SecretStore> makeSecretStore()
{
    return makeSecretStore(KeychainSecretStore::helperBesideProgram());
}

std::shared_ptr<SecretStore> makeSecretStore(QString keychainHelper)
{
    // isAvailable is handed over as a function and not called here, so building the store doesn't
    // itself decide which of the two is used.
    return std::make_shared<SystemSecretStore>(
        std::make_shared<KeychainSecretStore>(std::move(keychainHelper)),
        std::make_shared<FileSecretStore>(secretsFolder()), &KeychainSecretStore::isAvailable);
}

std::shared_ptr<SecretStore> sharedSecretStore()
{
    std::shared_ptr<SecretStore>& slot = sharedSlot();
    if (!slot) {
        slot = makeSecretStore();
    }
    return slot;
}

void setSharedSecretStore(std::shared_ptr<SecretStore> store)
{
    // Callers that already hold the old store keep using it through their own reference; later
    // calls of sharedSecretStore see the replacement.
    sharedSlot() = std::move(store);
}

} // namespace olvane
