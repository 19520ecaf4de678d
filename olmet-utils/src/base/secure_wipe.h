#ifndef OLMET_BASE_SECURE_WIPE_H_
#define OLMET_BASE_SECURE_WIPE_H_

#include <cstddef>

namespace olmet::base {

/// Overwrites `size` bytes at `memory` with zeros in a way the compiler cannot
/// drop as a dead store: for buffers that held secrets, before release.
void secure_wipe(void* memory, std::size_t size);

/// Overwrites with zeros the stack below the caller's frame, deep enough to
/// cover the frames of everything one key's work calls: dead frames keep what
/// a secret passed through until something overwrites them.
void burn_stack();

}  // namespace olmet::base

#endif  // OLMET_BASE_SECURE_WIPE_H_
