// The program as a black box: exact bytes on both streams and the exit status.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bin/corvane-keygen/process_runner.h"
#include "bin/corvane-keygen/secret_text.h"
#include "lib/transparent_key.h"

namespace olmet::keygen {
namespace {

using testing::RunOptions;
using testing::RunOutput;
using testing::ScratchFile;
using testing::run_keygen;
using testing::WriteFailure;
using testing::write_failure_text;

// Expected once per run, however many keys are printed, and not at all under `--json`. It opens
// with a line feed, so a blank line comes first.
const std::string warning =
    "\nKeep the private key. It is the only way to spend what is paid to the "
    "address, and nothing else in Corvane holds a copy.\n";
const std::string hints_without_trace =
    "Stack trace omitted. Run with CORVANE_BACKTRACE=1 to display it.\n"
    "Run with CORVANE_BACKTRACE=full to include source snippets.\n";

// The colour escapes are expected although the stream is captured here, so run errors are coloured
// without regard to a terminal.
std::string error_report(std::string_view message) {
  return "Error: \n   0: \x1b[91m" + std::string(message) + "\x1b[0m\n\n" +
         hints_without_trace;
}

// Secret 1 and the group order minus 1: their HASH160s and WIFs are widely
// published; the addresses put those hashes behind our prefixes (computed
// independently with Python's hashlib).
constexpr std::string_view one_hex =
    "0000000000000000000000000000000000000000000000000000000000000001";
// Given in upper case while the output is expected in lower case, as `max_hex`. A program that
// echoed its argument instead of printing the parsed secret would fail these rows.
constexpr std::string_view max_hex_upper =
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364140";
constexpr std::string_view max_hex =
    "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";

struct KnownKey {
  std::string_view network_arg, display, secret_arg, address, wif, hex;
};
// Testnet and regtest rows share address and WIF for the same secret, so only the network line
// tells the two apart. The argument's case varies, but the display name is fixed.
const KnownKey known_keys[] = {
    {"mainnet", "Mainnet", one_hex, "N1Bm72r9hZ9WvgLEDJiM3gPKNH4Ku4n3BGR",
     "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn", one_hex},
    {"testnet", "Testnet", one_hex, "nmH2sBPxwa1KyUGqPf37WMsk9ZQrWM7uZ67",
     "cMahea7zqjxrtgAbB7LSGbcQUr1uX1ojuat9jZodMN87JcbXMTcA", one_hex},
    {"REGTEST", "Regtest", one_hex, "nmH2sBPxwa1KyUGqPf37WMsk9ZQrWM7uZ67",
     "cMahea7zqjxrtgAbB7LSGbcQUr1uX1ojuat9jZodMN87JcbXMTcA", one_hex},
    {"MainNet", "Mainnet", max_hex_upper, "N1GwAgTkVitdU4bRXVa5biukL7sav2txKXz",
     "L5oLkpV3aqBjhki6LmvChTCV6odsp4SXM6FfU2Gppt5kFLaHLuZ9", max_hex},
    {"testnet", "Testnet", max_hex_upper, "nmNCvq1ZjjkSWrY2hqtr4QQB7QE7XPk9spN",
     "cWALDjUu1tszsCBMjBjL4mhYj2wHUWYDR8Q8aSjLKzjkW5eBtpzu", max_hex},
};

// Each label is padded to 14 columns, so the values line up; the count test below measures its
// lines from that column.
TEST(KeygenBinary, SecretGivesTheKnownKeyAsText) {
  for (const KnownKey& k : known_keys) {
    SCOPED_TRACE(std::string(k.network_arg) + " " + std::string(k.secret_arg));
    const RunOutput out = run_keygen({"--network", std::string(k.network_arg),
                                      "--secret", std::string(k.secret_arg)});
    EXPECT_EQ(out.stdout_bytes,
              "network:      " + std::string(k.display) + "\n" +
                  "address:      " + std::string(k.address) + "\n" +
                  "private key:  " + std::string(k.wif) + "\n" +
                  "secret (hex): " + std::string(k.hex) + "\n");
    EXPECT_EQ(out.stderr_bytes, warning);
    EXPECT_EQ(out.exit_status, 0);
  }
}

// The options come in another order than in the text test, which must make no difference. Standard
// error stays empty, as the warning belongs to the text form.
TEST(KeygenBinary, SecretGivesTheKnownKeyAsJson) {
  for (const KnownKey& k : known_keys) {
    SCOPED_TRACE(std::string(k.network_arg) + " " + std::string(k.secret_arg));
    const RunOutput out =
        run_keygen({"--json", "--secret", std::string(k.secret_arg),
                    "--network", std::string(k.network_arg)});
    EXPECT_EQ(out.stdout_bytes, "{\"address\":\"" + std::string(k.address) +
                                    "\",\"network\":\"" + std::string(k.display) +
                                    "\",\"secret_hex\":\"" + std::string(k.hex) +
                                    "\",\"wif\":\"" + std::string(k.wif) + "\"}\n");
    EXPECT_EQ(out.stderr_bytes, "");
    EXPECT_EQ(out.exit_status, 0);
  }
}

TEST(KeygenBinary, SecretIsTrimmedOfWhiteSpace) {
  const RunOutput out = run_keygen(
      {"--network", "testnet", "--secret", " \t\n" + std::string(one_hex) + "\n "});
  // The first line, "network:      Testnet", is 14 + 7 = 21 characters, so its line feed is at
  // index 21. Searching from 22 finds the end of the second line, and the cut keeps exactly the
  // network and address lines.
  EXPECT_EQ(out.stdout_bytes.substr(0, out.stdout_bytes.find('\n', 22)),
            "network:      Testnet\naddress:      nmH2sBPxwa1KyUGqPf37WMsk9ZQrWM7uZ67");
  EXPECT_EQ(out.exit_status, 0);
}

// Splits `text` into lines, each without its line feed; the text must end
// with one.
std::vector<std::string> lines_of(const std::string& text) {
  // Empty lines are kept, so "a\n\nb\n" gives "a", "" and "b"; the count test relies on this to
  // see the blank lines between blocks.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      // Records the failure and goes on to return the lines found so far. A gtest ASSERT would not
      // compile here, because it returns without a value.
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
  EXPECT_EQ(out.stderr_bytes, warning);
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
    // `nlohmann::json` keeps its members sorted by key, so the parsed object cannot show the order
    // they were written in; the raw line has to be searched.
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
      // Just the secret is taken from the line as given; address and WIF are derived from it again
      // for the requested network and must match what was printed. Reading `value()` below depends
      // on the assertion that the secret parsed.
      report::Result<Secret> secret =
          parse_secret(object["secret_hex"].get<std::string>());
      ASSERT_TRUE(secret.has_value()) << line;
      const TransparentKey key = TransparentKey::from_secret(n.network, secret.value());
      EXPECT_EQ(object["network"], n.display);
      EXPECT_EQ(object["address"], key.address.to_string()) << line;
      EXPECT_EQ(object["wif"], key.wif) << line;
    }
  }
}

