#ifndef OLMET_LIB_SECURE_WIPE_H_
#define OLMET_LIB_SECURE_WIPE_H_

#include <cstddef>

namespace olmet {

/// Overwrites `size` bytes at `memory` with zeros in a way the compiler cannot
/// drop as a dead store: for buffers that held secrets, before release.
void secure_wipe(void* memory, std::size_t size);

/// Overwrites with zeros the stack below the caller's frame, deep enough to
/// cover the frames of everything one key's work calls, and the vector
/// registers: both keep what a secret passed through until overwritten.
void burn_stack();

}  // namespace olmet

#endif  // OLMET_LIB_SECURE_WIPE_H_
