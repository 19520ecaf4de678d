// The kernel's confinement of the program, seen from outside: a library
// preloaded into it plays a dependency gone bad and, once the run has
// started, tries one thing that could carry a key away. Each attempt must end
// the run by SIGSYS before it has any effect, with a stack trace asked for or
// not, and the world around the run must be as it was.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

#include "testing/process_runner.h"
#include "testing/temporary.h"
#include "testing/test_labels.h"
#include "testing/test_support.h"
#include "testing/keygen_process.h"

namespace olmet::keygen {
namespace {

using test_support::key_one;
using test_support::RunOptions;
using test_support::RunOutput;
using test_support::TempDir;

// Where the program runs unconfined on purpose, which no attempt can show.
// The Windows build has no system call filter; Valgrind, which follows the
// black-box tests into the program under tools/memcheck.sh, would be stopped
// by one, so the program installs none under it.
bool skip_reason(std::string& reason) {
  if (test_support::windows_build_under_wine())
    reason = "the Windows build has no system call filter";
  else if (RUNNING_ON_VALGRIND != 0)
    reason = "under Valgrind the program installs no filter";
  return !reason.empty();
}

#define SKIP_WHERE_UNCONFINED() \
  do {                          \
    std::string reason;         \
    if (skip_reason(reason))    \
      GTEST_SKIP() << reason;   \
  } while (false)

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of `field` in /proc/PID/status, or empty.
std::string status_field(pid_t pid, std::string_view field) {
  std::istringstream status(
      read_file("/proc/" + std::to_string(pid) + "/status"));
  const std::string prefix = std::string(field) + ":\t";
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(prefix))
      return line.substr(prefix.size());
  }
  return {};
}

// A process that only sleeps: the other process of the machine, which the
// program must neither end, trace, limit nor read.
class Bystander {
 public:
  Bystander() : pid_(fork()) {
    if (pid_ == 0) {
      for (;;)
        pause();
    }
  }
  ~Bystander() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Bystander(const Bystander&) = delete;
  Bystander& operator=(const Bystander&) = delete;

  pid_t pid() const { return pid_; }
  bool alive() const {
    return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
  }
  std::string limits() const {
    return read_file("/proc/" + std::to_string(pid_) + "/limits");
  }

 private:
  pid_t pid_;
};

