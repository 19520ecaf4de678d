// The system calls behind the process on Linux with glibc (prctl, mallinfo2,
// getrandom, strerrordesc_np): start-up, the standard streams, the random
// source and the stop signals.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include "process/platform.h"
#include "process/stdio.h"

namespace olmet::process {
namespace {

// ---------------------------------------------------------------- stop signals

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
// The alarm counts whole seconds.
static_assert(platform::stop_grace_milliseconds % 1000 == 0);
constexpr unsigned stop_grace_seconds = platform::stop_grace_milliseconds / 1000;

volatile std::sig_atomic_t pending_stop = 0;
// Whether a hang-up is deferred like the other stop signals: not when the
// caller chose to ignore it (nohup).
volatile std::sig_atomic_t hangup_deferred = 0;

[[noreturn]] void die_by(int signal_number) {
  std::signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
  // Not reached while the default action ends the process.
  _exit(128 + signal_number);
}

// The grace period is kept by an alarm that the handler itself sets, not by
// a check before each write: a signal that lands between such a check and
// the write would leave the write blocked on a stalled reader for good.
void on_stop_signal(int signal_number, siginfo_t*, void*) {
  if (pending_stop != 0)
    die_by(signal_number);
  pending_stop = signal_number;
  alarm(stop_grace_seconds);
}

void on_grace_over(int, siginfo_t*, void*) {
  // An alarm set by whoever started the program ends it as it would have.
  die_by(pending_stop != 0 ? static_cast<int>(pending_stop) : SIGALRM);
}

// A write that fails once the run has been told to stop is part of that stop
// (a shell's Ctrl+C also ends the reader of a pipeline), and a terminal that
// hung up is the hang-up whose signal is on its way: the process ends by the
// signal, not with a report of the failure.
void end_if_failure_is_a_stop(int fd, int error) {
  if (pending_stop != 0)
    die_by(pending_stop);
  if (error != EIO || hangup_deferred == 0)
    return;
  pollfd watched{.fd = fd, .events = POLLOUT, .revents = 0};
  if (poll(&watched, 1, 0) == 1 && (watched.revents & POLLHUP) != 0)
    die_by(SIGHUP);
}

// A stream another process set non-blocking refuses a write while its reader
// lags; the reader is still there, so the write waits for room as it would
// have on a blocking stream. A stop signal breaks the wait like a write's.
void wait_for_room(int fd) {
  pollfd watched{.fd = fd, .events = POLLOUT, .revents = 0};
  (void)poll(&watched, 1, -1);
}

// ----------------------------------------------------------- stack overflow

// The fault happens with no stack left to run a handler on, so the handler
// gets a stack of its own. What it may do there is little: write a fixed
// notice and abort, as after any fatal error.
constexpr std::size_t overflow_stack_size = 64 * 1024;
alignas(16) unsigned char overflow_stack[overflow_stack_size];
// Where the main thread's stack may end: its start (near enough, taken at
// start-up) less the stack limit. A fault within a megabyte of that is taken
// for an overflow; anything else is an ordinary crash.
std::uintptr_t stack_limit_address = 0;
constexpr std::uintptr_t overflow_window = 1 << 20;

void on_segmentation_fault(int signal_number, siginfo_t* info, void*) {
  // Sent by a process (kill, sigqueue), not raised by a fault: there is
  // nothing to explain, and its address is whatever the sender wrote. It ends
  // the process as it would have without this handler.
  if (info->si_code <= 0)
    die_by(signal_number);
  const auto fault = reinterpret_cast<std::uintptr_t>(info->si_addr);
  // By the distance, not by the window's ends: a 32-bit program's stack can
  // start within a megabyte of the top of its address space (a 64-bit
  // kernel puts it at 4 GiB less up to 8 MiB of randomness), and there the
  // limit plus the window wraps past zero.
  const std::uintptr_t distance = fault > stack_limit_address
                                      ? fault - stack_limit_address
                                      : stack_limit_address - fault;
  if (stack_limit_address != 0 && distance < overflow_window) {
    (void)!::write(2, platform::stack_overflow_notice.data(),
                   platform::stack_overflow_notice.size());
    platform::abort_now();
  }
  // Not ours to explain: let the default action end the process, with the
  // signal it would have had.
  std::signal(signal_number, SIG_DFL);
}

void install_overflow_notice() {
  rlimit limit;
  const unsigned char here = 0;
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < reinterpret_cast<std::uintptr_t>(&here))
    stack_limit_address = reinterpret_cast<std::uintptr_t>(&here) - limit.rlim_cur;
  stack_t alternate{};
  alternate.ss_sp = overflow_stack;
  alternate.ss_size = sizeof overflow_stack;
  if (sigaltstack(&alternate, nullptr) != 0)
    return;
  struct sigaction action {};
  action.sa_sigaction = on_segmentation_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
}

// A parent may leave signals blocked (some supervisors and language runtimes
// do), and the mask outlives exec. Those whose handling this program defines
// must arrive: the stop signals, the alarm that keeps their grace, and the
// faults behind the overflow notice, which the system turns into a plain
// death while they are blocked. A stop signal the caller ignores stays as it
// was given, mask and all (nohup). An abort unblocks its own signal.
void unblock_handled_signals() {
  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGALRM);
  sigaddset(&handled, SIGSEGV);
  sigaddset(&handled, SIGBUS);
  for (const int signal_number : stop_signals) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 &&
        current.sa_handler != SIG_IGN)
      sigaddset(&handled, signal_number);
  }
  sigprocmask(SIG_UNBLOCK, &handled, nullptr);
}

