#ifndef OLMET_PROCESS_STDIO_H_
#define OLMET_PROCESS_STDIO_H_

#include <string_view>

namespace olmet::process {

enum class Stream { Stdout = 1, Stderr = 2 };

/// Appends `text` to standard output, which is line-buffered: everything up
/// to the last line feed goes to the system at once, in one write when
/// nothing was held back. Returns 0, or the error number of a failed write
/// (the text held back is dropped then). An absent standard output discards
/// the text.
[[nodiscard]] int write_stdout(std::string_view text);

/// Writes `text` to standard error at once. Returns 0 or the error number.
[[nodiscard]] int write_stderr(std::string_view text);

/// Passes what standard output holds to the system and forgets it; a failure
/// is ignored. For the ends of the process that are not a crash.
void flush_stdout_ignoring_failure();

/// Writes `text` to `stream` unbuffered; a failure is ignored. For texts
/// whose delivery decides nothing, such as help or a report after a failure.
void write_ignoring_failure(Stream stream, std::string_view text);

/// Whether `stream` is a terminal.
[[nodiscard]] bool is_terminal(Stream stream);

/// Makes the terminal on `stream` interpret escape sequences, where the
/// system needs to be asked; false when it refuses.
[[nodiscard]] bool enable_escape_sequences(Stream stream);

/// From now on writes to `stream` turn SGR escape sequences into the
/// console's text attributes instead of passing them on: for a Windows
/// console that refused escape sequences. False where the stream has no
/// such attributes (any terminal but a Windows console).
[[nodiscard]] bool use_text_attributes(Stream stream);

/// What a write fails with that the system reported as done having written
/// nothing of a non-empty text: no system's error number, since the system
/// reported none, and retrying would wait for ever on an answer that may
/// never change (a filter of the parent's that answers every write so).
inline constexpr int wrote_nothing = -1;

/// The same for a draw from the system's random source that gave no byte.
inline constexpr int drew_nothing = -2;

/// The text a failed system call is reported with: the system's message, then
/// " (os error N)"; for `wrote_nothing` and `drew_nothing`, what happened.
/// Never allocates.
std::string_view os_error_text(int error_number, char (&buffer)[256]);

}  // namespace olmet::process

#endif  // OLMET_PROCESS_STDIO_H_
