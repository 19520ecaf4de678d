/*
 * Feeds argument lists, as raw bytes, to the command-line parser inside the test process and
 * compares the value that comes back. An accepted line gives an `Args`; a help or version request
 * or a refusal gives a `ParseExit` holding the text, its stream and the status. Since parsing
 * neither writes nor exits, no child process is needed. Two functions beside the parser, one that
 * locates secrets in argv and one that picks the name for usage lines, are called directly as
 * well.
 */
#include "bin/corvane-keygen/args.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "bin/corvane-keygen/help.h"
#include "bin/corvane-keygen/options.h"
#include "bin/corvane-keygen/usage_error.h"
#include "testing/command_lines.h"
#include "testing/test_support.h"

namespace olmet::keygen {
namespace {

using test_support::ParseOutcome;
using test_support::generic_usage;
using test_support::missing_network;
using test_support::more_info;
using test_support::network_values_line;
using test_support::parse_outcomes;
using test_support::trace_of;
using test_support::version_line;

// Puts a fixed argument zero in front, so a row lists just what is typed after the program's name.
// With `styles` left out both streams are plain, and the tables can compare text without escape
// sequences.
std::variant<Args, ParseExit> parse(const std::vector<std::string_view>& args,
                                    StyleChoice styles = {}) {
  std::vector<std::string_view> argv = {"corvane-keygen"};
  argv.insert(argv.end(), args.begin(), args.end());
  return parse_args(argv, styles);
}

// The parser judges the form of a value, not whether the run can use it: `--count=0` is accepted
// here and refused later by the program. A secret likewise comes back byte for byte, so " 0a\t"
// keeps its blanks and trimming is left to the code that reads the key.
TEST(ArgsParse, AcceptsValidCommandLines) {
  struct Case {
    std::vector<std::string_view> args;
    Network network;
    std::uint64_t count;
    // An absent `--secret` is nullopt while `--secret=` is an empty string. The two must stay
    // apart: the first asks for random keys, the second ends in an error about the key.
    std::optional<std::string> secret;
    bool json;
  };
  // A plus sign and leading zeros are allowed, so "+7" and "007" both give 7. In `--secret=--json`
  // the text after the equals sign is the value although it looks like an option, so `json` stays
  // false.
  const Case cases[] = {
      {{"--network", "mainnet"}, Network::Mainnet, 1, std::nullopt, false},
      {{"--network", "MAINNET"}, Network::Mainnet, 1, std::nullopt, false},
      {{"--network", "TestNet"}, Network::Testnet, 1, std::nullopt, false},
      {{"--network=regtest"}, Network::Regtest, 1, std::nullopt, false},
      {{"--count", "+7", "--network", "testnet"},
       Network::Testnet,
       7,
       std::nullopt,
       false},
      {{"--network", "mainnet", "--count", "007"},
       Network::Mainnet,
       7,
       std::nullopt,
       false},
      {{"--network", "mainnet", "--count=0"},
       Network::Mainnet,
       0,
       std::nullopt,
       false},
      {{"--network", "mainnet", "--count", "18446744073709551615"},
       Network::Mainnet,
       UINT64_MAX,
       std::nullopt,
       false},
      {{"--network", "mainnet", "--json"},
       Network::Mainnet,
       1,
       std::nullopt,
       true},
      {{"--secret", "-", "--json", "--network", "regtest"},
       Network::Regtest,
       1,
       "-",
       true},
      {{"--network", "mainnet", "--secret="}, Network::Mainnet, 1, "", false},
      {{"--secret=--json", "--network", "mainnet"},
       Network::Mainnet,
       1,
       "--json",
       false},
      {{"--network", "mainnet", "--secret", " 0a\t"},
       Network::Mainnet,
       1,
       " 0a\t",
       false},
      {{"--network", "mainnet", "--secret", "=x"},
       Network::Mainnet,
       1,
       "=x",
       false},
      {{"--network", "mainnet", "--"},
       Network::Mainnet,
       1,
       std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(trace_of(c.args));
    const auto outcome = parse(c.args);
    // The streamed text is evaluated just when the assertion fails, that is when the variant holds
    // a `ParseExit`; on a passing row the same `std::get` would throw.
    ASSERT_TRUE(std::holds_alternative<Args>(outcome))
        << std::get<ParseExit>(outcome).text;
    const Args& args = std::get<Args>(outcome);
    EXPECT_EQ(args.network, c.network);
    EXPECT_EQ(args.count, c.count);
    EXPECT_EQ(args.secret, c.secret);
    EXPECT_EQ(args.json, c.json);
  }
}

// Each row of the table the program's own tests also run ends the parse with
// the text and status the program writes; a refusal hands back the usage
// error that its text reports.
TEST(ArgsParse, EndsAsTheSharedTableSays) {
  for (const ParseOutcome& c : parse_outcomes) {
    SCOPED_TRACE(trace_of(c.args));
    const auto outcome = parse({c.args.begin(), c.args.end()});
    ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome));
    const ParseExit& exit = std::get<ParseExit>(outcome);
    const bool refused = c.exit_status != 0;
    // The parser hands back one text for one stream.
    ASSERT_EQ(refused ? c.stdout_bytes : c.stderr_bytes, "");
    EXPECT_EQ(exit.to_stderr, refused);
    EXPECT_EQ(exit.status, c.exit_status);
    EXPECT_EQ(exit.text, refused ? c.stderr_bytes : c.stdout_bytes);
    // Must hold in both directions: an ending with status 0 carries no usage error, and a refusal
    // carries one. It is dereferenced below, so a mismatch has to stop the test here.
    ASSERT_EQ(exit.refusal.has_value(), refused);
    if (refused) {
      EXPECT_EQ(render_usage_error(*exit.refusal, /*styled=*/false), exit.text);
    }
  }
}

// Invalid bytes end a parse in two ways. For a secret or a count the text says only that some
// argument is not UTF-8, without showing it; a network name or an unexpected argument or value is
// quoted, with U+FFFD in place of the bad bytes.
TEST(ArgsParse, ShowsInvalidUtf8WithReplacementCharacters) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view message;
    std::string_view usage;
  };
  // A cut-off sequence shows as one U+FFFD: "x\xE2\x82y" holds two bytes of a three-byte
  // character. A hex escape swallows every hex digit after it, so the letters that follow such
  // bytes here are ones like n, y and h; a row that needs a digit or a to f there must split the
  // literal.
  const Case cases[] = {
      {{"--network", "mainnet", "--secret", "ab\xFF"},
       "error: invalid UTF-8 was detected in one or more arguments",
       generic_usage},
      {{"--network", "mainnet", "--count=1\xC3"},
       "error: invalid UTF-8 was detected in one or more arguments",
       generic_usage},
      {{"--network", "ma\xFFnet"},
       "error: invalid value 'ma\uFFFDnet' for '--network <NETWORK>'\n"
       "  [possible values: mainnet, testnet, regtest]\n\n"
       "  tip: a similar value exists: 'mainnet'",
       ""},
      {{"--network", "mainnet", "x\xE2\x82y"},
       "error: unexpected argument 'x\uFFFDy' found",
       generic_usage},
      {{"--\xF0\x9F\x98"},
       "error: unexpected argument '--\uFFFD' found",
       generic_usage},
      {{"--jso\xFF=\xFF"},
       "error: unexpected argument '--jso\uFFFD' found\n\n"
       "  tip: a similar argument exists: '--json'",
       "\n\nUsage: corvane-keygen --network <NETWORK> --json"},
      {{"--json=\xC0"},
       "error: unexpected value '\uFFFD' for '--json' found; no more were "
       "expected",
       "\n\nUsage: corvane-keygen --network <NETWORK> --json"},
      // The first character of a short group, whole or as one U+FFFD.
      {{"-\xC3\xA9h"},
       "error: unexpected argument '-\xC3\xA9' found",
       generic_usage},
      {{"-\xE2\x82h"},
       "error: unexpected argument '-\uFFFD' found",
       generic_usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(trace_of(c.args));
    const auto outcome = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome));
    EXPECT_EQ(std::get<ParseExit>(outcome).text,
              std::string(c.message) + std::string(c.usage) + more_info);
  }
}