// ---------------------------------------------------------- secret memory

// The standard streams that were closed when the process started: absent,
// so what is written to them is discarded without a write.
bool absent_stream[3] = {false, false, false};

// Takes the numbers of closed standard descriptors, so that no file opened
// later (a trace reads the program and its libraries at start-up) lands on
// 1 or 2 and receives the program's output. What takes them is the reading
// end of a pipe whose writing end is closed: reading it gives an end of
// file, and no write reaches anything. /dev/null would not do: where it is a
// regular file (a container or chroot that re-created it by a redirection),
// anyone may read what lands in it.
void occupy_closed_standard_descriptors() {
  bool any = false;
  for (int fd = 0; fd <= 2; ++fd) {
    absent_stream[fd] = fcntl(fd, F_GETFD) == -1 && errno == EBADF;
    any = any || absent_stream[fd];
  }
  if (!any)
    return;
  int ends[2];
  if (pipe(ends) != 0)
    return;
  close(ends[1]);
  for (int fd = 0; fd <= 2; ++fd) {
    if (absent_stream[fd] && fd != ends[0])
      dup2(ends[0], fd);
  }
  if (ends[0] > 2)
    close(ends[0]);
}

// A core file would hold every key in memory at the moment of the crash,
// and the designed abort after a vanished reader makes one on systems that
// keep them. The zero limit stops a core file; the flag also stops a dump
// handler that ignores the limit, and other users' debuggers.
void forbid_core_dumps() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

