#ifndef OLMET_BASE_CONSTANT_TIME_H_
#define OLMET_BASE_CONSTANT_TIME_H_

#include <cstddef>

namespace olmet::base {

/// Tells a constant-time check (Valgrind's memcheck, with the random bytes
/// marked undefined) that `size` bytes at `memory` are public from here on,
/// although they were computed from a secret. Only for values that are public
/// by nature, each call saying why; outside Valgrind it is a few no-op
/// instructions, and nothing on Windows.
void declassify(const void* memory, std::size_t size);

}  // namespace olmet::base

#endif  // OLMET_BASE_CONSTANT_TIME_H_
