#pragma once

// Which sanitizer the tests were built with. A sanitized program maps a
// shadow of its address space, so it cannot run under a limit on that space.
#if defined(__has_feature)
#define TRI2STL_HAS_FEATURE(feature) __has_feature(feature)
#else
#define TRI2STL_HAS_FEATURE(feature) 0
#endif

namespace test_support {

#if defined(__SANITIZE_ADDRESS__) || TRI2STL_HAS_FEATURE(address_sanitizer)
inline constexpr bool is_address_sanitized = true;
#else
inline constexpr bool is_address_sanitized = false;
#endif

#if defined(__SANITIZE_THREAD__) || TRI2STL_HAS_FEATURE(thread_sanitizer)
inline constexpr bool is_thread_sanitized = true;
#else
inline constexpr bool is_thread_sanitized = false;
#endif

}  // namespace test_support
