/*
 * Builds run errors, with the call stack taken at that moment if the error level asks, and stops
 * the program on misread Results.
 */
#include "report/result.h"

#include "report/crash_report.h"
#include "report/trace_settings.h"

namespace olmet::report {

RunError RunError::make(std::string message) {
  std::optional<StackTrace> trace;
  if (trace_settings().error_level != TraceLevel::None)
    trace = capture_stack_trace();
  return RunError(std::move(message), std::move(trace));
}

void result_misuse() {
  fatal_error("a Result was read for what it does not hold");
}

}  // namespace olmet::report