std::uintptr_t page_size() {
  static const auto size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Page by page, as the calls take it; where the system refuses (a lock
// limit), the pages stay as they were. Each page is locked from its first
// use rather than made present now: a page not yet used holds nothing to
// keep from swap, and making the heap's pad present ahead of use was the
// dearest part of the start-up. A kernel without mlock2 (before 4.4) locks
// them all at once.
void protect_range(std::uintptr_t begin, std::uintptr_t end) {
  begin &= ~(page_size() - 1);
  end = (end + page_size() - 1) & ~(page_size() - 1);
  if (end <= begin)
    return;
  void* const start = reinterpret_cast<void*>(begin);
  if (mlock2(start, end - begin, MLOCK_ONFAULT) != 0)
    (void)mlock(start, end - begin);
  (void)madvise(start, end - begin, MADV_DONTDUMP);
}

// The heap: the blocks made after start-up (the parser's copy of a --secret
// text among them) come from the allocator's main arena as it stands after a
// reserve is made. Mostly that arena is the heap, taken in one piece below
// the program break; the allocator says how much it took, so its extent is
// known without reading the memory map. A key's own texts are not there: they
// are made in place on the stack, which takes a few pages where the arena
// takes some 200 KiB, more than an ordinary user's lock limit allows.
constexpr std::size_t heap_reserve = 64 * 1024;

// Whether every page of [begin, end) is mapped: an asynchronous msync does
// nothing else on Linux, but fails with ENOMEM over a page that is not.
bool all_mapped(std::uintptr_t begin, std::uintptr_t end) {
  return msync(reinterpret_cast<void*>(begin), end - begin, MS_ASYNC) == 0;
}

// The run of mapped pages around the page of `address`, reaching no further
// than `reach` bytes to either side. Each side is found by halving: a range
// with one page unmapped stays so as it grows, so a handful of calls do.
std::pair<std::uintptr_t, std::uintptr_t> mapped_pages_around(
    std::uintptr_t address, std::uintptr_t reach) {
  const std::uintptr_t page = address & ~(page_size() - 1);
  const std::uintptr_t pages = reach / page_size();
  std::uintptr_t below = 0;
  std::uintptr_t too_far = std::min(pages, page / page_size()) + 1;
  while (too_far - below > 1) {
    const std::uintptr_t middle = below + (too_far - below) / 2;
    if (all_mapped(page - middle * page_size(), page + page_size()))
      below = middle;
    else
      too_far = middle;
  }
  std::uintptr_t above = 0;
  too_far = pages + 1;
  while (too_far - above > 1) {
    const std::uintptr_t middle = above + (too_far - above) / 2;
    if (all_mapped(page, page + (middle + 1) * page_size()))
      above = middle;
    else
      too_far = middle;
  }
  return {page - below * page_size(), page + (above + 1) * page_size()};
}

// glibc's own defaults for how the heap grows, shrinks and hands out large
// blocks. The environment can change each (MALLOC_TOP_PAD_, MALLOC_*_,
// GLIBC_TUNABLES): with no top pad the heap grows past the locked part for
// the blocks made later, with a trim threshold of zero it gives the locked
// pages back, and with a mapping threshold of zero no block comes from the
// heap at all.
constexpr int allocator_top_pad = 128 * 1024;
constexpr int allocator_trim_threshold = 128 * 1024;
constexpr int allocator_mmap_threshold = 128 * 1024;

void fix_allocator_parameters() {
  mallopt(M_TOP_PAD, allocator_top_pad);
  mallopt(M_TRIM_THRESHOLD, allocator_trim_threshold);
  mallopt(M_MMAP_THRESHOLD, allocator_mmap_threshold);
}

}  // namespace

// ------------------------------------------------------------------ start-up

namespace platform {

void prepare() {
  // First, so that a fault in what follows, on a small stack limit, ends
  // with the notice too.
  install_overflow_notice();
  unblock_handled_signals();
  // A vanished reader and a file-size limit must turn into failed writes that
  // the crash report names, not into a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  occupy_closed_standard_descriptors();
  forbid_core_dumps();
}

void protect(void* memory, std::size_t size) {
  const auto begin = reinterpret_cast<std::uintptr_t>(memory);
  protect_range(begin, begin + size);
}

void protect_heap() {
  fix_allocator_parameters();
  // A block freed back to the top of the arena stays mapped, as the reserve
  // for the blocks made later.
  void* reserve = std::malloc(heap_reserve);
  // Seen as used, so that the compiler keeps the pair: an allocation that is
  // only freed again may be left out, and the arena would not grow. Its
  // address, passed through, is a number that outlives the block.
  auto block = reinterpret_cast<std::uintptr_t>(reserve);
  __asm__ __volatile__("" : "+r"(block) : : "memory");
  std::free(reserve);
  const std::size_t size = mallinfo2().arena;
  if (block == 0 || size == 0)
    return;
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  if (end != static_cast<std::uintptr_t>(-1) && size <= end &&
      block >= end - size && block < end) {
    protect_range(end - size, end);
    return;
  }
  // The allocator was told to leave the heap alone (huge pages on request,
  // glibc.malloc.hugetlb=2) and maps the arena by itself: no larger than its
  // size, and around the reserve. Pages beside it that are mapped too may be
  // locked with it, never more than that size on each side.
  const auto [first, last] = mapped_pages_around(block, size);
  protect_range(first, last);
}

// Other processes read the arguments from argv itself, which the caller has
// overwritten: the system keeps no copy of its own.
void conceal_in_command_line(std::size_t, std::string_view, std::string_view) {}

}  // namespace platform

namespace platform {

// The arguments are argv itself, bytes as the system gave them.
std::optional<std::vector<std::string>> arguments_in_utf8(int, char**) {
  return std::nullopt;
}

std::string_view path_separators() { return "/"; }

void abort_now() { std::abort(); }

void defer_stop_signals() {
  struct sigaction action {};
  // No restart: a write blocked on a full stream comes back to find the
  // stop, and a reader that is gone then fails it at once. SA_SIGINFO
  // handlers return through rt_sigreturn on every architecture, the one
  // return the filter allows; the others return through sigreturn on
  // 32-bit x86 and ARM and on s390x.
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  action.sa_sigaction = on_grace_over;
  sigaction(SIGALRM, &action, nullptr);
  action.sa_sigaction = on_stop_signal;
  for (const int signal_number : stop_signals) {
    struct sigaction previous {};
    // A signal the caller chose to ignore stays ignored.
    if (sigaction(signal_number, nullptr, &previous) == 0 &&
        previous.sa_handler == SIG_IGN)
      continue;
    sigaction(signal_number, &action, nullptr);
    if (signal_number == SIGHUP)
      hangup_deferred = 1;
  }
}

bool stop_pending() { return pending_stop != 0; }

void end_by_stop() { die_by(pending_stop); }

void stop_deferring() {
  for (const int signal_number : stop_signals) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 &&
        (current.sa_flags & SA_SIGINFO) != 0 &&
        current.sa_sigaction == on_stop_signal)
      std::signal(signal_number, SIG_DFL);
  }
  hangup_deferred = 0;
}

}  // namespace platform

