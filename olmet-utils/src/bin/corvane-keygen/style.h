#ifndef OLMET_BIN_CORVANE_KEYGEN_STYLE_H_
#define OLMET_BIN_CORVANE_KEYGEN_STYLE_H_

#include <string>
#include <string_view>

namespace olmet::keygen {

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

/// The streams the parser writes to.
enum class OutputStream { Stdout, Stderr };

/// Whether text for `stream` is styled, from the environment and whether the
/// stream is a terminal. May switch a Windows console to escape sequences.
[[nodiscard]] bool use_styles(OutputStream stream);

/// The environment rules of `use_styles` with the terminal test given.
[[nodiscard]] bool use_styles_on(bool is_terminal);

}  // namespace olmet::keygen

#endif  // OLMET_BIN_CORVANE_KEYGEN_STYLE_H_
