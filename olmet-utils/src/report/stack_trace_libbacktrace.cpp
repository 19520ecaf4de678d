// Stack capture on every platform: GCC's libbacktrace names each frame of the
// walked stack from the DWARF that GCC writes, and a frame without a line
// table from its file's symbol table where the platform reads that. It is
// linked into the program, so it reads what a fully static program has as
// well as a dynamic one. Where the program's file is, and which frames it
// names at which address, is each platform's (stack_trace_libbacktrace.h).
#include "report/stack_trace_libbacktrace.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <backtrace.h>

#include "report/enclosing_function.h"
#include "report/stack_trace.h"
#include "report/stack_walk.h"

namespace olmet::report {
namespace {

// A report says nothing about why a trace came out empty.
void ignore_error(void*, const char*, int) {}

// libbacktrace reads the program once and keeps what it read; null when the
// program's file cannot be found.
backtrace_state* symbol_state() {
  static backtrace_state* const state = [] {
    const char* path = program_file();
    if (path == nullptr)
      return static_cast<backtrace_state*>(nullptr);
    // libbacktrace keeps the name for the life of the state; the platform's
    // lives as long as the process.
    return backtrace_create_state(path, /*threaded=*/0, ignore_error, nullptr);
  }();
  return state;
}

struct FrameEntries {
  StackTrace found;
  bool any = false;  // whether libbacktrace knew anything of the frame
};

// Called once per function at an address, the innermost inlined one first;
// once with nothing at all for a frame without a line table, which gives no
// entry.
int add_entry(void* frame_arg, std::uintptr_t, const char* file, int line,
              const char* function) {
  if (file == nullptr && function == nullptr && line <= 0)
    return 0;
  auto& frame = *static_cast<FrameEntries*>(frame_arg);
  frame.any = true;
  StackEntry entry;
  if (function != nullptr)
    entry.function = demangle(function);
  if (file != nullptr)
    entry.file = file;
  if (line > 0)
    entry.line = static_cast<unsigned>(line);
  frame.found.push_back(std::move(entry));
  return 0;
}

// A frame without a line table (the C library's, most often) is named from
// the symbol table of its file.
void add_symbol(void* frame_arg, std::uintptr_t, const char* symbol,
                std::uintptr_t, std::uintptr_t) {
  if (symbol == nullptr)
    return;
  auto& frame = *static_cast<FrameEntries*>(frame_arg);
  frame.found.push_back(StackEntry{demangle(symbol), std::nullopt,
                                   std::nullopt, std::nullopt});
}

// Debug information without namespaces (-g1) names a function with internal
// linkage by its bare name; the symbol table keeps it mangled, thus
// qualified. Only the frame's outermost function owns the symbol at `pc`:
// the functions inlined into it have none.
void qualify_outermost(backtrace_state* state, std::uintptr_t pc,
                       StackTrace& found) {
  if (found.empty() || !found.back().function ||
      found.back().function->find("::") != std::string::npos)
    return;
  FrameEntries symbol;
  backtrace_syminfo(state, pc, add_symbol, ignore_error, &symbol);
  if (!symbol.found.empty() && symbol.found.front().function &&
      symbol.found.front().function->find("::") != std::string::npos)
    found.back().function = symbol.found.front().function;
}

// The entries of the frame at `address`, innermost first.
StackTrace frame_entries(backtrace_state* state, std::uintptr_t address,
                         bool symbol_table) {
  FrameEntries frame;
  backtrace_pcinfo(state, address, add_entry, ignore_error, &frame);
  if (symbol_table) {
    if (!frame.any)
      backtrace_syminfo(state, address, add_symbol, ignore_error, &frame);
    else
      qualify_outermost(state, address, frame.found);
  }
  return std::move(frame.found);
}

// Where main's machine code starts, from the unwind tables, which stripping
// keeps: frames below it are the runtime's start-up, named or not. 0
// until `read_symbols_from_main`.
std::uintptr_t main_start = 0;

}  // namespace

void read_symbols_from_main(std::uintptr_t in_main) {
  main_start = enclosing_function_start(in_main);
  if (backtrace_state* const state = symbol_state()) {
    // libbacktrace reads every file it needs at its first lookup and keeps it
    // in memory; later lookups only read that memory.
    FrameEntries ignored;
    backtrace_syminfo(state, in_main, add_symbol, ignore_error, &ignored);
  }
}

StackTrace line_entries_at(std::uintptr_t address) {
  FrameEntries frame;
  if (backtrace_state* const state = symbol_state())
    backtrace_pcinfo(state, address, add_entry, ignore_error, &frame);
  return std::move(frame.found);
}

StackTrace capture_stack_trace() {
  const std::vector<std::uintptr_t> frames = walk_stack();

  StackTrace trace;
  backtrace_state* const state = symbol_state();
  if (state == nullptr)
    return trace;
  const SymbolSource source = symbol_source();
  bool below_main = false;
  for (const std::uintptr_t pc : frames) {
    if (pc >= source.begin && pc < source.end) {
      const std::uintptr_t address = pc - source.begin + source.linked_begin;
      StackTrace found = frame_entries(state, address, source.symbol_table);
      for (StackEntry& entry : found)
        entry.below_main = below_main;
      trace.insert(trace.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
    }
    if (main_start != 0 && enclosing_function_start(pc) == main_start)
      below_main = true;
  }
  return trace;
}

}  // namespace olmet::report