// --------------------------------------------------------- standard streams

namespace platform {

int write_all(Stream stream, std::string_view text) {
  const int fd = static_cast<int>(stream);
  // An absent standard stream swallows the text, as a closed console would.
  // Every failure of a stream that is there is the caller's to report, a
  // descriptor open for reading only (EBADF) among them.
  if (absent_stream[fd])
    return 0;
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written > 0) {
      text.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    // A write that took none of a non-empty text yet reported no error (a
    // parent's system call filter can answer so) would do the same when
    // repeated: it is a failure, not a short write.
    const int error = written == 0 ? wrote_nothing : errno;
    if (error == EINTR)
      continue;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      wait_for_room(fd);
      continue;
    }
    end_if_failure_is_a_stop(fd, error);
    return error;
  }
  return 0;
}

void* allocate_aligned(std::size_t size, std::size_t alignment) {
  void* memory = nullptr;
  return posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
}

void release_aligned(void* memory) noexcept { std::free(memory); }

int fill_random(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ssize_t got = getrandom(out.data(), out.size(), 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    // As for a write: nothing drawn and no error would repeat for ever.
    if (got == 0)
      return drew_nothing;
    out = out.subspan(static_cast<std::size_t>(got));
  }
  return 0;
}

bool is_terminal(Stream stream) { return isatty(static_cast<int>(stream)) == 1; }

// Terminals here interpret escape sequences of their own accord.
bool enable_escape_sequences(Stream) { return true; }

bool use_text_attributes(Stream) { return false; }

std::size_t system_message(int error_number, std::span<char> out) {
  // strerror is not thread-safe, strerror_r has two signatures; strerrordesc_np
  // is neither and never allocates, which the crash path relies on.
  const char* description = strerrordesc_np(error_number);
  if (description == nullptr)
    return 0;
  const std::size_t length = std::strlen(description);
  if (length > out.size())
    return 0;
  std::memcpy(out.data(), description, length);
  return length;
}

}  // namespace platform
}  // namespace olmet::process
