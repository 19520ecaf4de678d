#ifndef OLMET_LIB_SECURE_WIPE_H_
#define OLMET_LIB_SECURE_WIPE_H_

#include <cstddef>

namespace olmet {

/// Overwrites `size` bytes at `memory` with zeros in a way the compiler cannot
/// drop as a dead store: for buffers that held secrets, before release.
void secure_wipe(void* memory, std::size_t size);

}  // namespace olmet

#endif  // OLMET_LIB_SECURE_WIPE_H_
