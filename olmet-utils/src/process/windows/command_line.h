#ifndef OLMET_PROCESS_WINDOWS_COMMAND_LINE_H_
#define OLMET_PROCESS_WINDOWS_COMMAND_LINE_H_

// A Windows command line is one text; the C runtime cuts it into arguments
// by rules of quotes and backslashes. Hiding part of one argument in that
// text means finding the characters that made it, by the same rules.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace olmet::process {

/// How a pair of quotes inside a quoted part is read: the C runtimes make
/// one quote character of it, and differ in what follows. Which one a given
/// msvcrt.dll follows is told by the arguments it made (Wine's goes on).
enum class QuoteRule {
  /// The quoted part ends (the runtimes before 2008).
  PairEndsQuote,
  /// The quoted part goes on (the runtimes of 2008 and later).
  PairStaysQuoted,
};

/// Where one argument's characters lie in the command line: [begin, end).
struct RawArgument {
  std::size_t begin = 0;
  std::size_t end = 0;
};

/// The arguments of `line` as the runtime cuts them by `rule`, argument zero
/// (the program, whose quotes alone count) first. The line ends at its first
/// null character, if any.
template <typename Char>
[[nodiscard]] std::vector<RawArgument> split_command_line(
    std::basic_string_view<Char> line, QuoteRule rule);

/// The text the runtime makes of argument `index` of `line`, which
/// `split_command_line` gave as `argument`.
template <typename Char>
[[nodiscard]] std::basic_string<Char> argument_text(
    std::basic_string_view<Char> line, QuoteRule rule, RawArgument argument,
    std::size_t index);

/// Overwrites the characters of `line` that make the text of `argument` (not
/// argument zero) from its character `offset` on, with asterisks and, where
/// the part began inside quotes, a closing quote: the line keeps its other
/// arguments and that one's first `offset` characters (fewer where one run
/// of backslashes gives characters on both sides of `offset`), and the rest
/// of it becomes asterisks. False, with `line` unchanged, when the argument
/// has no character `offset`.
template <typename Char>
bool conceal_argument_tail(std::span<Char> line, QuoteRule rule,
                           RawArgument argument, std::size_t offset);

}  // namespace olmet::process

#endif  // OLMET_PROCESS_WINDOWS_COMMAND_LINE_H_
