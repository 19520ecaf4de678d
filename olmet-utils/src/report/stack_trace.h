#ifndef OLMET_REPORT_STACK_TRACE_H_
#define OLMET_REPORT_STACK_TRACE_H_

#include <optional>
#include <string>
#include <vector>

namespace olmet::report {

/// How much of the call stack a report shows.
enum class TraceLevel { None, Frames, Full };

/// One function of a captured stack; an inlined function gets its own entry.
/// A frame with no name, file or line gives no entry at all.
struct StackEntry {
  std::optional<std::string> function;
  /// As the debug information names it, relative or absolute.
  std::optional<std::string> file;
  std::optional<unsigned> line;
  /// The compilation directory recorded with `file`: a relative file lies
  /// under it, never under the current directory.
  std::optional<std::string> directory;
  /// Whether the entry's frame lies below `main`'s, in the runtime's start-up
  /// code: known from the machine code's addresses, without any name.
  bool below_main = false;
};

/// Entries innermost first, as captured (unfiltered).
using StackTrace = std::vector<StackEntry>;

/// Captures and symbolises the calling thread's stack, innermost first.
/// Costly: call only when a trace level asks for it. Debug information is
/// looked up on this machine only; frames it does not name, or that could not
/// be named for lack of memory, give no entries.
StackTrace capture_stack_trace();

/// Reads now what later captures need, so that none of them opens a file: on
/// Linux the symbols of the program and of the libraries it has loaded, and,
/// with `excerpts`, the folder of the program's own sources, the one place
/// from which source excerpts are then read. Returns that folder's
/// descriptor, or -1 when excerpts are read from nowhere. Call it from `main`
/// itself, whose frame then marks where the runtime's start-up begins, once
/// and before anything of the run, when a trace may be asked for.
int prepare_stack_trace(bool excerpts);

/// Appends the stack-trace section for `trace` to `out`: the rule line, the
/// entries left by the frame filters (unless the frame-filter variable turns
/// them off), hidden-entry markers and, at `TraceLevel::Full`, source excerpts.
/// Adds no line feed before the rule line or after the last line.
void write_stack_trace_section(std::string& out, const StackTrace& trace,
                               TraceLevel level);

}  // namespace olmet::report

#endif  // OLMET_REPORT_STACK_TRACE_H_
