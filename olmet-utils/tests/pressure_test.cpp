// Short of memory, the program makes its key in full or names the allocation
// that failed and aborts; standard output never receives part of a key.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <elf.h>
#include <gtest/gtest.h>

#include "testing/keygen_process.h"
#include "testing/test_labels.h"
#include "testing/test_support.h"

namespace olmet::keygen {
namespace {

using test_support::RunOptions;
using test_support::RunOutput;
using test_support::closing_warning;
using test_support::key_one;

constexpr std::uint64_t page = 4096;

RunOutput run_limited(const std::vector<std::string>& args, std::uint64_t limit) {
  RunOptions options;
  // glibc grows its heap by 128 KiB more than each request asks. Without that
  // slack the heap grows a page at a time, and the limit bites at the first
  // allocation that needs a new page, wherever that falls: in the start-up or
  // in a key.
  options.env = {"GLIBC_TUNABLES=glibc.malloc.top_pad=0"};
  options.address_space_limit = limit;
  return test_support::run_keygen(args, options);
}

// Whether the program is started by a dynamic loader (it names one): a
// fully static program is not, and what the loader would refuse the kernel
// refuses instead.
bool names_a_loader(const char* path) {
  // The program is of this test's own machine, and so of its ELF class.
  using Header = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;
  using Segment = std::conditional_t<sizeof(void*) == 8, Elf64_Phdr, Elf32_Phdr>;
  std::ifstream file(path, std::ios::binary);
  Header header{};
  if (!file.read(reinterpret_cast<char*>(&header), sizeof header))
    return true;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Segment segment{};
    file.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
    if (!file.read(reinterpret_cast<char*>(&segment), sizeof segment))
      return true;
    if (segment.p_type == PT_INTERP)
      return true;
  }
  return false;
}

const std::string base58 = "[1-9A-HJ-NP-Za-km-z]";

struct Case {
  std::vector<std::string> args;
  std::string whole_output;  // a regular expression
  std::string stderr_bytes;  // on success
};

const Case cases[] = {
    {{"--network", "mainnet"},
     "network:      Mainnet\naddress:      N1" + base58 + "{30,34}\n" +
         "private key:  [KL]" + base58 + "{51}\nsecret \\(hex\\): [0-9a-f]{64}\n",
     closing_warning},
    {{"--network", "mainnet", "--json"},
     "\\{\"address\":\"N1" + base58 + "{30,34}\",\"network\":\"Mainnet\"," +
         "\"secret_hex\":\"[0-9a-f]{64}\",\"wif\":\"[KL]" + base58 + "{51}\"\\}\n",
     ""},
    // The known key of secret 1, as the black-box tests have it.
    {{"--network", "mainnet", "--secret", std::string(key_one.secret_hex)},
     "network:      Mainnet\naddress:      " +
         std::string(key_one.mainnet_address) + "\nprivate key:  " +
         std::string(key_one.mainnet_wif) + "\nsecret \\(hex\\): " +
         std::string(key_one.secret_hex) + "\n",
     closing_warning},
};

// needs-rlimit: address-space and stack limits on the program; under an
// emulator or Valgrind they limit that instead. slow: many processes each.
OLMET_TEST_SUITE_LABELS(KeygenPressure, "needs-rlimit", "slow");

// Every address-space limit from where the program cannot even be loaded to
// where it always completes: the start-up, then each allocation in turn, runs
// out of room at some limit on the way.
TEST(KeygenPressure, EveryLimitGivesTheWholeKeyOrTheAllocationFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer reserves terabytes of address space at start";
#endif
  const std::regex allocation_failed("memory allocation of [0-9]+ bytes failed\n");
  const bool loaded = names_a_loader(test_support::keygen_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const std::regex whole_output(c.whole_output);
    // The lowest limit at which the run completes, found by halving; the
    // search below it covers every transition the halving may have skipped.
    std::uint64_t failing = 0;
    std::uint64_t completing = std::uint64_t{1} << 30;
    ASSERT_EQ(run_limited(c.args, completing).exit_status, 0);
    while (completing - failing > page) {
      const std::uint64_t middle = (failing + completing) / 2 / page * page;
      if (run_limited(c.args, middle).exit_status == 0)
        completing = middle;
      else
        failing = middle;
    }

    std::set<std::string> failures;
    // The highest limit at which the program could not be started, and the
    // lowest at which its own code ran.
    std::uint64_t highest_unstarted = 0;
    std::uint64_t lowest_started = UINT64_MAX;
    for (std::uint64_t limit = completing > 256 * page ? completing - 256 * page : page;
         limit <= completing + 16 * page; limit += page) {
      SCOPED_TRACE("limit " + std::to_string(limit / 1024) + " KiB");
      const RunOutput out = run_limited(c.args, limit);
      if (out.exit_status == 0 || out.term_signal == SIGABRT)
        lowest_started = std::min(lowest_started, limit);
      if (out.exit_status == 0) {
        EXPECT_TRUE(std::regex_match(out.stdout_bytes, whole_output)) << out.stdout_bytes;
        EXPECT_EQ(out.stderr_bytes, c.stderr_bytes);
      } else if (out.term_signal == SIGABRT) {
        EXPECT_EQ(out.stdout_bytes, "");
        EXPECT_TRUE(std::regex_match(out.stderr_bytes, allocation_failed))
            << out.stderr_bytes;
        failures.insert(out.stderr_bytes);
      } else if (out.exit_status == 127) {
        // The dynamic loader, or a static program's own start-up in its C
        // library, could not map the program or its thread data: none of
        // the program's code ran.
        EXPECT_EQ(out.stdout_bytes, "");
        highest_unstarted = std::max(highest_unstarted, limit);
      } else if (!loaded && out.term_signal == SIGSEGV && out.stdout_bytes.empty() &&
                 out.stderr_bytes.empty()) {
        // The kernel could not finish the exec of a static program, past
        // the point where it could still return the failure: it kills the
        // process by SIGSEGV. A fault in the program's own code would have
        // its report on standard error.
        highest_unstarted = std::max(highest_unstarted, limit);
      } else {
        ADD_FAILURE() << "status " << out.exit_status << ", signal "
                      << out.term_signal << ", stderr:\n" << out.stderr_bytes;
      }
    }
    // And only below every limit at which the program ran.
    EXPECT_LT(highest_unstarted, lowest_started);
    // Between a limit the loader refuses and one the run fits in there is
    // always one where the first allocation that needs a new page fails. A
    // static program's C library takes its thread data from the heap before
    // main: there the start-up fails up to the limit at which the whole run
    // fits, and its failure is what must be seen. So it is on 32-bit
    // machines, where a run's few allocations fit in the heap's first pages,
    // which the C and C++ run-times' start-up takes before main, and the
    // loader's own peak while it maps the libraries is above the whole run's:
    // every limit the loader fits in leaves room for the run.
    if (loaded && sizeof(void*) == 8)
      EXPECT_FALSE(failures.empty());
    else
      EXPECT_GT(highest_unstarted, 0u);
    std::string seen;
    for (const std::string& failure : failures)
      seen += failure;
    testing::Test::RecordProperty("allocation failures, " + c.args.back(), seen);
  }
}

// A stack limit too small for the start-up itself: the overflow is told as
// any other, not left as a silent death by SIGSEGV. Also with the stack at the
// top of the address space, where randomness puts it only now and then: for a
// 32-bit program on a 64-bit kernel that is within a megabyte of 4 GiB, where
// the stack limit's neighbourhood reaches past the last address.
TEST(KeygenPressure, AStackOverflowAtStartGetsTheNotice) {
  for (const bool fixed_addresses : {false, true}) {
    SCOPED_TRACE(fixed_addresses ? "stack at the top" : "randomised stack");
    RunOptions options;
    options.stack_limit = 24 * 1024;
    options.fixed_addresses = fixed_addresses;
    const RunOutput out =
        test_support::run_keygen({"--network", "testnet"}, options);
    if (out.exit_status == 127 &&
        out.stderr_bytes.starts_with("cannot turn off address randomisation"))
      GTEST_SKIP() << "address randomisation cannot be turned off here";
    EXPECT_EQ(out.stdout_bytes, "");
    EXPECT_EQ(out.stderr_bytes, "\nstack overflow in thread main\n");
    EXPECT_EQ(out.term_signal, SIGABRT);
  }
}

}  // namespace
}  // namespace olmet::keygen