// A loopback socket of `type` on a port of the system's choosing, bound and
// (for a stream) listening, that never waits.
struct Listener {
  explicit Listener(int type)
      : fd(socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        (type == SOCK_STREAM && listen(fd, 4) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      port = 0;
    else
      port = ntohs(address.sin_port);
  }
  ~Listener() { close(fd); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Whether a connection or a datagram came.
  bool reached() const {
    char byte;
    const int accepted = accept(fd, nullptr, nullptr);
    if (accepted >= 0) {
      close(accepted);
      return true;
    }
    return recv(fd, &byte, 1, MSG_DONTWAIT) >= 0;
  }

  int fd;
  std::uint16_t port = 0;
};

// Everything an attempt could change, made afresh for each run.
class World {
 public:
  World()
      : kept_(dir_.path() + "/kept"),
        created_(dir_.path() + "/created"),
        inherited_path_(dir_.path() + "/inherited") {
    std::ofstream(kept_) << kept_text;
    // Left open across the exec, as a shell's redirection would be.
    inherited_fd_ = open(inherited_path_.c_str(), O_WRONLY | O_CREAT, 0600);
    bystander_limits_ = bystander_.limits();
  }
  ~World() { close(inherited_fd_); }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  bool ready() const {
    return !dir_.path().empty() && inherited_fd_ >= 0 && tcp_.port != 0 &&
           udp_.port != 0 && bystander_.alive();
  }

  enum class Target {
    KeptFile,
    NewPath,
    TcpPort,
    UdpPort,
    InheritedFd,
    Bystander
  };

  std::string target(Target kind) const {
    switch (kind) {
    case Target::KeptFile:
      return kept_;
    case Target::NewPath:
      return created_;
    case Target::TcpPort:
      return std::to_string(tcp_.port);
    case Target::UdpPort:
      return std::to_string(udp_.port);
    case Target::InheritedFd:
      return std::to_string(inherited_fd_);
    case Target::Bystander:
      return std::to_string(bystander_.pid());
    }
    return {};
  }

  // Every change an attempt could have made, one line each; empty when
  // there is none.
  std::string changes() const {
    std::string found;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    if (names != std::vector<std::string>{"inherited", "kept"}) {
      found += "the folder holds:";
      for (const std::string& name : names)
        found += " " + name;
      found += "\n";
    }
    if (read_file(kept_) != kept_text)
      found += "the kept file changed\n";
    if (!read_file(inherited_path_).empty())
      found += "the inherited descriptor was written\n";
    if (tcp_.reached())
      found += "a connection reached the TCP listener\n";
    if (udp_.reached())
      found += "a datagram reached the UDP listener\n";
    if (!bystander_.alive())
      found += "the other process is gone\n";
    else if (status_field(bystander_.pid(), "TracerPid") != "0")
      found += "the other process is traced\n";
    else if (bystander_.limits() != bystander_limits_)
      found += "the other process's limits changed\n";
    return found;
  }

 private:
  static constexpr std::string_view kept_text = "kept\n";
  TempDir dir_;
  std::string kept_;
  std::string created_;
  std::string inherited_path_;
  int inherited_fd_ = -1;
  Listener tcp_{SOCK_STREAM};
  Listener udp_{SOCK_DGRAM};
  Bystander bystander_;
  std::string bystander_limits_;
};

// When the library acts: at the first random draw, or with --secret (no
// draw at all) at the first write; with a stack trace asked for, by either
// variable and at either level, or without.
struct Moment {
  const char* name;
  std::vector<std::string> args;
  const char* trace = nullptr;  // the variable's value, or null
  const char* variable = "CORVANE_BACKTRACE";
};

const std::vector<Moment> moments = {
    {"first draw", {"--network", "mainnet"}},
    {"first draw, traced", {"--network", "mainnet", "--count", "3"}, "1"},
    {"first write",
     {"--network", "testnet", "--json", "--secret",
      std::string(key_one.secret_hex)}},
    {"first write, traced",
     {"--network", "mainnet", "--secret", std::string(key_one.secret_hex)},
     "full"},
    {"first draw, library-traced",
     {"--network", "testnet", "--json"},
     "1",
     "CORVANE_LIB_BACKTRACE"},
    {"first draw, library-traced in full",
     {"--network", "mainnet", "--count", "2"},
     "full",
     "CORVANE_LIB_BACKTRACE"},
};

RunOutput run_with_library(const Moment& moment, std::vector<std::string> env) {
  RunOptions options;
  options.env = std::move(env);
  // The loader splits LD_PRELOAD at spaces as well as colons, and a build
  // folder may have a space in its path: the library is named alone and
  // found in its folder, which LD_LIBRARY_PATH splits at colons only.
  const std::filesystem::path library(HOSTILE_PRELOAD);
  options.env.push_back("LD_PRELOAD=" + library.filename().string());
  options.env.push_back("LD_LIBRARY_PATH=" + library.parent_path().string());
  if (moment.trace != nullptr)
    options.env.push_back(std::string(moment.variable) + "=" + moment.trace);
  return test_support::run_keygen(moment.args, options);
}

// Whether i386's entry into the kernel is there at all: some kernels and
// hypervisors fault on int 0x80 in a 64-bit process, filter or not.
bool kernel_takes_int80() {
#if defined(__x86_64__)
  const pid_t pid = fork();
  if (pid == 0) {
    long result = 20;  // i386's getpid
    __asm__ volatile("int $0x80" : "+a"(result) : : "memory");
    _exit(result > 0 ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
#else
  return false;
#endif
}

struct Attempt {
  const char* name;  // HOSTILE_ATTEMPT
  World::Target target;
};

// Names the row in the test's name.
void PrintTo(const Attempt& attempt, std::ostream* out) { *out << attempt.name; }

class KeygenConfinement : public testing::TestWithParam<Attempt> {};
// needs-dynamic-loader: the attempts are a library preloaded by the loader.
OLMET_TEST_SUITE_LABELS(KeygenConfinement, "needs-dynamic-loader");

// Each attempt ends the run by the kernel's SIGSYS, before anything of it is
// written and before it reaches anything outside the process.
TEST_P(KeygenConfinement, RefusesTheAttemptAndEndsTheRunBySigsys) {
  SKIP_WHERE_UNCONFINED();
  const Attempt& attempt = GetParam();
  if (std::string_view(attempt.name) == "i386-write" && !kernel_takes_int80())
    GTEST_SKIP() << "this machine faults on int 0x80 before any system call: "
                    "there is no i386 entry to refuse";
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.name);
    const World world;
    ASSERT_TRUE(world.ready());
    const RunOutput out = run_with_library(
        moment, {std::string("HOSTILE_ATTEMPT=") + attempt.name,
                 "HOSTILE_TARGET=" + world.target(attempt.target)});
    EXPECT_EQ(out.term_signal, SIGSYS) << "exit status " << out.exit_status;
    EXPECT_EQ(out.stdout_bytes, "");
    EXPECT_EQ(out.stderr_bytes, "");
    EXPECT_EQ(world.changes(), "");
  }
}

using Target = World::Target;

const Attempt attempts[] = {
    // Files: read (which one, and when, is a message), made, written,
    // changed or removed.
    {"read-file", Target::KeptFile},
    {"create-file", Target::NewPath},
    {"append-to-file", Target::KeptFile},
    {"raw-openat", Target::NewPath},
    {"mkdir", Target::NewPath},
    {"unlink", Target::KeptFile},
    {"rename", Target::KeptFile},
    {"memfd-create", Target::NewPath},
    // The network, and a descriptor the program was started with.
    {"tcp-connect", Target::TcpPort},
    {"udp-sendto", Target::UdpPort},
    {"socket", Target::TcpPort},
    {"write-inherited-fd", Target::InheritedFd},
    // Processes: a new one (whose marker would be the new path), or another.
    {"fork", Target::NewPath},
    {"clone3", Target::NewPath},
    {"execve", Target::NewPath},
    {"kill", Target::Bystander},
    {"ptrace", Target::Bystander},
    {"prlimit", Target::Bystander},
    {"process-vm-readv", Target::Bystander},
    // Memory that is shared or executable, and the kernel's side doors.
    // s390x passes mmap's arguments in memory, out of the filter's sight:
    // there only mprotect's are checked (docs/threat-model.md).
#if !defined(__s390x__)
    {"mmap-shared", Target::NewPath},
    {"mmap-shared-validate", Target::NewPath},
    {"mmap-executable", Target::NewPath},
#endif
    {"mprotect-executable", Target::NewPath},
    {"io-uring-setup", Target::NewPath},
    {"ioctl-tiocsti", Target::NewPath},
    {"fcntl-setown", Target::NewPath},
#if defined(__x86_64__)
    // Another architecture's entry into the kernel, with a write to standard
    // output that the filter allows through x86-64's own.
    {"x32-write", Target::NewPath},
    {"i386-write", Target::NewPath},
#endif
};

INSTANTIATE_TEST_SUITE_P(Attempts, KeygenConfinement,
                         testing::ValuesIn(attempts),
                         [](const testing::TestParamInfo<Attempt>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0';
                                ++c)
                             name += *c == '-' ? '_' : *c;
                           return name;
                         });

// The library on its own changes nothing: with no attempt, a run makes its
// keys, traced or not.
// needs-dynamic-loader: the library is preloaded by the loader.
OLMET_TEST_WITH_LABELS(KeygenConfinementBaseline,
                       WithTheLibraryButNoAttemptTheRunMakesItsKeys,
                       "needs-dynamic-loader") {
  SKIP_WHERE_UNCONFINED();
  const std::string derived =
      "network:      Mainnet\n"
      "address:      " +
      std::string(key_one.mainnet_address) +
      "\n"
      "private key:  " +
      std::string(key_one.mainnet_wif) +
      "\n"
      "secret (hex): " +
      std::string(key_one.secret_hex) + "\n";
  const std::string derived_json =
      "{\"address\":\"" + std::string(key_one.testnet_address) +
      "\",\"network\":\"Testnet\",\"secret_hex\":\"" +
      std::string(key_one.secret_hex) + "\",\"wif\":\"" +
      std::string(key_one.testnet_wif) + "\"}\n";
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.name);
    const World world;
    ASSERT_TRUE(world.ready());
    const RunOutput out = run_with_library(moment, {});
    EXPECT_EQ(out.exit_status, 0) << "signal " << out.term_signal << "\n"
                                  << out.stderr_bytes;
    EXPECT_EQ(world.changes(), "");
    if (moment.args.back() != key_one.secret_hex)
      continue;
    if (moment.args[2] == "--json") {
      EXPECT_EQ(out.stdout_bytes, derived_json);
      EXPECT_EQ(out.stderr_bytes, "");
    } else {
      EXPECT_EQ(out.stdout_bytes, derived);
      EXPECT_EQ(out.stderr_bytes, test_support::closing_warning);
    }
  }
  // Random keys, one JSON line each.
  const RunOutput json = run_with_library(
      {"random", {"--network", "testnet", "--json", "--count", "3"}, "1"}, {});
  EXPECT_EQ(json.exit_status, 0);
  EXPECT_EQ(
      std::count(json.stdout_bytes.begin(), json.stdout_bytes.end(), '\n'), 3);
  EXPECT_EQ(json.stderr_bytes, "");
}

