// Nothing of a key may stay behind in the program's memory once the key is
// written: not its secret, its hex text or its WIF, in freed heap blocks, dead
// stack frames or reused buffers. The program is caught after the key, blocked
// in a later write or held at its exit, and every writable mapping it has is
// searched.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/keygen_process.h"
#include "testing/test_support.h"

namespace olmet::keygen {
namespace {

constexpr std::chrono::seconds patience{20};
// The smallest pipe the kernel allows: one page.
constexpr int small_pipe = 4096;

struct Pipe {
  int read_end = -1;
  int write_end = -1;
};

Pipe make_pipe(int size = 0) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
  if (size != 0 && fcntl(fds[1], F_SETPIPE_SZ, size) != size)
    ADD_FAILURE() << "F_SETPIPE_SZ: " << std::strerror(errno);
  return {fds[0], fds[1]};
}

// Fills the pipe to capacity with "x", so that the next write to it blocks;
// returns how many were written.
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

// The program with standard output and standard error on pipes whose reading
// ends the test holds; killed and reaped if the test ends before it does.
class Child {
 public:
  /// A traced child stops when it exits, memory intact, until released.
  Child(const std::vector<std::string>& args, const Pipe& out, const Pipe& err,
        bool traced = false, const std::vector<std::string>& env = {})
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

// Reads from `fd` until `lines` line feeds have arrived.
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

// Whether the process is inside write(2) on `fd`, as the kernel reports it:
// the system call number, then its arguments in hex.
bool waits_in_write(pid_t pid, int fd) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  std::string number, first_argument;
  file >> number >> first_argument;
  char expected[16];
  std::snprintf(expected, sizeof expected, "0x%x", fd);
  return number == "1" && first_argument == expected;
}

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

struct Region {
  std::string description;  // the line of /proc/<pid>/maps
  std::uintptr_t start = 0;
  std::string bytes;
};

// Every mapping the process can write to: heap, stacks, static data, anonymous
// memory. What it cannot write it cannot have copied a key into.
std::vector<Region> writable_memory(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream maps(proc + "/maps");
  const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<Region> regions;
  if (mem < 0) {
    ADD_FAILURE() << "cannot open " << proc << "/mem: " << std::strerror(errno);
    return regions;
  }
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, permissions;
    fields >> range >> permissions;
    if (permissions.size() < 2 || permissions[1] != 'w')
      continue;
    const std::size_t dash = range.find('-');
    const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory holds poison marks, never program data,
    // in the fixed range it takes on x86-64; reading its terabytes would take
    // hours.
    if (start < 0x10007fff8000 && end > 0x7fff8000)
      continue;
#endif
    Region region{line, start, std::string(end - start, '\0')};
    std::size_t done = 0;
    while (done < region.bytes.size()) {
      const ssize_t got = pread(mem, region.bytes.data() + done,
                                region.bytes.size() - done,
                                static_cast<off_t>(start + done));
      if (got <= 0)
        break;
      done += static_cast<std::size_t>(got);
    }
    // Pages the kernel will not hand out ([vvar] and the like) are skipped.
    region.bytes.resize(done);
    regions.push_back(std::move(region));
  }
  close(mem);
  return regions;
}

// Where `needle` occurs whole in `memory`, one line per place; empty when
// nowhere.
std::string find_in(const std::vector<Region>& memory, std::string_view needle) {
  std::string places;
  for (const Region& region : memory) {
    const std::string_view bytes = region.bytes;
    for (std::size_t at = bytes.find(needle); at != std::string_view::npos;
         at = bytes.find(needle, at + 1)) {
      char address[32];
      std::snprintf(address, sizeof address, "%#jx",
                    static_cast<std::uintmax_t>(region.start + at));
      places += std::string(address) + " in " + region.description + "\n";
    }
  }
  return places;
}

// Looks for every piece of a few texts at once. A copy that was partly
// overwritten still leaks the rest: a freed heap block, for one, gets the
// allocator's list links over its first bytes.
class PieceSearch {
 public:
  /// Looks for every run of `piece` consecutive bytes of `text`.
  void add(std::string name, std::string text, std::size_t piece) {
    const std::size_t index = texts_.size();
    texts_.push_back({std::move(name), std::move(text), piece});
    const Text& added = texts_.back();
    for (std::size_t at = 0; at + piece <= added.bytes.size(); ++at) {
      const std::uint64_t start = prefix(added.bytes.data() + at);
      starts_.emplace(start, Piece{index, at});
      filter_[bucket(start)] = true;
    }
  }

