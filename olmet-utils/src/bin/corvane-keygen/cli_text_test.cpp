#include "bin/corvane-keygen/cli_text.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace olmet::keygen {
namespace {

constexpr std::array<std::string_view, 6> long_names = {
    "network", "count", "secret", "json", "help", "version"};

TEST(ClosestMatch, JaroSimilarityKnownValues) {
  // Worked by hand from the definition: window = max length / 2 - 1,
  // transpositions = differing matched places / 2, rounded down.
  struct Case {
    std::string_view a, b;
    double similarity;
  };
  const Case cases[] = {
      {"", "", 1.0},
      {"", "a", 0.0},
      {"a", "", 0.0},
      {"a", "a", 1.0},
      {"ab", "ba", 0.0},  // window 0: nothing lines up
      {"MARTHA", "MARHTA", (1.0 + 1.0 + 5.0 / 6.0) / 3.0},
      {"DIXON", "DICKSONX", (4.0 / 5.0 + 4.0 / 8.0 + 1.0) / 3.0},
      {"CRATE", "TRACE", (3.0 / 5.0 + 3.0 / 5.0 + 1.0) / 3.0},
      {"abcd", "badc", (1.0 + 1.0 + 2.0 / 4.0) / 3.0},
      // Three differing places give one transposition, not one and a half.
      {"abcdef", "bcadef", (1.0 + 1.0 + 5.0 / 6.0) / 3.0},
      // Counted in code points: "é" is one character, not two bytes.
      {"caf\xC3\xA9", "cafe", (3.0 / 4.0 + 3.0 / 4.0 + 1.0) / 3.0},
      {"net", "testnet", (2.0 / 3.0 + 2.0 / 7.0 + 1.0 / 2.0) / 3.0},
      {"aene", "mainnet", (3.0 / 4.0 + 3.0 / 7.0 + 1.0) / 3.0},
      {"aene", "testnet", (3.0 / 4.0 + 3.0 / 7.0 + 1.0) / 3.0},
      {"Main", "mainnet", (3.0 / 4.0 + 3.0 / 7.0 + 1.0) / 3.0},
      {"Network", "network", (6.0 / 7.0 + 6.0 / 7.0 + 1.0) / 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_DOUBLE_EQ(jaro_similarity(c.a, c.b), c.similarity);
  }
}

TEST(ClosestMatch, SuggestsAboveThresholdAndLaterOnTie) {
  struct Case {
    std::string_view text;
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
      {"jsn", long_names, "json"},
      {"Network", long_names, "network"},
      {"net", long_names, "network"},
      {"verison", long_names, "version"},
      {"x", long_names, std::nullopt},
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
  EXPECT_EQ(render_version(), "corvane-keygen 0.3.0\n");
}

// Saves, clears and restores the variables that steer styling.
class StyleEnvironment : public ::testing::Test {
 protected:
  static constexpr std::array<const char*, 5> names = {
      "NO_COLOR", "CLICOLOR_FORCE", "CLICOLOR", "TERM", "CI"};

  void SetUp() override {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const char* value = std::getenv(names[i]);
      saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
      unsetenv(names[i]);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (saved_[i])
        setenv(names[i], saved_[i]->c_str(), 1);
      else
        unsetenv(names[i]);
    }
  }

 private:
  std::array<std::optional<std::string>, 5> saved_;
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
      setenv(name, value, 1);
    }
    SCOPED_TRACE(trace);
    EXPECT_EQ(use_styles_on(c.terminal), c.styled);
    for (const auto& [name, value] : c.env)
      unsetenv(name);
  }
}

}  // namespace
}  // namespace olmet::keygen
