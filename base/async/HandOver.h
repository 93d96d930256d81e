// HandOver: tells ThreadSanitizer about hand-overs between threads made through Qt.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace olvane::detail {

// Qt comes without ThreadSanitizer, so the locks of its event queues and thread pool are invisible
// to it. The poster calls `handOver(key)` after writing what it hands over and before passing it to
// Qt; the receiver calls `takeOver(key)` before reading any of it. Free outside such builds.

inline void handOver([[maybe_unused]] const void* key)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(key));
#endif
}

inline void takeOver([[maybe_unused]] const void* key)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(key));
#endif
}

} // namespace olvane::detail