  /// One line per copy found, whole or in part: which text, which of its
  /// bytes, where.
  std::string places_in(const std::vector<Region>& memory) const {
    struct Hit {
      std::size_t text, region;
      std::uintptr_t address;
      std::size_t offset;
    };
    std::vector<Hit> hits;
    for (std::size_t r = 0; r < memory.size(); ++r) {
      const std::string_view bytes = memory[r].bytes;
      for (std::size_t at = 0; at + sizeof(std::uint64_t) <= bytes.size(); ++at) {
        const std::uint64_t start = prefix(bytes.data() + at);
        if (!filter_[bucket(start)])
          continue;
        const auto [first, last] = starts_.equal_range(start);
        for (auto it = first; it != last; ++it) {
          const Text& text = texts_[it->second.text];
          if (bytes.substr(at, text.piece) ==
              std::string_view(text.bytes).substr(it->second.offset, text.piece))
            hits.push_back({it->second.text, r, memory[r].start + at,
                            it->second.offset});
        }
      }
    }
    // Overlapping pieces of one copy share the address of the text's start.
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
      return std::tuple(a.text, a.address - a.offset, a.offset) <
             std::tuple(b.text, b.address - b.offset, b.offset);
    });
    std::string places;
    for (std::size_t i = 0; i < hits.size();) {
      std::size_t j = i;
      while (j + 1 < hits.size() && hits[j + 1].text == hits[i].text &&
             hits[j + 1].address - hits[j + 1].offset ==
                 hits[i].address - hits[i].offset &&
             hits[j + 1].offset <= hits[j].offset + texts_[hits[i].text].piece)
        ++j;
      char line[96];
      std::snprintf(line, sizeof line, ": bytes %zu..%zu at %#jx in ",
                    hits[i].offset, hits[j].offset + texts_[hits[i].text].piece,
                    static_cast<std::uintmax_t>(hits[i].address));
      places += texts_[hits[i].text].name + line +
                memory[hits[i].region].description + "\n";
      i = j + 1;
    }
    return places;
  }

 private:
  struct Text {
    std::string name;
    std::string bytes;
    std::size_t piece;
  };
  struct Piece {
    std::size_t text;
    std::size_t offset;
  };

  static std::uint64_t prefix(const char* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }

  // A quick first test of the eight bytes at each place in memory.
  static std::size_t bucket(std::uint64_t start) {
    return static_cast<std::size_t>((start * 0x9E3779B97F4A7C15u) >> 44);
  }

  std::vector<bool> filter_ = std::vector<bool>(std::size_t{1} << 20);
  std::vector<Text> texts_;
  std::unordered_multimap<std::uint64_t, Piece> starts_;
};

std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string hex_bytes(std::string_view hex) {
  const std::vector<std::uint8_t> bytes = test_support::bytes_from_hex(hex);
  return std::string(bytes.begin(), bytes.end());
}

// The value after a text block's 14-character label.
std::string text_value(const std::string& block, std::string_view label) {
  const std::size_t at = block.find(label);
  if (at == std::string::npos)
    return "";
  const std::size_t start = at + 14;
  return block.substr(start, block.find('\n', start) - start);
}

struct KeyTexts {
  std::string secret_hex;
  std::string wif;
};

// Pieces long enough that no chance bytes match: 8 of the secret's (64 bits),
// 12 characters of the hex (48 bits) and of the WIF (over 70 bits).
void look_for_key(PieceSearch& search, const std::string& name,
                  const KeyTexts& key) {
  const std::string bytes = hex_bytes(key.secret_hex);
  search.add(name + " secret", bytes, 8);
  // libsecp256k1 holds a scalar as 64-bit words, least significant first:
  // on a little-endian machine, the secret's bytes in reverse.
  search.add(name + " secret as a scalar",
             std::string(bytes.rbegin(), bytes.rend()), 8);
  search.add(name + " hex", key.secret_hex, 12);
  search.add(name + " WIF", key.wif, 12);
}

// A valid secret written in upper case: the lower-case hex text the program
// prints is then a text it made, not the user's argument, whose parsed copy
// stays as long as the run.
constexpr std::string_view secret_upper =
    "0C28FCA386C7A227600B2FE50B7CAE11EC86D3BF1FBE471BE89827E19D72AA1D";

