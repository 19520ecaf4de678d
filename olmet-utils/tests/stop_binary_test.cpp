// How a run ends when it is stopped from outside: by a signal part-way
// through its keys, or by the abort after a vanished reader on a system that
// keeps core files.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/keygen_process.h"
#include "testing/test_labels.h"
#include "testing/test_support.h"

namespace olmet::keygen {
namespace {

using test_support::RunOptions;
using test_support::RunOutput;
using test_support::run_keygen;
using test_support::run_program;

// The program traced from its first instruction, for the tests that hold
// it at a chosen system call: its standard output a pipe left full, so that
// its first write blocks while nobody reads, its standard error a pipe of
// its own, and stopped once started, with system-call stops marked
// (PTRACE_O_TRACESYSGOOD) and the program killed if the test ends first.
class TracedOnFullPipe {
 public:
  TracedOnFullPipe() = default;
  TracedOnFullPipe(const TracedOnFullPipe&) = delete;
  TracedOnFullPipe& operator=(const TracedOnFullPipe&) = delete;
  ~TracedOnFullPipe() {
    for (const int fd : {out_, err_})
      if (fd >= 0)
        close(fd);
  }

  // False if the program did not start.
  bool start(const std::vector<std::string>& arguments) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
      return false;
    out_ = out[0];
    if (pipe2(err, O_CLOEXEC) != 0) {
      close(out[1]);
      return false;
    }
    err_ = err[0];
    fcntl(out[1], F_SETFL, O_NONBLOCK);
    while (write(out[1], "x", 1) == 1) {
    }
    fcntl(out[1], F_SETFL, 0);
    std::vector<std::string> storage = {test_support::keygen_path()};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : storage)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    char* envp[] = {nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      if (dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 ||
          ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
        _exit(127);
      close(0);
      execve(argv[0], argv.data(), envp);
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    return pid_ > 0 && wait_stop() != -1 &&
           ptrace(PTRACE_SETOPTIONS, pid_, nullptr,
                  PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) == 0;
  }

  pid_t pid() const { return pid_; }

  // The status of the program's next stop, or -1 if it ended instead.
  int wait_stop() const {
    int status = 0;
    return waitpid(pid_, &status, 0) == pid_ && WIFSTOPPED(status) ? status : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// What a reader may take from the output: whole keys only. Returns a
// description of the first fault, or "" when every key is whole.
std::string first_broken_key(const std::string& output, bool json) {
  if (!output.empty() && output.back() != '\n')
    return "a partial line at the end";
  if (json) {
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const auto object = nlohmann::json::parse(output.substr(start, end - start),
                                                nullptr, /*allow_exceptions=*/false);
      if (!object.is_object() || object.size() != 4)
        return "line " + output.substr(start, end - start);
    }
    return "";
  }
  static const char* const labels[] = {"network:      ", "address:      ",
                                       "private key:  ", "secret (hex): "};
  std::size_t line_number = 0;
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos;
       start = end + 1, ++line_number) {
    const std::string line = output.substr(start, end - start);
    // Blocks of four lines, an empty line between two.
    const std::size_t place = line_number % 5;
    if (place == 4 ? !line.empty() : line.rfind(labels[place], 0) != 0)
      return "line " + std::to_string(line_number + 1) + ": " + line;
  }
  // The last line must end a block.
  return line_number == 0 || line_number % 5 == 4 ? "" : "a block cut short";
}

// linux-only: signals sent by a Linux parent; under Wine, the screen checks
// stop the .exe by Ctrl+C. slow: many processes each.
OLMET_TEST_SUITE_LABELS(KeygenStop, "linux-only", "slow");

// Stopped at random moments, a run never leaves part of a key: a reader
// could otherwise take an address whose private key it never saw.
TEST(KeygenStop, EndsBySignalAfterAWholeKey) {
  std::mt19937 random(20261215);
  std::uniform_int_distribution<std::size_t> bytes(1, 60000);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  int stopped_early = 0;
  for (int round = 0; round < 90; ++round) {
    const bool json = round % 2 == 1;
    const int signal_number = signals[round % 3];
    RunOptions options;
    options.signal_number = signal_number;
    options.signal_after_bytes = bytes(random);
    std::vector<std::string> args = {"--network", "testnet", "--count", "100000"};
    if (json)
      args.push_back("--json");
    const RunOutput out = run_keygen(args, options);
    SCOPED_TRACE("round " + std::to_string(round) + ", signal " +
                 std::to_string(signal_number) + " after " +
                 std::to_string(options.signal_after_bytes) + " bytes");
    ASSERT_EQ(out.term_signal, signal_number) << out.stderr_bytes;
    EXPECT_EQ(out.stderr_bytes, "");
    EXPECT_EQ(first_broken_key(out.stdout_bytes, json), "");
    if (out.stdout_bytes.size() < 4'000'000)
      ++stopped_early;
  }
  // The signals came in the middle of the runs, not at their ends.
  EXPECT_GT(stopped_early, 80);
}

// A reader that stops reading must not keep the program alive: after the
// signal it gets a moment to take the rest of the key, then the run ends.
TEST(KeygenStop, AStalledReaderDoesNotHoldTheProgram) {
  RunOptions options;
  options.signal_number = SIGTERM;
  // The reader takes nothing after the first bytes: the pipe fills and
  // the program's write blocks for good.
  options.stall_after_bytes = 1;
  options.deadline = std::chrono::seconds(20);
  const RunOutput out =
      run_keygen({"--network", "testnet", "--count", "100000"}, options);
  EXPECT_EQ(out.term_signal, SIGTERM);
}

// A parent may leave signals blocked, and the mask outlives exec: the stop
// rules hold all the same. The grace is an alarm, so a blocked SIGALRM would
// leave a stalled reader holding the program until a second Ctrl+C.
TEST(KeygenStop, AnInheritedSignalMaskDoesNotHoldOffAStop) {
  struct Case {
    std::vector<int> blocked;
    int signal_number;
  };
  const Case cases[] = {
      {{SIGALRM}, SIGINT},
      {{SIGINT}, SIGINT},
      {{SIGTERM}, SIGTERM},
      {{SIGHUP}, SIGHUP},
      {{SIGINT, SIGTERM, SIGHUP, SIGALRM}, SIGTERM},
  };
  for (const Case& c : cases) {
    std::string blocked;
    for (const int signal_number : c.blocked)
      blocked += " " + std::to_string(signal_number);
    SCOPED_TRACE("blocked:" + blocked + "; sent " +
                 std::to_string(c.signal_number));
    RunOptions options;
    options.blocked_signals = c.blocked;
    options.signal_number = c.signal_number;
    options.stall_after_bytes = 1;
    // Far beyond the second of grace, short enough for a table of runs.
    options.deadline = std::chrono::seconds(10);
    const RunOutput out =
        run_keygen({"--network", "testnet", "--count", "100000"}, options);
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(out.term_signal, c.signal_number) << out.stderr_bytes;
    EXPECT_EQ(out.stderr_bytes, "");
  }
}

// A write that fails along with a stop is part of the stop. A shell's Ctrl+C
// ends the reader of a pipeline as well, so the next write finds it gone; a
// terminal that closes fails every write before the hang-up signal comes
// (here none comes: the terminal is not the program's controlling one).
TEST(KeygenStop, AWriteThatFailsWithAStopEndsByTheSignal) {
  RunOptions pipeline;
  pipeline.signal_number = SIGINT;
  pipeline.stall_after_bytes = 1;
  pipeline.reader_leaves_after_signal = true;
  RunOptions terminal_closed;
  terminal_closed.terminal_fd = 1;
  terminal_closed.stdout_limit = 1;
  struct Case {
    std::string name;
    const RunOptions& options;
    int signal_number;
  };
  const Case cases[] = {
      {"Ctrl+C on a pipeline", pipeline, SIGINT},
      {"terminal closed", terminal_closed, SIGHUP},
  };
  for (const Case& c : cases) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(c.name + (json ? ", JSON" : ", text"));
      std::vector<std::string> args = {"--network", "testnet", "--count", "100000000"};
      if (json)
        args.push_back("--json");
      const RunOutput out = run_keygen(args, c.options);
      EXPECT_EQ(out.term_signal, c.signal_number) << out.stderr_bytes;
      EXPECT_EQ(out.stderr_bytes, "");
    }
  }
}

