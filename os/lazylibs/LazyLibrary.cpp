// LazyLibrary: a system library opened at the first call of one of its functions, not at start.
#include "os/lazylibs/LazyLibrary.h"

#include "base/log/Logger.h"
#include "os/MainBundle.h"

#include <map>
#include <mutex>
#include <string>

namespace olvane::lazy {

void* library(const char* soname)
{
    static std::mutex lock;
    static std::map<std::string, void*> opened;
    const std::lock_guard guard(lock);
    const auto found = opened.find(soname);
    if (found != opened.end()) {
        return found->second;
    }
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // The package depends on it: only a broken installation gets here, and its callers fail.
        static const Logger log(MainBundle::identifier().value_or(QStringLiteral("com.olvane")),
                                QStringLiteral("libraries"));
        const char* reason = ::dlerror();
        log.error("Cannot open %1: %2", pub(QString::fromUtf8(soname)),
                  pub(QString::fromUtf8(reason != nullptr ? reason : "")));
    }
    opened.emplace(soname, handle);
    return handle;
}

} // namespace olvane::lazy
