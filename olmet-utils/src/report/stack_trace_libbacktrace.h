#ifndef OLMET_REPORT_STACK_TRACE_LIBBACKTRACE_H_
#define OLMET_REPORT_STACK_TRACE_LIBBACKTRACE_H_

// The reader of stack traces that every platform shares, for the platforms'
// capture files only. Each of them defines the two hooks below, which say
// where its program's file is and which frames that file can name.

#include <cstdint>

#include "report/stack_trace.h"

namespace olmet::report {

// ------------------------------------------------ defined by each platform

/// The program's file, by a name that lives as long as the process (the
/// reader keeps it); null when the file cannot be found.
const char* program_file();

/// Which frames of one capture the program's debug information names, and
/// at which address each is looked up.
struct SymbolSource {
  /// The frames [begin, end) are looked up; the others give no entry.
  std::uintptr_t begin = 0;
  std::uintptr_t end = UINTPTR_MAX;
  /// Where the debug information places `begin`: a frame at `pc` is looked
  /// up at `pc - begin + linked_begin`.
  std::uintptr_t linked_begin = 0;
  /// Whether a frame that no line table covers is named from the symbol
  /// table, and a bare function name qualified from it.
  bool symbol_table = true;
};
SymbolSource symbol_source();

// --------------------------------------------------- defined by the reader

/// Reads the program's symbols now, by looking up `in_main` (an address
/// inside `main`), and marks `main`'s frame: the entries of the frames below
/// it, the runtime's start-up, are `below_main` in every later capture.
void read_symbols_from_main(std::uintptr_t in_main);

/// The entries that the line tables give for `address`, innermost first;
/// none when the program's symbols cannot be read.
StackTrace line_entries_at(std::uintptr_t address);

}  // namespace olmet::report

#endif  // OLMET_REPORT_STACK_TRACE_LIBBACKTRACE_H_
