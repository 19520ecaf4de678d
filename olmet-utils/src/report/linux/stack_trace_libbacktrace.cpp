// Stack capture on Linux: GCC's libbacktrace names each frame of the walked
// stack from the DWARF in the program and in the loaded libraries (or their
// debug files under /usr/lib/debug), and from their symbol tables where a
// frame has no line table. It is linked into the program, so it reads what
// a fully static program has as well as a dynamic one.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <backtrace.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unwind.h>

#include "report/linux/source_folder.h"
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
    // libbacktrace keeps the name for the life of the state: both names
    // live as long as the process (a literal, and the start-up stack's).
    return backtrace_create_state(path, /*threaded=*/0, ignore_error, nullptr);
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

// Where main's machine code starts, from the unwind tables, which stripping
// keeps: frames below it are the runtime's start-up, named or not.
void* main_start = nullptr;

// Every file of our own sources has this in its path as compiled.
constexpr std::string_view own_source_tree = "/olmet-utils/src/";

// The folder of our own sources, as the debug information names main's file;
// empty when it names none by an absolute path.
std::string own_source_folder(backtrace_state* state, std::uintptr_t in_main) {
  FrameEntries frame;
  backtrace_pcinfo(state, in_main, add_entry, ignore_error, &frame);
  for (const StackEntry& entry : frame.found) {
    if (!entry.file || !entry.file->starts_with('/'))
      continue;
    const std::size_t tree = entry.file->find(own_source_tree);
    if (tree != std::string::npos)
      return entry.file->substr(0, tree + own_source_tree.size() - 1);
  }
  return {};
}

}  // namespace

[[gnu::noinline]] int prepare_stack_trace(bool excerpts) {
  // An address inside main, which called this.
  const auto in_main =
      reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) - 1;
  main_start = _Unwind_FindEnclosingFunction(reinterpret_cast<void*>(in_main));
  int folder_fd = -1;
  std::string folder;
  if (backtrace_state* const state = symbol_state()) {
    // libbacktrace reads every file it needs at its first lookup and keeps it
    // in memory; later lookups only read that memory.
    FrameEntries ignored;
    backtrace_syminfo(state, in_main, add_symbol, ignore_error, &ignored);
    if (excerpts)
      folder = own_source_folder(state, in_main);
  }
  if (!folder.empty())
    folder_fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  limit_source_reads(folder, folder_fd);
  return folder_fd;
}

StackTrace capture_stack_trace() {
  const std::vector<std::uintptr_t> frames = walk_stack();

  StackTrace trace;
  backtrace_state* const state = symbol_state();
  if (state == nullptr)
    return trace;
  bool below_main = false;
  for (const std::uintptr_t pc : frames) {
    FrameEntries frame;
    backtrace_pcinfo(state, pc, add_entry, ignore_error, &frame);
    if (!frame.any)
      backtrace_syminfo(state, pc, add_symbol, ignore_error, &frame);
    else
      qualify_outermost(state, pc, frame.found);
    for (StackEntry& entry : frame.found)
      entry.below_main = below_main;
    trace.insert(trace.end(), std::make_move_iterator(frame.found.begin()),
                 std::make_move_iterator(frame.found.end()));
    if (main_start != nullptr &&
        _Unwind_FindEnclosingFunction(reinterpret_cast<void*>(pc)) == main_start)
      below_main = true;
  }
  return trace;
}

}  // namespace olmet::report
