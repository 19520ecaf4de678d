// The program as a black box: exact bytes on both streams and the exit status.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bin/corvane-keygen/secret_text.h"
#include "lib/transparent_key.h"
#include "testing/keygen_process.h"
#include "testing/test_labels.h"
#include "testing/test_support.h"

namespace olmet::keygen {
namespace {

using test_support::RunOptions;
using test_support::RunOutput;
using test_support::ScratchFile;
using test_support::run_keygen;
using test_support::WriteFailure;
using test_support::write_failure_text;
using test_support::closing_warning;
using test_support::key_one;
using test_support::key_order_minus_one;

constexpr std::string_view one_hex = key_one.secret_hex;

// A key as the text output writes it.
std::string text_block(std::string_view network, std::string_view address,
                       std::string_view wif, std::string_view hex) {
  return "network:      " + std::string(network) + "\n" +
         "address:      " + std::string(address) + "\n" +
         "private key:  " + std::string(wif) + "\n" +
         "secret (hex): " + std::string(hex) + "\n";
}

struct KnownKey {
  std::string network_arg, display, secret_arg, address, wif, hex;
};
// The table is a file that the comparison of two builds and the Debian 13
// check read too (known_keys.json). The secret in upper case comes back in
// lower case.
std::vector<KnownKey> read_known_keys() {
  std::ifstream file(KNOWN_KEYS_FILE);
  const nlohmann::json table = nlohmann::json::parse(file, nullptr, false);
  std::vector<KnownKey> keys;
  if (table.is_discarded() || !table.contains("keys")) {
    ADD_FAILURE() << "no table of keys in " << KNOWN_KEYS_FILE;
    return keys;
  }
  for (const nlohmann::json& k : table["keys"])
    keys.push_back({k.at("network_arg"), k.at("network"), k.at("secret_arg"),
                    k.at("address"), k.at("wif"), k.at("secret_hex")});
  return keys;
}

// Each known key in both forms: the output form is a column of the table,
// with the options in another order for JSON.
TEST(KeygenBinary, SecretGivesTheKnownKeyInEitherForm) {
  const std::vector<KnownKey> known_keys = read_known_keys();
  // The file's own keys are those of the published vectors.
  ASSERT_EQ(known_keys.size(), 5U);
  for (const KnownKey& k : known_keys) {
    const test_support::KnownKey& vector =
        k.hex == key_one.secret_hex ? key_one : key_order_minus_one;
    EXPECT_EQ(k.hex, vector.secret_hex);
    EXPECT_EQ(k.address, k.display == "Mainnet" ? vector.mainnet_address
                                                : vector.testnet_address);
    EXPECT_EQ(k.wif, k.display == "Mainnet" ? vector.mainnet_wif
                                            : vector.testnet_wif);
  }
  for (const KnownKey& k : known_keys) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(k.network_arg) + " " +
                   std::string(k.secret_arg) + (json ? " --json" : ""));
      const std::string network(k.network_arg), secret(k.secret_arg);
      const RunOutput out =
          json
              ? run_keygen({"--json", "--secret", secret, "--network", network})
              : run_keygen({"--network", network, "--secret", secret});
      const std::string expected =
          json ? "{\"address\":\"" + std::string(k.address) +
                     "\",\"network\":\"" + std::string(k.display) +
                     "\",\"secret_hex\":\"" + std::string(k.hex) +
                     "\",\"wif\":\"" + std::string(k.wif) + "\"}\n"
               : text_block(k.display, k.address, k.wif, k.hex);
      EXPECT_EQ(out.stdout_bytes, expected);
      EXPECT_EQ(out.stderr_bytes, json ? "" : closing_warning);
      EXPECT_EQ(out.exit_status, 0);
    }
  }
}

TEST(KeygenBinary, SecretIsTrimmedOfWhiteSpace) {
  const RunOutput out = run_keygen(
      {"--network", "testnet", "--secret", " \t\n" + std::string(one_hex) + "\n "});
  EXPECT_EQ(out.stdout_bytes.substr(0, out.stdout_bytes.find('\n', 22)),
            "network:      Testnet\naddress:      " +
                std::string(key_one.testnet_address));
  EXPECT_EQ(out.exit_status, 0);
}

