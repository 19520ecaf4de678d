/*
 * Starts a program under conditions a test chooses, collects what it writes and reports how it
 * ended. The parent prepares pipes or a pseudo-terminal and forks; the child then applies the
 * options one after another and executes the program, with any system call filter installed last.
 * Meanwhile the parent polls both streams in one loop, which also decides when to signal, pause,
 * stop reading or give up at the deadline. Only after its reading ends are closed does it wait for
 * the child, so a program blocked on a full pipe cannot hold it up. A setup step that fails in the
 * child ends it with status 127 and a message on descriptor 2.
 */
#include "testing/process_runner.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace olmet::test_support {
namespace {

// Where the child's main stack ends, from its memory map; 0 if not found.
std::uintptr_t stack_top(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("[stack]") == std::string::npos)
      continue;
    const std::size_t dash = line.find('-');
    // The number after the dash is the end of the range, and stoull stops at the blank behind it:
    // 7ffd1000-7ffd3000 gives 0x7ffd3000.
    return static_cast<std::uintptr_t>(
        std::stoull(line.substr(dash + 1), nullptr, 16));
  }
  return 0;
}

void send_signal(pid_t pid, const RunOptions& options) {
  if (!options.signal_with_stack_limit_address) {
    kill(pid, options.signal_number);
    return;
  }
  // This is the parent's own soft limit. The child inherits the same one when options.stack_limit
  // is not set.
  rlimit limit{};
  getrlimit(RLIMIT_STACK, &limit);
  siginfo_t info{};
  info.si_signo = options.signal_number;
  // The kernel lets a process queue a made-up siginfo to another only with a negative code such as
  // SI_QUEUE; codes of the kernel's own are refused.
  info.si_code = SI_QUEUE;
  info.si_pid = getpid();
  info.si_uid = getuid();
  // One page above the lowest address the limit allows the stack: with its top at 0x7ffd3000 and a
  // limit of 8 MiB, that is 0x7f7d4000. On Linux si_addr shares a union with si_pid and si_uid, so
  // it has to be assigned last or they would overwrite it.
  info.si_addr =
      reinterpret_cast<void*>(stack_top(pid) - limit.rlim_cur + 4096);
  syscall(SYS_rt_sigqueueinfo, pid, options.signal_number, &info);
}

// In the child: the filter of RunOptions::writes_take_nothing_fd,
// getrandom_gives_nothing, seccomp_refused and kernel_before_3_17. An errno
// of 0 is how a filter makes a call return 0; stacked under the program's own
// filter it still decides, since the kernel takes the strictest answer of all
// filters and refusing with an errno is stricter than allowing.
void answer_with_nothing(const RunOptions& options) {
#if defined(__x86_64__)
  constexpr std::uint32_t architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t architecture = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
  constexpr std::uint32_t architecture = AUDIT_ARCH_I386;
#elif defined(__arm__) && defined(__ARMEL__)
  constexpr std::uint32_t architecture = AUDIT_ARCH_ARM;
#elif defined(__s390x__)
  constexpr std::uint32_t architecture = AUDIT_ARCH_S390X;
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  constexpr std::uint32_t architecture = AUDIT_ARCH_PPC64LE;
#elif defined(__riscv) && __riscv_xlen == 64
  constexpr std::uint32_t architecture = AUDIT_ARCH_RISCV64;
#else
#error "the parent's filter names no call numbers for this architecture"
#endif
  // The low 16 bits of the action carry the errno.
  constexpr std::uint32_t nothing = SECCOMP_RET_ERRNO | 0;
  const auto load = [](std::uint32_t offset) {
    return sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset);
  };
  const auto answer = [](std::uint32_t action) {
    return sock_filter BPF_STMT(BPF_RET | BPF_K, action);
  };
  // Jumps over the next instruction unless the loaded word is `value`.
  const auto unless_equal = [](std::uint32_t value) {
    return sock_filter BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1);
  };
  // ~0 is no call's number and no descriptor: a rule not asked for.
  const std::uint32_t getrandom_number =
      options.getrandom_gives_nothing ? std::uint32_t{__NR_getrandom} : ~0u;
  const std::uint32_t seccomp_number =
      options.seccomp_refused ? std::uint32_t{__NR_seccomp} : ~0u;
  // These rules stand after the two above, and the first match answers. With both getrandom
  // options set, getrandom returns 0 rather than ENOSYS; with both seccomp options set, seccomp
  // gives EPERM.
  const std::uint32_t missing_first =
      options.kernel_before_3_17 ? std::uint32_t{__NR_getrandom} : ~0u;
  const std::uint32_t missing_second =
      options.kernel_before_3_17 ? std::uint32_t{__NR_seccomp} : ~0u;
  const std::uint32_t write_number =
      options.writes_take_nothing_fd ? std::uint32_t{__NR_write} : ~0u;
  const std::uint32_t write_fd =
      static_cast<std::uint32_t>(options.writes_take_nothing_fd.value_or(-1));
  // Each rule is a comparison followed by the answer it guards. A foreign architecture skips the
  // jump and lands on the allow, since its call numbers mean something else; the expected one
  // jumps over that allow. The test for write has the same shape. Loading the descriptor replaces
  // the call number, so it must come after every comparison with a number.
  sock_filter program[] = {
      load(offsetof(seccomp_data, arch)),
      unless_equal(architecture),
      BPF_JUMP(BPF_JMP | BPF_JA, 1, 0, 0),
      answer(SECCOMP_RET_ALLOW),
      load(offsetof(seccomp_data, nr)),
      unless_equal(getrandom_number),
      answer(nothing),
      unless_equal(seccomp_number),
      answer(SECCOMP_RET_ERRNO | EPERM),
      unless_equal(missing_first),
      answer(SECCOMP_RET_ERRNO | ENOSYS),
      unless_equal(missing_second),
      answer(SECCOMP_RET_ERRNO | ENOSYS),
      unless_equal(write_number),
      BPF_JUMP(BPF_JMP | BPF_JA, 1, 0, 0),
      answer(SECCOMP_RET_ALLOW),
      // The descriptor's low half: descriptors are small. The kernel stores
      // each argument as a 64-bit word in the machine's own byte order.
      load(offsetof(seccomp_data, args[0]) +
           (std::endian::native == std::endian::big ? 4 : 0)),
      unless_equal(write_fd),
      answer(nothing),
      answer(SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{sizeof program / sizeof program[0], program};
  // Without no_new_privs an unprivileged process may not install a filter. Both settings survive
  // execve, which is how the filter reaches the program.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
    child_fail("cannot install the parent's filter\n");
}

}  // namespace

