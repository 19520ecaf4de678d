#include "testing/keygen_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/syscall.h>

#include <gtest/gtest.h>

namespace olmet::test_support {

const char* keygen_path() {
  const char* path = std::getenv("OLMET_TEST_KEYGEN");
  return path != nullptr && *path != '\0' ? path : KEYGEN_BINARY;
}

namespace {

// Wine's loader, when the program under test is the Windows build.
const char* wine_loader() {
  const char* loader = std::getenv("OLMET_TEST_KEYGEN_WINE");
  return loader != nullptr && *loader != '\0' ? loader : nullptr;
}

void replace_all(std::string& text, std::string_view from,
                 std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Every difference that running the Windows build under Wine forces on what
// a Linux parent sees, and nothing else, is undone or refused here.
RunOutput run_under_wine(const char* loader,
                         const std::vector<std::string>& args,
                         const RunOptions& options) {
  // What a Linux parent cannot give a Windows program: the launcher that
  // runs under Wine itself covers argument zero; limits, terminals, signals
  // and core files are the Linux build's alone; a system call filter would
  // answer Wine's own calls too.
  if (options.argv0 || options.terminal_fd || options.file_size_limit ||
      options.address_space_limit || options.stack_limit ||
      options.fixed_addresses ||
      options.allow_core_dumps || options.signal_number != 0 ||
      options.ignore_hangup || options.dev_null_file ||
      options.writes_take_nothing_fd || options.getrandom_gives_nothing) {
    ADD_FAILURE() << "a run option the Windows build under Wine cannot take";
    return {};
  }
  RunOptions wine_options = options;
  // Wine opens files of its own as it starts: with standard input closed,
  // they take descriptor 0 and, if it is closed too, 2, and the program's
  // writes to standard error land in Wine's own files.
  wine_options.stdin_from_null = true;
  const char* prefix = std::getenv("WINEPREFIX");
  wine_options.env.push_back(std::string("WINEPREFIX=") +
                             (prefix != nullptr ? prefix : ""));
  wine_options.env.push_back("WINEDEBUG=-all");
  wine_options.env.push_back("WINEDLLOVERRIDES=winedbg.exe=d");
  // Wine reads the arguments' bytes in the locale's encoding.
  wine_options.env.push_back("LC_ALL=C.UTF-8");
  std::vector<std::string> wine_args = {keygen_path()};
  wine_args.insert(wine_args.end(), args.begin(), args.end());
  RunOutput out = run_program(loader, wine_args, wine_options);

  // The fail-fast's status 0xC0000409 reaches a Linux parent as its low
  // byte; it stands where the Linux build's abort would.
  if (out.exit_status == 9) {
    out.exit_status = -1;
    out.term_signal = SIGABRT;
  }
  // Argument zero is the Windows path of the .exe, so usage lines name
  // corvane-keygen.exe; the rest of every text is the Linux build's.
  for (std::string* text : {&out.stdout_bytes, &out.stderr_bytes}) {
    replace_all(*text, "Usage: corvane-keygen.exe ", "Usage: corvane-keygen ");
    replace_all(*text, "Usage:\x1b[0m \x1b[1mcorvane-keygen.exe\x1b[0m",
                "Usage:\x1b[0m \x1b[1mcorvane-keygen\x1b[0m");
  }
  return out;
}

}  // namespace

bool windows_build_under_wine() {
  return wine_loader() != nullptr;
}

std::string write_failure_text(WriteFailure failure) {
  // Wine's message texts (Windows' own differ, and are that system's to
  // word); Linux's from the C library.
  const bool wine = windows_build_under_wine();
  switch (failure) {
  case WriteFailure::ReaderGone:
    return wine ? "Pipe not connected. (os error 233)"
                : "Broken pipe (os error 32)";
  case WriteFailure::DeviceFull:
    return wine ? "Disk full. (os error 112)"
                : "No space left on device (os error 28)";
  }
  return {};
}

RunOutput run_keygen(const std::vector<std::string>& args,
                     const RunOptions& options) {
  if (const char* loader = wine_loader())
    return run_under_wine(loader, args, options);
  return run_program(keygen_path(), args, options);
}

Pipe make_pipe(int size) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
  if (size != 0 && fcntl(fds[1], F_SETPIPE_SZ, size) != size)
    ADD_FAILURE() << "F_SETPIPE_SZ: " << std::strerror(errno);
  return {fds[0], fds[1]};
}

std::size_t fill_pipe(int write_end) {
  const int flags = fcntl(write_end, F_GETFL);
  fcntl(write_end, F_SETFL, flags | O_NONBLOCK);
  std::size_t filled = 0;
  while (write(write_end, "x", 1) == 1)
    ++filled;
  // The program shares this open file and must see a blocking pipe.
  fcntl(write_end, F_SETFL, flags);
  return filled;
}

std::string read_lines(int fd, int lines) {
  std::string text;
  while (std::count(text.begin(), text.end(), '\n') < lines) {
    pollfd pfd{fd, POLLIN, 0};
    char buffer[4096];
    if (poll(&pfd, 1, static_cast<int>(patience.count() * 1000)) <= 0)
      break;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0)
      break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

namespace {

// Whether the process is inside write(2) on `fd`, as the kernel reports it:
// the system call number, then its arguments in hex.
bool waits_in_write(pid_t pid, int fd) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  std::string number, first_argument;
  file >> number >> first_argument;
  char expected[16];
  std::snprintf(expected, sizeof expected, "0x%x", fd);
  // The number is the kernel's for the process it runs: this architecture's
  // own natively (64 on arm64), but the host's under qemu-user, where the
  // process is the emulator making the write for it (1 on x86-64).
  constexpr long host_write = 1;
  return (number == std::to_string(SYS_write) ||
          number == std::to_string(host_write)) &&
         first_argument == expected;
}

}  // namespace

bool wait_until_blocked_in_write(pid_t pid, int fd) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waits_in_write(pid, fd)) {
      // A write that can complete still shows for a moment; one that is
      // blocked stays.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (waits_in_write(pid, fd))
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace olmet::test_support
