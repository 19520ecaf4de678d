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
#include "testing/test_support.h"

namespace olmet::keygen {
namespace {

using test_support::generic_usage;
using test_support::missing_network;
using test_support::more_info;
using test_support::network_values_line;
using test_support::trace_of;
using test_support::version_line;

std::variant<Args, ParseExit> parse(const std::vector<std::string_view>& args,
                                    StyleChoice styles = {}) {
  std::vector<std::string_view> argv = {"corvane-keygen"};
  argv.insert(argv.end(), args.begin(), args.end());
  return parse_args(argv, styles);
}

TEST(ArgsParse, AcceptsValidCommandLines) {
  struct Case {
    std::vector<std::string_view> args;
    Network network;
    std::uint64_t count;
    std::optional<std::string> secret;
    bool json;
  };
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
    ASSERT_TRUE(std::holds_alternative<Args>(outcome))
        << std::get<ParseExit>(outcome).text;
    const Args& args = std::get<Args>(outcome);
    EXPECT_EQ(args.network, c.network);
    EXPECT_EQ(args.count, c.count);
    EXPECT_EQ(args.secret, c.secret);
    EXPECT_EQ(args.json, c.json);
  }
}

TEST(ArgsParse, HelpAndVersionEndTheParse) {
  enum class Want { ShortHelp, LongHelp, Version };
  struct Case {
    std::vector<std::string_view> args;
    Want want;
  };
  const Case cases[] = {
      {{"-h"}, Want::ShortHelp},
      {{"-hx"}, Want::ShortHelp},
      {{"--help"}, Want::LongHelp},
      {{"--help", "--count", "abc"}, Want::LongHelp},
      {{"--network", "mainnet", "--count", "1", "-h"}, Want::ShortHelp},
      {{"--json", "--help"}, Want::LongHelp},
      {{"-V"}, Want::Version},
      {{"-Vh"}, Want::Version},
      {{"--version"}, Want::Version},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(trace_of(c.args));
    const auto outcome = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome));
    const ParseExit& exit = std::get<ParseExit>(outcome);
    EXPECT_FALSE(exit.to_stderr);
    EXPECT_EQ(exit.status, 0);
    EXPECT_FALSE(exit.refusal.has_value());
    switch (c.want) {
    case Want::ShortHelp:
      EXPECT_EQ(exit.text, render_help(HelpLayout::Short, "corvane-keygen",
                                       /*styled=*/false));
      break;
    case Want::LongHelp:
      EXPECT_EQ(exit.text, render_help(HelpLayout::Long, "corvane-keygen",
                                       /*styled=*/false));
      break;
    case Want::Version:
      EXPECT_EQ(exit.text, version_line);
      break;
    }
  }
}