// A nohup'd run has no hang-up to end by: a closed terminal is then a failed
// write like any other.
TEST(KeygenStop, AClosedTerminalIsAFailedWriteWhenHangUpsAreIgnored) {
  RunOptions options;
  options.terminal_fd = 1;
  options.stdout_limit = 1;
  options.ignore_hangup = true;
  const RunOutput out =
      run_keygen({"--network", "testnet", "--count", "100000000"}, options);
  EXPECT_EQ(out.term_signal, SIGABRT);
  EXPECT_NE(out.stderr_bytes.find("failed printing to stdout: Input/output error (os error 5)"),
            std::string::npos)
      << out.stderr_bytes;
}

// Only a fault is explained as one. The same signal sent by another process
// ends the run at once by that signal, whatever address it claims.
// aborts-visibly: ends by a fault signal, which an emulator reports on standard
// error.
OLMET_TEST_WITH_LABELS(KeygenStop, AFaultSignalSentFromOutsideEndsTheRunByIt,
                       "aborts-visibly") {
  struct Case {
    int signal_number;
    bool at_stack_limit;
  };
  const Case cases[] = {{SIGSEGV, false}, {SIGBUS, false}, {SIGSEGV, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal_number) +
                 (c.at_stack_limit ? " queued with an address at the stack limit" : ""));
    RunOptions options;
    options.signal_number = c.signal_number;
    options.signal_after_bytes = 1000;
    options.signal_with_stack_limit_address = c.at_stack_limit;
    const RunOutput out =
        run_keygen({"--network", "testnet", "--count", "300000", "--json"}, options);
    EXPECT_EQ(out.term_signal, c.signal_number);
    EXPECT_EQ(out.stderr_bytes, "");
  }
}

