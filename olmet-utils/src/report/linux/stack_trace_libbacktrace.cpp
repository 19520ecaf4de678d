// Stack capture on Linux: GCC's libbacktrace names each frame of the walked
// stack from the DWARF in the program and in the loaded libraries (or their
// debug files under /usr/lib/debug), and from their symbol tables where a
// frame has no line table. It is linked into the program, so it reads what
// a fully static program has as well as a dynamic one.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <backtrace.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report/stack_trace.h"
#include "report/stack_walk.h"

namespace olmet::report {
namespace {

// The program's own file. /proc/self/exe is the running program whatever has
// been renamed or removed since, and no one else can put something in its
// place; without /proc (an empty root), the path the program was started by,
// if it still names a regular file: anything else could block the open.
const char* program_path() {
  static constexpr char self[] = "/proc/self/exe";
  const int fd = open(self, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return self;
  }
  const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  struct stat named {};
  if (started == nullptr || stat(started, &named) != 0 ||
      !S_ISREG(named.st_mode))
    return nullptr;
  return started;
}

// A report says nothing about why a trace came out empty.
void ignore_error(void*, const char*, int) {}

// libbacktrace reads the program once and keeps what it read; null when the
// program's file cannot be found.
backtrace_state* symbol_state() {
  static backtrace_state* const state = [] {
    const char* path = program_path();
    if (path == nullptr)
      return static_cast<backtrace_state*>(nullptr);
    // strdup: libbacktrace keeps the name for the life of the state.
    return backtrace_create_state(strdup(path), /*threaded=*/0, ignore_error,
                                  nullptr);
  }();
  return state;
}

struct FrameEntries {
  StackTrace found;
  bool any = false;  // whether libbacktrace knew anything of the frame
};

// Called once per function at an address, the innermost inlined one first;
// once with nothing at all for a frame without a line table.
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

}  // namespace

StackTrace capture_stack_trace() {
  const std::vector<std::uintptr_t> frames = walk_stack();

  StackTrace trace;
  backtrace_state* const state = symbol_state();
  if (state == nullptr)
    return trace;
  for (const std::uintptr_t pc : frames) {
    FrameEntries frame;
    backtrace_pcinfo(state, pc, add_entry, ignore_error, &frame);
    if (!frame.any)
      backtrace_syminfo(state, pc, add_symbol, ignore_error, &frame);
    trace.insert(trace.end(), std::make_move_iterator(frame.found.begin()),
                 std::make_move_iterator(frame.found.end()));
  }
  return trace;
}

}  // namespace olmet::report
