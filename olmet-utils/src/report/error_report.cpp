#include "report/error_report.h"

#include <string>

#include "base/sgr.h"
#include "process/process.h"
#include "process/stdio.h"
#include "report/trace_settings.h"

namespace olmet::report {
namespace {

using base::sgr::bright_red;
using base::sgr::reset;

}  // namespace

std::string render_error_report(const RunError& error) {
  std::string out;
  // The chain has one entry. Its text goes through an indenting writer: the
  // index before the first line, six spaces before each later non-empty one.
  std::string body;
  body += bright_red;
  body += error.message();
  body += reset;
  std::size_t start = 0;
  for (bool first = true;; first = false) {
    const std::size_t end = body.find('\n', start);
    const std::string_view line =
        std::string_view(body).substr(start, end - start);
    out += '\n';
    if (!line.empty())
      out += first ? "   0: " : "      ";
    out += line;
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  const TraceLevel level = trace_settings().error_level;
  if (error.stack_trace()) {
    out += "\n\n";
    write_stack_trace_section(out, *error.stack_trace(), level);
  }
  out += "\n\n";
  append_trace_hints(out, error.stack_trace().has_value(), level);
  return out;
}

int exit_status(const Result<void>& outcome) {
  process::flush_stdout_ignoring_failure();
  int status = 0;
  if (!outcome.has_value()) {
    std::string text = "Error: ";
    text += render_error_report(outcome.error());
    text += '\n';
    process::write_ignoring_failure(process::Stream::Stderr, text);
    status = 1;
  }
  // A stop that came after the last key, or while the report was made, ends
  // the process by its signal: whoever sent it learns that it arrived.
  process::end_deferring_stop_signals();
  return status;
}

}  // namespace olmet::report
