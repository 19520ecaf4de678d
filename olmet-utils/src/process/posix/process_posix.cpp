// The process's contact with a POSIX system: start-up, the standard streams,
// the random source and the stop signals.
#include <atomic>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include "process/platform.h"
#include "process/process.h"
#include "process/secure_wipe.h"
#include "process/stdio.h"

namespace olmet::process {
namespace {

// ---------------------------------------------------------------- stop signals

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
// How long, after a stop signal, a blocked write may wait for its reader to
// take the rest of the key before the process ends all the same.
constexpr int stop_grace_milliseconds = 1000;

volatile std::sig_atomic_t pending_stop = 0;
// When the grace period ends, in milliseconds of the monotonic clock.
volatile std::int64_t stop_deadline = 0;

std::int64_t monotonic_milliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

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

void on_stop_signal(int signal_number) {
  if (pending_stop != 0)
    die_by(signal_number);
  stop_deadline = monotonic_milliseconds() + stop_grace_milliseconds;
  pending_stop = signal_number;
}

// Once a stop signal has come, a write goes on only while its reader takes
// output: a stream that stays full until the grace period is over ends the
// process, whole key or not.
void wait_writable_or_die(int fd) {
  const std::int64_t left = stop_deadline - monotonic_milliseconds();
  pollfd watched{.fd = fd, .events = POLLOUT, .revents = 0};
  if (left <= 0 || poll(&watched, 1, static_cast<int>(left)) <= 0)
    die_by(pending_stop);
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
  const auto fault = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (stack_limit_address != 0 && fault + overflow_window > stack_limit_address &&
      fault < stack_limit_address + overflow_window) {
    static constexpr char notice[] = "\nstack overflow in thread main\n";
    (void)!::write(2, notice, sizeof notice - 1);
    abort_now();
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

// ---------------------------------------------------------- secret memory

// Opens /dev/null on a closed standard descriptor: writes to it then vanish
// as an absent stream asks, and no file opened later (libdw opens several
// while symbolising) can land on 1 or 2 and receive the program's output.
void occupy_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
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

// Pins [begin, end) in memory and leaves it out of dumps, page by page;
// where the system refuses (a lock limit), the pages stay as they were.
void protect(std::uintptr_t begin, std::uintptr_t end) {
  begin &= ~(page_size() - 1);
  end = (end + page_size() - 1) & ~(page_size() - 1);
  if (end <= begin)
    return;
  void* const start = reinterpret_cast<void*>(begin);
  (void)mlock(start, end - begin);
  (void)madvise(start, end - begin, MADV_DONTDUMP);
}

// The stack that a key's work reaches, below the caller's frame: the secret,
// its derivation and its texts pass through it.
constexpr std::size_t protected_stack_size = 32 * 1024;

[[gnu::noinline]] void protect_stack_below() {
  unsigned char area[protected_stack_size];
  // Written so that the pages exist before they are locked.
  secure_wipe(area, sizeof area);
  const auto begin = reinterpret_cast<std::uintptr_t>(area);
  protect(begin, begin + sizeof area);
}

// The heap: one key's texts live in blocks that the next key reuses, so the
// heap as it stands after a reserve is made holds them all. The allocator
// takes the heap in one piece below the program break and says how much it
// took, so its extent is known without reading the memory map.
constexpr std::size_t heap_reserve = 64 * 1024;

void protect_heap() {
  // A block freed back to the top of the heap stays mapped, as the reserve
  // for the keys' blocks.
  void* reserve = std::malloc(heap_reserve);
  std::free(reserve);
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::size_t size = mallinfo2().arena;
  if (end == static_cast<std::uintptr_t>(-1) || size == 0 || size > end)
    return;
  protect(end - size, end);
}

void protect_secret_memory() {
  const auto area = reinterpret_cast<std::uintptr_t>(&secret_area);
  protect(area, area + sizeof secret_area);
  protect_stack_below();
  protect_heap();
}

}  // namespace

// ------------------------------------------------------------------ start-up

void start() {
  // A vanished reader and a file-size limit must turn into failed writes that
  // the crash report names, not into a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  occupy_closed_standard_descriptors();
  forbid_core_dumps();
  protect_secret_memory();
  install_overflow_notice();
}

// The arguments are argv itself: overwriting them is what changes the
// process list.
Arguments::Arguments(int argc, char** argv) : pointers_(argv, argv + argc) {
  pointers_.push_back(nullptr);
}

std::string_view path_separators() { return "/"; }

[[noreturn]] void abort_now() { std::abort(); }

void conceal_argument(int argc, char** argv, const char* name, const char* value) {
  const std::string_view secret(value);
  if (secret.empty())
    return;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string_view argument(argv[i]);
    std::size_t from = std::string_view::npos;
    if (argument == secret)
      from = 0;
    else if (argument.size() == std::strlen(name) + 1 + secret.size() &&
             argument.starts_with(name) && argument[std::strlen(name)] == '=' &&
             argument.ends_with(secret))
      from = std::strlen(name) + 1;
    if (from != std::string_view::npos)
      std::memset(argv[i] + from, '*', argument.size() - from);
  }
}

void defer_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  // No restart: a write blocked on a full stream must come back, so that
  // the grace period can be kept.
  action.sa_flags = 0;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : stop_signals) {
    struct sigaction previous {};
    // A signal the caller chose to ignore stays ignored.
    if (sigaction(signal_number, nullptr, &previous) == 0 &&
        previous.sa_handler == SIG_IGN)
      continue;
    sigaction(signal_number, &action, nullptr);
  }
}

void end_if_stopped() {
  if (pending_stop == 0)
    return;
  flush_stdout_ignoring_failure();
  die_by(pending_stop);
}

// --------------------------------------------------------- standard streams

namespace platform {

int write_all(Stream stream, std::string_view text) {
  const int fd = static_cast<int>(stream);
  while (!text.empty()) {
    if (pending_stop != 0)
      wait_writable_or_die(fd);
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      // An absent standard stream swallows the text, as a closed console
      // would; every other failure is the caller's to report.
      return errno == EBADF ? 0 : errno;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

void wipe(void* memory, std::size_t size) {
  std::memset(memory, 0, size);
  // The barrier tells the compiler the zeros are read, so the memset stays
  // even when the buffer is freed or goes out of scope right after.
  __asm__ __volatile__("" : : "r"(memory) : "memory");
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
    out = out.subspan(static_cast<std::size_t>(got));
  }
  return 0;
}

}  // namespace platform

bool is_terminal(Stream stream) { return isatty(static_cast<int>(stream)) == 1; }

// Terminals here interpret escape sequences of their own accord.
bool enable_escape_sequences(Stream) { return true; }

bool use_text_attributes(Stream) { return false; }

std::string_view os_error_text(int error_number, char (&buffer)[256]) {
  // strerror is not thread-safe, strerror_r has two signatures; strerrordesc_np
  // is neither and never allocates, which the crash path relies on.
  const char* description = strerrordesc_np(error_number);
  std::size_t used = 0;
  const auto put = [&](std::string_view piece) {
    const std::size_t room = sizeof buffer - used;
    const std::size_t n = piece.size() < room ? piece.size() : room;
    std::memcpy(buffer + used, piece.data(), n);
    used += n;
  };
  put(description != nullptr ? description : "Unknown error");
  put(" (os error ");
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, error_number);
  put(std::string_view(digits, ec == std::errc() ? end - digits : 0));
  put(")");
  return std::string_view(buffer, used);
}

}  // namespace olmet::process