TEST(SecretPlaces, AreEveryValueTheParserReadsAndEveryWholeCopyOfOne) {
  struct Case {
    std::vector<std::string_view> argv;
    // The offset is 0 when the value is an argument of its own and 9, the length of "--secret=",
    // when it is joined to the option.
    std::vector<ArgumentPlace> places;
  };
  // Where "abc1" stands both before and after `--secret`, place 3 is the value and place 1 is
  // reported because it equals that value. The copy comes first, so the values must be known
  // before whole copies can be found.
  const Case cases[] = {
      {{"kg", "--secret", "abc1", "--json"}, {{2, 0}}},
      {{"kg", "--json", "--secret=abc1"}, {{2, 9}}},
      // Read even where the parse stops earlier, as at the stray "x".
      {{"kg", "x", "--secret", "abc1", "--secret=def2"}, {{3, 0}, {4, 9}}},
      // Another argument that is the value whole is the same secret; one
      // that only holds it is not.
      {{"kg", "abc1", "--secret", "abc1", "--network=abc1", "abc12"},
       {{1, 0}, {3, 0}}},
      {{"kg", "--secret=abc1", "--secret=abc1"}, {{1, 9}, {2, 9}}},
      // Argument zero is the program's name, whatever it is.
      {{"abc1", "--secret", "abc1"}, {{2, 0}}},
      // An option after "--secret" is not its value; "-" alone is.
      {{"kg", "--secret", "--json", "abc1"}, {}},
      {{"kg", "--secret", "-"}, {{2, 0}}},
      // Nothing to hide in an empty value, nor in every empty argument.
      {{"kg", "--secret=", ""}, {}},
      {{"kg", "--secret"}, {}},
      {{"kg", "--secretx=abc1", "--secret-abc1"}, {}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string_view argument : c.argv)
      line.append(argument).append(" ");
    EXPECT_EQ(secret_places(c.argv), c.places) << line;
  }
}

