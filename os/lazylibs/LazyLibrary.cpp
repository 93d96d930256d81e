// LazyLibrary: a system library opened at the first call of one of its functions, not at start.
#include "os/lazylibs/LazyLibrary.h"

#include <cstdio>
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
        std::fprintf(stderr, "cannot open %s: %s\n", soname, ::dlerror());
    }
    opened.emplace(soname, handle);
    return handle;
}

} // namespace olvane::lazy