TEST(KeygenResidue, TextKeyLeavesNoCopyOnceWritten) {
  const Pipe out = make_pipe();
  const Pipe err = make_pipe(small_pipe);
  // The closing warning's write then blocks: the key is written by then and
  // everything it used released.
  const std::size_t filled = fill_pipe(err.write_end);
  Child child({"--network", "mainnet", "--secret", std::string(secret_upper)},
              out, err);
  const std::string block = read_lines(child.stdout_fd(), 4);
  const KeyTexts key{text_value(block, "secret (hex): "),
                     text_value(block, "private key:  ")};
  ASSERT_EQ(key.secret_hex, lower_case(secret_upper)) << block;
  ASSERT_EQ(key.wif.size(), 52u) << block;
  ASSERT_TRUE(wait_until_blocked_in_write(child.pid(), 2));

  const std::vector<Region> memory = writable_memory(child.pid());
  // The search reaches the process's data: the parsed argument is there.
  ASSERT_NE(find_in(memory, secret_upper), "");
  PieceSearch search;
  look_for_key(search, "the key", key);
  EXPECT_EQ(search.places_in(memory), "");

  std::string rest, err_text;
  const int status = child.finish(rest, err_text);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(rest, "");
  EXPECT_EQ(err_text, std::string(filled, 'x') + test_support::closing_warning);
}

TEST(KeygenResidue, JsonKeysLeaveNoCopyOnceWritten) {
  // A pipe of one page holds about twenty lines; the program blocks writing
  // the next, with every earlier key written in full.
  const Pipe out = make_pipe(small_pipe);
  const Pipe err = make_pipe();
  constexpr int count = 100;
  Child child({"--network", "testnet", "--json", "--count",
               std::to_string(count)},
              out, err);
  ASSERT_TRUE(wait_until_blocked_in_write(child.pid(), 1));
  const std::vector<Region> memory = writable_memory(child.pid());
  int queued = 0;
  ASSERT_EQ(ioctl(child.stdout_fd(), FIONREAD, &queued), 0);

  std::string lines, err_text;
  const int status = child.finish(lines, err_text);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(err_text, "");
  std::vector<KeyTexts> keys;
  std::istringstream stream(lines);
  for (std::string line; std::getline(stream, line);) {
    const nlohmann::json object = nlohmann::json::parse(line);
    keys.push_back({object.at("secret_hex"), object.at("wif")});
  }
  ASSERT_EQ(keys.size(), static_cast<std::size_t>(count));

  // Writes of a line are atomic on a pipe: what was queued is whole lines,
  // and the key after them is the one being written.
  ASSERT_EQ(lines[static_cast<std::size_t>(queued) - 1], '\n');
  const auto written = static_cast<std::size_t>(
      std::count(lines.begin(), lines.begin() + queued, '\n'));
  ASSERT_GT(written, 1u);
  ASSERT_LT(written, keys.size());
  // The search reaches the buffers: the line being written is in them.
  ASSERT_NE(find_in(memory, keys[written].wif), "");
  PieceSearch search;
  for (std::size_t i = 0; i < written; ++i)
    look_for_key(search, "key " + std::to_string(i + 1), keys[i]);
  EXPECT_EQ(search.places_in(memory), "");
}

TEST(KeygenResidue, JsonKeyLeavesNoCopyAtExit) {
  // Nothing follows the line in JSON output: the program is held at its end
  // instead, which also brings in every exit handler's chance to leave a copy.
  const Pipe out = make_pipe();
  const Pipe err = make_pipe();
  Child child({"--network", "mainnet", "--json", "--secret",
               std::string(secret_upper)},
              out, err, /*traced=*/true);
  ASSERT_TRUE(child.wait_for_exit());
  const std::vector<Region> memory = writable_memory(child.pid());
  child.release();
  // The search reaches the argument list, and the text typed there is gone
  // from it as from everywhere else.
  ASSERT_NE(find_in(memory, "--secret"), "");
  EXPECT_EQ(find_in(memory, secret_upper), "");

  std::string line, err_text;
  const int status = child.finish(line, err_text);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(err_text, "");
  const nlohmann::json object = nlohmann::json::parse(line);
  const KeyTexts key{object.at("secret_hex"), object.at("wif")};
  ASSERT_EQ(key.secret_hex, lower_case(secret_upper));
  PieceSearch search;
  look_for_key(search, "the key", key);
  EXPECT_EQ(search.places_in(memory), "");
}

