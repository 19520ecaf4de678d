#ifndef OLMET_REPORT_CRASH_REPORT_H_
#define OLMET_REPORT_CRASH_REPORT_H_

#include <string_view>

namespace olmet::report {

/// Installs, once per process, the crash report for an uncaught exception
/// (run errors need no installing). A second call is a broken invariant.
void install_error_report();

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

#endif  // OLMET_REPORT_CRASH_REPORT_H_
