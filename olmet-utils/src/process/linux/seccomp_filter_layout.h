#ifndef OLMET_PROCESS_LINUX_SECCOMP_FILTER_LAYOUT_H_
#define OLMET_PROCESS_LINUX_SECCOMP_FILTER_LAYOUT_H_

// What the filter made at build time and the program that installs it agree
// on.

#include <cstdint>

namespace olmet::process::seccomp_filter {

/// Stands for the process id in the filter until the program puts its own
/// there: above any id Linux hands out (at most 2^22), and unlike any other
/// value the filter compares with.
inline constexpr std::uint32_t process_id_placeholder = 0x5e1f5e1f;

/// Stands for the descriptor of the folder from which source excerpts are
/// read: above any descriptor number a process may hold (at most 2^30), and
/// unlike any other value the filter compares with.
inline constexpr std::uint32_t source_folder_placeholder = 0x5e1ff01d;

}  // namespace olmet::process::seccomp_filter

#endif  // OLMET_PROCESS_LINUX_SECCOMP_FILTER_LAYOUT_H_
