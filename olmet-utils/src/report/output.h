#ifndef OLMET_REPORT_OUTPUT_H_
#define OLMET_REPORT_OUTPUT_H_

#include <string_view>

namespace olmet::report {

/// Appends `text` to standard output, which is line-buffered: everything up to
/// the last line feed goes to the system in one write. A failed write is a
/// fatal error; an absent standard output discards the text.
void print_stdout(std::string_view text);

/// Writes `text` to standard error at once, unbuffered. A failed write is a
/// fatal error; an absent standard error discards the text.
void print_stderr(std::string_view text);

/// Passes any partial line held for standard output to the system, ignoring a
/// failure: for the normal end of the process only.
void flush_stdout_at_exit();

/// Writes `text` to `fd`, retrying short writes; returns the errno of a
/// failure, or 0. A closed descriptor (EBADF) counts as success.
int write_fully(int fd, std::string_view text);

/// The text a failed system call is reported with: the system's message, then
/// " (os error N)".
std::string_view os_error_text(int error_number, char (&buffer)[256]);

}  // namespace olmet::report

#endif  // OLMET_REPORT_OUTPUT_H_
