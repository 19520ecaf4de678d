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

}  // namespace olmet