// Each row is refused; the expected text follows the message rules, with the
// usage line (if any) and the closing line added here.
TEST(ArgsParse, RefusesWithTheFirstProblem) {
  struct Case {
    std::vector<std::string_view> args;
    std::string message;
    std::string_view usage;  // "" for none
  };
  const std::string network_missing =
      "error: a value is required for '--network <NETWORK>' but none was "
      "supplied" +
      network_values_line;
  const std::string count_missing =
      "error: a value is required for '--count <COUNT>' but none was supplied";
  const Case cases[] = {
      // Help does not win over a problem before it.
      {{"--count", "--help"}, count_missing, ""},
      {{"--network", "Main", "-h"},
       "error: invalid value 'Main' for '--network <NETWORK>'" +
           network_values_line + "\n\n  tip: a similar value exists: 'mainnet'",
       ""},
      {{"--network=", "--json"}, network_missing, ""},
      {{"--network", "", "--json"}, network_missing, ""},
      {{"--network", "--count", "1"}, network_missing, ""},
      // The repeat is found before the second value is looked at.
      {{"--network", "mainnet", "--count", "1", "--count=abc"},
       "error: the argument '--count <COUNT>' cannot be used multiple times",
       generic_usage},
      {{"--count=x", "--network", "mainnet"},
       "error: invalid value 'x' for '--count <COUNT>': invalid digit found in "
       "string",
       ""},
      {{"--network", "mainnet", "--count", "+"},
       "error: invalid value '+' for '--count <COUNT>': invalid digit found in "
       "string",
       ""},
      {{"--network", "mainnet", "--count=-"},
       "error: invalid value '-' for '--count <COUNT>': invalid digit found in "
       "string",
       ""},
      {{"--network", "mainnet", "--count", "++1"},
       "error: invalid value '++1' for '--count <COUNT>': invalid digit found "
       "in string",
       ""},
      {{"--network", "mainnet", "--count", " 1"},
       "error: invalid value ' 1' for '--count <COUNT>': invalid digit found "
       "in string",
       ""},
      {{"--network", "mainnet", "--count", "99999999999999999999x"},
       "error: invalid value '99999999999999999999x' for '--count <COUNT>': "
       "invalid digit found in string",
       ""},
      {{"--network", "mainnet", "--count", "+18446744073709551616"},
       "error: invalid value '+18446744073709551616' for '--count <COUNT>': "
       "number too large to fit in target type",
       ""},
      // The open occurrence is settled before the unknown name is reported.
      {{"--count", "5", "--jsn"},
       "error: unexpected argument '--jsn' found\n\n"
       "  tip: a similar argument exists: '--json'",
       "\n\nUsage: corvane-keygen --network <NETWORK> --count <COUNT> --json"},
      // ...but one without a value is dropped, not listed.
      {{"--count", "--jsn"},
       "error: unexpected argument '--jsn' found\n\n"
       "  tip: a similar argument exists: '--json'",
       "\n\nUsage: corvane-keygen --network <NETWORK> --json"},
      {{"--json", "--verison"},
       "error: unexpected argument '--verison' found\n\n"
       "  tip: a similar argument exists: '--version'",
       "\n\nUsage: corvane-keygen --network <NETWORK> --json --version"},
      {{"--json", "--bogus"},
       "error: unexpected argument '--bogus' found",
       "\n\nUsage: corvane-keygen --network <NETWORK> --json"},
      {{"--bogus"},
       "error: unexpected argument '--bogus' found",
       generic_usage},
      {{"---"}, "error: unexpected argument '---' found", generic_usage},
      {{"--=x"}, "error: unexpected argument '--' found", generic_usage},
      {{"--network", "mainnet", "--help=x"},
       "error: unexpected value 'x' for '--help' found; no more were expected",
       "\n\nUsage: corvane-keygen --network <NETWORK> --help"},
      {{"--json", "--version="},
       "error: unexpected value '' for '--version' found; no more were "
       "expected",
       "\n\nUsage: corvane-keygen --network <NETWORK> --json --version"},
      {{"--json", "--json=a=b"},
       "error: unexpected value 'a=b' for '--json' found; no more were "
       "expected",
       "\n\nUsage: corvane-keygen --network <NETWORK> --json"},
      {{"-"}, "error: unexpected argument '-' found", generic_usage},
      {{"--network", "mainnet", "--", "--"},
       "error: unexpected argument '--' found",
       generic_usage},
      {{"--count", "2", "--count"},
       "error: a value is required for '--count <COUNT>' but none was supplied",
       ""},
      {{"--secret", "a", "--secret", "b"},
       "error: the argument '--secret <SECRET>' cannot be used multiple times",
       generic_usage},
      {{"--secret", "a", "--count", "1", "--secret"},
       "error: a value is required for '--secret <SECRET>' but none was "
       "supplied",
       ""},
      {{"--count", "1", "-y"},
       "error: unexpected argument '-y' found",
       generic_usage},
      {{"--count", "1"},
       missing_network,
       "\n\nUsage: corvane-keygen --network <NETWORK> --count <COUNT>"},
      // A refused value still counts as given for the usage line.
      {{"--count", "x", "--jsn"},
       "error: unexpected argument '--jsn' found\n\n"
       "  tip: a similar argument exists: '--json'",
       "\n\nUsage: corvane-keygen --network <NETWORK> --count <COUNT> --json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(trace_of(c.args));
    const auto outcome = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome));
    const ParseExit& exit = std::get<ParseExit>(outcome);
    EXPECT_TRUE(exit.to_stderr);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.text, c.message + std::string(c.usage) + more_info);
    // The refusal handed back is the one the text reports.
    ASSERT_TRUE(exit.refusal.has_value());
    EXPECT_EQ(render_usage_error(*exit.refusal, /*styled=*/false), exit.text);
  }
}

TEST(ArgsParse, ShowsInvalidUtf8WithReplacementCharacters) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view message;
    std::string_view usage;
  };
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
    std::vector<ArgumentPlace> places;
  };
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
  const std::vector<std::string_view> versioned = {"/opt/kg.exe", "-V"};
  EXPECT_EQ(std::get<ParseExit>(parse_args(versioned, {})).text,
            version_line);
}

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
