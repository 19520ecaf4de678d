#ifndef OLMET_PROCESS_SECRET_AREA_H_
#define OLMET_PROCESS_SECRET_AREA_H_

// The module's own; not for use outside it.

#include <array>
#include <cstdint>

namespace olmet::process {

/// The process's static buffers that hold secrets, on pages of their own so
/// that they can be locked and kept out of dumps as a whole.
struct alignas(4096) SecretArea {
  /// Standard output's line buffer: every line written is key material.
  std::array<char, 8192> stdout_buffer;
  /// Random bytes drawn but not yet handed out.
  std::array<std::uint8_t, 32 * 32> random_pool;
};
extern SecretArea secret_area;

/// Locks the secret area, the stack a key's work reaches and, where the
/// platform can find its extent, the heap, and keeps them out of dumps.
void protect_secret_memory();

}  // namespace olmet::process

#endif  // OLMET_PROCESS_SECRET_AREA_H_
