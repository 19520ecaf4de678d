/*
 * Turns environment variables into trace levels for run errors and crashes, and words the closing
 * hints. Both levels pass through trace_level_from, and the yes/no queries combine them. The
 * environment is read again on each call, so nothing here is cached.
 */
#include "report/trace_settings.h"

#include <cstdlib>

#include "base/utf8.h"

namespace olmet::report {
namespace {

constexpr std::string_view trace_omitted_hint =
    "Stack trace omitted. Run with CORVANE_BACKTRACE=1 to display it.";
constexpr std::string_view frame_filter_hint =
    "Run with CORVANE_BACKTRACE_ALL_FRAMES=1 to disable frame filtering.";
constexpr std::string_view source_excerpt_hint =
    "Run with CORVANE_BACKTRACE=full to include source snippets.";

}  // namespace

TraceLevel trace_level_from(const char* value) {
  // Ill-formed UTF-8 counts as unset. The match is exact, so "FULL" gives Frames.
  if (value == nullptr || !base::is_valid_utf8(value))
    return TraceLevel::None;
  const std::string_view text(value);
  if (text == "0")
    return TraceLevel::None;
  if (text == "full")
    return TraceLevel::Full;
  return TraceLevel::Frames;
}

TraceLevel error_trace_level() {
  // data() works as a C string here because the view spans a whole literal.
  const char* library = std::getenv(lib_backtrace_variable.data());
  // A valid "0" stops here and hides the general variable; ill-formed text falls through to it.
  if (library != nullptr && base::is_valid_utf8(library))
    return trace_level_from(library);
  return trace_level_from(std::getenv(backtrace_variable.data()));
}

TraceLevel crash_trace_level() {
  return trace_level_from(std::getenv(backtrace_variable.data()));
}

bool trace_requested() {
  return error_trace_level() != TraceLevel::None ||
         crash_trace_level() != TraceLevel::None;
}

bool excerpts_requested() {
  return error_trace_level() == TraceLevel::Full ||
         crash_trace_level() == TraceLevel::Full;
}

void append_trace_hints(std::string& out, bool trace_shown, TraceLevel level) {
  out += trace_shown ? frame_filter_hint : trace_omitted_hint;
  if (level != TraceLevel::Full) {
    out += '\n';
    out += source_excerpt_hint;
  }
}

}  // namespace olmet::report
