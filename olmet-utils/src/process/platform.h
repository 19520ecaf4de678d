#ifndef OLMET_PROCESS_PLATFORM_H_
#define OLMET_PROCESS_PLATFORM_H_

// What each platform provides to the rest of the module; not for use outside.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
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

/// Overwrites `size` (> 0) bytes with zeros in a way the compiler cannot drop
/// as a dead store.
void wipe(void* memory, std::size_t size);

/// `size` bytes aligned to `alignment` (a power of two, at least a pointer's
/// size), or null; `release_aligned` gives them back.
[[nodiscard]] void* allocate_aligned(std::size_t size, std::size_t alignment);
void release_aligned(void* memory) noexcept;

/// The byte an unpaired surrogate becomes in `utf8_from_utf16`: never part
/// of UTF-8, and shown as one U+FFFD.
inline constexpr char unpaired_surrogate_byte = '\xFF';

/// `text` in UTF-8, each unpaired surrogate as `unpaired_surrogate_byte`.
[[nodiscard]] std::string utf8_from_utf16(std::u16string_view text);

}  // namespace platform
}  // namespace olmet::process

#endif  // OLMET_PROCESS_PLATFORM_H_
