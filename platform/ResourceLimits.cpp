/*
 * Caps the address space of the calling process through setrlimit, or reports success without
 * changing anything in a sanitizer build.
 */
#include "platform/ResourceLimits.h"

#include <sys/resource.h>

#include <cerrno>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define LUMOVAR_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMOVAR_SANITIZED_BUILD 1
#endif

namespace platform {

int LimitAddressSpace(uint64_t Bytes) {
#ifdef LUMOVAR_SANITIZED_BUILD
  (void)Bytes;
  return 0;
#else
  struct rlimit Limit;
  Limit.rlim_cur = static_cast<rlim_t>(Bytes);
  // Lowering the hard limit as well keeps an unprivileged process from raising the cap again.
  Limit.rlim_max = static_cast<rlim_t>(Bytes);
  return setrlimit(RLIMIT_AS, &Limit) == 0 ? 0 : errno;
#endif
}

}  // namespace platform
