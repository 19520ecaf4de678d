#ifndef OLMET_REPORT_ERROR_REPORT_H_
#define OLMET_REPORT_ERROR_REPORT_H_

#include <string>
#include <string_view>

#include "report/result.h"
#include "report/stack_trace.h"

namespace olmet::report {

/// The variable that asks both reports for a stack trace ("1", "full", ...).
constexpr std::string_view backtrace_variable = "CORVANE_BACKTRACE";
/// Takes the place of `backtrace_variable` for run errors when set.
constexpr std::string_view lib_backtrace_variable = "CORVANE_LIB_BACKTRACE";
/// "1", "on" or "y" shows every stack entry, unfiltered.
constexpr std::string_view all_frames_variable =
    "CORVANE_BACKTRACE_ALL_FRAMES";

/// Installs, once per process, the error report for run errors and the crash
/// report for fatal errors, an uncaught exception among them. A second call
/// returns a `RunError` and changes nothing.
Result<void> install_error_report();

/// The level for run errors: the library variable when set to valid UTF-8,
/// else the stack-trace variable.
TraceLevel error_trace_level();
/// The level for fatal errors: the stack-trace variable alone.
TraceLevel crash_trace_level();
/// Maps a variable's value (or its absence) to a level.
TraceLevel trace_level_from(const char* value);

/// The text that follows "Error: " in the report of `error`.
std::string render_error_report(const RunError& error);

/// Ends the run: 0 for success; for a `RunError` writes "Error: ", the report
/// and a line feed to standard error (a failed write is ignored) and gives 1.
/// Flushes standard output either way. A stop signal that came during the run
/// and was not acted on yet ends the process here, by that signal.
int exit_status(const Result<void>& outcome);

/// A position in our source, taken at the call site by a default argument.
/// std::source_location would do, but clang before 15 cannot compile
/// libstdc++'s, and the fuzz targets are built with clang.
struct SourceLocation {
  const char* file;
  unsigned line;

  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) {
    return {file, line};
  }
};

/// Writes the crash report for `message` to standard error and aborts the
/// process, without unwinding or flushing standard output.
[[noreturn]] void fatal_error(
    std::string_view message,
    SourceLocation where = SourceLocation::current());

/// Checks an internal invariant, which never depends on user input.
inline void check_invariant(
    bool holds, std::string_view what,
    SourceLocation where = SourceLocation::current()) {
  if (!holds)
    fatal_error(what, where);
}

}  // namespace olmet::report

#endif  // OLMET_REPORT_ERROR_REPORT_H_
