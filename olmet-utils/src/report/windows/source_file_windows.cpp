// Source excerpts' reader on Windows.
#include <functional>
#include <string>
#include <string_view>

#include <windows.h>

#include "process/windows/wide_text.h"
#include "report/source_file.h"
#include "report/windows/handle.h"

namespace olmet::report {
bool read_regular_file(const std::string& path,
                       const std::function<bool(std::string_view)>& take) {
  const std::wstring wide = process::wide_from_utf8(path);
  // Checked before opening: opening a device may itself do something.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
    return false;
  const Handle file(CreateFileW(
      wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  // The attributes described the path; this checks what was really opened, which could be a pipe
  // or console.
  if (file.get() == INVALID_HANDLE_VALUE ||
      GetFileType(file.get()) != FILE_TYPE_DISK)
    return false;
  char buffer[4096];
  // take gets at most 4096 bytes at a time, so a line or a UTF-8 character may be split between
  // calls. When take returns false, reading stops and still counts as success. A failed read
  // returns false even if take has already received earlier chunks.
  while (true) {
    DWORD got = 0;
    if (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) == 0)
      return false;
    if (got == 0 || !take(std::string_view(buffer, got)))
      return true;
  }
}

}  // namespace olmet::report
