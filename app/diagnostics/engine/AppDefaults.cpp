// The app's process-wide defaults store.
#include "app/diagnostics/engine/AppDefaults.h"

#include "base/files/Files.h"

#include <mutex>

namespace olvane::AppDefaults {
namespace {

// Opens one settings store on first demand and hands out shared ownership of it; shared() and
// setShared() take the same mutex, so a replacement cannot interleave with that first open.
constexpr QStringView kFileName = u"defaults.json";

std::mutex& sharedMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Defaults>& sharedStore()
{
    static std::shared_ptr<Defaults> store;
    return store;
}

} // namespace

QString dataFolder()
{
    return applicationDataFolder();
}

std::shared_ptr<Defaults> openIn(const QString& folder)
{
    // The store creates the folder, 0700, with its first write.
    return Defaults::file(folder + u'/' + kFileName.toString());
}

std::shared_ptr<Defaults> shared()
{
    std::lock_guard lock(sharedMutex());
    auto& store = sharedStore();
    if (!store) {
        store = openIn(dataFolder());
    }
    return store;
}

void setShared(std::shared_ptr<Defaults> defaults)
{
    std::lock_guard lock(sharedMutex());
    // Code already holding the old store keeps it alive and keeps using it; later shared() calls
    // see the new one.
    sharedStore() = std::move(defaults);
}

} // namespace olvane::AppDefaults