// Splits `text` into lines, each without its line feed; the text must end
// with one.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated last line: " << text.substr(start);
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(KeygenBinary, CountThreeWritesThreeBlocksAndOneWarning) {
  const RunOutput out = run_keygen({"--network", "regtest", "--count", "3"});
  const std::vector<std::string> lines = lines_of(out.stdout_bytes);
  ASSERT_EQ(lines.size(), 14u);
  std::vector<std::string> secrets;
  for (std::size_t block = 0; block < 3; ++block) {
    SCOPED_TRACE(block);
    const std::size_t first = block * 5;
    if (block > 0) {
      EXPECT_EQ(lines[first - 1], "");
    }
    EXPECT_EQ(lines[first], "network:      Regtest");
    EXPECT_EQ(lines[first + 1].substr(0, 16), "address:      nm");
    EXPECT_EQ(lines[first + 1].size(), 14u + 35u);
    EXPECT_EQ(lines[first + 2].substr(0, 15), "private key:  c");
    EXPECT_EQ(lines[first + 2].size(), 14u + 52u);
    const std::string hex_line = lines[first + 3];
    EXPECT_EQ(hex_line.substr(0, 14), "secret (hex): ");
    EXPECT_EQ(hex_line.find_first_not_of("0123456789abcdef", 14), std::string::npos);
    EXPECT_EQ(hex_line.size(), 14u + 64u);
    secrets.push_back(hex_line);
  }
  EXPECT_NE(secrets[0], secrets[1]);
  EXPECT_NE(secrets[1], secrets[2]);
  EXPECT_EQ(out.stderr_bytes, closing_warning);
  EXPECT_EQ(out.exit_status, 0);
}

TEST(KeygenBinary, JsonCountThreeWritesThreeParsableLines) {
  const RunOutput out = run_keygen({"--network", "mainnet", "--count", "3", "--json"});
  const std::vector<std::string> lines = lines_of(out.stdout_bytes);
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find_first_of(" \t\r"), std::string::npos);
    const nlohmann::json object = nlohmann::json::parse(line);
    ASSERT_TRUE(object.is_object());
    ASSERT_EQ(object.size(), 4u);
    EXPECT_EQ(object["network"], "Mainnet");
    EXPECT_EQ(object["address"].get<std::string>().substr(0, 2), "N1");
    EXPECT_EQ(object["wif"].get<std::string>().size(), 52u);
    EXPECT_EQ(object["secret_hex"].get<std::string>().size(), 64u);
    // Written in byte order of the keys.
    EXPECT_EQ(line.find("{\"address\":"), 0u);
    EXPECT_LT(line.find("\"network\":"), line.find("\"secret_hex\":"));
    EXPECT_LT(line.find("\"secret_hex\":"), line.find("\"wif\":"));
  }
  EXPECT_EQ(out.stderr_bytes, "");
  EXPECT_EQ(out.exit_status, 0);
}

TEST(KeygenBinary, RandomKeysDeriveFromTheSecretsPrinted) {
  // The library derives each printed secret afresh: a program whose random
  // source, arithmetic or encodings went astray prints a key that does not.
  const struct {
    std::string_view argument, display;
    Network network;
  } networks[] = {{"mainnet", "Mainnet", Network::Mainnet},
                  {"regtest", "Regtest", Network::Regtest}};
  for (const auto& n : networks) {
    SCOPED_TRACE(n.argument);
    const RunOutput out = run_keygen(
        {"--network", std::string(n.argument), "--count", "16", "--json"});
    ASSERT_EQ(out.exit_status, 0);
    const std::vector<std::string> lines = lines_of(out.stdout_bytes);
    ASSERT_EQ(lines.size(), 16u);
    for (const std::string& line : lines) {
      const nlohmann::json object = nlohmann::json::parse(line);
      report::Result<Secret> secret =
          parse_secret(object["secret_hex"].get<std::string>());
      ASSERT_TRUE(secret.has_value()) << line;
      const TransparentKey key = TransparentKey::from_secret(n.network, secret.value());
      EXPECT_EQ(object["network"], n.display);
      EXPECT_EQ(object["address"], key.address.to_string()) << line;
      EXPECT_EQ(object["wif"], key.wif.view()) << line;
    }
  }
}