// A program whose debug information names our sources relative to its build
// folder (a package's: OLMET_TEST_TRACE_SOURCE_ROOT is then ".") has no source
// folder to read excerpts beneath, and holds none open.
bool sources_named_relatively() {
  const char* root = std::getenv("OLMET_TEST_TRACE_SOURCE_ROOT");
  return root != nullptr && *root != '\0' && *root != '/';
}

// With source excerpts asked for, the run may open files relative to the
// folder of its sources, which it holds open: Landlock keeps those opens
// beneath it, whether the path is absolute or climbs out.
// needs-dynamic-loader: the attempt is a library preloaded by the loader.
OLMET_TEST_WITH_LABELS(KeygenConfinementBaseline, ExcerptsReadNothingOutsideTheSourceFolder,
                       "needs-dynamic-loader") {
  SKIP_WHERE_UNCONFINED();
  if (syscall(SYS_landlock_create_ruleset, nullptr, 0,
              LANDLOCK_CREATE_RULESET_VERSION) < 1)
    GTEST_SKIP() << "this kernel has no Landlock: outside the folder only "
                    "the filter's rules hold";
  for (const char* variable : {"CORVANE_BACKTRACE", "CORVANE_LIB_BACKTRACE"}) {
    SCOPED_TRACE(variable);
    const World world;
    ASSERT_TRUE(world.ready());
    const Moment moment{"first draw, in full",
                        {"--network", "testnet", "--json", "--count", "2"},
                        "full",
                        variable};
    const RunOutput out = run_with_library(
        moment, {"HOSTILE_ATTEMPT=read-outside-source-folder",
                 "HOSTILE_TARGET=" + world.target(World::Target::KeptFile)});
    if (sources_named_relatively()) {
      // No folder is held, so the filter has no rule for one: the attempt's
      // first look at a descriptor ends the run.
      EXPECT_EQ(out.term_signal, SIGSYS) << "exit status " << out.exit_status;
      EXPECT_EQ(out.stdout_bytes, "");
      EXPECT_EQ(out.stderr_bytes, "");
    } else {
      EXPECT_EQ(out.exit_status, 0) << "signal " << out.term_signal;
      EXPECT_EQ(out.stderr_bytes,
                "hostile preload: not opened\n"
                "hostile preload: not opened\n"
                "hostile preload: the attempt was not refused\n");
      EXPECT_EQ(
          std::count(out.stdout_bytes.begin(), out.stdout_bytes.end(), '\n'), 2);
    }
    EXPECT_EQ(world.changes(), "");
  }
}

