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
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/keygen_process.h"
#include "testing/memory_search.h"
#include "testing/test_labels.h"
#include "testing/test_support.h"

namespace olmet::keygen {
namespace {

// The runner and the memory search live in testing/.
using test_support::addresses_of;
using test_support::Child;
using test_support::fill_pipe;
using test_support::find_in;
using test_support::kib_of;
using test_support::locked_mappings;
using test_support::make_pipe;
using test_support::mappings_flagged;
using test_support::patience;
using test_support::PieceSearch;
using test_support::Pipe;
using test_support::read_file;
using test_support::read_lines;
using test_support::Region;
using test_support::small_pipe;
using test_support::wait_until_blocked_in_write;
using test_support::writable_memory;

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

// The keys of the text output, block by block (blocks are parted by an empty
// line).
std::vector<KeyTexts> text_keys(const std::string& text) {
  std::vector<KeyTexts> keys;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\n\n", at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string block = text.substr(at, end - at);
    keys.push_back({text_value(block, "secret (hex): "), text_value(block, "private key:  ")});
    at = end + 1;
  }
  return keys;
}

// The keys of the JSON output, a line each.
std::vector<KeyTexts> json_keys(const std::string& text) {
  std::vector<KeyTexts> keys;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    const nlohmann::json object = nlohmann::json::parse(line);
    keys.push_back({object.at("secret_hex"), object.at("wif")});
  }
  return keys;
}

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

// linux-only: the program's memory through /proc/PID/mem, a Linux kernel's view
// of a Linux process. needs-own-allocator: under Valgrind the freed blocks are
// Valgrind's, kept aside unwiped.
OLMET_TEST_SUITE_LABELS(KeygenResidue, "linux-only", "needs-own-allocator");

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
  const std::vector<KeyTexts> keys = json_keys(lines);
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

// A text key's block goes out in one write, as a JSON key's line does: with
// the program blocked on a pipe of one page, what was queued is whole keys,
// the key after them is the one being written, and none before it is left.
TEST(KeygenResidue, TextKeysGoOutWholeAndLeaveNoCopyOnceWritten) {
  const Pipe out = make_pipe(small_pipe);
  const Pipe err = make_pipe();
  constexpr int count = 100;
  Child child({"--network", "testnet", "--count", std::to_string(count)}, out, err);
  ASSERT_TRUE(wait_until_blocked_in_write(child.pid(), 1));
  const std::vector<Region> memory = writable_memory(child.pid());
  int queued = 0;
  ASSERT_EQ(ioctl(child.stdout_fd(), FIONREAD, &queued), 0);

  std::string text, err_text;
  const int status = child.finish(text, err_text);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(err_text, test_support::closing_warning);
  const std::vector<KeyTexts> keys = text_keys(text);
  ASSERT_EQ(keys.size(), static_cast<std::size_t>(count));

  // Lines written one by one would leave part of a block queued.
  const std::string_view queued_text(text.data(), static_cast<std::size_t>(queued));
  const auto written = static_cast<std::size_t>(
      std::count(queued_text.begin(), queued_text.end(), '\n') + 1) / 5;
  ASSERT_GT(written, 1u);
  ASSERT_LT(written, keys.size());
  EXPECT_TRUE(queued_text.ends_with("secret (hex): " + keys[written - 1].secret_hex + "\n"))
      << queued_text.substr(queued_text.rfind("\n\n"));
  // The search reaches the buffers: the block being written is in them.
  ASSERT_NE(find_in(memory, keys[written].wif), "");
  PieceSearch search;
  for (std::size_t i = 0; i < written; ++i)
    look_for_key(search, "key " + std::to_string(i + 1), keys[i]);
  EXPECT_EQ(search.places_in(memory), "");
}

