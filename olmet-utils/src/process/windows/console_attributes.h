#ifndef OLMET_PROCESS_WINDOWS_CONSOLE_ATTRIBUTES_H_
#define OLMET_PROCESS_WINDOWS_CONSOLE_ATTRIBUTES_H_

// Styles for a Windows console that takes no escape sequences: the SGR
// sequences in a text become changes of the console's text attributes.

#include <cstdint>
#include <optional>
#include <string_view>

namespace olmet::process {

/// A text cut at its first SGR sequence ("\x1b[", parameters, "m").
struct SgrSplit {
  /// Everything before the sequence; the whole text if there is none.
  std::string_view text;
  /// The sequence's parameters, such as "1" or "37;1"; none without one.
  std::optional<std::string_view> parameters;
  /// Everything after the sequence.
  std::string_view rest;
};

/// Cuts `text` at its first SGR sequence. An escape that starts no complete
/// SGR sequence is text.
[[nodiscard]] SgrSplit split_at_sgr(std::string_view text);

/// The console attributes after the SGR `parameters` are applied to
/// `current`; a reset returns to `original`, the console's own. Bold and the
/// bright colours set the intensity bit, underline the underscore bit; codes
/// a console cannot show are ignored.
[[nodiscard]] std::uint16_t apply_sgr(std::string_view parameters,
                                      std::uint16_t current,
                                      std::uint16_t original);

}  // namespace olmet::process

#endif  // OLMET_PROCESS_WINDOWS_CONSOLE_ATTRIBUTES_H_
