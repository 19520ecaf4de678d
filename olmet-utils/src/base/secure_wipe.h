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

/// Tells a constant-time check (Valgrind's memcheck, with the random bytes
/// marked undefined) that `size` bytes at `memory` are public from here on,
/// although they were computed from a secret. Only for values that are public
/// by nature, each call saying why; outside Valgrind it is a few no-op
/// instructions, and nothing on Windows.
void declassify(const void* memory, std::size_t size);

}  // namespace olmet::base

#endif  // OLMET_BASE_SECURE_WIPE_H_
