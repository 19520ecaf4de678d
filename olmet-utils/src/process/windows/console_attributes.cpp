/*
 * Cuts SGR sequences out of a text and folds their parameters into a console attribute word. The
 * two functions share no state: the caller writes the text before the cut, applies the parameters
 * and goes on with the rest, carrying the attribute word from one sequence to the next.
 */
#include "process/windows/console_attributes.h"

#include <charconv>

namespace olmet::process {
namespace {

// The console's attribute bits (wincon.h), spelled out so that the mapping
// reads without the Windows headers.
constexpr std::uint16_t blue = 0x1;
constexpr std::uint16_t green = 0x2;
constexpr std::uint16_t red = 0x4;
constexpr std::uint16_t intensity = 0x8;
constexpr std::uint16_t foreground = blue | green | red | intensity;
constexpr std::uint16_t underscore = 0x8000;

// ANSI colour n (0 black to 7 white) is red in bit 0, green in 1, blue in 2.
constexpr std::uint16_t console_colour(int n) {
  // The console holds red and blue in swapped places: 1 gives 0x4, 6 gives 0x3.
  return static_cast<std::uint16_t>(
      ((n & 1) ? red : 0) | ((n & 2) ? green : 0) | ((n & 4) ? blue : 0));
}

}  // namespace

SgrSplit split_at_sgr(std::string_view text) {
  for (std::size_t at = text.find('\x1b'); at != std::string_view::npos;
       at = text.find('\x1b', at + 1)) {
    if (at + 1 >= text.size() || text[at + 1] != '[')
      continue;
    std::size_t end = at + 2;
    while (end < text.size() &&
           ((text[end] >= '0' && text[end] <= '9') || text[end] == ';'))
      ++end;
    // "\x1b[2K" stops at the K and stays text, as does a sequence the text ends inside.
    if (end < text.size() && text[end] == 'm')
      return {text.substr(0, at), text.substr(at + 2, end - at - 2),
              text.substr(end + 1)};
  }
  return {text, std::nullopt, {}};
}

std::uint16_t apply_sgr(std::string_view parameters, std::uint16_t current,
                        std::uint16_t original) {
  // "\x1b[m" is a reset, as "\x1b[0m" is.
  if (parameters.empty())
    return original;
  std::uint16_t attributes = current;
  while (true) {
    const std::size_t semicolon = parameters.find(';');
    const std::string_view piece = parameters.substr(0, semicolon);
    // An empty piece leaves this 0, so "1;" sets intensity and then resets.
    int code = 0;
    std::from_chars(piece.data(), piece.data() + piece.size(), code);
    if (code == 0) {
      attributes = original;
    } else if (code == 1) {
      attributes |= intensity;
    } else if (code == 4) {
      attributes |= underscore;
    } else if (code >= 30 && code <= 37) {
      // Intensity and the background bits stay: from 0x07, "1;31" gives 0x0F, then 0x0C.
      attributes =
          static_cast<std::uint16_t>((attributes & ~(foreground & ~intensity)) |
                                     console_colour(code - 30));
    } else if (code == 39) {
      attributes =
          static_cast<std::uint16_t>((attributes & ~(foreground & ~intensity)) |
                                     (original & foreground & ~intensity));
    } else if (code >= 90 && code <= 97) {
      attributes = static_cast<std::uint16_t>(
          (attributes & ~foreground) | console_colour(code - 90) | intensity);
    }
    // Must precede remove_prefix: npos + 1 wraps to 0, and the last piece would repeat for ever.
    if (semicolon == std::string_view::npos)
      break;
    parameters.remove_prefix(semicolon + 1);
  }
  return attributes;
}

}  // namespace olmet::process
