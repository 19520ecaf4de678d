// Stack capture on Windows: the executable for the shared reader, which names
// its frames from the DWARF that GCC writes into it (DbgHelp reads PDB files,
// not GCC's debug information), and where they lie.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <windows.h>

#include "report/stack_trace.h"
#include "report/stack_trace_libbacktrace.h"
#include "report/windows/handle.h"

namespace olmet::report {
namespace {

// The executable's path as the C runtime's open() takes it, in the ANSI code
// page; where a character has no form there, the short form of the path.
// Without a path libbacktrace would read /proc/self/exe, which under Wine is
// Wine's own loader.
std::optional<std::string> executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(),
                                            static_cast<DWORD>(path.size()));
    if (length == 0)
      return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    BOOL lossy = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, nullptr,
                                         0, nullptr, &lossy);
    if (size > 0 && !lossy) {
      std::string narrow(static_cast<std::size_t>(size), '\0');
      WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, narrow.data(), size,
                          nullptr, nullptr);
      narrow.pop_back();  // the terminating null
      return narrow;
    }
    std::wstring short_path(path.size() + 1, L'\0');
    const DWORD length = GetShortPathNameW(
        path.c_str(), short_path.data(), static_cast<DWORD>(short_path.size()));
    if (length == 0 || length >= short_path.size())
      return std::nullopt;
    short_path.resize(length);
    path = short_path;
  }
  return std::nullopt;
}

// The base the executable was linked for, from its header on disk: the
// loader may have written the real base into the copy in memory.
std::optional<std::uintptr_t> preferred_base() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length =
      GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
  if (length == 0 || length >= sizeof path / sizeof path[0])
    return std::nullopt;
  const Handle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE)
    return std::nullopt;
  unsigned char header[4096];
  DWORD got = 0;
  if (ReadFile(file.get(), header, sizeof header, &got, nullptr) == 0 ||
      got < sizeof(IMAGE_DOS_HEADER))
    return std::nullopt;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(header);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0 ||
      static_cast<std::size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64) >
          got)
    return std::nullopt;
  const auto* nt =
      reinterpret_cast<const IMAGE_NT_HEADERS64*>(header + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
    return std::nullopt;
  return static_cast<std::uintptr_t>(nt->OptionalHeader.ImageBase);
}

}  // namespace

// strdup: the reader keeps the name for the life of the process.
const char* program_file() {
  const std::optional<std::string> path = executable_path();
  return path ? _strdup(path->c_str()) : nullptr;
}

// GCC 12's libbacktrace takes the executable to sit at the base it was linked
// for; with address-space layout randomisation it rarely does, so each
// address is moved back by the difference before it is looked up. Frames of
// system DLLs carry no DWARF; only the executable's are named. The symbol
// table stays unused: it would name frames that reports here have never
// shown (the runtime's code, linked in without debug information), and its
// reading against the moved addresses is not checked.
SymbolSource symbol_source() {
  const auto real_base =
      reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(real_base);
  const auto* nt =
      reinterpret_cast<const IMAGE_NT_HEADERS64*>(real_base + dos->e_lfanew);
  SymbolSource source;
  source.begin = real_base;
  source.end = real_base + nt->OptionalHeader.SizeOfImage;
  source.linked_begin = preferred_base().value_or(real_base);
  source.symbol_table = false;
  return source;
}

// No filter confines a Windows run, and the system keeps a running program's
// file from being replaced: the symbols are read at the first capture.
int prepare_stack_trace(bool) { return -1; }

}  // namespace olmet::report
