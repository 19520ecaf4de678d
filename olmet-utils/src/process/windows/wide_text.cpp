/*
 * Converts text in two passes of the same system call, the first measuring and the second filling.
 */
#include "process/windows/wide_text.h"

#include <windows.h>

namespace olmet::process {

std::wstring wide_from_utf8(std::string_view text) {
  const int size = MultiByteToWideChar(
      CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // Empty text also measures as 0, so it gives an empty string.
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                        wide.data(), size);
  return wide;
}

}  // namespace olmet::process
