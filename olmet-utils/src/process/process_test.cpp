#include "process/process.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/recursion.h"
#include "testing/test_labels.h"

namespace olmet::process {
namespace {

using test_support::recurse_forever;

// aborts-visibly: ends by abort, and the notice on standard error is compared
// whole.
OLMET_TEST_WITH_LABELS(StackOverflowDeathTest, EndsWithANoticeAndAnAbort,
                       "aborts-visibly") {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reports stack overflows itself";
#endif
  EXPECT_EXIT(
      {
        start();
        (void)recurse_forever(0);
      },
      ::testing::KilledBySignal(SIGABRT), "^\nstack overflow in thread main\n$");
}

// aborts-visibly: ends by abort, and the notice on standard error is compared
// whole. needs-own-allocator: Valgrind replaces operator new and ends a failed
// allocation its own way.
OLMET_TEST_WITH_LABELS(AllocationFailureDeathTest, NamesTheSizeAndAborts,
                       "aborts-visibly", "needs-own-allocator") {
  // Far beyond any address space, so malloc fails without overcommit; the
  // largest size has every digit a size can have. A 32-bit process has no
  // 3.75 GiB in one piece beside its program, libraries and stack.
  const std::vector<std::pair<std::uint64_t, std::string>> cases =
      sizeof(std::size_t) == 8
          ? std::vector<std::pair<std::uint64_t, std::string>>{
                {std::uint64_t{1} << 62, "4611686018427387904"},
                {std::numeric_limits<std::uint64_t>::max(),
                 "18446744073709551615"}}
          : std::vector<std::pair<std::uint64_t, std::string>>{
                {0xf0000000, "4026531840"}, {0xffffffff, "4294967295"}};
  for (const auto& [wide_size, digits] : cases) {
    const auto size = static_cast<std::size_t>(wide_size);
    EXPECT_EXIT(
        {
          char* volatile memory = new char[size];
          memory[0] = 1;
        },
        ::testing::KilledBySignal(SIGABRT),
        // Unanchored at the start: a sanitizer may warn first.
        "memory allocation of " + digits + " bytes failed\n$");
  }
}

TEST(ConcealArgument, OverwritesFromTheOffsetToTheArgumentsEnd) {
  struct Case {
    int index;
    std::size_t offset;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> arguments = {"keygen", "--secret", "abc1",
                                              "--secret=abc1"};
  const std::vector<Case> cases = {
      {2, 0, {"keygen", "--secret", "****", "--secret=abc1"}},
      {3, 9, {"keygen", "--secret", "abc1", "--secret=****"}},
      // Nothing left to hide past the end.
      {3, 13, arguments},
  };
  for (const Case& c : cases) {
    std::vector<std::string> storage = arguments;
    std::vector<char*> argv;
    for (std::string& argument : storage)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    conceal_argument(argv.data(), c.index, c.offset);
    EXPECT_EQ(storage, c.expected) << c.index << ' ' << c.offset;
  }
}

TEST(Arguments, AreArgvItselfSoThatConcealingReachesTheProcessList) {
  std::string zero = "keygen";
  std::string one = "--secret";
  char* argv[] = {zero.data(), one.data(), nullptr};
  Arguments arguments(2, argv);
  ASSERT_EQ(arguments.argc(), 2);
  EXPECT_EQ(arguments.argv()[0], argv[0]);
  EXPECT_EQ(arguments.argv()[1], argv[1]);
  EXPECT_EQ(arguments.argv()[2], nullptr);
}

long status_field_kib(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name + ":", 0) == 0)
      return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  return -1;
}

// What start() changes lasts for the process: each check runs in a child.
TEST(StartDeathTest, ForbidsCoreDumps) {
  EXPECT_EXIT(
      {
        start();
        rlimit core{};
        getrlimit(RLIMIT_CORE, &core);
        std::exit(core.rlim_cur == 0 && core.rlim_max == 0 &&
                          prctl(PR_GET_DUMPABLE) == 0
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(StartDeathTest, LocksTheSecretMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer turns mlock into nothing";
#endif
  rlimit lock{};
  getrlimit(RLIMIT_MEMLOCK, &lock);
  if (geteuid() != 0 && lock.rlim_cur != RLIM_INFINITY && lock.rlim_cur < 256 * 1024)
    GTEST_SKIP() << "the lock limit here is below what start() locks";
  EXPECT_EXIT(
      {
        start();
        // The static buffers and the stack below alone are 44 KiB; the heap
        // comes on top.
        std::exit(status_field_kib("VmLck") >= 48 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace olmet::process
