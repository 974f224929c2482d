// Whether this build runs under a sanitizer (AddressSanitizer, ThreadSanitizer
// or MemorySanitizer): such a runtime defines libc's thread functions itself
// and keeps freed memory and guard zones, so code and tests that depend on
// either ask here.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QN_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define QN_SANITIZER_BUILD 1
#endif
#endif

namespace qn::port {

#ifdef QN_SANITIZER_BUILD
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif

}  // namespace qn::port
