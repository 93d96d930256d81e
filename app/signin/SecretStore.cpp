// SecretStore: the store this computer offers, and the process-wide instance.
#include "app/signin/SecretStore.h"

#include "app/signin/FileSecretStore.h"
#include "app/signin/KeychainSecretStore.h"
#include "app/signin/SystemSecretStore.h"
#include "os/MainBundle.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

std::shared_ptr<SecretStore>& sharedSlot()
{
    static std::shared_ptr<SecretStore> store;
    return store;
}

QString secretsFolder()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        base = QDir::homePath() + u"/.local/share"_s;
    }
    const QString bundle = MainBundle::identifier().value_or(u"com.olvane"_s);
    return base + u'/' + bundle + u"/secrets"_s;
}

} // namespace

std::shared_ptr<SecretStore> makeSecretStore()
{
    return std::make_shared<SystemSecretStore>(std::make_shared<KeychainSecretStore>(),
                                               std::make_shared<FileSecretStore>(secretsFolder()),
                                               &KeychainSecretStore::isAvailable);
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
    sharedSlot() = std::move(store);
}

} // namespace olvane
