#ifndef OLMET_REPORT_ERROR_REPORT_H_
#define OLMET_REPORT_ERROR_REPORT_H_

#include <string>

#include "report/result.h"

namespace olmet::report {

/// The text that follows "Error: " in the report of `error`.
std::string render_error_report(const RunError& error);

/// Ends the run: 0 for success; for a `RunError` writes "Error: ", the report
/// and a line feed to standard error (a failed write is ignored) and gives 1.
/// Flushes standard output either way. A stop signal that came during the run
/// and was not acted on yet ends the process here, by that signal.
int exit_status(const Result<void>& outcome);

}  // namespace olmet::report

#endif  // OLMET_REPORT_ERROR_REPORT_H_