TEST(KeygenBinary, RunErrorsAreReportedWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string& bad_key = test_support::invalid_secret_message;
  const Case cases[] = {
      {{"--network", "testnet", "--count", "0"}, "--count 0 would generate nothing"},
      {{"--network", "testnet", "--count", "0", "--json"},
       "--count 0 would generate nothing"},
      // The count is judged before the secret, whatever the secret holds.
      {{"--network", "mainnet", "--count", "0", "--secret", "zz"},
       "--count 0 would generate nothing"},
      {{"--network", "mainnet", "--count", "2", "--secret", std::string(one_hex)},
       "--secret derives one key, so --count must be 1"},
      {{"--network", "mainnet", "--count", "2", "--secret", "not hex"},
       "--secret derives one key, so --count must be 1"},
      {{"--network", "mainnet", "--secret", "abc"},
       "--secret is not hex: Odd number of digits"},
      {{"--network", "mainnet", "--secret", "0x" + std::string(one_hex)},
       "--secret is not hex: Invalid character 'x' at position 1"},
      {{"--network", "mainnet", "--secret", "0123456789gz"},
       "--secret is not hex: Invalid character 'g' at position 10"},
      {{"--network", "mainnet", "--secret", "-"},
       "--secret is not hex: Odd number of digits"},
      {{"--network", "mainnet", "--json", "--secret", std::string(64, '0')}, bad_key},
      {{"--network", "mainnet", "--secret", std::string(62, 'a')}, bad_key},
      {{"--network", "mainnet", "--secret="}, bad_key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunOutput out = run_keygen(c.args);
    EXPECT_EQ(out.stdout_bytes, "");
    EXPECT_EQ(out.stderr_bytes, test_support::error_report_head(c.message) +
                                    test_support::hints_without_trace);
    EXPECT_EQ(out.exit_status, 1);
  }
}

// A closed stream takes nothing and changes nothing else: the status and
// the other stream are what they would be with it open.
// linux-only: Wine hands a Windows program a descriptor its Linux parent
// closed as a handle to its working folder, open and refusing writes (a
// failed write there); windows_launch_test.cpp gives it an absent handle.
OLMET_TEST_WITH_LABELS(KeygenBinary, ClosedStreamKeepsTheStatusAndTheOtherStream,
                       "linux-only") {
  struct Case {
    int closed_fd;
    std::vector<std::string> args;
    std::string other_bytes;  // what the stream left open receives
    int exit_status;
  };
  const Case cases[] = {
      // The error report is lost, not the status that goes with it.
      {2, {"--network", "testnet", "--count", "0"}, "", 1},
      // The keys are discarded silently; the warning still follows text.
      {1, {"--network", "testnet", "--count", "3"}, closing_warning, 0},
      {1, {"--network", "testnet", "--count", "3", "--json"}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("closed " + std::to_string(c.closed_fd) + ": " +
                 test_support::trace_of(c.args));
    RunOptions options;
    (c.closed_fd == 1 ? options.close_stdout : options.close_stderr) = true;
    const RunOutput out = run_keygen(c.args, options);
    EXPECT_EQ(c.closed_fd == 1 ? out.stdout_bytes : out.stderr_bytes, "");
    EXPECT_EQ(c.closed_fd == 1 ? out.stderr_bytes : out.stdout_bytes,
              c.other_bytes);
    EXPECT_EQ(out.exit_status, c.exit_status);
  }
}

// Where /dev/null is a regular file (a container or chroot that re-created it
// by a redirection), a closed standard output must not turn into it: anyone
// could read the keys there.
// needs-mount-namespace: the child makes a private mount namespace to replace
// /dev/null.
OLMET_TEST_WITH_LABELS(KeygenBinary, AClosedStreamDiscardsWhateverDevNullIs,
                       "needs-mount-namespace") {
  const struct {
    int closed_fd;
    std::vector<std::string> args;
  } cases[] = {
      {1, {"--network", "mainnet", "--count", "2"}},
      {1, {"--network", "mainnet", "--count", "2", "--json"}},
      {2, {"--network", "mainnet", "--count", "0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("closed " + std::to_string(c.closed_fd) + ": " +
                 test_support::trace_of(c.args));
    ScratchFile stand_in;
    RunOptions options;
    options.dev_null_file = stand_in.path();
    (c.closed_fd == 1 ? options.close_stdout : options.close_stderr) = true;
    const RunOutput out = run_keygen(c.args, options);
    if (out.exit_status == 127 &&
        out.stderr_bytes.starts_with("cannot make a mount namespace")) {
      GTEST_SKIP() << "no mount namespace for the test here";
    }
    EXPECT_EQ(out.exit_status, c.closed_fd == 1 ? 0 : 1) << out.stderr_bytes;
    EXPECT_EQ(stand_in.contents(), "");
  }
}

// The crash report of a failed write to standard output, up to the line
// number of the print routine, and after it.
const std::string crash_head =
    test_support::crash_report_head + "failed printing to stdout: ";
const std::string crash_location =
    "\x1b[0m\nLocation: \x1b[35molmet-utils/src/report/output.cpp\x1b[0m:\x1b[35m";
const std::string crash_tail =
    "\x1b[0m\n\n" + test_support::hints_without_trace;

void expect_stdout_crash(const RunOutput& out, std::string_view system_text) {
  const std::string& err = out.stderr_bytes;
  EXPECT_EQ(err.substr(0, crash_head.size() + system_text.size() + crash_location.size()),
            crash_head + std::string(system_text) + crash_location);
  ASSERT_GE(err.size(), crash_tail.size());
  EXPECT_EQ(err.substr(err.size() - crash_tail.size()), crash_tail);
  EXPECT_EQ(out.term_signal, SIGABRT);
}

// A key that cannot be written is a crash naming the system's error, after
// whatever whole lines got through.
// aborts-visibly: ends by abort, and the crash report is compared whole.
OLMET_TEST_WITH_LABELS(KeygenBinary, FailedKeyWriteIsACrashAfterWholeLines,
                       "aborts-visibly") {
  // The reader leaves after the first byte, with a million keys to come.
  RunOptions reader_gone;
  reader_gone.stdout_limit = 1;
  // Not a byte fits.
  RunOptions full_device;
  full_device.stdout_file = "/dev/full";
  struct Case {
    std::vector<std::string> args;
    const RunOptions& options;
    std::string system_text;
    bool lines_first;  // some keys reach the reader before the failure
  };
  const Case cases[] = {
      {{"--network", "testnet", "--count", "1000000"},
       reader_gone,
       write_failure_text(WriteFailure::ReaderGone),
       true},
      {{"--network", "testnet", "--count", "1000000", "--json"},
       reader_gone,
       write_failure_text(WriteFailure::ReaderGone),
       true},
      {{"--network", "mainnet"},
       full_device,
       write_failure_text(WriteFailure::DeviceFull),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test_support::trace_of(c.args));
    const RunOutput out = run_keygen(c.args, c.options);
    expect_stdout_crash(out, c.system_text);
    if (c.lines_first) {
      ASSERT_FALSE(out.stdout_bytes.empty());
      EXPECT_EQ(out.stdout_bytes.back(), '\n');
    } else {
      EXPECT_EQ(out.stdout_bytes, "");
    }
  }
}

// A standard output that is there but takes no writes (opened for reading,
// or a path-only descriptor) is not an absent one: the keys could not be
// written, and saying nothing would lose them.
// aborts-visibly: ends by abort, and the crash report is compared whole.
// linux-only: Wine hands a descriptor open for reading over as an invalid
// handle, an absent stream's.
OLMET_TEST_WITH_LABELS(KeygenBinary,
                       AStandardOutputThatCannotBeWrittenIsAFailedWrite,
                       "aborts-visibly", "linux-only") {
  struct Case {
    int flags;
    bool json;
  };
  const Case cases[] = {{O_RDONLY, false}, {O_RDONLY, true}, {O_PATH, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.flags) + (c.json ? " JSON" : " text"));
    RunOptions options;
    options.stdout_file = "/dev/null";
    options.stdout_file_flags = c.flags;
    std::vector<std::string> args = {"--network", "mainnet", "--count", "2"};
    if (c.json)
      args.push_back("--json");
    const RunOutput out = run_keygen(args, options);
    expect_stdout_crash(out, "Bad file descriptor (os error 9)");
  }
}

// A parent's system call filter (a container's profile, say) can answer a
// call as done having done nothing. Asked again, it answers the same, so a
// write that took none of its text is a failed write and a draw that gave no
// byte a failed random source, each ending the run by its crash report, not
// by a wait for ever: a deadline of a few seconds stands for that.
// aborts-visibly: ends by abort, and the crash report is compared whole.
// linux-only: a Linux parent's system call filter.
// needs-seccomp: that filter is a seccomp filter.
OLMET_TEST_WITH_LABELS(KeygenBinary, AWriteThatTakesNothingIsAFailedWrite,
                       "aborts-visibly", "linux-only", "needs-seccomp") {
  const std::string wrote_nothing =
      "the system wrote none of the text and reported no error";
  const std::string one_block = text_block(
      "Testnet", key_one.testnet_address, key_one.testnet_wif, one_hex);
  struct Case {
    std::vector<std::string> args;
    int fd;            // the descriptor whose writes take nothing
    int exit_status;   // -1: ended by SIGABRT
    std::string stdout_bytes;
    bool stdout_crash;  // standard error holds the crash report for stdout
  };
  const Case cases[] = {
      {{"--network", "testnet", "--count", "3"}, 1, -1, "", true},
      {{"--network", "mainnet", "--json"}, 1, -1, "", true},
      // Help's delivery decides nothing: it is given up on, not waited for.
      {{"--help"}, 1, 0, "", false},
      // The error report cannot be shown; the status still says it all.
      {{"--network", "testnet", "--count", "0"}, 2, 1, "", false},
      // The key is out; the closing warning is not, nor is the crash report
      // that its failure writes to the same stream.
      {{"--network", "testnet", "--secret", std::string(one_hex)}, 2, -1,
       one_block, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test_support::trace_of(c.args) + " fd " +
                 std::to_string(c.fd));
    RunOptions options;
    options.writes_take_nothing_fd = c.fd;
    options.deadline = std::chrono::seconds(10);
    const RunOutput out = run_keygen(c.args, options);
    ASSERT_FALSE(out.timed_out);
    EXPECT_EQ(out.stdout_bytes, c.stdout_bytes);
    if (c.stdout_crash)
      expect_stdout_crash(out, wrote_nothing);
    else
      EXPECT_EQ(out.stderr_bytes, "");
    EXPECT_EQ(out.exit_status, c.exit_status);
    EXPECT_EQ(out.term_signal, c.exit_status < 0 ? SIGABRT : 0);
  }
}

// Under a random source that fails as OPTIONS make it, random keys end in the
// crash report that names the failure (REASON), text and JSON alike, while a
// given secret draws nothing and still gives its key.
void expect_random_keys_crash(const RunOptions& options, const std::string& reason) {
  const std::string head =
      test_support::crash_report_head +
      "failed to draw random bytes from the operating system: " + reason +
      "\x1b[0m\nLocation: "
      "\x1b[35molmet-utils/src/bin/corvane-keygen/run.cpp\x1b[0m:\x1b[35m";
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "JSON" : "text");
    std::vector<std::string> args = {"--network", "mainnet", "--count", "2"};
    if (json)
      args.push_back("--json");
    const RunOutput out = run_keygen(args, options);
    ASSERT_FALSE(out.timed_out);
    EXPECT_EQ(out.stdout_bytes, "");
    const std::string& err = out.stderr_bytes;
    EXPECT_EQ(err.substr(0, head.size()), head);
    ASSERT_GE(err.size(), crash_tail.size());
    EXPECT_EQ(err.substr(err.size() - crash_tail.size()), crash_tail);
    EXPECT_EQ(out.term_signal, SIGABRT);
  }
  const RunOutput given = run_keygen(
      {"--network", "testnet", "--secret", std::string(one_hex)}, options);
  EXPECT_EQ(given.exit_status, 0) << given.stderr_bytes;
  EXPECT_EQ(given.stdout_bytes,
            text_block("Testnet", key_one.testnet_address, key_one.testnet_wif,
                       one_hex));
  EXPECT_EQ(given.stderr_bytes, closing_warning);
}

