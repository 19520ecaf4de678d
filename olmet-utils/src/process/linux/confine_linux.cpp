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
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

#include "process/linux/seccomp_filter.h"
#include "process/linux/seccomp_filter_layout.h"
#include "process/platform.h"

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
// policy), nothing changes. `folder` takes the place of the source folder's
// placeholder, where the filter has one.
template <std::size_t size>
void install(const sock_filter (&model)[size], int folder = -1) {
  std::array<sock_filter, size> program;
  std::copy(std::begin(model), std::end(model), program.begin());
  // The signals a run may send go to this process only.
  const auto self = static_cast<std::uint32_t>(getpid());
  for (sock_filter& instruction : program) {
    if (instruction.code != (BPF_JMP | BPF_JEQ | BPF_K))
      continue;
    if (instruction.k == seccomp_filter::process_id_placeholder)
      instruction.k = self;
    else if (instruction.k == seccomp_filter::source_folder_placeholder)
      instruction.k = static_cast<std::uint32_t>(folder);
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

// Landlock's rights over files, by the first version of its interface that
// has them; a kernel refuses a right it does not know.
constexpr std::uint64_t landlock_rights_v1 = (std::uint64_t{1} << 13) - 1;
constexpr std::uint64_t landlock_refer = std::uint64_t{1} << 13;       // 2
constexpr std::uint64_t landlock_truncate = std::uint64_t{1} << 14;    // 3
constexpr std::uint64_t landlock_ioctl_dev = std::uint64_t{1} << 15;   // 5

// From now on the process may do nothing to files but read those beneath
// `folder`: every right the kernel's Landlock knows is taken away, but that
// one beneath the folder. Where the kernel has no Landlock (older than 5.13,
// or built without it), nothing changes, and only the filter limits what is
// opened. Needs no_new_privs, set by then.
void keep_reads_beneath(int folder) {
  const long version = syscall(SYS_landlock_create_ruleset, nullptr, 0,
                               LANDLOCK_CREATE_RULESET_VERSION);
  if (version < 1)
    return;
  std::uint64_t handled = landlock_rights_v1;
  if (version >= 2)
    handled |= landlock_refer;
  if (version >= 3)
    handled |= landlock_truncate;
  if (version >= 5)
    handled |= landlock_ioctl_dev;
  landlock_ruleset_attr ruleset{};
  ruleset.handled_access_fs = handled;
  const long fd =
      syscall(SYS_landlock_create_ruleset, &ruleset, sizeof ruleset, 0);
  if (fd < 0)
    return;
  landlock_path_beneath_attr beneath{};
  beneath.allowed_access =
      LANDLOCK_ACCESS_FS_READ_FILE;
  beneath.parent_fd = folder;
  if (syscall(SYS_landlock_add_rule, fd, LANDLOCK_RULE_PATH_BENEATH, &beneath,
              0) == 0)
    (void)syscall(SYS_landlock_restrict_self, fd, 0);
  close(static_cast<int>(fd));
}

}  // namespace

namespace platform {

void confine(bool trace_requested, int source_folder) {
  if (confinement_breaks_a_tool())
    return;
  if (!trace_requested) {
    install(seccomp_filter::untraced);
  } else if (source_folder < 0) {
    install(seccomp_filter::traced);
  } else {
    // Landlock first: its own calls are not in the filter.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
      keep_reads_beneath(source_folder);
    install(seccomp_filter::excerpts, source_folder);
  }
}

}  // namespace platform
}  // namespace olmet::process
