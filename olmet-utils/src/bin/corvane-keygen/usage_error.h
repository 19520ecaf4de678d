#ifndef OLMET_BIN_CORVANE_KEYGEN_USAGE_ERROR_H_
#define OLMET_BIN_CORVANE_KEYGEN_USAGE_ERROR_H_

#include <optional>
#include <string>
#include <vector>

#include "bin/corvane-keygen/options.h"

namespace olmet::keygen {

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

}  // namespace olmet::keygen

#endif  // OLMET_BIN_CORVANE_KEYGEN_USAGE_ERROR_H_
