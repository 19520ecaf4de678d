#ifndef OLMET_TESTING_KEYGEN_PROCESS_H_
#define OLMET_TESTING_KEYGEN_PROCESS_H_

// The program under test as the black-box suites start it: the build beside
// them, an installed program, or the Windows build under Wine. Besides the
// runs that end on their own, a child held mid-run on pipes the test controls,
// for the suites that look inside the running program.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/process_runner.h"

namespace olmet::test_support {

/// The program under test: the path in OLMET_TEST_KEYGEN when that is set (an
/// installed program, say), else the binary built beside the tests.
const char* keygen_path();

/// Runs the program under test. With OLMET_TEST_KEYGEN_WINE naming Wine's
/// loader, that is the Windows build, run under Wine in $WINEPREFIX and seen
/// as the Linux build would be: its fail-fast as an abort, its usage lines
/// with the command's name. Options that only the Linux build can take fail
/// the test.
RunOutput run_keygen(const std::vector<std::string>& args,
                     const RunOptions& options = {});

/// Whether run_keygen runs the Windows build under Wine.
bool windows_build_under_wine();

/// Failed writes whose description is the system's own.
enum class WriteFailure { ReaderGone, DeviceFull };

/// How the program under test describes `failure`: the system's message
/// and " (os error N)".
std::string write_failure_text(WriteFailure failure);

/// How long a held child may take to get where a test waits for it.
inline constexpr std::chrono::seconds patience{20};
/// The smallest pipe the kernel allows: one page.
inline constexpr int small_pipe = 4096;

/// Both ends of a pipe.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
};

/// A pipe whose ends close on exec, of `size` bytes unless 0.
Pipe make_pipe(int size = 0);

/// Fills the pipe to capacity with "x", so that the next write to it blocks;
/// returns how many were written.
std::size_t fill_pipe(int write_end);

/// The program under test with standard output and standard error on pipes
/// whose reading ends the test holds; killed and reaped if the test ends
/// before it does.
class Child {
 public:
  /// A traced child stops when it exits, memory intact, until released.
  /// `in_child` runs in the child last before its exec (limits, another
  /// user), and ends it with `child_fail` where it cannot.
  Child(const std::vector<std::string>& args, const Pipe& out, const Pipe& err,
        bool traced = false, const std::vector<std::string>& env = {},
        const std::function<void()>& in_child = {})
      : out_(out.read_end), err_(err.read_end) {
    std::vector<std::string> env_storage = env;
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker stops the process with ptrace of its own, which a
    // traced process cannot allow.
    if (traced)
      env_storage.push_back("ASAN_OPTIONS=detect_leaks=0");
    // The program binds every symbol at start-up; the sanitizer's runtime is
    // a library of its own that would bind lazily, and the resolver saves the
    // vector registers, key bytes among them, on the stack.
    env_storage.push_back("LD_BIND_NOW=1");
#endif
    const std::string program = test_support::keygen_path();
    pid_ = test_support::start_process(program, program, args, env_storage, [&] {
      signal(SIGPIPE, SIG_DFL);
      if (dup2(out.write_end, 1) < 0 || dup2(err.write_end, 2) < 0)
        _exit(127);
      close(0);
      if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
        test_support::child_fail("PTRACE_TRACEME\n");
      if (in_child)
        in_child();
    });
    close(out.write_end);
    close(err.write_end);
    if (traced) {
      // The first stop is the successful exec.
      int status = 0;
      if (waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status)) {
        ADD_FAILURE() << "the program did not start: status " << status;
        pid_ = -1;
      } else if (ptrace(PTRACE_SETOPTIONS, pid_, nullptr,
                        PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL) != 0 ||
                 ptrace(PTRACE_CONT, pid_, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "cannot trace the program: " << std::strerror(errno);
      }
    }
  }

  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  /// For a traced child: waits until it is about to end, having run its exit
  /// handlers, and holds it there.
  bool wait_for_exit() {
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, 0) != pid_)
        return false;
      if (!WIFSTOPPED(status)) {
        pid_ = -1;  // it ended without the stop: reaped
        return false;
      }
      if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
        return true;
      // Any other signal is the program's own.
      ptrace(PTRACE_CONT, pid_, nullptr, WSTOPSIG(status));
    }
    return false;
  }

  /// Lets a traced child go on untraced.
  void release() { ptrace(PTRACE_DETACH, pid_, nullptr, nullptr); }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }

  /// Reads both streams to their end and returns the wait status.
  int finish(std::string& out, std::string& err) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    for (int open = 2; open > 0;) {
      if (poll(fds, 2, static_cast<int>(patience.count() * 1000)) <= 0)
        return -1;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0)
          continue;
        char buffer[65536];
        const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got <= 0) {
          fds[i].fd = -1;
          --open;
        } else {
          sinks[i]->append(buffer, static_cast<std::size_t>(got));
        }
      }
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_;
  int err_;
};

/// Reads from `fd` until `lines` line feeds have arrived (or the patience
/// runs out, or the stream ends).
std::string read_lines(int fd, int lines);

/// Waits until `pid` is blocked inside write(2) on `fd`, as the kernel
/// reports it; false when it never was within the patience.
bool wait_until_blocked_in_write(pid_t pid, int fd);

}  // namespace olmet::test_support

#endif  // OLMET_TESTING_KEYGEN_PROCESS_H_