// Where `needle` occurs whole in `memory`.
std::vector<std::uintptr_t> addresses_of(const std::vector<Region>& memory,
                                         std::string_view needle) {
  std::vector<std::uintptr_t> addresses;
  for (const Region& region : memory) {
    const std::string_view bytes = region.bytes;
    for (std::size_t at = bytes.find(needle); at != std::string_view::npos;
         at = bytes.find(needle, at + 1))
      addresses.push_back(region.start + at);
  }
  return addresses;
}

// The mappings whose VmFlags in /proc/<pid>/smaps hold `flag` ("lo" for
// locked, "dd" for left out of core dumps).
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> mappings_flagged(
    pid_t pid, std::string_view flag) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> flagged;
  const std::string word = " " + std::string(flag) + " ";
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  for (std::string line; std::getline(smaps, line);) {
    const std::size_t dash = line.find('-');
    const std::size_t space = line.find(' ');
    if (dash != std::string::npos && space != std::string::npos && dash < space &&
        line.find_first_not_of("0123456789abcdef") == dash) {
      start = std::stoull(line.substr(0, dash), nullptr, 16);
      end = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
    } else if (line.starts_with("VmFlags:") &&
               (line + " ").find(word) != std::string::npos) {
      flagged.emplace_back(start, end);
    }
  }
  return flagged;
}

// The mappings the process has locked in memory.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> locked_mappings(
    pid_t pid) {
  return mappings_flagged(pid, "lo");
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Kibibytes of one "Name:   N kB" field of a /proc status or smaps text.
long kib_of(std::string_view text, std::string_view field) {
  const std::size_t at = text.find(std::string(field) + ":");
  if (at == std::string_view::npos)
    return -1;
  return std::strtol(text.data() + at + field.size() + 1, nullptr, 10);
}

// What the operating system gets to see of a running key: its argument list,
// which any user can read, and whether the memory holding it may be paged out
// to disk.
TEST(KeygenProtection, TheArgumentIsHiddenAndTheMemoryLockedWhileARunLives) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer turns mlock into nothing, and keeps its heap off the
  // program break.
  const bool memory_checks = false;
#else
  const bool memory_checks = true;
#endif
  const Pipe out = make_pipe();
  const Pipe err = make_pipe(small_pipe);
  fill_pipe(err.write_end);
  Child child({"--network", "mainnet", "--secret=" + std::string(secret_upper)},
              out, err);
  read_lines(child.stdout_fd(), 4);
  ASSERT_TRUE(wait_until_blocked_in_write(child.pid(), 2));
  const std::string proc = "/proc/" + std::to_string(child.pid());

  std::string expected_arguments = std::string(test_support::keygen_path()) + '\0' +
                                   "--network" + '\0' + "mainnet" + '\0' +
                                   "--secret=" + std::string(64, '*') + '\0';
  EXPECT_EQ(read_file(proc + "/cmdline"), expected_arguments);
  if (!memory_checks)
    return;

  const std::string status = read_file(proc + "/status");
  // The secret buffers and the stack below the run come to 44 KiB.
  EXPECT_GE(kib_of(status, "VmLck"), 44) << status;
  // The heap holds the key's texts; the stack the key passed through. The
  // locked part of the stack is a mapping of its own, right below the one the
  // kernel names [stack] (which holds the arguments and main's frame).
  const std::string maps = read_file(proc + "/smaps");
  const std::size_t heap = maps.find("[heap]");
  ASSERT_NE(heap, std::string::npos);
  EXPECT_GT(kib_of(std::string_view(maps).substr(heap), "Locked"), 0) << "[heap]";
  const std::size_t stack = maps.find("[stack]");
  ASSERT_NE(stack, std::string::npos);
  const std::size_t stack_line = maps.rfind('\n', stack) + 1;
  const std::string stack_start = maps.substr(stack_line, maps.find('-', stack_line) - stack_line);
  long stack_locked = kib_of(std::string_view(maps).substr(stack), "Locked");
  for (std::size_t line = 0; line < stack_line; line = maps.find('\n', line) + 1) {
    const std::size_t dash = maps.find('-', line);
    if (maps.compare(dash + 1, stack_start.size() + 1, stack_start + " ") == 0)
      stack_locked += kib_of(std::string_view(maps).substr(line), "Locked");
  }
  EXPECT_GT(stack_locked, 0) << maps;
}

