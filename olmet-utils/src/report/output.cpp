/*
 * Hands text to the process layer's writers and turns a nonzero error number into a fatal error
 * carrying the system's text, so callers get no result to check.
 */
#include "report/output.h"

#include <string>

#include "process/stdio.h"
#include "report/crash_report.h"

namespace olmet::report {
namespace {

[[noreturn]] void failed_printing(std::string_view stream, int error,
                                  SourceLocation where) {
  char text[256];
  fatal_error("failed printing to " + std::string(stream) + ": " +
                  std::string(process::os_error_text(error, text)),
              where);
}

}  // namespace

void print_stdout(std::string_view text) {
  // The location is taken here, so a report points into this file, not at the caller.
  if (const int error = process::write_stdout(text); error != 0)
    failed_printing("stdout", error, SourceLocation::current());
}

void print_stderr(std::string_view text) {
  if (const int error = process::write_stderr(text); error != 0)
    failed_printing("stderr", error, SourceLocation::current());
}

}  // namespace olmet::report
