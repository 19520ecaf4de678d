#ifndef OLMET_REPORT_STACK_TRACE_FORMAT_H_
#define OLMET_REPORT_STACK_TRACE_FORMAT_H_

// The pure pieces of the stack-trace section, apart from capture so that they
// can be tested on hand-made entry lists. Only stack_trace.cpp, the reading
// of the frame-filter variable and the tests include this header.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/stack_trace.h"

namespace olmet::report::trace_format {

/// Whether the frame-filter variable's value (null when unset) shows every
/// entry: exactly "1", "on" or "y".
[[nodiscard]] bool shows_all_frames(const char* value);

/// The qualified function name inside a demangled name: a function template's
/// leading return type is dropped, the parameter list and what follows it too.
[[nodiscard]] std::string_view qualified_name(std::string_view name);

/// Whether a demangled name is the program's own code: `main` or anything in
/// namespace olmet.
[[nodiscard]] bool is_own_function(std::string_view name);

/// Whether an entry is the program's own code, coloured as such: an own
/// function name, or a bare name (internal linkage or a lambda, when the debug
/// information records no namespaces) whose file lies in our source tree.
[[nodiscard]] bool is_own_entry(const StackEntry& entry);

/// Whether a demangled name belongs to the error-report facility
/// (namespace olmet::report), whose entries no report shows.
[[nodiscard]] bool is_report_function(std::string_view name);

/// Zero-based positions of the entries left after the start-up filter (the
/// report machinery on top, everything below `main`: the entries marked
/// `below_main`, or where none is, those after the one named `main`) and the
/// report filter
/// (report entries and nameless ones), in stack order.
[[nodiscard]] std::vector<std::size_t> filtered_positions(
    const StackTrace& trace);

/// Number of characters (code points) in UTF-8 `text`.
[[nodiscard]] std::size_t count_characters(std::string_view text);

/// `text` centred in `width` characters, padded with `fill` (one character);
/// an odd leftover goes to the right. Text as wide as `width` or wider is
/// returned unpadded.
[[nodiscard]] std::string centre(std::string_view text, std::size_t width,
                                 std::string_view fill);

/// The rule line that opens the section, without indentation.
[[nodiscard]] std::string rule_line();

/// The coloured, centred marker for `hidden` (> 0) entries, not indented.
[[nodiscard]] std::string hidden_marker(std::size_t hidden);

/// The two lines of one entry (name, then "    at" and the position),
/// coloured, without indentation or final line feed.
[[nodiscard]] std::string format_entry(std::size_t number,
                                       const StackEntry& entry);

/// The absolute path of an entry's source file: the file itself when
/// absolute, else the file under an absolute compilation directory; nothing
/// otherwise, since a relative path would be read from the current directory.
[[nodiscard]] std::optional<std::string> excerpt_path(const StackEntry& entry);

/// Up to five lines of `path` around `line`, the active one highlighted,
/// joined by line feeds; empty when `path` is relative or not a regular file,
/// when reading would block or fails, or when the file holds none of those
/// lines. Reads no further than the last line shown and keeps at most a
/// bounded prefix of each line. Not indented.
[[nodiscard]] std::string format_excerpt(const std::string& path,
                                         unsigned line);

/// The whole section, every non-empty line indented by two spaces, with no
/// line feed before the rule line or after the last line.
[[nodiscard]] std::string format_section(const StackTrace& trace,
                                         TraceLevel level, bool all_frames);

}  // namespace olmet::report::trace_format

#endif  // OLMET_REPORT_STACK_TRACE_FORMAT_H_
