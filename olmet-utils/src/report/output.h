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

}  // namespace olmet::report

#endif  // OLMET_REPORT_OUTPUT_H_
