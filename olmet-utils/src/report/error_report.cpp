#include "report/error_report.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <string>
#include <typeinfo>

#include "process/process.h"
#include "process/stdio.h"
#include "report/utf8.h"

namespace olmet::report {
namespace {

constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view bright_red = "\x1b[91m";
constexpr std::string_view red = "\x1b[31m";
constexpr std::string_view cyan = "\x1b[36m";
constexpr std::string_view magenta = "\x1b[35m";

constexpr std::string_view trace_omitted_hint =
    "Stack trace omitted. Run with CORVANE_BACKTRACE=1 to display it.";
constexpr std::string_view frame_filter_hint =
    "Run with CORVANE_BACKTRACE_ALL_FRAMES=1 to disable frame filtering.";
constexpr std::string_view source_excerpt_hint =
    "Run with CORVANE_BACKTRACE=full to include source snippets.";

std::atomic<bool> installed{false};

// The hint section: which lines appear depends on whether a trace was shown
// and on whether the level already includes source excerpts.
void append_hints(std::string& out, bool trace_shown, TraceLevel level) {
  out += trace_shown ? frame_filter_hint : trace_omitted_hint;
  if (level != TraceLevel::Full) {
    out += '\n';
    out += source_excerpt_hint;
  }
}

void append_number(std::string& out, unsigned long value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, ec == std::errc() ? end : digits);
}

[[noreturn]] void on_terminate() {
  std::string message = "terminate called without an active exception";
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = std::string("uncaught exception: ") + e.what();
    } catch (...) {
      message = "uncaught exception of an unknown type";
    }
  }
  fatal_error(message);
}

std::atomic<bool> reporting_crash{false};

}  // namespace

TraceLevel trace_level_from(const char* value) {
  if (value == nullptr || !is_valid_utf8(value))
    return TraceLevel::None;
  const std::string_view text(value);
  if (text == "0")
    return TraceLevel::None;
  if (text == "full")
    return TraceLevel::Full;
  return TraceLevel::Frames;
}

TraceLevel error_trace_level() {
  const char* library = std::getenv(lib_backtrace_variable.data());
  if (library != nullptr && is_valid_utf8(library))
    return trace_level_from(library);
  return trace_level_from(std::getenv(backtrace_variable.data()));
}

TraceLevel crash_trace_level() {
  return trace_level_from(std::getenv(backtrace_variable.data()));
}

Result<void> install_error_report() {
  if (installed.exchange(true))
    return RunError::make(
        "cannot install the error report: an error-report hook is already "
        "installed");
  std::set_terminate(on_terminate);
  return {};
}

RunError RunError::make(std::string message) {
  std::optional<StackTrace> trace;
  if (error_trace_level() != TraceLevel::None)
    trace = capture_stack_trace();
  return RunError(std::move(message), std::move(trace));
}

void result_misuse() {
  fatal_error("a Result was read for what it does not hold");
}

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
  const TraceLevel level = error_trace_level();
  if (error.stack_trace()) {
    out += "\n\n";
    write_stack_trace_section(out, *error.stack_trace(), level);
  }
  out += "\n\n";
  append_hints(out, error.stack_trace().has_value(), level);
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

void fatal_error(std::string_view message, SourceLocation where) {
  if (reporting_crash.exchange(true)) {
    // A fault inside the crash report: say what it was, briefly, and stop.
    std::string notice = "fatal error while reporting a fatal error: ";
    notice += message;
    notice += '\n';
    process::write_ignoring_failure(process::Stream::Stderr, notice);
    process::abort_now();
  }
  std::string report;
  report += red;
  report += "The application panicked (crashed).";
  report += reset;
  report += "\nMessage:  ";
  report += cyan;
  report += message;
  report += reset;
  report += "\nLocation: ";
  report += magenta;
  report += where.file;
  report += reset;
  report += ':';
  report += magenta;
  append_number(report, where.line);
  report += reset;
  const TraceLevel level = crash_trace_level();
  const bool with_trace = level != TraceLevel::None;
  if (with_trace) {
    report += "\n\n";
    write_stack_trace_section(report, capture_stack_trace(), level);
  }
  report += "\n\n";
  append_hints(report, with_trace, level);
  report += '\n';
  process::write_ignoring_failure(process::Stream::Stderr, report);
  process::abort_now();
}

}  // namespace olmet::report