TEST(InvocationName, IsTheLastComponentAfterThePlatformsSeparators) {
  struct Case {
    std::string_view argv0;
    std::string_view slash_only;      // a POSIX system: a file name may hold '\\'
    std::string_view either_slash;    // Windows
  };
  // Each path is read under both separator sets. In "C:\\opt\\.." the backslash is an ordinary
  // character when only "/" separates, so the whole text is the name; with both, the last
  // component is ".." and the command's own name takes its place.
  const Case cases[] = {
      {"", "corvane-keygen", "corvane-keygen"},
      {"kg", "kg", "kg"},
      {"/usr/local/bin/kg", "kg", "kg"},
      {"./kg", "kg", "kg"},
      {"C:\\Tools\\corvane-keygen.exe", "C:\\Tools\\corvane-keygen.exe",
       "corvane-keygen.exe"},
      {"C:/Tools\\mixed/kg.exe", "kg.exe", "kg.exe"},
      {"/opt/a\\kg", "a\\kg", "kg"},
      {"bin/", "corvane-keygen", "corvane-keygen"},
      {"bin\\", "bin\\", "corvane-keygen"},
      {"..", "corvane-keygen", "corvane-keygen"},
      {"/opt/.", "corvane-keygen", "corvane-keygen"},
      {"C:\\opt\\..", "C:\\opt\\..", "corvane-keygen"},
      {"/opt/k\xFFg", "corvane-keygen", "corvane-keygen"},
      {"/opt/\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.argv0)));
    EXPECT_EQ(invocation_name(c.argv0, "/"), c.slash_only);
    EXPECT_EQ(invocation_name(c.argv0, "/\\"), c.either_slash);
  }
}

TEST(ArgsParse, UsageLinesNameTheInvocation) {
  struct Case {
    // Nullopt leaves argv wholly empty, without even an argument zero, and the usage line must
    // then still have a name to show.
    std::optional<std::string_view> argv0;
    std::string_view name;
  };
  // Paths whose reading is the same on every platform.
  const Case cases[] = {
      {std::nullopt, "corvane-keygen"},
      {"/usr/local/bin/kg", "kg"},
      {"/opt/k\xFFg", "corvane-keygen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv0));
    std::vector<std::string_view> argv;
    if (c.argv0)
      argv.push_back(*c.argv0);
    const auto outcome = parse_args(argv, {});
    ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome));
    EXPECT_EQ(std::get<ParseExit>(outcome).text,
              missing_network + "\n\nUsage: " + std::string(c.name) +
                  " --network <NETWORK>" + more_info);
  }
  // The same `version_line` is expected here as under the usual name, so the version text must not
  // depend on argument zero.
  const std::vector<std::string_view> versioned = {"/opt/kg.exe", "-V"};
  EXPECT_EQ(std::get<ParseExit>(parse_args(versioned, {})).text,
            version_line);
}

// Help follows the flag for standard output and refusals the one for standard error. Each of those
// calls turns styling on for just one stream, so a parser that looked at the wrong flag would
// fail.
TEST(ArgsParse, StylesFollowTheStreamWritten) {
  const auto help =
      parse({"-h"}, {.stdout_styled = true, .stderr_styled = false});
  EXPECT_EQ(std::get<ParseExit>(help).text,
            render_help(HelpLayout::Short, "corvane-keygen", /*styled=*/true));
  const auto plain_help =
      parse({"-h"}, {.stdout_styled = false, .stderr_styled = true});
  EXPECT_EQ(std::get<ParseExit>(plain_help).text.find('\x1b'),
            std::string::npos);

  const auto error =
      parse({"-x"}, {.stdout_styled = false, .stderr_styled = true});
  EXPECT_EQ(
      std::get<ParseExit>(error).text,
      "\x1b[1m\x1b[31merror:\x1b[0m unexpected argument "
      "'\x1b[33m-x\x1b[0m' found\n\n"
      "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mcorvane-keygen\x1b[0m [OPTIONS] "
      "\x1b[1m--network\x1b[0m <NETWORK>\n\n"
      "For more information, try '\x1b[1m--help\x1b[0m'.\n");
  const auto plain_error =
      parse({"-x"}, {.stdout_styled = true, .stderr_styled = false});
  EXPECT_EQ(std::get<ParseExit>(plain_error).text.find('\x1b'),
            std::string::npos);
  // The version line never carries styles.
  const auto version =
      parse({"-V"}, {.stdout_styled = true, .stderr_styled = true});
  EXPECT_EQ(std::get<ParseExit>(version).text, version_line);
}

}  // namespace
}  // namespace olmet::keygen
