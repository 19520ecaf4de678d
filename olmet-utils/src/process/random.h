#ifndef OLMET_PROCESS_RANDOM_H_
#define OLMET_PROCESS_RANDOM_H_

#include <cstdint>
#include <span>

namespace olmet::process {

/// Fills `out` from the operating system's random source, drawing for
/// several calls at once, from memory that is locked and wiped as it is
/// handed out. Returns 0, or the error number of a failed draw.
[[nodiscard]] int take_random(std::span<std::uint8_t> out);

}  // namespace olmet::process

#endif  // OLMET_PROCESS_RANDOM_H_
