#ifndef OLMET_PROCESS_PLATFORM_H_
#define OLMET_PROCESS_PLATFORM_H_

// What each platform provides to the rest of the module; not for use outside.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "process/stdio.h"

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

namespace platform {

/// Writes all of `text` to `stream`, retrying short writes. Returns 0 or the
/// error number; an absent stream counts as success.
[[nodiscard]] int write_all(Stream stream, std::string_view text);

/// Fills `out` from the system's random source: 0 or the error number.
[[nodiscard]] int fill_random(std::span<std::uint8_t> out);

}  // namespace platform
}  // namespace olmet::process

#endif  // OLMET_PROCESS_PLATFORM_H_
