#include "base/constant_time.h"

// Linux builds always carry the client requests, whatever the build machine
// has, so that the program's bytes never depend on it.
#if defined(__linux__)
#  include <valgrind/memcheck.h>
#endif

namespace olmet::base {

void declassify([[maybe_unused]] const void* memory,
                [[maybe_unused]] std::size_t size) {
#if defined(__linux__)
  (void)VALGRIND_MAKE_MEM_DEFINED(memory, size);
#endif
}

}  // namespace olmet::base
