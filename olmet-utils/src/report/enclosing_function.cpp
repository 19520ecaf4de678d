// ARM's EABI unwinds by its own exception index tables (.ARM.exidx), not by
// DWARF's call frame information, and its unwinder has no
// _Unwind_FindEnclosingFunction: there the table is searched here.
#include "report/enclosing_function.h"

#include <cstddef>
#include <cstdint>

#include <unwind.h>

#if defined(__arm__) && defined(__ARM_EABI__)
// glibc's (or the static libgcc's) lookup of the index table that covers
// an address; what the unwinder itself calls at each frame.
extern "C" _Unwind_Ptr __gnu_Unwind_Find_exidx(_Unwind_Ptr pc, int* count);
#endif

namespace olmet::report {

#if defined(__arm__) && defined(__ARM_EABI__)

namespace {

// An index entry: the function's start as a 31-bit offset from the entry
// itself, then how to unwind it (which does not matter here).
struct IndexEntry {
  std::uint32_t start_offset;
  std::uint32_t unwinding;
};

std::uintptr_t start_of(const IndexEntry& entry) {
  // Bit 31 is not part of the offset; bit 30 is its sign.
  const auto offset = static_cast<std::int32_t>(entry.start_offset << 1) >> 1;
  return reinterpret_cast<std::uintptr_t>(&entry.start_offset) +
         static_cast<std::uintptr_t>(offset);
}

}  // namespace

std::uintptr_t enclosing_function_start(std::uintptr_t return_address) {
  const std::uintptr_t pc = return_address - 1;
  int count = 0;
  const auto* table = reinterpret_cast<const IndexEntry*>(
      __gnu_Unwind_Find_exidx(static_cast<_Unwind_Ptr>(pc), &count));
  if (table == nullptr || count <= 0)
    return 0;
  // The entries are sorted by start, and each function runs up to the next
  // entry's start: the last entry that begins at or below pc holds it.
  std::size_t low = 0;
  std::size_t high = static_cast<std::size_t>(count);
  if (start_of(table[0]) > pc)
    return 0;
  while (high - low > 1) {
    const std::size_t middle = low + (high - low) / 2;
    if (start_of(table[middle]) <= pc)
      low = middle;
    else
      high = middle;
  }
  return start_of(table[low]);
}

#else

std::uintptr_t enclosing_function_start(std::uintptr_t pc) {
  return reinterpret_cast<std::uintptr_t>(
      _Unwind_FindEnclosingFunction(reinterpret_cast<void*>(pc)));
}

#endif

}  // namespace olmet::report