// A stop signal can land after the program last looked for one and before
// it enters a write that then blocks on a reader that takes nothing more. The
// grace must hold all the same. The moment is made with ptrace: at the entry
// of the write the system call is skipped, the signal delivered, and the
// write entered afresh, as if the signal had come just before it.
// needs-ptrace: drives the program's system calls with ptrace, which qemu-user
// lacks and Valgrind answers itself.
OLMET_TEST_WITH_LABELS(KeygenStop, AStopJustBeforeABlockedWriteEndsWithinTheGrace,
                       "needs-ptrace") {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the system call is replayed by its x86-64 registers";
#else
  if (test_support::windows_build_under_wine())
    GTEST_SKIP() << "signals are the Linux build's";
  TracedOnFullPipe run;
  ASSERT_TRUE(run.start({"--network", "testnet", "--count", "1000", "--json"}))
      << "the program did not start";
  const pid_t pid = run.pid();
  const auto wait_stop = [&] { return run.wait_stop(); };
  // To the entry of the first write to standard output.
  user_regs_struct saved{};
  bool entering = true;
  for (;;) {
    ASSERT_EQ(ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr), 0);
    const int status = wait_stop();
    ASSERT_NE(status, -1) << "the program ended before writing";
    if (WSTOPSIG(status) != (SIGTRAP | 0x80))
      continue;
    if (entering) {
      ASSERT_EQ(ptrace(PTRACE_GETREGS, pid, nullptr, &saved), 0);
      if (saved.orig_rax == SYS_write && saved.rdi == 1)
        break;
    }
    entering = !entering;
  }
  // Skipped: the call returns at once, and the signal comes on the way back.
  // In its place a harmless call the program's system call filter lets
  // through: the usual -1 (no call at all) is one it refuses.
  user_regs_struct regs = saved;
  regs.orig_rax = SYS_getpid;
  ASSERT_EQ(ptrace(PTRACE_SETREGS, pid, nullptr, &regs), 0);
  ASSERT_EQ(kill(pid, SIGINT), 0);
  ASSERT_EQ(ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr), 0);
  ASSERT_EQ(WSTOPSIG(wait_stop()), SIGTRAP | 0x80);
  // Back to the system call instruction (two bytes), with the write's
  // registers: once the handler returns, the write is entered afresh.
  regs = saved;
  regs.rax = saved.orig_rax;
  regs.rip -= 2;
  ASSERT_EQ(ptrace(PTRACE_SETREGS, pid, nullptr, &regs), 0);
  ASSERT_EQ(ptrace(PTRACE_CONT, pid, nullptr, nullptr), 0);
  ASSERT_EQ(WSTOPSIG(wait_stop()), SIGINT);
  ASSERT_EQ(ptrace(PTRACE_DETACH, pid, nullptr, SIGINT), 0);

  // The reader takes nothing: only the grace can end the run.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "still blocked in the write 10 s after the signal";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
