// The standard streams on Windows: bytes as they are to a file or a pipe,
// UTF-16 to a console, whose modes are switched back before every end of the
// process, and, for a console that takes no escape sequences, styles as its
// text attributes.
#include "process/windows/console_attributes.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include <windows.h>

#include "base/utf8.h"
#include "process/platform.h"
#include "process/stdio.h"
#include "process/windows/port_windows.h"

namespace olmet::process {
namespace {

// The console's attribute bits (wincon.h's FOREGROUND_ and COMMON_LVB_
// values), by the names the mapping of SGR codes reads best with.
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

// The console's mode belongs to whoever shares the console, the shell that
// started the run first of all: what the run switches on is switched back
// before every end of the process. Per stream, the handle whose mode was
// changed and the mode it had.
struct ChangedMode {
  HANDLE handle = nullptr;
  DWORD original = 0;
  bool changed = false;
};
ChangedMode changed_modes[3];

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return !is_absent(handle) && GetConsoleMode(handle, &mode) != 0;
}

// What a failed write reports. A handle that is not open (a stream its parent
// closed) swallows the text as an absent one does; one that is open but
// takes no writes (a console's input, a screen opened for reading) fails
// with the same number, and is a failed write. A failure once a stop has
// come is part of that stop.
int write_failure(HANDLE handle) {
  const DWORD error = GetLastError();
  if (error == ERROR_INVALID_HANDLE && !is_open(handle))
    return 0;
  end_if_failure_is_a_stop(error);
  return static_cast<int>(error);
}

// Bytes as they are: no carriage return is added to a line feed.
int write_file(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    const DWORD chunk =
        static_cast<DWORD>(text.size() < (1u << 30) ? text.size() : (1u << 30));
    DWORD written = 0;
    if (WriteFile(handle, text.data(), chunk, &written, nullptr) == 0)
      return write_failure(handle);
    // Nothing taken and no error would repeat for ever.
    if (written == 0)
      return wrote_nothing;
    text.remove_prefix(written);
  }
  return 0;
}

// A console shows bytes through its own code page; as UTF-16 it shows every
// character. Converted piece by piece on the stack, never split inside a
// character, so that the write allocates nothing.
int write_console_text(HANDLE handle, std::string_view text) {
  wchar_t wide[1024];
  while (!text.empty()) {
    std::size_t take = text.size() < sizeof wide / sizeof wide[0]
                           ? text.size()
                           : sizeof wide / sizeof wide[0];
    // The first byte left over must start a character.
    take = base::utf8_prefix_length(text, take);
    const int count =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(take),
                            wide, sizeof wide / sizeof wide[0]);
    for (int done = 0; done < count;) {
      DWORD written = 0;
      if (WriteConsoleW(handle, wide + done, static_cast<DWORD>(count - done),
                        &written, nullptr) == 0)
        return write_failure(handle);
      if (written == 0)
        return wrote_nothing;
      done += static_cast<int>(written);
    }
    text.remove_prefix(take);
  }
  return 0;
}

// Per stream: whether escape sequences become text attributes, and the
// attributes to return to on a reset.
struct AttributeMode {
  bool on = false;
  WORD original = 0;
  WORD current = 0;
};
AttributeMode attribute_modes[3];

// Per stream: whether the console was made ready for escape sequences, by
// the styles of the parser's texts or by the first text that carries one
// (a report, which is coloured whatever decides the parser's styles).
bool prepared[3] = {};

bool switch_on_sequences(HANDLE handle, Stream stream) {
  prepared[static_cast<int>(stream)] = true;
  DWORD mode = 0;
  // Not a console: the sequences pass as bytes to whatever reads them.
  if (is_absent(handle) || GetConsoleMode(handle, &mode) == 0)
    return true;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
    return true;
  if (SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0)
    return false;
  ChangedMode& changed = changed_modes[static_cast<int>(stream)];
  changed = {handle, mode, true};
  return true;
}

bool take_text_attributes(HANDLE handle, Stream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (is_absent(handle) || GetConsoleScreenBufferInfo(handle, &info) == 0)
    return false;
  AttributeMode& mode = attribute_modes[static_cast<int>(stream)];
  mode.on = true;
  mode.original = info.wAttributes;
  mode.current = info.wAttributes;
  return true;
}

// As the parser's styles choose: a console that takes no sequences shows
// them through its text attributes, unless TERM names a terminal that reads
// the sequences itself.
void prepare_for_sequences(HANDLE handle, Stream stream) {
  if (switch_on_sequences(handle, stream))
    return;
  const char* term = std::getenv("TERM");
  if (term == nullptr || std::string_view(term) == "dumb" ||
      std::string_view(term) == "cygwin")
    (void)take_text_attributes(handle, stream);
}

int write_console(HANDLE handle, Stream stream, std::string_view text) {
  AttributeMode& mode = attribute_modes[static_cast<int>(stream)];
  if (!prepared[static_cast<int>(stream)] &&
      text.find('\x1b') != std::string_view::npos)
    prepare_for_sequences(handle, stream);
  if (!mode.on)
    return write_console_text(handle, text);
  while (!text.empty()) {
    const SgrSplit split = split_at_sgr(text);
    if (const int error = write_console_text(handle, split.text); error != 0)
      return error;
    if (split.parameters.has_value()) {
      mode.current = apply_sgr(*split.parameters, mode.current, mode.original);
      SetConsoleTextAttribute(handle, mode.current);
    }
    text = split.rest;
  }
  return 0;
}

}  // namespace

void restore_console_modes() {
  // The later change was made on top of the earlier where both streams are
  // the one console.
  for (const int stream : {2, 1}) {
    ChangedMode& mode = changed_modes[stream];
    if (mode.changed)
      SetConsoleMode(mode.handle, mode.original);
    mode.changed = false;
  }
}

HANDLE standard_handle(Stream stream) {
  return GetStdHandle(stream == Stream::Stdout ? STD_OUTPUT_HANDLE
                                               : STD_ERROR_HANDLE);
}

bool is_absent(HANDLE handle) {
  return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

bool is_open(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != 0;
}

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

namespace platform {

int write_all(Stream stream, std::string_view text) {
  const HANDLE handle = standard_handle(stream);
  if (is_absent(handle) || text.empty())
    return 0;
  if (is_console(handle))
    return write_console(handle, stream, text);
  return write_file(handle, text);
}

bool is_terminal(Stream stream) {
  return is_console(standard_handle(stream));
}

bool enable_escape_sequences(Stream stream) {
  return switch_on_sequences(standard_handle(stream), stream);
}

bool use_text_attributes(Stream stream) {
  return take_text_attributes(standard_handle(stream), stream);
}

}  // namespace platform

}  // namespace olmet::process