// A core file written by whatever ignores the core limit and the dumpable
// flag (a kernel dump, a debugger's gcore) leaves out the memory the key
// passes through: every page locked for it is also marked so.
TEST(KeygenProtection, TheLockedMemoryIsLeftOutOfCoreDumps) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer turns mlock and madvise into nothing";
#endif
  const Pipe out = make_pipe();
  const Pipe err = make_pipe(small_pipe);
  fill_pipe(err.write_end);
  Child child({"--network", "mainnet"}, out, err);
  read_lines(child.stdout_fd(), 4);
  ASSERT_TRUE(wait_until_blocked_in_write(child.pid(), 2));
  const auto locked = locked_mappings(child.pid());
  const auto left_out = mappings_flagged(child.pid(), "dd");
  // The secret area, the stack below main and the heap.
  ASSERT_GE(locked.size(), 3u);
  for (const auto& [first, last] : locked) {
    char range[48];
    std::snprintf(range, sizeof range, "%#jx-%#jx",
                  static_cast<std::uintmax_t>(first),
                  static_cast<std::uintmax_t>(last));
    EXPECT_NE(
        std::find(left_out.begin(), left_out.end(), std::pair(first, last)),
        left_out.end())
        << range << " is locked but would be dumped";
  }
}

// A key's texts are made in heap blocks that each key reuses, on the pages
// locked at start-up, whatever the environment tells the allocator.
TEST(KeygenProtection, TheKeyBeingWrittenIsOnLockedPagesWhateverTheAllocatorIsTold) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer turns mlock into nothing and has a heap of its own";
#endif
  const std::vector<std::string> environments[] = {
      {},
      {"MALLOC_TOP_PAD_=0"},
      {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=0"},
      {"MALLOC_TRIM_THRESHOLD_=0", "MALLOC_TOP_PAD_=0"},
  };
  for (const std::vector<std::string>& env : environments) {
    SCOPED_TRACE(env.empty() ? "no variable" : env.front());
    // As in JsonKeysLeaveNoCopyOnceWritten: blocked in the write of a line.
    const Pipe out = make_pipe(small_pipe);
    const Pipe err = make_pipe();
    constexpr int count = 100;
    Child child({"--network", "testnet", "--json", "--count", std::to_string(count)},
                out, err, /*traced=*/false, env);
    ASSERT_TRUE(wait_until_blocked_in_write(child.pid(), 1));
    const std::vector<Region> memory = writable_memory(child.pid());
    const auto locked = locked_mappings(child.pid());
    int queued = 0;
    ASSERT_EQ(ioctl(child.stdout_fd(), FIONREAD, &queued), 0);

    std::string lines, err_text;
    const int status = child.finish(lines, err_text);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto written = static_cast<std::size_t>(
        std::count(lines.begin(), lines.begin() + queued, '\n'));
    std::istringstream stream(lines);
    std::string line;
    for (std::size_t i = 0; i <= written; ++i)
      std::getline(stream, line);
    const nlohmann::json being_written = nlohmann::json::parse(line);
    for (const std::string name : {"wif", "secret_hex"}) {
      const std::vector<std::uintptr_t> places =
          addresses_of(memory, being_written.at(name).get<std::string>());
      // The search finds the key: its line is in memory, being written.
      ASSERT_FALSE(places.empty()) << name;
      for (const std::uintptr_t place : places) {
        const bool on_locked_page =
            std::any_of(locked.begin(), locked.end(), [&](const auto& mapping) {
              return place >= mapping.first && place < mapping.second;
            });
        char address[32];
        std::snprintf(address, sizeof address, "%#jx", static_cast<std::uintmax_t>(place));
        std::string mappings;
        for (const auto& [first, last] : locked) {
          char range[48];
          std::snprintf(range, sizeof range, " %#jx-%#jx", static_cast<std::uintmax_t>(first),
                        static_cast<std::uintmax_t>(last));
          mappings += range;
        }
        EXPECT_TRUE(on_locked_page) << name << " at " << address << "; locked:" << mappings;
      }
    }
  }
}

