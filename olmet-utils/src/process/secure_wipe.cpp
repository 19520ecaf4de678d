#include "process/secure_wipe.h"

#include "process/platform.h"

// Linux builds always carry the client requests, whatever the build machine
// has, so that the program's bytes never depend on it.
#if defined(__linux__)
#include <valgrind/memcheck.h>
#endif

namespace olmet::process {

void secure_wipe(void* memory, std::size_t size) {
  if (size != 0)
    platform::wipe(memory, size);
}

namespace {

// One key's calls reach under 5 KiB below the run's frame (libsecp256k1, the
// hashes, the JSON writer and the writes); a sanitizer's redzones make frames
// larger. Wiping more than needed costs cache lines the next key wants.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t stack_burn_size = 16 * 1024;
#else
constexpr std::size_t stack_burn_size = 8 * 1024;
#endif

}  // namespace

// Not inlined: the area must be a frame of its own below the caller's, where
// the callee frames were.
[[gnu::noinline]] void burn_stack() {
  unsigned char area[stack_burn_size];
  secure_wipe(area, sizeof area);
}

void declassify([[maybe_unused]] const void* memory,
                [[maybe_unused]] std::size_t size) {
#if defined(__linux__)
  (void)VALGRIND_MAKE_MEM_DEFINED(memory, size);
#endif
}

}  // namespace olmet::process
