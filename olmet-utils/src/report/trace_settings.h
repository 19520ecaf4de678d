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

/// What the stack-trace variables ask of the reports.
struct TraceSettings {
  /// For run errors: the library variable when set to valid UTF-8, else the
  /// stack-trace variable.
  TraceLevel error_level = TraceLevel::None;
  /// For fatal errors: the stack-trace variable alone.
  TraceLevel crash_level = TraceLevel::None;
  /// Whether the frame filters are off.
  bool all_frames = false;

  /// Whether either report may show a stack trace.
  [[nodiscard]] bool trace_requested() const {
    return error_level != TraceLevel::None || crash_level != TraceLevel::None;
  }
  /// Whether either report may show source excerpts.
  [[nodiscard]] bool excerpts_requested() const {
    return error_level == TraceLevel::Full || crash_level == TraceLevel::Full;
  }
};

/// The settings as the variables stand now.
[[nodiscard]] TraceSettings read_trace_settings();

/// Makes `settings` what every later report of the process follows. Called
/// once from `main`, before anything of the run can report; until then
/// reports carry no trace.
void use_trace_settings(const TraceSettings& settings);

/// What the reports follow: plain values, which the crash report reads with
/// no lock, no allocation and no look at the environment.
[[nodiscard]] const TraceSettings& trace_settings();

/// Maps a variable's value (or its absence) to a level.
TraceLevel trace_level_from(const char* value);

/// Appends the hints that end both reports: how to see a trace, or how to
/// see it unfiltered, and how to add source excerpts when `level` has none.
void append_trace_hints(std::string& out, bool trace_shown, TraceLevel level);

}  // namespace olmet::report

#endif  // OLMET_REPORT_TRACE_SETTINGS_H_
