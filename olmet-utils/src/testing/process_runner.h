#ifndef OLMET_TESTING_PROCESS_RUNNER_H_
#define OLMET_TESTING_PROCESS_RUNNER_H_

// Starts a program as a child process with exactly the streams, limits and
// environment a test asks for, collects what it writes, and kills it at a
// deadline, so that a hung program fails its test instead of the suite.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>

namespace olmet::test_support {

/// How a test starts the program.
struct RunOptions {
  /// "NAME=value" entries; nothing else is in the child's environment.
  std::vector<std::string> env;
  /// Argument zero; the binary's path when absent.
  std::optional<std::string> argv0;
  /// Standard input reads from /dev/null instead of being closed.
  bool stdin_from_null = false;
  bool close_stdout = false;
  bool close_stderr = false;
  /// Closes the reading end of standard output once this many bytes arrived.
  std::optional<std::size_t> stdout_limit;
  /// Standard output is a pipe whose reader is gone before the program starts.
  bool stdout_reader_gone = false;
  /// Puts this stream (1 or 2) on a pseudo-terminal instead of a pipe; what
  /// the program writes there is collected all the same.
  std::optional<int> terminal_fd;
  /// Sends standard output to this file instead of a pipe (e.g. "/dev/full"),
  /// opened with these flags.
  std::optional<std::string> stdout_file;
  int stdout_file_flags = O_WRONLY;
  /// Standard output's pipe is non-blocking, as another process sharing it
  /// may make it.
  bool stdout_nonblocking = false;
  /// Stops reading both streams for a moment once standard output has
  /// brought this many bytes, then reads on.
  std::optional<std::size_t> pause_after_bytes;
  /// The regular file that the child finds at /dev/null, in a mount
  /// namespace of its own; a child that cannot have one ends with status 127
  /// and "cannot make a mount namespace" on standard error.
  std::optional<std::string> dev_null_file;
  /// Sends standard error to this file instead of a pipe.
  std::optional<std::string> stderr_file;
  /// Caps the size of files the child may write (RLIMIT_FSIZE) at this many
  /// bytes; the child starts with the default SIGXFSZ action.
  std::optional<std::uint64_t> file_size_limit;
  /// Caps the child's address space (RLIMIT_AS) at this many bytes.
  std::optional<std::uint64_t> address_space_limit;
  /// Caps the child's stack (RLIMIT_STACK) at this many bytes.
  std::optional<std::uint64_t> stack_limit;
  /// The child's address space is laid out without randomness
  /// (ADDR_NO_RANDOMIZE), so its stack starts at the very top. A child that
  /// may not have that ends with status 127 and "cannot turn off address
  /// randomisation".
  bool fixed_addresses = false;
  /// The child starts with hang-ups ignored, as nohup starts a program.
  bool ignore_hangup = false;
  /// The child starts with these signals blocked, as a parent that leaves
  /// them in its mask passes them on through exec.
  std::vector<int> blocked_signals;
  /// Lifts the child's core-file limit, as a user who keeps core files would.
  bool allow_core_dumps = false;
  /// A seccomp filter that the child installs last before its exec, as a
  /// container's profile is installed, answers these system calls with 0
  /// without making them: writes to this descriptor (nothing written)...
  std::optional<int> writes_take_nothing_fd;
  /// ...and getrandom (no byte drawn)...
  bool getrandom_gives_nothing = false;
  /// ...and answers seccomp itself with EPERM, as a service manager's or a
  /// container's profile that forbids it does: a filter of the program's own
  /// is refused, while the status shows this one. A child that cannot
  /// install the filter ends with status 127 and "cannot install the
  /// parent's filter".
  bool seccomp_refused = false;
  /// ...or answers getrandom and seccomp with ENOSYS, as a kernel older than
  /// 3.17 does, which has neither.
  bool kernel_before_3_17 = false;
  /// The child's working directory; the runner's own when absent.
  std::optional<std::string> working_directory;
  /// Sends this signal once, when standard output has brought at least
  /// `signal_after_bytes` bytes, and reads on to the end.
  int signal_number = 0;
  std::size_t signal_after_bytes = 0;
  /// The signal is queued (sigqueue) with a fault address in the child's
  /// stack-overflow range: below its stack by the stack limit.
  bool signal_with_stack_limit_address = false;
  /// Stops reading standard output, but keeps it open, once it has brought
  /// this many bytes; the signal above then comes half a second later, when
  /// the program is blocked on the full pipe.
  std::optional<std::size_t> stall_after_bytes;
  /// With `stall_after_bytes`: the stalled reader leaves right after the
  /// signal, as a pipeline's reader does on a shell's Ctrl+C.
  bool reader_leaves_after_signal = false;
  /// A program still running after this long is killed, and the test fails.
  std::chrono::seconds deadline{60};
};

/// What the program left behind.
struct RunOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  int exit_status = -1;    // -1 unless the process exited
  int term_signal = 0;     // 0 unless a signal ended it
  bool timed_out = false;  // the deadline passed and the child was killed
};

/// Starts `binary` with `argv0` and `args` as its arguments and `env` as its
/// whole environment. `in_child` runs in the child between fork and exec, to
/// set up its streams and limits, and ends it with `child_fail` where it
/// cannot. Returns the child's id; a failed fork ends the test program.
pid_t start_process(const std::string& binary, const std::string& argv0,
                    const std::vector<std::string>& args,
                    const std::vector<std::string>& env,
                    const std::function<void()>& in_child);

/// Ends a child before its exec with status 127, saying `what` on its
/// standard error.
[[noreturn]] void child_fail(std::string_view what);

/// Runs `binary` with `args` (raw bytes, no shell) and collects both streams.
RunOutput run_program(const std::string& binary,
                      const std::vector<std::string>& args,
                      const RunOptions& options = {});

}  // namespace olmet::test_support

#endif  // OLMET_TESTING_PROCESS_RUNNER_H_