#endif
}

// A second stop signal ends the run at once, whatever the first left
// pending: whoever sends it is not kept waiting on a reader that takes no
// more. The run is traced and its grace alarm withheld, so that only the
// second signal can end it, however slow the machine: the first is SIGTERM,
// which the grace would end it by, and the end must be by the second,
// SIGINT.
// needs-ptrace: holds back the grace alarm with ptrace, which qemu-user lacks
// and Valgrind answers itself.
OLMET_TEST_WITH_LABELS(KeygenStop, ASecondSignalEndsTheRunAtOnce, "needs-ptrace") {
  if (test_support::windows_build_under_wine())
    GTEST_SKIP() << "signals are the Linux build's";
  // A full pipe whose reader takes nothing: the first write blocks for good.
  TracedOnFullPipe run;
  ASSERT_TRUE(run.start({"--network", "testnet", "--count", "1000", "--json"}))
      << "the program did not start";
  const pid_t pid = run.pid();
  const auto wait_stop = [&] { return run.wait_stop(); };
  // Runs the program to the entry of its next write to standard output,
  // passing on each signal but the alarm; false if it ended first.
  const auto to_next_write = [&](int signal_to_deliver) {
    int deliver = signal_to_deliver;
    for (;;) {
      if (ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0)
        return false;
      const int status = wait_stop();
      if (status == -1)
        return false;
      deliver = 0;
      if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
        if (WSTOPSIG(status) != SIGALRM)
          deliver = WSTOPSIG(status);
        continue;
      }
      __ptrace_syscall_info info{};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0)
        return false;
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_write &&
          info.entry.args[0] == 1)
        return true;
    }
  };
  ASSERT_TRUE(to_next_write(0)) << "the program ended before writing";
  ASSERT_EQ(ptrace(PTRACE_CONT, pid, nullptr, 0), 0);

  // The first signal: its handler runs, and the blocked write is entered
  // again, which shows the handler has returned.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = wait_stop();
  ASSERT_TRUE(status != -1 && WSTOPSIG(status) == SIGTERM) << status;
  ASSERT_TRUE(to_next_write(SIGTERM))
      << "the program ended on the first signal";
  ASSERT_EQ(ptrace(PTRACE_CONT, pid, nullptr, 0), 0);

  ASSERT_EQ(kill(pid, SIGINT), 0);
  // Every signal reaches the program but the alarm; the grace is ten times
  // over before the run is taken to be blocked for good.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int alarms = 0;
  for (;;) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid && WIFSTOPPED(status)) {
      const int stop = WSTOPSIG(status);
      alarms += stop == SIGALRM ? 1 : 0;
      ptrace(PTRACE_CONT, pid, nullptr, stop == SIGALRM ? 0 : stop);
      continue;
    }
    if (ended == pid)
      break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "still running 10 s after the second signal, with "
                    << alarms << " grace alarm(s) withheld";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
}

// A core file would hold the key of the run that made it. The shell's
// own abort shows that this system writes core files where the run's are
// looked for; the program's abort must leave none.
TEST(KeygenStop, AnAbortLeavesNoCoreFile) {
  const test_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::filesystem::path folder = dir.path();
  const auto core_files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return names;
  };
  RunOptions options;
  options.allow_core_dumps = true;
  options.working_directory = folder.string();
  const RunOutput control = run_program("/bin/sh", {"-c", "kill -ABRT $$"}, options);
  ASSERT_EQ(control.term_signal, SIGABRT);
  if (core_files().empty()) {
    GTEST_SKIP() << "this system writes no core file into the working folder";
  }

  options.stdout_reader_gone = true;
  const RunOutput out = run_keygen(
      {"--network", "mainnet", "--secret",
       "0C28FCA386C7A227600B2FE50B7CAE11EC86D3BF1FBE471BE89827E19D72AA1D"},
      options);
  EXPECT_EQ(out.term_signal, SIGABRT);
  EXPECT_NE(out.stderr_bytes.find("failed printing to stdout: Broken pipe"),
            std::string::npos);
  EXPECT_EQ(core_files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace olmet::keygen
