// LazyLibrary: a system library opened at the first call of one of its functions, not at start.
#pragma once

#include <dlfcn.h>

/// Marks a stand-in for a library's own function. Hidden: the program must not offer it to libssl
/// or any other library it loads, which find the real one.
#define OLVANE_LAZY [[gnu::visibility("hidden")]]

namespace olvane::lazy {

/// The library named `soname` (system paths only, as the loader would find it at start), opened
/// once and kept open for the process's life; null when it cannot be opened, which is logged once.
void* library(const char* soname);

/// The function `name` of the library `soname`, or null when either is missing.
template <typename Function>
Function function(const char* soname, const char* name)
{
    void* handle = library(soname);
    return handle == nullptr ? nullptr : reinterpret_cast<Function>(::dlsym(handle, name));
}

} // namespace olvane::lazy
