// The kernel's refusal of every system call a run does not make (seccomp).
// Every library in the process shares the filter, so none of them can open
// a file, a connection or a process to carry a key away, whatever it was
// built to do. The filter itself is made at build time by libseccomp
// (make_seccomp_filter.cpp holds the rules); here it is only completed with
// the process id and installed.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

#include "process/linux/seccomp_filter.h"
#include "process/linux/seccomp_filter_layout.h"
#include "process/process.h"

// Clang says so only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#  define OLMET_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define OLMET_ADDRESS_SANITIZER 1
#  endif
#endif

namespace olmet::process {
namespace {

// The tools the project runs the program under on purpose, which the filter
// would break: Valgrind makes its own system calls from inside the process,
// and AddressSanitizer's leak checker starts a thread and traces the process
// at its end.
bool confinement_breaks_a_tool() {
#if defined(OLMET_ADDRESS_SANITIZER)
  return true;
#else
  return RUNNING_ON_VALGRIND != 0;
#endif
}

// Where the system refuses the filter (an emulator, a container's own
// policy), nothing changes.
template <std::size_t size>
void install(const sock_filter (&model)[size]) {
  std::array<sock_filter, size> program;
  std::copy(std::begin(model), std::end(model), program.begin());
  // The signals a run may send go to this process only.
  const auto self = static_cast<std::uint32_t>(getpid());
  for (sock_filter& instruction : program) {
    if (instruction.code == (BPF_JMP | BPF_JEQ | BPF_K) &&
        instruction.k == seccomp_filter::process_id_placeholder)
      instruction.k = self;
  }
  sock_fprog filter{static_cast<unsigned short>(size), program.data()};
  // Without it the kernel takes a filter only from a privileged process;
  // with it no program this process could start gains privileges either.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return;
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0 &&
      errno == ENOSYS)
    (void)prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0);
}

}  // namespace

void confine(bool trace_requested) {
  if (confinement_breaks_a_tool())
    return;
  if (trace_requested)
    install(seccomp_filter::traced);
  else
    install(seccomp_filter::untraced);
}

}  // namespace olmet::process