// aborts-visibly: ends by abort, and the crash report is compared whole.
// linux-only: a Linux parent's system call filter.
// needs-seccomp: that filter is a seccomp filter.
OLMET_TEST_WITH_LABELS(KeygenBinary, ARandomSourceThatGivesNothingHasFailed,
                       "aborts-visibly", "linux-only", "needs-seccomp") {
  RunOptions options;
  options.getrandom_gives_nothing = true;
  options.deadline = std::chrono::seconds(10);
  expect_random_keys_crash(options,
                           "the system gave no random bytes and reported no error");
}

// A kernel older than 3.17 has no getrandom: random keys end in the crash
// report with the system's own error.
// aborts-visibly, linux-only, needs-seccomp: as above.
OLMET_TEST_WITH_LABELS(KeygenBinary, AKernelWithoutGetrandomEndsInTheCrashReport,
                       "aborts-visibly", "linux-only", "needs-seccomp") {
  RunOptions options;
  options.kernel_before_3_17 = true;
  options.deadline = std::chrono::seconds(10);
  expect_random_keys_crash(options, "Function not implemented (os error 38)");
}

// A reader that lags on a stream someone made non-blocking is still there:
// the program waits for room instead of failing.
TEST(KeygenBinary, ANonBlockingStandardOutputGetsEveryKey) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json);
    RunOptions options;
    options.stdout_nonblocking = true;
    options.pause_after_bytes = 1;
    std::vector<std::string> args = {"--network", "testnet", "--count", "5000"};
    if (json)
      args.push_back("--json");
    const RunOutput out = run_keygen(args, options);
    EXPECT_EQ(out.exit_status, 0) << out.stderr_bytes;
    EXPECT_EQ(std::count(out.stdout_bytes.begin(), out.stdout_bytes.end(), '\n'),
              json ? 5000 : 5000 * 5 - 1);
    EXPECT_EQ(out.stderr_bytes, json ? "" : closing_warning);
  }
}