// The argument list is anyone's to read while the process lives, and a help,
// version or usage text may wait on its stream for as long as the reader
// likes: every --secret value is hidden before such a text is written.
TEST(KeygenProtection, TheSecretIsHiddenBeforeAnyTextIsWritten) {
  const std::string secret(secret_upper);
  const std::string second = lower_case(secret_upper);
  const std::string hidden(64, '*');
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> shown;
    int blocked_fd;
    int exit_status;
  };
  const Case cases[] = {
      {{"--secret", secret, "--bogus"}, {"--secret", hidden, "--bogus"}, 2, 2},
      {{"--secret=" + secret, "--count", "x"}, {"--secret=" + hidden, "--count", "x"}, 2, 2},
      {{"--secret", secret, "--help"}, {"--secret", hidden, "--help"}, 1, 0},
      {{"--secret=" + secret, "-V"}, {"--secret=" + hidden, "-V"}, 1, 0},
      {{"--network", "mainnet", "--secret", secret, "--secret", second},
       {"--network", "mainnet", "--secret", hidden, "--secret", hidden},
       2,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + " on " + std::to_string(c.blocked_fd));
    const Pipe out = make_pipe(c.blocked_fd == 1 ? small_pipe : 0);
    const Pipe err = make_pipe(c.blocked_fd == 2 ? small_pipe : 0);
    fill_pipe(c.blocked_fd == 1 ? out.write_end : err.write_end);
    Child child(c.args, out, err);
    ASSERT_TRUE(wait_until_blocked_in_write(child.pid(), c.blocked_fd));
    std::string expected = test_support::keygen_path() + std::string(1, '\0');
    for (const std::string& argument : c.shown)
      expected += argument + '\0';
    EXPECT_EQ(read_file("/proc/" + std::to_string(child.pid()) + "/cmdline"), expected);

    std::string out_text, err_text;
    const int status = child.finish(out_text, err_text);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_status) << status;
    // The text did go out after the wait.
    EXPECT_GT((c.blocked_fd == 1 ? out_text : err_text).find_first_not_of('x'),
              std::size_t{0});
  }
}

// The parser reads a private copy of the arguments so that a usage error can
// show what was typed. A help, version or usage text may wait on its stream
// for as long as the reader likes, and the copy's blocks are free by then:
// the --secret text typed must be gone from them before the text is written.
TEST(KeygenResidue, TheTypedSecretIsGoneBeforeAnyTextIsWritten) {
  const std::string secret(secret_upper);
  struct Case {
    std::vector<std::string> args;
    int blocked_fd;
  };
  const Case cases[] = {
      {{"--secret", secret, "--help"}, 1},
      {{"--secret=" + secret, "--version"}, 1},
      {{"--network", "mainnet", "--secret", secret, "--bogus"}, 2},
      {{"--secret", secret, "--count", "many"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Pipe out = make_pipe(c.blocked_fd == 1 ? small_pipe : 0);
    const Pipe err = make_pipe(c.blocked_fd == 2 ? small_pipe : 0);
    const std::size_t filled =
        fill_pipe(c.blocked_fd == 1 ? out.write_end : err.write_end);
    Child child(c.args, out, err);
    ASSERT_TRUE(wait_until_blocked_in_write(child.pid(), c.blocked_fd));
    const std::vector<Region> memory = writable_memory(child.pid());
    std::string out_text, err_text;
    child.finish(out_text, err_text);
    const std::string text =
        (c.blocked_fd == 1 ? out_text : err_text).substr(filled);

    // The search reaches what the program made at run time: the text it was
    // writing is in memory, and so is the argument list, concealed.
    ASSERT_GE(text.size(), 16u);
    ASSERT_NE(find_in(memory, text.substr(text.size() - 16)), "") << text;
    ASSERT_NE(find_in(memory, c.args.back()), "");
    PieceSearch search;
    search.add("the typed secret", secret, 12);
    EXPECT_EQ(search.places_in(memory), "");
  }
}

// A stop that comes while the last texts are written (the closing warning,
// or the error report of a refused run) is not lost at the exit: whoever sent
// it learns that it arrived. The stream is blocked when the signal comes and
// takes the rest at once after it.
TEST(KeygenStop, ASignalDuringTheLastTextEndsByIt) {
  const std::vector<std::string> cases[] = {
      {"--network", "testnet"},
      {"--network", "testnet", "--count", "0"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.back());
    const Pipe out = make_pipe();
    const Pipe err = make_pipe(small_pipe);
    fill_pipe(err.write_end);
    Child child(args, out, err);
    ASSERT_TRUE(wait_until_blocked_in_write(child.pid(), 2));
    kill(child.pid(), SIGINT);
    std::string out_text, err_text;
    const int status = child.finish(out_text, err_text);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  }
}

}  // namespace
}  // namespace olmet::keygen
