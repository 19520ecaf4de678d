// Preloaded into the program under Valgrind's memcheck by the constant-time
// test: every byte the system's random source hands out is marked undefined,
// so that each branch, memory address or system call argument that depends
// on a secret drawn from them is reported. The program's own declassify()
// marks what is public on purpose.

#include <dlfcn.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdlib>

#include <valgrind/memcheck.h>
#include <valgrind/valgrind.h>

namespace {

using Getrandom = ssize_t (*)(void*, std::size_t, unsigned int);
// Looked up on first use, without a guarded static: the C++ run-time that
// such a guard needs would be loaded beside the program's own.
Getrandom next_getrandom = nullptr;

}  // namespace

extern "C" ssize_t getrandom(void* buffer, std::size_t length, unsigned int flags) {
  if (next_getrandom == nullptr)
    next_getrandom = reinterpret_cast<Getrandom>(dlsym(RTLD_NEXT, "getrandom"));
  if (next_getrandom == nullptr)
    std::abort();
  const ssize_t got = next_getrandom(buffer, length, flags);
  if (got > 0) {
    (void)VALGRIND_MAKE_MEM_UNDEFINED(buffer, static_cast<std::size_t>(got));
    // What the test counts: a check that marked nothing has checked nothing.
    VALGRIND_PRINTF("constant-time check: marked %lu random bytes secret\n",
                    static_cast<unsigned long>(got));
  }
  return got;
}
