#ifndef OLMET_REPORT_TRACE_SETTINGS_H_
#define OLMET_REPORT_TRACE_SETTINGS_H_

#include <string>
#include <string_view>

#include "report/stack_trace.h"

namespace olmet::report {

/// The variable that asks both reports for a stack trace ("1", "full", ...).
constexpr std::string_view backtrace_variable = "CORVANE_BACKTRACE";
/// Takes the place of `backtrace_variable` for run errors when set.
constexpr std::string_view lib_backtrace_variable = "CORVANE_LIB_BACKTRACE";
/// "1", "on" or "y" shows every stack entry, unfiltered.
constexpr std::string_view all_frames_variable =
    "CORVANE_BACKTRACE_ALL_FRAMES";

/// The level for run errors: the library variable when set to valid UTF-8,
/// else the stack-trace variable.
TraceLevel error_trace_level();
/// The level for fatal errors: the stack-trace variable alone.
TraceLevel crash_trace_level();
/// Whether either report may show a stack trace in this run, as the
/// variables stand now.
bool trace_requested();
/// Whether either report may show source excerpts in this run.
bool excerpts_requested();
/// Maps a variable's value (or its absence) to a level.
TraceLevel trace_level_from(const char* value);

/// Appends the hints that end both reports: how to see a trace, or how to
/// see it unfiltered, and how to add source excerpts when `level` has none.
void append_trace_hints(std::string& out, bool trace_shown, TraceLevel level);

}  // namespace olmet::report

#endif  // OLMET_REPORT_TRACE_SETTINGS_H_