// Uses only write and _exit, so the forked copy neither flushes the parent's stdio buffers a
// second time nor runs its exit handlers. The message goes to whatever descriptor 2 is by then:
// the test's own standard error at first, the program's after the redirection.
void child_fail(std::string_view what) {
  (void)!write(2, what.data(), what.size());
  _exit(127);
}

pid_t start_process(const std::string& binary, const std::string& argv0,
                    const std::vector<std::string>& args,
                    const std::vector<std::string>& env,
                    const std::function<void()>& in_child) {
  // Built before the fork: the child only execs.
  std::vector<std::string> argv_storage{argv0};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings, so the vector has to be complete first: growing it later
  // could move short strings and leave the pointers dangling.
  for (std::string& arg : argv_storage)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage = env;
  std::vector<char*> envp;
  for (std::string& entry : env_storage)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0)
    std::abort();
  if (pid == 0) {
    in_child();
    // The path is used as given, with no PATH search, and envp is the whole environment: the
    // program inherits no variable of the test's.
    execve(binary.c_str(), argv.data(), envp.data());
    child_fail("execve failed\n");
  }
  // The caller owns the child from here on and has to reap it.
  return pid;
}

RunOutput run_program(const std::string& binary,
                      const std::vector<std::string>& args,
                      const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the original ends out of the program; the copies that dup2 makes on 1 and
  // 2 do not carry the flag. A read end left open in the program would keep its writes from
  // failing once the test stops reading.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    std::abort();

  // A pseudo-terminal stands in for the pipe of one stream: the program sees
  // a terminal, and the master side is read like the pipe would be.
  int terminal = -1;
  if (options.terminal_fd) {
    int slave = -1;
    if (openpty(&terminal, &slave, nullptr, nullptr, nullptr) != 0)
      std::abort();
    // Keep line feeds as they are: no carriage return added by the terminal.
    termios mode{};
    tcgetattr(slave, &mode);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(slave, TCSANOW, &mode);
    // Like the pipes: the child keeps only the copy it puts on 1 or 2.
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    // The terminal's two sides take the places of the pipe's two ends, so the code below needs no
    // case of its own for them. A value other than 1 selects standard error.
    int(&stream_pipe)[2] = *options.terminal_fd == 1 ? out_pipe : err_pipe;
    close(stream_pipe[0]);
    close(stream_pipe[1]);
    stream_pipe[0] = terminal;
    stream_pipe[1] = slave;
  }
  if (options.stdout_nonblocking)
    fcntl(out_pipe[1], F_SETFL, fcntl(out_pipe[1], F_GETFL) | O_NONBLOCK);
  // Closed before the fork, so the child gets no read end either and its first write already finds
  // no reader. The -1 makes poll pass over this entry.
  if (options.stdout_reader_gone) {
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  const pid_t pid = start_process(
      binary, options.argv0.value_or(binary), args, options.env, [&] {
        // The child starts with the default SIGPIPE action whatever the test
        // runner set, as a shell would give it.
        signal(SIGPIPE, SIG_DFL);
        // With the default action, a write past the file size limit kills the program; if the
        // signal were ignored, the write would fail with EFBIG instead.
        signal(SIGXFSZ, SIG_DFL);
        // An ignored signal stays ignored across execve, and so does the signal mask set below.
        signal(SIGHUP, options.ignore_hangup ? SIG_IGN : SIG_DFL);
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal_number : options.blocked_signals)
          sigaddset(&blocked, signal_number);
        if (sigprocmask(SIG_BLOCK, &blocked, nullptr) != 0)
          child_fail("sigprocmask\n");
        // Done before /dev/null is opened for standard input further down, so with both options
        // set the program reads from this file. Making the mounts private keeps the bind mount
        // from spreading back to the parent's namespace.
        if (options.dev_null_file) {
          // Private mounts, so that the file stands at /dev/null for this child
          // alone.
          if (unshare(CLONE_NEWNS) != 0 ||
              mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
              mount(options.dev_null_file->c_str(), "/dev/null", nullptr,
                    MS_BIND, nullptr) != 0)
            child_fail("cannot make a mount namespace\n");
        }
        // With a file in its place, the pipe's write end goes away at execve, the parent reads end
        // of file and stdout_bytes stays empty.
        if (options.stdout_file) {
          const int fd =
              open(options.stdout_file->c_str(), options.stdout_file_flags);
          if (fd < 0 || dup2(fd, 1) < 0)
            child_fail("cannot open the stdout file\n");
        } else if (dup2(out_pipe[1], 1) < 0) {
          child_fail("dup2 stdout\n");
        }
        if (options.stderr_file) {
          const int fd = open(options.stderr_file->c_str(), O_WRONLY);
          if (fd < 0 || dup2(fd, 2) < 0)
            child_fail("cannot open the stderr file\n");
        } else if (dup2(err_pipe[1], 2) < 0) {
          child_fail("dup2 stderr\n");
        }
        if (options.stdin_from_null) {
          const int fd = open("/dev/null", O_RDONLY);
          if (fd < 0 || dup2(fd, 0) < 0)
            child_fail("cannot open /dev/null\n");
          // open returns the lowest free number, so when the test itself runs without standard
          // input fd is already 0, and closing it would undo the redirection.
          if (fd != 0)
            close(fd);
        } else {
          close(0);
        }
        // Comes after the redirections, which would open the descriptors again. Once 2 is closed,
        // a later failure shows only as status 127.
        if (options.close_stdout)
          close(1);
        if (options.close_stderr)
          close(2);
        if (options.allow_core_dumps) {
          const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
          if (setrlimit(RLIMIT_CORE, &unlimited) != 0)
            child_fail("setrlimit\n");
        }
        // Relative paths of the stream files above were resolved in the test's directory, but a
        // relative program path is resolved in the new one, since execve comes later.
        if (options.working_directory &&
            chdir(options.working_directory->c_str()) != 0)
          child_fail("chdir\n");
        if (options.address_space_limit) {
          // The hard limit is lowered along with the soft one, so an unprivileged program cannot
          // raise it again.
          const rlimit limit{*options.address_space_limit,
                             *options.address_space_limit};
          if (setrlimit(RLIMIT_AS, &limit) != 0)
            child_fail("setrlimit\n");
        }
        if (options.stack_limit) {
          const rlimit limit{*options.stack_limit, *options.stack_limit};
          if (setrlimit(RLIMIT_STACK, &limit) != 0)
            child_fail("setrlimit\n");
        }
        // The argument 0xffffffff only asks for the current persona. The added flag takes effect
        // at execve, when the program's address space is laid out.
        if (options.fixed_addresses) {
          // Kept with the rest of the persona: a build root's 32-bit one.
          const int persona = personality(0xffffffff);
          if (persona == -1 ||
              personality(static_cast<unsigned>(persona) | ADDR_NO_RANDOMIZE) == -1)
            child_fail("cannot turn off address randomisation\n");
        }
        if (options.file_size_limit) {
          const rlimit limit{*options.file_size_limit,
                             *options.file_size_limit};
          if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            child_fail("setrlimit\n");
        }
        // Last, because the filter would otherwise answer the setup's own calls as well. If it
        // swallows writes to 2, a failing execve leaves no message, only status 127.
        if (options.writes_take_nothing_fd || options.getrandom_gives_nothing ||
            options.seccomp_refused || options.kernel_before_3_17)
          answer_with_nothing(options);
      });
  // The parent's copies have to go, or its reads would never reach end of file after the child
  // ends.
  close(out_pipe[1]);
  close(err_pipe[1]);

  RunOutput output;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&output.stdout_bytes, &output.stderr_bytes};
  int open_count = out_pipe[0] < 0 ? 1 : 2;
  char buffer[65536];
  const auto deadline = std::chrono::steady_clock::now() + options.deadline;
  // When no signal is wanted it counts as already sent, which turns off both places that send one.
  bool signalled = options.signal_number == 0;
  int stalled_fd = -1;
  bool paused = false;
  std::chrono::steady_clock::time_point signal_time{};
  while (open_count > 0) {
    const auto now = std::chrono::steady_clock::now();
    // After a stall the signal is sent by the clock, not by output: the half second gives the
    // program time to fill the pipe and block in its write. If the reader then leaves, that write
    // fails for lack of one.
    if (stalled_fd >= 0 && !signalled && now >= signal_time) {
      send_signal(pid, options);
      signalled = true;
      if (options.reader_leaves_after_signal) {
        close(stalled_fd);
        stalled_fd = -1;
      }
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // Shortens the wait so that poll wakes up for the signal: with 10 s to the deadline and 500 ms
    // to the signal, it waits 500 ms.
    if (stalled_fd >= 0 && !signalled)
      left =
          std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(
                             signal_time - now));
    // A negative timeout would make poll wait for ever, so a deadline already passed becomes 0.
    const int ready =
        poll(fds, 2, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      std::abort();
    }
    // Woken for the signal, or a fraction of a millisecond early because the wait is rounded down:
    // the top of the loop decides again.
    if (ready == 0 && std::chrono::steady_clock::now() < deadline)
      continue;
    if (ready == 0) {
      ADD_FAILURE() << binary << " ran past its deadline of "
                    << options.deadline.count() << " s; killed";
      // Output read so far is kept, and the wait at the end reaps the killed child.
      kill(pid, SIGKILL);
      output.timed_out = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR)
        continue;
      // A terminal whose last slave closed reads as EIO, not end of file.
      if (got <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      sinks[i]->append(buffer, static_cast<std::size_t>(got));
      // Takes the descriptor out of the poll set but leaves it open, so the program still has a
      // reader, only one that no longer reads. Its stdout no longer counts as open, and the loop
      // goes on for stderr.
      if (i == 0 && options.stall_after_bytes &&
          output.stdout_bytes.size() >= *options.stall_after_bytes) {
        stalled_fd = fds[0].fd;
        fds[0].fd = -1;
        --open_count;
        signal_time =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        continue;
      }
      // Checked only when stdout has delivered something, so even a threshold of 0 waits for the
      // first bytes. One read can take up to 65536 bytes, so the count may be well past the
      // threshold.
      if (!signalled && i == 0 && !options.stall_after_bytes &&
          output.stdout_bytes.size() >= options.signal_after_bytes) {
        send_signal(pid, options);
        signalled = true;
      }
      // Happens once and holds up both streams, giving the program time to fill its pipe before
      // reading resumes.
      if (i == 0 && options.pause_after_bytes && !paused &&
          output.stdout_bytes.size() >= *options.pause_after_bytes) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        paused = true;
      }
      // Closes the read end while the program may still be writing, as head does. What was already
      // read stays whole and can be longer than the limit.
      if (i == 0 && options.stdout_limit &&
          output.stdout_bytes.size() >= *options.stdout_limit) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (pollfd& pfd : fds)
    if (pfd.fd >= 0)
      close(pfd.fd);
  // Has to come before the wait: a program still blocked on the full pipe would otherwise never
  // end, and waitpid has no deadline.
  if (stalled_fd >= 0)
    close(stalled_fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      std::abort();
  }
  // Just one of the two applies; the other field keeps its default from RunOutput.
  if (WIFEXITED(status))
    output.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    output.term_signal = WTERMSIG(status);
  return output;
}

}  // namespace olmet::test_support
