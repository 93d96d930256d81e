// LibZip: the libzip functions the log bundles use, each opening the library at its first call;
// linked in its place, they keep libzip, and the libcrypto it needs, out of every start. Each
// answers as its real self does on failure when the library cannot be opened.
#include "os/lazylibs/LazyLibrary.h"

// Declared without libzip's own default visibility, so that the definitions below can be hidden.
#define ZIP_EXTERN
#include <zip.h>

namespace {

constexpr char kLibZip[] = "libzip.so.4";

template <typename Function>
Function zipFunction(const char* name)
{
    return olvane::lazy::function<Function>(kLibZip, name);
}

} // namespace

extern "C" {

OLVANE_LAZY zip_t* zip_open(const char* path, int flags, int* errorp)
{
    static const auto real = zipFunction<decltype(&zip_open)>("zip_open");
    if (!real) {
        if (errorp != nullptr) {
            *errorp = ZIP_ER_INTERNAL;
        }
        return nullptr;
    }
    return real(path, flags, errorp);
}

OLVANE_LAZY zip_int64_t zip_dir_add(zip_t* archive, const char* name, zip_flags_t flags)
{
    static const auto real = zipFunction<decltype(&zip_dir_add)>("zip_dir_add");
    return real ? real(archive, name, flags) : -1;
}

OLVANE_LAZY zip_int64_t zip_file_add(zip_t* archive, const char* name, zip_source_t* source,
                                     zip_flags_t flags)
{
    static const auto real = zipFunction<decltype(&zip_file_add)>("zip_file_add");
    return real ? real(archive, name, source, flags) : -1;
}

OLVANE_LAZY int zip_set_file_compression(zip_t* archive, zip_uint64_t index, zip_int32_t method,
                                         zip_uint32_t level)
{
    static const auto real =
        zipFunction<decltype(&zip_set_file_compression)>("zip_set_file_compression");
    return real ? real(archive, index, method, level) : -1;
}

OLVANE_LAZY int zip_file_set_external_attributes(zip_t* archive, zip_uint64_t index,
                                                 zip_flags_t flags, zip_uint8_t system,
                                                 zip_uint32_t attributes)
{
    static const auto real = zipFunction<decltype(&zip_file_set_external_attributes)>(
        "zip_file_set_external_attributes");
    return real ? real(archive, index, flags, system, attributes) : -1;
}

OLVANE_LAZY int zip_file_set_mtime(zip_t* archive, zip_uint64_t index, time_t mtime,
                                   zip_flags_t flags)
{
    static const auto real = zipFunction<decltype(&zip_file_set_mtime)>("zip_file_set_mtime");
    return real ? real(archive, index, mtime, flags) : -1;
}

OLVANE_LAZY int zip_close(zip_t* archive)
{
    static const auto real = zipFunction<decltype(&zip_close)>("zip_close");
    return real ? real(archive) : -1;
}

OLVANE_LAZY void zip_discard(zip_t* archive)
{
    static const auto real = zipFunction<decltype(&zip_discard)>("zip_discard");
    if (real) {
        real(archive);
    }
}

OLVANE_LAZY zip_source_t* zip_source_file_create(const char* path, zip_uint64_t start,
                                                 zip_int64_t length, zip_error_t* error)
{
    static const auto real =
        zipFunction<decltype(&zip_source_file_create)>("zip_source_file_create");
    return real ? real(path, start, length, error) : nullptr;
}

OLVANE_LAZY void zip_source_free(zip_source_t* source)
{
    static const auto real = zipFunction<decltype(&zip_source_free)>("zip_source_free");
    if (real) {
        real(source);
    }
}

} // extern "C"