TEST(KeygenBinary, RunErrorsAreReportedWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string bad_key =
      "--secret is not a valid secp256k1 secret key: malformed or out-of-range "
      "secret key";
  // The checks run in a fixed order, and each row shows the first that fails. Count comes before
  // secret, and the number of digits before their validity: "-" is no hex digit, yet its single
  // character is reported as an odd number. Positions count from 0, so the x of "0x" is at 1 and
  // the g of "0123456789gz" at 10. Proper hex can still be no key: 64 zeros are the value zero, 62
  // digits are 31 bytes instead of 32, and an empty text is no bytes at all.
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
    EXPECT_EQ(out.stderr_bytes, error_report(c.message));
    EXPECT_EQ(out.exit_status, 1);
  }
}

// The message has nowhere to go, yet the status must still say that the run failed; losing the
// report may not turn the error into success or a crash.
TEST(KeygenBinary, ClosedStandardErrorStillEndsWithStatusOne) {
  RunOptions options;
  options.close_stderr = true;
  const RunOutput out = run_keygen({"--network", "testnet", "--count", "0"}, options);
  EXPECT_EQ(out.stderr_bytes, "");
  EXPECT_EQ(out.exit_status, 1);
}

// A standard output closed from the start is not an error: the run ends with 0 and the text form
// still writes its warning. This differs from an open stream whose writes fail, which the tests
// below expect to end in a crash.
TEST(KeygenBinary, ClosedStandardOutputDiscardsTheKeysSilently) {
  RunOptions options;
  options.close_stdout = true;
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json);
    std::vector<std::string> args = {"--network", "testnet", "--count", "3"};
    if (json)
      args.push_back("--json");
    const RunOutput out = run_keygen(args, options);
    EXPECT_EQ(out.stdout_bytes, "");
    EXPECT_EQ(out.stderr_bytes, json ? "" : warning);
    EXPECT_EQ(out.exit_status, 0);
  }
}

