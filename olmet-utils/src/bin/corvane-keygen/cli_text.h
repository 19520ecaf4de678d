#ifndef OLMET_BIN_CORVANE_KEYGEN_CLI_TEXT_H_
#define OLMET_BIN_CORVANE_KEYGEN_CLI_TEXT_H_

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace olmet::keygen {

/// The command's own name: the version line and the fallback invocation name.
inline constexpr std::string_view command_name = "corvane-keygen";
/// The project's version, which the build passes in.
inline constexpr std::string_view command_version = OLMET_VERSION;

/// The declared options, in display order.
enum class CliOption { Network, Count, Secret, Json, Help, Version };

/// Every declared option, in display order: what the parser knows and what
/// the help lists.
inline constexpr std::array<CliOption, 6> all_options = {
    CliOption::Network, CliOption::Count, CliOption::Secret,
    CliOption::Json,    CliOption::Help,  CliOption::Version};

/// The long name without hyphens, such as "network".
[[nodiscard]] std::string_view option_long_name(CliOption option);

/// How messages and usage lines name an option, such as "--network <NETWORK>".
[[nodiscard]] std::string_view option_display(CliOption option);

/// Whether the option takes a value.
[[nodiscard]] bool option_takes_value(CliOption option);

/// The accepted `--network` values, in the order they are listed everywhere.
inline constexpr std::string_view network_values[] = {"mainnet", "testnet",
                                                      "regtest"};

/// The look of a styled stretch of text.
enum class StyleRole {
  Heading,
  UsageHeading,
  Literal,
  Placeholder,
  Error,
  Valid,
  Invalid,
  Context,
};

/// `text` wrapped in the SGR sequences of `role` and a reset when `styled`;
/// plain roles, and any role when not `styled`, give `text` unchanged.
[[nodiscard]] std::string style(std::string_view text, StyleRole role,
                                bool styled);

/// Help layouts: one line per option (`-h`) or the full texts (`--help`).
enum class HelpLayout { Short, Long };

/// The help text for `invocation`, ending with one line feed.
[[nodiscard]] std::string render_help(HelpLayout layout,
                                      std::string_view invocation, bool styled);

/// The usage line without "Usage:": the generic form when `given` is empty,
/// else the form that lists `--network` and then `given` (no repeats).
[[nodiscard]] std::string render_usage(std::string_view invocation,
                                       std::span<const CliOption> given,
                                       bool styled);

/// The version line with its line feed; never styled.
[[nodiscard]] std::string render_version();

/// The kinds of refused command line.
enum class UsageErrorCase {
  UndeclaredOption,
  StrayArgument,
  MissingValue,
  InvalidNetworkValue,
  InvalidCount,
  RepeatedOption,
  ValueForFlag,
  MissingOption,
  InvalidUnicode,
};

/// One refused command line and what its message shows. Texts are valid
/// UTF-8 (invalid sequences already replaced).
struct UsageError {
  UsageErrorCase error_case = UsageErrorCase::StrayArgument;
  /// The offending word or value as typed.
  std::string text;
  /// The option concerned, where the case has one.
  CliOption option = CliOption::Network;
  /// Listed under the first line as "[possible values: ...]" when not empty.
  std::vector<std::string> values;
  /// An option display ("--json") or a network value ("mainnet").
  std::optional<std::string> suggestion;
  /// Ends an invalid-count line.
  std::string reason;
  /// The rendered usage line, without "Usage:", if the case shows one.
  std::optional<std::string> usage;
};

/// The whole error text for standard error, ending with one line feed.
[[nodiscard]] std::string render_usage_error(const UsageError& error,
                                             bool styled);

/// What a Jaro similarity is made of, counted in code points (invalid UTF-8
/// sequences count as one U+FFFD each). Its value is the mean of
/// matches / length_a, matches / length_b and
/// (matches - transpositions) / matches: 1 for two empty texts, 0 when
/// nothing matches.
struct JaroScore {
  std::size_t matches = 0;
  std::size_t transpositions = 0;
  std::size_t length_a = 0;
  std::size_t length_b = 0;
};

/// The Jaro similarity of `a` and `b`.
[[nodiscard]] JaroScore jaro_similarity(std::string_view a, std::string_view b);

/// Orders two scores by their exact values, as fractions, never rounded: a
/// threshold or a tie is decided on the true value.
[[nodiscard]] std::strong_ordering compare_scores(const JaroScore& x,
                                                  const JaroScore& y);

/// Orders a score against the fraction `numerator` / `denominator` (not 0),
/// exactly.
[[nodiscard]] std::strong_ordering compare_score(const JaroScore& score,
                                                 std::uint64_t numerator,
                                                 std::uint64_t denominator);

/// The candidate most similar to `text` scoring above 7/10, the later one on
/// a tie; none if no candidate scores above 7/10.
[[nodiscard]] std::optional<std::string_view> closest_match(
    std::string_view text, std::span<const std::string_view> candidates);

/// The streams the parser writes to.
enum class OutputStream { Stdout, Stderr };

/// Whether text for `stream` is styled, from the environment and whether the
/// stream is a terminal. May switch a Windows console to escape sequences.
[[nodiscard]] bool use_styles(OutputStream stream);

/// The environment rules of `use_styles` with the terminal test given.
[[nodiscard]] bool use_styles_on(bool is_terminal);

}  // namespace olmet::keygen

#endif  // OLMET_BIN_CORVANE_KEYGEN_CLI_TEXT_H_
