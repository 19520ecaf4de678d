#include "base/secure_wipe.h"

#include <cstring>

namespace olmet::base {

void secure_wipe(void* memory, std::size_t size) {
  if (size == 0)
    return;
  std::memset(memory, 0, size);
  // The barrier tells the compiler the zeros are read, so the memset stays
  // even when the buffer is freed or goes out of scope right after. GCC and
  // clang honour it on every target, so one form serves every platform.
  __asm__ __volatile__("" : : "r"(memory) : "memory");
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

}  // namespace olmet::base