// The crash report of a failed write to standard output, up to the line
// number of the print routine, and after it.
const std::string crash_head =
    "\x1b[31mThe application panicked (crashed).\x1b[0m\nMessage:  \x1b[36m"
    "failed printing to stdout: ";
// Stops just before the line number, so moving code within the print routine's source does not
// break the tests; a renamed or moved file does.
const std::string crash_location =
    "\x1b[0m\nLocation: \x1b[35molmet-utils/src/report/output.cpp\x1b[0m:\x1b[35m";
const std::string crash_tail = "\x1b[0m\n\n" + hints_without_trace;

// Compares the start and the end of the report and leaves the line number between them unchecked.
// `system_text` is the operating system's reason, which stands between the fixed head and the
// location. The process must die by SIGABRT rather than exit with a status.
void expect_stdout_crash(const RunOutput& out, std::string_view system_text) {
  const std::string& err = out.stderr_bytes;
  EXPECT_EQ(err.substr(0, crash_head.size() + system_text.size() + crash_location.size()),
            crash_head + std::string(system_text) + crash_location);
  // The sizes are unsigned: for a report shorter than the tail the subtraction below would wrap
  // around, and `substr` would throw instead of failing the check.
  ASSERT_GE(err.size(), crash_tail.size());
  EXPECT_EQ(err.substr(err.size() - crash_tail.size()), crash_tail);
  EXPECT_EQ(out.term_signal, SIGABRT);
}

TEST(KeygenBinary, VanishedReaderGetsWholeLinesThenTheCrashReport) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json);
    RunOptions options;
    options.stdout_limit = 1;
    // A million keys are far more than a pipe holds, so the program is still writing when its
    // reader goes away. With a few keys all the output could fit in the pipe and no write would
    // fail.
    std::vector<std::string> args = {"--network", "testnet", "--count", "1000000"};
    if (json)
      args.push_back("--json");
    const RunOutput out = run_keygen(args, options);
    expect_stdout_crash(out, write_failure_text(WriteFailure::ReaderGone));
    // Calling `back()` on an empty string is undefined, hence the assertion. The last byte
    // received must be a line feed, which shows that the output was not cut within a line.
    ASSERT_FALSE(out.stdout_bytes.empty());
    EXPECT_EQ(out.stdout_bytes.back(), '\n');
  }
}

// Every write to the Linux device /dev/full fails with ENOSPC, so even the single key of a default
// run cannot be printed.
TEST(KeygenBinary, FullDeviceIsACrash) {
  RunOptions options;
  options.stdout_file = "/dev/full";
  const RunOutput out = run_keygen({"--network", "mainnet"}, options);
  expect_stdout_crash(out, write_failure_text(WriteFailure::DeviceFull));
}

// With the file-size limit at 0, a write to a regular file fails with EFBIG
// (the signal the kernel also sends is ignored) and each path ends as for any
// other failed write: help, version, usage and run errors keep their status,
// a key that cannot be printed is a crash.
TEST(KeygenBinary, FileSizeLimitFailsWritesLikeAnyOtherFailure) {
  const std::string one_block =
      "network:      Testnet\n"
      "address:      nmH2sBPxwa1KyUGqPf37WMsk9ZQrWM7uZ67\n"
      "private key:  cMahea7zqjxrtgAbB7LSGbcQUr1uX1ojuat9jZodMN87JcbXMTcA\n"
      "secret (hex): " +
      std::string(one_hex) + "\n";
  struct Case {
    std::vector<std::string> args;
    int file_fd;              // the stream that goes to the file
    std::string other_bytes;  // what the other stream, a pipe, receives
    int exit_status;          // -1: aborted
  };
  // The last row differs from the others: help, version and error texts may be lost without
  // changing the status, but a warning that cannot be written aborts the run, even though the key
  // is already out. The crash report goes to the same failing stream, so the signal is the one
  // trace of it.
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
    // A run ended by a signal has no exit status of its own, so -1 goes with SIGABRT, and in the
    // other rows no signal may have ended the process.
    EXPECT_EQ(out.term_signal, c.exit_status < 0 ? SIGABRT : 0);
  }

  // Here the key itself goes to the file that takes no bytes, in both output forms, while standard
  // error still works and so receives the whole crash report.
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
    // Error 27 is EFBIG on Linux, as the write to a regular file beyond the size limit reports it.
    expect_stdout_crash(out, "File too large (os error 27)");
  }
}

}  // namespace
}  // namespace olmet::keygen
