// Stack capture on Linux: the program's file for the shared reader, which
// also names the frames of the loaded libraries (from their debug files under
// /usr/lib/debug, or their symbol tables), and the reading of the symbols
// and the source folder before the run is confined.
#include <cstdint>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report/linux/source_folder.h"
#include "report/stack_trace.h"
#include "report/stack_trace_libbacktrace.h"

namespace olmet::report {
namespace {

// Every file of our own sources has this in its path as compiled.
constexpr std::string_view own_source_tree = "/olmet-utils/src/";

// The folder of our own sources, as the debug information names main's file;
// empty when it names none by an absolute path.
std::string own_source_folder(std::uintptr_t in_main) {
  for (const StackEntry& entry : line_entries_at(in_main)) {
    if (!entry.file || !entry.file->starts_with('/'))
      continue;
    const std::size_t tree = entry.file->find(own_source_tree);
    if (tree != std::string::npos)
      return entry.file->substr(0, tree + own_source_tree.size() - 1);
  }
  return {};
}

}  // namespace

// The program's own file. /proc/self/exe is the running program whatever has
// been renamed or removed since, and no one else can put something in its
// place; without /proc (an empty root), the path the program was started by,
// if it still names a regular file: anything else could block the open. Both
// names live as long as the process (a literal, and the start-up stack's).
const char* program_file() {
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

// Every frame, at its own address: libbacktrace finds the loaded libraries
// itself, and the C library's frames, which have no line tables, are named
// from its symbol table.
SymbolSource symbol_source() { return {}; }

[[gnu::noinline]] int prepare_stack_trace(bool excerpts) {
  // An address inside main, which called this.
  const auto in_main =
      reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) - 1;
  read_symbols_from_main(in_main);
  const std::string folder = excerpts ? own_source_folder(in_main) : "";
  int folder_fd = -1;
  if (!folder.empty())
    folder_fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  limit_source_reads(folder, folder_fd);
  return folder_fd;
}

}  // namespace olmet::report