// needs-ptrace: holds the program at its exit with ptrace, which qemu-user
// lacks.
OLMET_TEST_WITH_LABELS(KeygenResidue, JsonKeyLeavesNoCopyAtExit,
                       "needs-ptrace") {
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
  // from it as from everywhere else (looked for below).
  ASSERT_NE(find_in(memory, "--secret"), "");

  std::string line, err_text;
  const int status = child.finish(line, err_text);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(err_text, "");
  const nlohmann::json object = nlohmann::json::parse(line);
  const KeyTexts key{object.at("secret_hex"), object.at("wif")};
  ASSERT_EQ(key.secret_hex, lower_case(secret_upper));
  PieceSearch search;
  look_for_key(search, "the key", key);
  // In pieces: a freed block's first bytes become the allocator's own, so a
  // copy of the whole text is gone from it while most of the text is not.
  search.add("the typed secret", std::string(secret_upper), 12);
  EXPECT_EQ(search.places_in(memory), "");
}

// needs-procfs: /proc/PID/cmdline and smaps, which are an emulator's own under
// one.
OLMET_TEST_SUITE_LABELS(KeygenProtection, "needs-procfs");

// What the operating system gets to see of a running key: its argument list,
// which any user can read, and whether the memory holding it may be paged out
// to disk.
// needs-own-allocator: under Valgrind the argument list /proc/PID/cmdline
// shows and the heap smaps shows are Valgrind's own mappings, not the
// program's.
OLMET_TEST_WITH_LABELS(KeygenProtection,
                       TheArgumentIsHiddenAndTheMemoryLockedWhileARunLives,
                       "needs-own-allocator") {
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
// needs-own-allocator: under Valgrind the program's memory lies in Valgrind's
// mappings, which it neither locks nor marks.
OLMET_TEST_WITH_LABELS(KeygenProtection, TheLockedMemoryIsLeftOutOfCoreDumps,
                       "needs-own-allocator") {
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

// What the run keeps of a secret lies on the pages locked at start-up,
// whatever the environment tells the allocator: the key's texts, made in
// place on the stack, and the --secret text the parser kept, on the heap.
// needs-own-allocator: under Valgrind the heap is Valgrind's, which the
// program neither knows nor locks.
OLMET_TEST_WITH_LABELS(KeygenProtection,
                       TheKeyBeingWrittenIsOnLockedPagesWhateverTheAllocatorIsTold,
                       "needs-own-allocator") {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer turns mlock into nothing and has a heap of its own";
#endif
  const std::vector<std::string> environments[] = {
      {},
      {"MALLOC_TOP_PAD_=0"},
      {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=0"},
      {"MALLOC_TRIM_THRESHOLD_=0", "MALLOC_TOP_PAD_=0"},
      // The main arena then comes from a mapping of its own, not the heap.
      {"GLIBC_TUNABLES=glibc.malloc.hugetlb=2"},
  };
  for (const std::vector<std::string>& env : environments) {
    SCOPED_TRACE(env.empty() ? "no variable" : env.front());
    // Blocked in the write of the key's line, on a pipe the test filled.
    const Pipe out = make_pipe(small_pipe);
    const Pipe err = make_pipe();
    fill_pipe(out.write_end);
    Child child({"--network", "testnet", "--json", "--secret", std::string(secret_upper)},
                out, err, /*traced=*/false, env);
    ASSERT_TRUE(wait_until_blocked_in_write(child.pid(), 1));
    const std::vector<Region> memory = writable_memory(child.pid());
    const auto locked = locked_mappings(child.pid());

    std::string lines, err_text;
    const int status = child.finish(lines, err_text);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const nlohmann::json being_written =
        nlohmann::json::parse(lines.substr(lines.find_first_not_of('x')));
    const std::string texts[] = {being_written.at("wif").get<std::string>(),
                                 being_written.at("secret_hex").get<std::string>(),
                                 std::string(secret_upper)};
    for (const std::string& text : texts) {
      const std::vector<std::uintptr_t> places = addresses_of(memory, text);
      // The search finds each: the line is being written, and the parser's
      // copy of the argument is kept for the run.
      ASSERT_FALSE(places.empty()) << text;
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
        EXPECT_TRUE(on_locked_page) << text << " at " << address << "; locked:" << mappings;
      }
    }
  }
}

// The lock limits an ordinary user meets: the kernel's default before 5.16,
// still what many containers and older systems give, and twice that.
constexpr std::size_t lock_limits_kib[] = {64, 128};
constexpr uid_t nobody_id = 65534;

// Whether `nobody` may run `path`: every folder on the way open to others.
bool nobody_can_run(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    const bool dropped =
        setgroups(0, nullptr) == 0 && setgid(nobody_id) == 0 && setuid(nobody_id) == 0;
    _exit(dropped && access(path.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

struct HeldKey {
  std::vector<Region> memory;
  // What the kernel said of each page of `memory` while the program was held.
  std::map<std::uintptr_t, std::optional<test_support::PageState>> pages;
  std::string vm_lck;
  KeyTexts key;  // the key the program was writing
};

// The program run as `nobody` under a lock limit of `limit_kib`, held
// blocked in the write of a key, and what was in its memory then.
HeldKey hold_a_key_as_nobody(std::size_t limit_kib, bool json) {
  HeldKey held;
  const Pipe out = make_pipe(small_pipe);
  const Pipe err = make_pipe();
  constexpr int count = 100;
  std::vector<std::string> args{"--network", "testnet", "--count",
                                std::to_string(count)};
  if (json)
    args.push_back("--json");
  const rlim_t limit = limit_kib * 1024;
  Child child(args, out, err, /*traced=*/false, {}, [limit] {
    const rlimit lock_limit{limit, limit};
    if (setrlimit(RLIMIT_MEMLOCK, &lock_limit) != 0)
      test_support::child_fail("cannot set the lock limit\n");
    if (setgroups(0, nullptr) != 0 || setgid(nobody_id) != 0 ||
        setuid(nobody_id) != 0)
      test_support::child_fail("cannot become nobody\n");
  });
  if (!wait_until_blocked_in_write(child.pid(), 1)) {
    ADD_FAILURE() << "the program never blocked writing a key";
    return held;
  }
  held.memory = writable_memory(child.pid());
  const auto page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  for (const Region& region : held.memory)
    for (std::uintptr_t at = region.start; at < region.start + region.bytes.size();
         at += page_size)
      held.pages[at] = test_support::page_state(child.pid(), at);
  const std::string status = read_file("/proc/" + std::to_string(child.pid()) + "/status");
  const std::size_t lck = status.find("VmLck:");
  held.vm_lck = status.substr(lck, status.find('\n', lck) - lck);
  EXPECT_NE(status.find("\nUid:\t" + std::to_string(nobody_id) + "\t"), std::string::npos)
      << status;
  int queued = 0;
  EXPECT_EQ(ioctl(child.stdout_fd(), FIONREAD, &queued), 0);

  std::string text, err_text;
  const int status_code = child.finish(text, err_text);
  // Whatever could be locked, the run goes on to the end.
  EXPECT_TRUE(WIFEXITED(status_code) && WEXITSTATUS(status_code) == 0)
      << status_code << err_text;
  EXPECT_EQ(err_text, json ? "" : test_support::closing_warning);
  const std::vector<KeyTexts> keys = json ? json_keys(text) : text_keys(text);
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(count));
  // Each key goes out in one write: what was queued is whole keys, and the
  // one after them is the one being written.
  const std::string_view queued_text(text.data(), static_cast<std::size_t>(queued));
  const auto lines = static_cast<std::size_t>(
      std::count(queued_text.begin(), queued_text.end(), '\n'));
  const std::size_t written = json ? lines : (lines + 1) / 5;
  if (written < keys.size())
    held.key = keys[written];
  else
    ADD_FAILURE() << "every key was queued: " << written;
  return held;
}

// Every page that holds a byte of a copy of `text` in the held program's
// memory, each counted in `pages`; the pages whose frame is locked counted in
// `locked`, the others described, one line each.
std::string pages_holding(const HeldKey& held, std::string_view name, std::string_view text,
                          std::size_t& pages, std::size_t& locked) {
  const auto page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::string unlocked;
  for (const std::uintptr_t place : addresses_of(held.memory, text)) {
    for (std::uintptr_t at = place & ~(page_size - 1); at < place + text.size();
         at += page_size) {
      ++pages;
      const auto found = held.pages.find(at);
      const std::optional<test_support::PageState> state =
          found == held.pages.end() ? std::nullopt : found->second;
      if (state && state->present && state->locked) {
        ++locked;
        continue;
      }
      char line[128];
      std::snprintf(line, sizeof line, "%.*s at %#jx: its page %s, in ",
                    static_cast<int>(name.size()), name.data(),
                    static_cast<std::uintmax_t>(place),
                    !state            ? "unknown to the kernel's page map"
                    : state->swapped  ? "on swap"
                    : !state->present ? "not in memory"
                                      : "not locked");
      unlocked += line;
      for (const Region& region : held.memory)
        if (at >= region.start && at < region.start + region.bytes.size())
          unlocked += region.description;
      unlocked += "\n";
    }
  }
  return unlocked;
}

// Under the lock limit an ordinary user is given, every copy of the key
// being written (its secret, its WIF and hex text, whole or inside the line
// or block that carries them) lies on a page the kernel has locked: page by page, as the
// page frames' flags say, not a mapping's total. With a limit of zero nothing
// can be locked and the run goes on; the same pages then show unlocked, so
// the flags tell the two apart.
// needs-own-allocator: under Valgrind the program's memory lies in
// Valgrind's mappings, and its locks are Valgrind's.
OLMET_TEST_WITH_LABELS(KeygenProtection,
                       EveryCopyOfTheKeyIsOnALockedPageUnderAnOrdinaryUsersLockLimit,
                       "needs-own-allocator") {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer turns mlock into nothing";
#endif
  if (geteuid() != 0)
    GTEST_SKIP() << "becoming nobody and reading the kernel's page frames take root";
  if (access("/proc/kpageflags", R_OK) != 0)
    GTEST_SKIP() << "the kernel offers no /proc/kpageflags to read";
  if (!nobody_can_run(test_support::keygen_path()))
    GTEST_SKIP() << "nobody may not run " << test_support::keygen_path()
                 << ": a folder on its path is closed to other users";
  std::vector<std::size_t> limits(std::begin(lock_limits_kib), std::end(lock_limits_kib));
  limits.push_back(0);
  for (const std::size_t limit_kib : limits) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::to_string(limit_kib) + " KiB, " + (json ? "JSON" : "text"));
      const HeldKey held = hold_a_key_as_nobody(limit_kib, json);
      if (testing::Test::HasFatalFailure() || held.key.wif.empty())
        return;
      std::size_t pages = 0;
      std::size_t locked = 0;
      const std::string unlocked =
          pages_holding(held, "WIF", held.key.wif, pages, locked) +
          pages_holding(held, "hex", held.key.secret_hex, pages, locked) +
          pages_holding(held, "secret", hex_bytes(held.key.secret_hex), pages, locked);
      // The search finds the key: its line or block is being written.
      ASSERT_GT(pages, 0u) << held.vm_lck;
      if (limit_kib == 0)
        EXPECT_EQ(locked, 0u) << held.vm_lck;
      else
        EXPECT_EQ(unlocked, "") << held.vm_lck << ", " << locked << " of " << pages
                                << " pages locked";
    }
  }
}

// The argument list is anyone's to read while the process lives, and a help,
// version or usage text may wait on its stream for as long as the reader
// likes: every --secret value is hidden before such a text is written.
// needs-own-allocator: under Valgrind /proc/PID/cmdline shows Valgrind's own
// copy of the arguments; the program hides its copy, in Valgrind's mappings.
OLMET_TEST_WITH_LABELS(KeygenProtection, TheSecretIsHiddenBeforeAnyTextIsWritten,
                       "needs-own-allocator") {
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
// needs-procfs: finds the process blocked through /proc/PID/syscall and reads
// its memory through /proc/PID/mem, an emulator's own under one.
OLMET_TEST_WITH_LABELS(KeygenResidue, TheTypedSecretIsGoneBeforeAnyTextIsWritten,
                       "needs-procfs") {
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
