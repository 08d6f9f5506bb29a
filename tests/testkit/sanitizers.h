#pragma once
// Whether a sanitizer's allocator serves the test: it keeps freed memory a while and its realloc
// always moves the block, where glibc's returns large blocks at once and grows them in place.

namespace vorda::testkit {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedAllocator = true;
#elif defined(__has_feature)
inline constexpr bool kSanitizedAllocator =
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
inline constexpr bool kSanitizedAllocator = false;
#endif

// SQLite grows a text past half its length limit by only what each append adds: a value built a
// character at a time up to that limit takes quadratic time under a realloc that always moves.
inline constexpr bool kBuildsLongTextsQuickly = !kSanitizedAllocator;

}  // namespace vorda::testkit