// With the file-size limit at 0, a write to a regular file fails with EFBIG
// (the signal the kernel also sends is ignored) and each path ends as for any
// other failed write: help, version, usage and run errors keep their status,
// a key that cannot be printed is a crash.
// aborts-visibly: ends by abort, and the crash report is compared whole.
// linux-only: RLIMIT_FSIZE, a limit a Linux parent sets.
// needs-rlimit: the limit binds whatever runs the program too; Valgrind's own
// writes to its log then draw the SIGXFSZ.
OLMET_TEST_WITH_LABELS(KeygenBinary,
                       FileSizeLimitFailsWritesLikeAnyOtherFailure,
                       "aborts-visibly", "linux-only", "needs-rlimit") {
  const std::string one_block = text_block(
      "Testnet", key_one.testnet_address, key_one.testnet_wif, one_hex);
  struct Case {
    std::vector<std::string> args;
    int file_fd;              // the stream that goes to the file
    std::string other_bytes;  // what the other stream, a pipe, receives
    int exit_status;          // -1: aborted
  };
  const Case cases[] = {
      {{"--help"}, 1, "", 0},
      {{"-V"}, 1, "", 0},
      {{"--network", "testnet", "-x"}, 2, "", 2},
      {{"--network", "testnet", "--count", "0"}, 2, "", 1},
      // The key reaches standard output; the closing warning cannot reach
      // standard error, and neither can the crash report that follows.
      {{"--network", "testnet", "--secret", std::string(one_hex)},
       2,
       one_block,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
    ScratchFile file;
    RunOptions options;
    options.file_size_limit = 0;
    (c.file_fd == 1 ? options.stdout_file : options.stderr_file) = file.path();
    const RunOutput out = run_keygen(c.args, options);
    EXPECT_EQ(file.contents(), "");
    EXPECT_EQ(c.file_fd == 1 ? out.stderr_bytes : out.stdout_bytes,
              c.other_bytes);
    EXPECT_EQ(out.exit_status, c.exit_status);
    EXPECT_EQ(out.term_signal, c.exit_status < 0 ? SIGABRT : 0);
  }

  for (const bool json : {false, true}) {
    SCOPED_TRACE(json);
    ScratchFile file;
    RunOptions options;
    options.file_size_limit = 0;
    options.stdout_file = file.path();
    std::vector<std::string> args = {"--network", "mainnet"};
    if (json)
      args.push_back("--json");
    const RunOutput out = run_keygen(args, options);
    EXPECT_EQ(file.contents(), "");
    expect_stdout_crash(out, "File too large (os error 27)");
  }
}

}  // namespace
}  // namespace olmet::keygen
