#include "bin/corvane-keygen/help.h"
#include "bin/corvane-keygen/options.h"
#include "bin/corvane-keygen/style.h"
#include "bin/corvane-keygen/suggest.h"
#include "bin/corvane-keygen/usage_error.h"
#include "lib/network.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace olmet::keygen {
namespace {

constexpr std::array<std::string_view, 6> long_names = {
    "network", "count", "secret", "json", "help", "version"};

// Texts whose scores sit exactly on the threshold or tie exactly between two
// candidates; in floating point each comes out a last bit off one way or the
// other. Found by trying every short text over the candidates' letters.
const std::string json_then_36 = "json" + std::string(36, 'x');
const std::string tie_secret_json = "jsecrteonxxx";
const std::string tie_json_version = "jversoin" + std::string(13, 'x');
const std::string mainnet_then_63 = "mainnet" + std::string(63, 'x');

TEST(ClosestMatch, JaroSimilarityKnownValues) {
  // Worked by hand from the definition: window = max length / 2 - 1,
  // transpositions = differing matched places / 2, rounded down; the value
  // is the exact mean as a fraction.
  struct Case {
    std::string a, b;
    std::size_t matches, transpositions;
    std::uint64_t numerator, denominator;
  };
  const Case cases[] = {
      {"", "", 0, 0, 1, 1},
      {"", "a", 0, 0, 0, 1},
      {"a", "", 0, 0, 0, 1},
      {"a", "a", 1, 0, 1, 1},
      {"ab", "ba", 0, 0, 0, 1},  // window 0: nothing lines up
      {"MARTHA", "MARHTA", 6, 1, 17, 18},
      {"DIXON", "DICKSONX", 4, 0, 23, 30},
      {"CRATE", "TRACE", 3, 0, 11, 15},
      {"abcd", "badc", 4, 2, 5, 6},
      // Three differing places give one transposition, not one and a half.
      {"abcdef", "bcadef", 6, 1, 17, 18},
      // Counted in code points: "é" is one character, not two bytes.
      {"caf\xC3\xA9", "cafe", 3, 0, 5, 6},
      {"net", "testnet", 2, 1, 61, 126},
      {"aene", "mainnet", 3, 0, 61, 84},
      {"aene", "testnet", 3, 0, 61, 84},
      {"Network", "network", 6, 0, 19, 21},
      {"course", "count", 3, 0, 7, 10},
      {"serif", "secret", 3, 0, 7, 10},
      {json_then_36, "json", 4, 0, 7, 10},
      {mainnet_then_63, "mainnet", 7, 0, 7, 10},
      {tie_secret_json, "secret", 6, 1, 7, 9},
      {tie_secret_json, "json", 4, 0, 7, 9},
      {tie_json_version, "json", 4, 0, 46, 63},
      {tie_json_version, "version", 7, 1, 46, 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    const JaroScore score = jaro_similarity(c.a, c.b);
    EXPECT_EQ(score.matches, c.matches);
    EXPECT_EQ(score.transpositions, c.transpositions);
    EXPECT_TRUE(compare_score(score, c.numerator, c.denominator) == 0);
    // One part in a hundred million either way is already a different value.
    const std::uint64_t scale = 100'000'000;
    EXPECT_TRUE(compare_score(score, c.numerator * scale + 1,
                              c.denominator * scale) < 0);
    if (c.numerator > 0) {
      EXPECT_TRUE(compare_score(score, c.numerator * scale - 1,
                                c.denominator * scale) > 0);
    }
  }
}

TEST(ClosestMatch, ScoresOrderByExactValue) {
  const auto score = [](std::string_view a, std::string_view b) {
    return jaro_similarity(a, b);
  };
  // Equal values reached by different terms are equal.
  EXPECT_TRUE(compare_scores(score(tie_secret_json, "secret"),
                             score(tie_secret_json, "json")) == 0);
  EXPECT_TRUE(compare_scores(score(tie_json_version, "json"),
                             score(tie_json_version, "version")) == 0);
  EXPECT_TRUE(compare_scores(score("MARTHA", "MARHTA"),
                             score("abcdef", "bcadef")) == 0);
  EXPECT_TRUE(
      compare_scores(score("mainet", "mainnet"), score("net", "testnet")) > 0);
  EXPECT_TRUE(compare_scores(score("", "a"), score("", "")) < 0);
  // Fractions near the top of the range compare without overflowing.
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_TRUE(compare_score(score("a", "a"), max - 1, max) > 0);
  EXPECT_TRUE(compare_score(score("a", "a"), max, max - 1) < 0);
  EXPECT_TRUE(compare_score(score("ab", "ba"), 1, max) < 0);
}

TEST(ClosestMatch, SuggestsAboveThresholdAndLaterOnTie) {
  struct Case {
    std::string text;
    std::span<const std::string_view> candidates;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      // mainnet and testnet score the same; the later one is named.
      {"aene", network_values, "testnet"},
      {"Main", network_values, "mainnet"},  // no case folding, still > 0.7
      {"net", network_values, std::nullopt},
      {"mainet", network_values, "mainnet"},
      {"ma\xFFnet", network_values, "mainnet"},
      {"", network_values, std::nullopt},
      {mainnet_then_63, network_values, std::nullopt},  // exactly 7/10
      {"jsn", long_names, "json"},
      {"Network", long_names, "network"},
      {"net", long_names, "network"},
      {"verison", long_names, "version"},
      {"x", long_names, std::nullopt},
      // Exactly 7/10 is not above 7/10.
      {"course", long_names, std::nullopt},
      {"serif", long_names, std::nullopt},
      {json_then_36, long_names, std::nullopt},
      // Exact ties between candidates of different lengths: the later wins.
      {tie_secret_json, long_names, "json"},
      {tie_json_version, long_names, "version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(closest_match(c.text, c.candidates), c.expected);
  }
}

TEST(ClosestMatch, NothingToChooseFrom) {
  EXPECT_EQ(closest_match("json", {}), std::nullopt);
}

TEST(CliStyle, EachRoleWritesItsOwnSequences) {
  struct Case {
    StyleRole role;
    std::string_view styled;
  };
  const Case cases[] = {
      {StyleRole::Heading, "\x1b[1m\x1b[4mx\x1b[0m"},
      {StyleRole::UsageHeading, "\x1b[1m\x1b[4mx\x1b[0m"},
      {StyleRole::Literal, "\x1b[1mx\x1b[0m"},
      {StyleRole::Placeholder, "x"},
      {StyleRole::Error, "\x1b[1m\x1b[31mx\x1b[0m"},
      {StyleRole::Valid, "\x1b[32mx\x1b[0m"},
      {StyleRole::Invalid, "\x1b[33mx\x1b[0m"},
      {StyleRole::Context, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.role));
    EXPECT_EQ(style("x", c.role, /*styled=*/true), c.styled);
    EXPECT_EQ(style("x", c.role, /*styled=*/false), "x");
  }
}

TEST(CliUsage, GenericAndGivenOptionsForms) {
  using enum CliOption;
  struct Case {
    std::vector<CliOption> given;
    std::string_view plain;
  };
  const Case cases[] = {
      {{}, "kg [OPTIONS] --network <NETWORK>"},
      {{Network}, "kg --network <NETWORK>"},
      {{Json, Count}, "kg --network <NETWORK> --json --count <COUNT>"},
      {{Count, Network, Secret},
       "kg --network <NETWORK> --count <COUNT> --secret <SECRET>"},
      {{Json, Json, Help}, "kg --network <NETWORK> --json --help"},
      {{Version}, "kg --network <NETWORK> --version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(render_usage("kg", c.given, /*styled=*/false), c.plain);
  }
  const std::vector<CliOption> given = {Secret, Json};
  EXPECT_EQ(render_usage("kg", given, /*styled=*/true),
            "\x1b[1mkg\x1b[0m \x1b[1m--network\x1b[0m <NETWORK> "
            "\x1b[1m--secret\x1b[0m <SECRET> \x1b[1m--json\x1b[0m");
  EXPECT_EQ(render_usage("kg", {}, /*styled=*/true),
            "\x1b[1mkg\x1b[0m [OPTIONS] \x1b[1m--network\x1b[0m <NETWORK>");
}

TEST(CliUsageError, StyledPiecesInOrder) {
  UsageError error;
  error.error_case = UsageErrorCase::ValueForFlag;
  error.option = CliOption::Json;
  error.text = "";
  error.usage = "U";
  // An empty offending text still gets its styled stretch.
  EXPECT_EQ(render_usage_error(error, /*styled=*/true),
            "\x1b[1m\x1b[31merror:\x1b[0m unexpected value '\x1b[33m\x1b[0m' "
            "for '\x1b[1m--json\x1b[0m' found; no more were expected\n\n"
            "\x1b[1m\x1b[4mUsage:\x1b[0m U\n\n"
            "For more information, try '\x1b[1m--help\x1b[0m'.\n");

  UsageError network;
  network.error_case = UsageErrorCase::InvalidNetworkValue;
  network.option = CliOption::Network;
  network.text = "x";
  network.values = {"a", "b"};
  network.suggestion = "a";
  EXPECT_EQ(render_usage_error(network, /*styled=*/true),
            "\x1b[1m\x1b[31merror:\x1b[0m invalid value '\x1b[33mx\x1b[0m' for "
            "'\x1b[1m--network <NETWORK>\x1b[0m'\n"
            "  [possible values: \x1b[32m"
            "a\x1b[0m, \x1b[32m"
            "b\x1b[0m]\n\n"
            "  \x1b[32mtip:\x1b[0m a similar value exists: '\x1b[32m"
            "a\x1b[0m'\n\n"
            "For more information, try '\x1b[1m--help\x1b[0m'.\n");
}

TEST(CliVersion, NamesTheCommand) {
  EXPECT_EQ(render_version(), test_support::version_line);
}

// The variables that steer styling, cleared for each test and restored.
class StyleEnvironment : public ::testing::Test {
 protected:
  const test_support::ScopedEnvironment env_{"NO_COLOR", "CLICOLOR_FORCE",
                                             "CLICOLOR", "TERM", "CI"};
};

TEST_F(StyleEnvironment, RulesApplyInOrder) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    bool terminal;
    bool styled;
  };
  const Case cases[] = {
      {{}, false, false},
      {{}, true, true},  // no TERM at all
      {{{"TERM", "xterm-256color"}}, true, true},
      {{{"TERM", ""}}, true, true},  // set, and not "dumb"
      {{{"TERM", "dumb"}}, true, false},
      {{{"TERM", "dumb"}, {"CLICOLOR", ""}}, true, true},
      {{{"TERM", "dumb"}, {"CLICOLOR", "1"}}, true, true},
      {{{"TERM", "dumb"}, {"CI", ""}}, true, true},
      {{{"TERM", "dumb"}, {"CLICOLOR", "0"}, {"CI", "1"}}, true, false},
      {{{"CLICOLOR", "0"}}, true, false},
      {{{"CLICOLOR", "00"}}, true, true},  // only exactly "0" turns it off
      {{{"CLICOLOR", "1"}}, false, false},
      {{{"CLICOLOR_FORCE", "1"}}, false, true},
      {{{"CLICOLOR_FORCE", "0"}}, false, true},  // any non-empty value
      {{{"CLICOLOR_FORCE", ""}}, false, false},
      {{{"CLICOLOR_FORCE", "1"}, {"CLICOLOR", "0"}}, false, true},
      {{{"NO_COLOR", "1"}}, true, false},
      {{{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "1"}}, true, false},
      {{{"NO_COLOR", ""}}, true, true},
      {{{"NO_COLOR", ""}, {"CLICOLOR_FORCE", "1"}}, false, true},
  };
  for (const Case& c : cases) {
    std::string trace = c.terminal ? "terminal" : "pipe";
    for (const auto& [name, value] : c.env) {
      trace += std::string(" ") + name + "=" + value;
      env_.set(name, value);
    }
    SCOPED_TRACE(trace);
    EXPECT_EQ(use_styles_on(c.terminal), c.styled);
    for (const auto& [name, value] : c.env)
      env_.set(name, nullptr);
  }
}

}  // namespace
}  // namespace olmet::keygen