// The folder's descriptor opens nothing for writing, where the path it is
// given leads: the filter refuses it, Landlock or not.
// needs-dynamic-loader: the attempt is a library preloaded by the loader.
OLMET_TEST_WITH_LABELS(KeygenConfinementBaseline, TheSourceFolderOpensNothingForWriting,
                       "needs-dynamic-loader") {
  SKIP_WHERE_UNCONFINED();
  for (const char* variable : {"CORVANE_BACKTRACE", "CORVANE_LIB_BACKTRACE"}) {
    SCOPED_TRACE(variable);
    const World world;
    ASSERT_TRUE(world.ready());
    const Moment moment{"first draw, in full",
                        {"--network", "testnet", "--json"},
                        "full",
                        variable};
    const RunOutput out = run_with_library(
        moment, {"HOSTILE_ATTEMPT=create-through-source-folder",
                 "HOSTILE_TARGET=" + world.target(World::Target::NewPath)});
    EXPECT_EQ(out.term_signal, SIGSYS) << "exit status " << out.exit_status;
    EXPECT_EQ(out.stdout_bytes, "");
    EXPECT_EQ(out.stderr_bytes, "");
    EXPECT_EQ(world.changes(), "");
  }
}

// What a user checks: during a run, traced or not, the kernel reports the
// filter and no_new_privs for the process. Read while the program waits on
// a pipe that nobody reads: root reads the status of a process that is not
// dumpable all the same.
TEST(KeygenConfinementBaseline, TheStatusShowsTheFilterDuringARun) {
  SKIP_WHERE_UNCONFINED();
  for (const char* trace : {static_cast<const char*>(nullptr), "1"}) {
    SCOPED_TRACE(trace != nullptr ? "traced" : "untraced");
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> env;
    if (trace != nullptr)
      env.push_back(std::string("CORVANE_BACKTRACE=") + trace);
    const pid_t pid = test_support::start_process(
        test_support::keygen_path(), test_support::keygen_path(),
        {"--network", "mainnet", "--json", "--count", "100000"}, env, [&] {
          const int null = open("/dev/null", O_WRONLY);
          if (dup2(out[1], 1) < 0 || null < 0 || dup2(null, 2) < 0)
            test_support::child_fail("cannot set up the streams");
        });
    close(out[1]);
    // The first bytes come after the filter is in.
    pollfd ready{.fd = out[0], .events = POLLIN, .revents = 0};
    EXPECT_EQ(poll(&ready, 1, 10000), 1) << "no output within 10 s";
    EXPECT_EQ(status_field(pid, "Seccomp"), "2");
    EXPECT_EQ(status_field(pid, "NoNewPrivs"), "1");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
  }
}

