#ifndef OLMET_BIN_CORVANE_KEYGEN_OPTIONS_H_
#define OLMET_BIN_CORVANE_KEYGEN_OPTIONS_H_

#include <array>
#include <string_view>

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

/// What the help and the messages say about one option.
struct OptionText {
  CliOption option;
  std::string_view long_name;   // without hyphens, such as "network"
  std::string_view value_name;  // empty for a flag
  char short_name;              // '\0' for none
  std::string_view display;     // such as "--network <NETWORK>"
  std::string_view short_help;
  std::string_view long_help;  // empty where the short text serves
};

/// The texts of `option`.
[[nodiscard]] const OptionText& option_text(CliOption option);

/// The long name without hyphens, such as "network".
[[nodiscard]] std::string_view option_long_name(CliOption option);

/// How messages and usage lines name an option, such as "--network <NETWORK>".
[[nodiscard]] std::string_view option_display(CliOption option);

/// Whether the option takes a value.
[[nodiscard]] bool option_takes_value(CliOption option);

}  // namespace olmet::keygen

#endif  // OLMET_BIN_CORVANE_KEYGEN_OPTIONS_H_
