/*
 * Turns environment variables into the trace levels that reports follow, and words their closing
 * hints. read_trace_settings only returns a value; use_trace_settings must copy it into the one
 * process-wide object before trace_settings shows it. That object has no lock, so store it before
 * other threads read.
 */
#include "report/trace_settings.h"

#include <cstdlib>

#include "base/utf8.h"
#include "report/stack_trace_format.h"

namespace olmet::report {
namespace {

constexpr std::string_view trace_omitted_hint =
    "Stack trace omitted. Run with CORVANE_BACKTRACE=1 to display it.";
constexpr std::string_view frame_filter_hint =
    "Run with CORVANE_BACKTRACE_ALL_FRAMES=1 to disable frame filtering.";
constexpr std::string_view source_excerpt_hint =
    "Run with CORVANE_BACKTRACE=full to include source snippets.";

// Constant-initialised: a report made before `main` sets them has no trace.
TraceSettings in_use;

}  // namespace

TraceLevel trace_level_from(const char* value) {
  if (value == nullptr || !base::is_valid_utf8(value))
    return TraceLevel::None;
  const std::string_view text(value);
  if (text == "0")
    return TraceLevel::None;
  if (text == "full")
    return TraceLevel::Full;
  // Matching is exact, so "1", "Full" and "off" all land here.
  return TraceLevel::Frames;
}

TraceSettings read_trace_settings() {
  // data() is null-terminated here because the view spans a whole literal.
  const char* both = std::getenv(backtrace_variable.data());
  const char* library = std::getenv(lib_backtrace_variable.data());
  // Only an absent or malformed value falls back: library "0" with "full" in the other gives None
  // for errors, Full for crashes.
  if (library == nullptr || !base::is_valid_utf8(library))
    library = both;
  TraceSettings settings;
  settings.error_level = trace_level_from(library);
  settings.crash_level = trace_level_from(both);
  settings.all_frames = trace_format::shows_all_frames(
      std::getenv(all_frames_variable.data()));
  return settings;
}

void use_trace_settings(const TraceSettings& settings) { in_use = settings; }

const TraceSettings& trace_settings() { return in_use; }

void append_trace_hints(std::string& out, bool trace_shown, TraceLevel level) {
  out += trace_shown ? frame_filter_hint : trace_omitted_hint;
  // No newline follows the last hint.
  if (level != TraceLevel::Full) {
    out += '\n';
    out += source_excerpt_hint;
  }
}

}  // namespace olmet::report
