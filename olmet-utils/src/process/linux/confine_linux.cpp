// The kernel's refusal of every system call a run does not make (seccomp,
// filter built by libseccomp). Every library in the process shares the
// filter, so none of them can open a file, a connection or a process to
// carry a key away, whatever it was built to do.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include <fcntl.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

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

constexpr scmp_arg_cmp arg_is(unsigned int arg, scmp_datum_t value) {
  return {arg, SCMP_CMP_EQ, value, 0};
}

// None of `bits` set.
constexpr scmp_arg_cmp arg_lacks(unsigned int arg, scmp_datum_t bits) {
  return {arg, SCMP_CMP_MASKED_EQ, bits, 0};
}

// Of `mask`, exactly the bits of `value` set.
constexpr scmp_arg_cmp arg_masked(unsigned int arg, scmp_datum_t mask,
                                  scmp_datum_t value) {
  return {arg, SCMP_CMP_MASKED_EQ, mask, value};
}

// What makes a mapping reach beyond the process: another process, or the file
// under it, sees what is written to a shared one. MAP_SHARED_VALIDATE holds
// this bit too. Any other mapping type (private, or glibc's droppable one on
// newer systems) stays the process's own.
constexpr scmp_datum_t shared_mapping = MAP_SHARED;

// Every flag with which an open could change a file or make one: the
// access mode's write bits, creation, truncation, appending, and an
// unnamed temporary file (whose own flag is O_TMPFILE less O_DIRECTORY).
constexpr scmp_datum_t opens_for_change =
    O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);

// A filter under construction; the first refused rule spoils it, and a
// spoiled filter is never installed.
class Filter {
 public:
  Filter() : context_(seccomp_init(SCMP_ACT_KILL_PROCESS)) {
    // Another architecture's entry (i386's int 0x80, x32's numbers) reads
    // its arguments from other registers and numbers its calls otherwise:
    // none is taken.
    ok_ = context_ != nullptr &&
          seccomp_attr_set(context_, SCMP_FLTATR_ACT_BADARCH,
                           SCMP_ACT_KILL_PROCESS) == 0 &&
          seccomp_attr_set(context_, SCMP_FLTATR_CTL_NNP, 1) == 0;
  }
  ~Filter() { seccomp_release(context_); }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // Allows `call` when every one of `conditions` holds. A call this
  // architecture does not have (libseccomp numbers it below zero) has nothing
  // to allow.
  void allow(int call, std::initializer_list<scmp_arg_cmp> conditions = {}) {
    if (!ok_ || call < 0)
      return;
    ok_ = seccomp_rule_add_array(context_, SCMP_ACT_ALLOW, call,
                                 static_cast<unsigned int>(conditions.size()),
                                 conditions.begin()) == 0;
  }

  // Installs the filter with no_new_privs; where the system refuses it (an
  // emulator, a container's own policy), nothing changes.
  void install() {
    if (ok_)
      (void)seccomp_load(context_);
  }

 private:
  scmp_filter_ctx context_;
  bool ok_ = false;
};

// What every run makes once started: the terminal check, the random draw,
// its two streams, the stop signals and their grace, its own end by signal,
// and memory that is neither shared nor executable.
void allow_run(Filter& filter) {
  const auto self = static_cast<scmp_datum_t>(getpid());
  for (const scmp_datum_t stream : {1, 2}) {
    filter.allow(SCMP_SYS(ioctl), {arg_is(0, stream), arg_is(1, TCGETS)});
    filter.allow(SCMP_SYS(write), {arg_is(0, stream)});
    filter.allow(SCMP_SYS(writev), {arg_is(0, stream)});
  }
  filter.allow(SCMP_SYS(getrandom));
  // A stalled or hung-up stream is waited on (ppoll on architectures
  // without poll).
  filter.allow(SCMP_SYS(poll));
  filter.allow(SCMP_SYS(ppoll));
  filter.allow(SCMP_SYS(rt_sigaction));
  filter.allow(SCMP_SYS(rt_sigprocmask));
  filter.allow(SCMP_SYS(rt_sigreturn));
  filter.allow(SCMP_SYS(restart_syscall));
  // The grace after a stop: alarm, which glibc makes setitimer where the
  // kernel has no alarm.
  filter.allow(SCMP_SYS(alarm));
  filter.allow(SCMP_SYS(setitimer));
  // An abort or a stop ends the process by a signal it sends itself, and
  // only itself: the process has one thread, whose id is the process's.
  filter.allow(SCMP_SYS(getpid));
  filter.allow(SCMP_SYS(gettid));
  filter.allow(SCMP_SYS(tgkill), {arg_is(0, self), arg_is(1, self)});
  filter.allow(SCMP_SYS(kill), {arg_is(0, self)});
  filter.allow(SCMP_SYS(exit_group));
  filter.allow(SCMP_SYS(exit));
  filter.allow(SCMP_SYS(mmap),
               {arg_lacks(2, PROT_EXEC),
                arg_masked(3, shared_mapping | MAP_ANONYMOUS, MAP_ANONYMOUS)});
  filter.allow(SCMP_SYS(mprotect), {arg_lacks(2, PROT_EXEC)});
  filter.allow(SCMP_SYS(munmap));
  filter.allow(SCMP_SYS(mremap));
  filter.allow(SCMP_SYS(brk));
  filter.allow(SCMP_SYS(madvise));
}

// What a stack trace adds: libdw is loaded, and reads the program, its debug
// files, the process's own map and the source files; all of it read, none of
// it written.
void allow_trace(Filter& filter) {
  filter.allow(SCMP_SYS(open), {arg_lacks(1, opens_for_change)});
  filter.allow(SCMP_SYS(openat), {arg_lacks(2, opens_for_change)});
  filter.allow(SCMP_SYS(read));
  filter.allow(SCMP_SYS(pread64));
  filter.allow(SCMP_SYS(lseek));
  filter.allow(SCMP_SYS(close));
  filter.allow(SCMP_SYS(fstat));
  filter.allow(SCMP_SYS(newfstatat));
  filter.allow(SCMP_SYS(statx));
  filter.allow(SCMP_SYS(readlink));
  filter.allow(SCMP_SYS(readlinkat));
  filter.allow(SCMP_SYS(fcntl), {arg_is(1, F_GETFD)});
  filter.allow(SCMP_SYS(fcntl), {arg_is(1, F_GETFL)});
  filter.allow(SCMP_SYS(sysinfo));
  // The stack limit, read and never changed, of this process only.
  filter.allow(SCMP_SYS(prlimit64), {arg_is(0, 0), arg_is(2, 0)});
  filter.allow(SCMP_SYS(futex));
  // A loaded library's code is a private mapping of its file.
  filter.allow(SCMP_SYS(mmap),
               {arg_masked(3, shared_mapping | MAP_ANONYMOUS, 0)});
}

}  // namespace

void confine(bool trace_requested) {
  if (confinement_breaks_a_tool())
    return;
  Filter filter;
  allow_run(filter);
  if (trace_requested)
    allow_trace(filter);
  filter.install();
}

}  // namespace olmet::process
