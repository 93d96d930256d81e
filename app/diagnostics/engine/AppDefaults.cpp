// The app's process-wide defaults store.
#include "app/diagnostics/engine/AppDefaults.h"

#include "os/MainBundle.h"

#include <QDir>

#include <mutex>

namespace olvane::AppDefaults {
namespace {

using namespace Qt::StringLiterals;

constexpr QStringView kFallbackBundleId = u"com.olvane";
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

/// A bundle id is used as one folder name: anything that could leave the data folder is refused.
bool isSafeFolderName(const QString& name)
{
    return !name.isEmpty() && name != u"."_s && name != u".."_s && !name.contains(u'/') &&
           !name.contains(QChar(0));
}

} // namespace

QString dataFolder()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // The XDG base directory rules say a relative value is to be ignored.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + u"/.local/share"_s;
    }
    QString bundleId = MainBundle::identifier().value_or(QString());
    if (!isSafeFolderName(bundleId)) {
        bundleId = kFallbackBundleId.toString();
    }
    return QDir::cleanPath(base) + u'/' + bundleId;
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
    sharedStore() = std::move(defaults);
}

} // namespace olvane::AppDefaults
