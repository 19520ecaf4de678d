#include "lib/secure_wipe.h"

#include <cstring>

namespace olmet {

void secure_wipe(void* memory, std::size_t size) {
  if (size == 0)
    return;
  std::memset(memory, 0, size);
  // The barrier tells the compiler the zeros are read, so the memset stays
  // even when the buffer is freed or goes out of scope right after.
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

#if defined(__x86_64__)
// The vector registers keep the last bytes copied through them, a key's text
// among them, until something overwrites them; the dynamic linker's resolver,
// on the first call of a lazily bound function, saves them all on the stack.
// The registers are the caller's to lose, so nothing else is disturbed.
[[gnu::target("avx512f"), gnu::noinline]] void clear_avx512_registers() {
  // vzeroall clears registers 0 to 15 whole; the rest only EVEX code reaches.
  __asm__ __volatile__(
      "vpxord %%zmm16, %%zmm16, %%zmm16\n\t"
      "vpxord %%zmm17, %%zmm17, %%zmm17\n\t"
      "vpxord %%zmm18, %%zmm18, %%zmm18\n\t"
      "vpxord %%zmm19, %%zmm19, %%zmm19\n\t"
      "vpxord %%zmm20, %%zmm20, %%zmm20\n\t"
      "vpxord %%zmm21, %%zmm21, %%zmm21\n\t"
      "vpxord %%zmm22, %%zmm22, %%zmm22\n\t"
      "vpxord %%zmm23, %%zmm23, %%zmm23\n\t"
      "vpxord %%zmm24, %%zmm24, %%zmm24\n\t"
      "vpxord %%zmm25, %%zmm25, %%zmm25\n\t"
      "vpxord %%zmm26, %%zmm26, %%zmm26\n\t"
      "vpxord %%zmm27, %%zmm27, %%zmm27\n\t"
      "vpxord %%zmm28, %%zmm28, %%zmm28\n\t"
      "vpxord %%zmm29, %%zmm29, %%zmm29\n\t"
      "vpxord %%zmm30, %%zmm30, %%zmm30\n\t"
      "vpxord %%zmm31, %%zmm31, %%zmm31\n\t"
      "vzeroall"
      :
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
        "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm16",
        "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24",
        "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
}

[[gnu::target("avx"), gnu::noinline]] void clear_avx_registers() {
  __asm__ __volatile__("vzeroall"
                       :
                       :
                       : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6",
                         "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
                         "xmm13", "xmm14", "xmm15");
}

[[gnu::noinline]] void clear_sse_registers() {
  __asm__ __volatile__(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\t"
      "pxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
      "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
      "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
      "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\t"
      "pxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
      "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\t"
      "pxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15"
      :
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
        "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

void clear_vector_registers() {
  if (__builtin_cpu_supports("avx512f"))
    clear_avx512_registers();
  else if (__builtin_cpu_supports("avx"))
    clear_avx_registers();
  else
    clear_sse_registers();
}
#else
void clear_vector_registers() {}
#endif

}  // namespace

// Not inlined: the area must be a frame of its own below the caller's, where
// the callee frames were.
[[gnu::noinline]] void burn_stack() {
  unsigned char area[stack_burn_size];
  secure_wipe(area, sizeof area);
  clear_vector_registers();
}

}  // namespace olmet
