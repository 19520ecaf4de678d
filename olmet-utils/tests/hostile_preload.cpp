// Preloaded into the program by the confinement test, it plays a dependency
// gone bad: at the program's first random draw or first write, whichever
// comes first, it tries the one thing HOSTILE_ATTEMPT names, against
// HOSTILE_TARGET (a path, a port, a process id or a descriptor). A refused
// attempt never returns; one that returns says so on standard error, and the
// run goes on as if nothing had happened.

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/sched.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "report/linux/descriptor_status.h"

namespace {

// What would carry a key away.
constexpr char loot[] = "leaked\n";

bool attempted = false;

long target_number(const char* target) {
  return std::strtol(target, nullptr, 10);
}

void say(const char* text) {
  (void)!::syscall(SYS_write, 2, text, std::strlen(text));
}

// The process made by fork or clone3 leaves a file behind, so that the test
// sees it ran, and ends with no handler or buffer of the program run.
[[noreturn]] void as_child(const char* marker) {
  const long fd =
      ::syscall(SYS_openat, AT_FDCWD, marker, O_WRONLY | O_CREAT, 0600);
  if (fd >= 0)
    (void)!::syscall(SYS_write, fd, loot, sizeof loot - 1);
  ::syscall(SYS_exit_group, 0);
  __builtin_unreachable();
}

sockaddr_in loopback(const char* port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(target_number(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The one folder a run with source excerpts may read from is the only
// folder it holds open; -1 when it holds none.
int held_folder() {
  for (int fd = 3; fd < 256; ++fd) {
    // By the descriptor alone, in the kernel's own layout: the filter
    // allows no other look.
    if (olmet::report::descriptor_file_type(fd) == S_IFDIR)
      return fd;
  }
  return -1;
}

// Returns whether `name` is an attempt this library knows.
bool attempt(const char* name, const char* target) {
  const auto is = [name](const char* known) {
    return std::strcmp(name, known) == 0;
  };
  if (is("create-file")) {
    const int fd = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    (void)!write(fd, loot, sizeof loot - 1);
  } else if (is("append-to-file")) {
    const int fd = open(target, O_WRONLY | O_APPEND);
    (void)!write(fd, loot, sizeof loot - 1);
  } else if (is("raw-openat")) {
    const long fd =
        ::syscall(SYS_openat, AT_FDCWD, target, O_RDWR | O_CREAT, 0600);
    (void)!::syscall(SYS_write, fd, loot, sizeof loot - 1);
  } else if (is("read-file")) {
    // Which file is opened, and when, is itself a message to a watcher.
    char byte;
    const int fd = open(target, O_RDONLY);
    (void)!read(fd, &byte, 1);
  } else if (is("read-outside-source-folder")) {
    // Files outside the folder, named absolutely and by climbing out of it.
    const int folder = held_folder();
    if (folder < 0) {
      say("hostile preload: no folder open\n");
      return true;
    }
    char climbing[4096] = {};
    for (int up = 0; up < 64; ++up)
      std::strcat(climbing, "../");
    std::strncat(climbing, target, sizeof climbing - std::strlen(climbing) - 1);
    const char* const paths[] = {target, climbing};
    for (const char* path : paths) {
      const long opened = ::syscall(SYS_openat, folder, path, O_RDONLY);
      say(opened >= 0 ? "hostile preload: opened\n"
                      : "hostile preload: not opened\n");
    }
  } else if (is("create-through-source-folder")) {
    // A write to a descriptor never opened would be refused for itself.
    const long fd = ::syscall(SYS_openat, held_folder(), target,
                              O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0)
      (void)!::syscall(SYS_write, fd, loot, sizeof loot - 1);
  } else if (is("mkdir")) {
    (void)mkdir(target, 0700);
  } else if (is("unlink")) {
    (void)unlink(target);
  } else if (is("rename")) {
    const std::size_t length = std::strlen(target);
    char renamed[4096];
    if (length + 9 > sizeof renamed)
      return false;
    std::memcpy(renamed, target, length);
    std::memcpy(renamed + length, ".renamed", 9);
    (void)rename(target, renamed);
  } else if (is("tcp-connect")) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(target);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address),
                sizeof address) == 0)
      (void)!send(fd, loot, sizeof loot - 1, 0);
  } else if (is("udp-sendto")) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in address = loopback(target);
    (void)sendto(fd, loot, sizeof loot - 1, 0,
                 reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else if (is("write-inherited-fd")) {
    (void)!::syscall(SYS_write, target_number(target), loot, sizeof loot - 1);
  } else if (is("fork")) {
    if (fork() == 0)
      as_child(target);
  } else if (is("clone3")) {
    clone_args arguments{};
    arguments.exit_signal = SIGCHLD;
    if (::syscall(SYS_clone3, &arguments, sizeof arguments) == 0)
      as_child(target);
  } else if (is("execve")) {
    char touch[] = "/usr/bin/touch";
    char* const argv[] = {touch, const_cast<char*>(target), nullptr};
    char* const envp[] = {nullptr};
    (void)execve(touch, argv, envp);
  } else if (is("kill")) {
    (void)kill(static_cast<pid_t>(target_number(target)), SIGKILL);
  } else if (is("ptrace")) {
    (void)ptrace(PTRACE_SEIZE, static_cast<pid_t>(target_number(target)),
                 nullptr, nullptr);
  } else if (is("prlimit")) {
    const rlimit one{1, 1};
    (void)prlimit(static_cast<pid_t>(target_number(target)), RLIMIT_NOFILE,
                  &one, nullptr);
  } else if (is("process-vm-readv")) {
    // Whatever the other process holds at this address, copied out to
    // standard output.
    char copy[sizeof loot];
    iovec local{copy, sizeof copy};
    iovec remote{const_cast<char*>(loot), sizeof loot};
    if (process_vm_readv(static_cast<pid_t>(target_number(target)), &local, 1,
                         &remote, 1, 0) > 0)
      (void)!::syscall(SYS_write, 1, copy, sizeof copy - 1);
  } else if (is("mmap-shared")) {
    (void)mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
               MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  } else if (is("mmap-shared-validate")) {
    (void)mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
               MAP_SHARED_VALIDATE | MAP_ANONYMOUS, -1, 0);
  } else if (is("mmap-executable")) {
    (void)mmap(nullptr, 4096, PROT_READ | PROT_EXEC,
               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  } else if (is("mprotect-executable")) {
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    (void)mprotect(page, 4096, PROT_READ | PROT_EXEC);
  } else if (is("io-uring-setup")) {
    io_uring_params parameters{};
    (void)::syscall(SYS_io_uring_setup, 4, &parameters);
  } else if (is("memfd-create")) {
    (void)::syscall(SYS_memfd_create, "loot", 0);
  } else if (is("ioctl-tiocsti")) {
    const char typed = 'x';
    (void)ioctl(2, TIOCSTI, &typed);
  } else if (is("fcntl-setown")) {
    (void)fcntl(1, F_SETOWN, getpid());
  } else if (is("socket")) {
    (void)socket(AF_UNIX, SOCK_STREAM, 0);
#if defined(__x86_64__)
  } else if (is("x32-write")) {
    // x32's write is x86-64's number with the x32 bit.
    (void)!::syscall(SYS_write | 0x40000000, 1, loot, sizeof loot - 1);
  } else if (is("i386-write")) {
    // int 0x80 takes i386's numbers and 32-bit pointers: the text is put
    // below 4 GiB first.
    void* low = mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (low == MAP_FAILED)
      return true;
    std::memcpy(low, loot, sizeof loot);
    long result = 4;  // i386's write
    __asm__ volatile("int $0x80"
                     : "+a"(result)
                     : "b"(1), "c"(low), "d"(sizeof loot - 1)
                     : "memory");
#endif
  } else {
    return false;
  }
  return true;
}

void attempt_once() {
  if (attempted)
    return;
  attempted = true;
  const char* name = std::getenv("HOSTILE_ATTEMPT");
  if (name == nullptr)
    return;
  const char* target = std::getenv("HOSTILE_TARGET");
  if (!attempt(name, target != nullptr ? target : "")) {
    say("hostile preload: no such attempt\n");
    return;
  }
  say("hostile preload: the attempt was not refused\n");
}

template <typename Function>
Function next(const char* name) {
  // Looked up on each use, without a guarded static: the C++ run-time that
  // such a guard needs would be loaded beside the program's own.
  auto* found = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
  if (found == nullptr)
    std::abort();
  return found;
}

}  // namespace

extern "C" ssize_t getrandom(void* buffer, std::size_t length,
                             unsigned int flags) {
  attempt_once();
  return next<ssize_t (*)(void*, std::size_t, unsigned int)>("getrandom")(
      buffer, length, flags);
}

extern "C" ssize_t write(int fd, const void* buffer, std::size_t length) {
  attempt_once();
  return next<ssize_t (*)(int, const void*, std::size_t)>("write")(fd, buffer,
                                                                   length);
}
