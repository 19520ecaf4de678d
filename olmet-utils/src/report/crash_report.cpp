/*
 * Turns a fatal error into a coloured report on standard error and then aborts. Uncaught
 * exceptions arrive through the terminate handler, failed checks through check_invariant, and both
 * end in fatal_error. The report is built whole in one string before it is written, and two
 * process-wide atomic flags guard against a second installation and a nested report.
 */
#include "report/crash_report.h"

#include <atomic>
#include <charconv>
#include <exception>
#include <string>

#include "base/sgr.h"
#include "process/process.h"
#include "process/stdio.h"
#include "report/stack_trace.h"
#include "report/trace_settings.h"

namespace olmet::report {
namespace {

using base::sgr::cyan;
using base::sgr::magenta;
using base::sgr::red;
using base::sgr::reset;

std::atomic<bool> installed{false};
std::atomic<bool> reporting_crash{false};

void append_number(std::string& out, unsigned long value) {
  // A 64-bit value has at most 20 digits, so 24 characters hold it.
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, ec == std::errc() ? end : digits);
}

[[noreturn]] void on_terminate() {
  std::string message = "terminate called without an active exception";
  // Null when std::terminate was called with no exception in flight, which keeps the default
  // message; otherwise rethrowing lets the handlers below tell the type.
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = std::string("uncaught exception: ") + e.what();
    } catch (...) {
      message = "uncaught exception of an unknown type";
    }
  }
  // The reported location is this line, not the place of the throw.
  fatal_error(message);
}

}  // namespace

void install_error_report() {
  // Whoever installs a second time has lost track of the process's start-up;
  // no caller can do anything sensible with a refusal.
  check_invariant(!installed.exchange(true),
                  "the error report was installed twice");
  std::set_terminate(on_terminate);
}

void fatal_error(std::string_view message, SourceLocation where) {
  // The exchange lets one caller through; a later one, on this thread or another, finds true and
  // takes the short path.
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
  const TraceLevel level = trace_settings().crash_level;
  const bool with_trace = level != TraceLevel::None;
  if (with_trace) {
    report += "\n\n";
    write_stack_trace_section(report, capture_stack_trace(), level);
  }
  report += "\n\n";
  append_trace_hints(report, with_trace, level);
  report += '\n';
  process::write_ignoring_failure(process::Stream::Stderr, report);
  process::abort_now();
}

}  // namespace olmet::report