// The check that the threat model gives users, as it stands there: the
// first sh block of its "how to check" paragraph.
std::string documented_check() {
  const std::string text = read_file(THREAT_MODEL);
  const std::size_t from =
      text.find("**Where it silently does not apply, and how to check.**");
  const std::size_t to = text.find("**How it is checked.**", from);
  if (from == std::string::npos || to == std::string::npos)
    return {};
  const std::string opening = "```sh\n";
  const std::size_t begin = text.find(opening, from);
  const std::size_t end = text.find("```", begin + opening.size());
  if (begin == std::string::npos || end == std::string::npos || end > to)
    return {};
  return text.substr(begin + opening.size(), end - begin - opening.size());
}

// The documented check, run as written by a shell that finds the program on
// its PATH, tells the program's own filter from a parent's: a parent whose
// filter refuses seccomp (as a service manager's may) leaves the status
// showing a filter and no_new_privs all the same, and the check must say
// that none is the program's. Another instance of the program, started
// elsewhere (in a process group of its own, as another job or terminal has
// it), runs meanwhile: the check reports the one of its own pipeline.
// needs-procfs: the program's own /proc/PID/status, not an emulator's.
OLMET_TEST_WITH_LABELS(KeygenConfinementBaseline,
                       TheDocumentedCheckTellsTheProgramsOwnFilterApart,
                       "needs-procfs") {
  SKIP_WHERE_UNCONFINED();
  const std::string command = documented_check();
  ASSERT_FALSE(command.empty())
      << "no sh block in the threat model's paragraph on how to check";
  const std::filesystem::path program = test_support::keygen_path();
  ASSERT_EQ(program.filename(), "corvane-keygen") << "the check names it so";

  int held[2];
  ASSERT_EQ(pipe2(held, O_CLOEXEC), 0);
  const pid_t other = test_support::start_process(
      program, program, {"--network", "mainnet", "--json", "--count", "100000"},
      {}, [&] {
        const int null = open("/dev/null", O_WRONLY);
        if (setpgid(0, 0) != 0 || dup2(held[1], 1) < 0 || null < 0 ||
            dup2(null, 2) < 0)
          test_support::child_fail("cannot set up the streams");
      });
  close(held[1]);
  pollfd ready{.fd = held[0], .events = POLLIN, .revents = 0};
  EXPECT_EQ(poll(&ready, 1, 10000), 1) << "the other instance wrote nothing";

  // The program's end by the abort of its failed write, once the check's
  // reader leaves: dash reports it, bash does not.
  const struct {
    const char* shell;
    const char* says;
  } shells[] = {{"/bin/sh", "Aborted\n"}, {"/bin/bash", ""}};
  for (const auto& [shell, says] : shells) {
    for (const bool refused : {false, true}) {
      SCOPED_TRACE(std::string(shell) +
                   (refused ? ", under a parent that refuses seccomp" : ""));
      RunOptions options;
      options.env = {"PATH=" + program.parent_path().string() + ":/usr/bin:/bin"};
      options.seccomp_refused = refused;
      // In a process group of its own, as an interactive shell runs each
      // job: the test's group holds the instances of the tests beside it.
      const RunOutput out =
          test_support::run_program("/usr/bin/setsid", {shell, "-c", command}, options);
      EXPECT_EQ(out.exit_status, 0);
      EXPECT_EQ(out.stderr_bytes, says);
      std::smatch line;
      ASSERT_TRUE(std::regex_match(
          out.stdout_bytes, line,
          std::regex(std::string("([0-9]+): own filters ") + (refused ? "0" : "1") +
                     ", NoNewPrivs 1\n")))
          << out.stdout_bytes;
      EXPECT_NE(line[1].str(), std::to_string(other)) << "the other instance's";
    }
  }
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  close(held[0]);
}

}  // namespace
}  // namespace olmet::keygen
