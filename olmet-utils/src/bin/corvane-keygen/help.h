#ifndef OLMET_BIN_CORVANE_KEYGEN_HELP_H_
#define OLMET_BIN_CORVANE_KEYGEN_HELP_H_

#include <span>
#include <string>
#include <string_view>

#include "bin/corvane-keygen/options.h"

namespace olmet::keygen {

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

}  // namespace olmet::keygen

#endif  // OLMET_BIN_CORVANE_KEYGEN_HELP_H_
