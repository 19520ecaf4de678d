#ifndef OLMET_PROCESS_WINDOWS_WIDE_TEXT_H_
#define OLMET_PROCESS_WINDOWS_WIDE_TEXT_H_

// Windows' W functions take UTF-16; our texts are UTF-8. One conversion,
// the system's own, for every caller: a command line compared with what the
// runtime made, or a path opened, must read as Windows reads it.

#include <string>
#include <string_view>

namespace olmet::process {

/// `text` in UTF-16 as MultiByteToWideChar makes it (each ill-formed
/// sequence as U+FFFD); empty when the system cannot convert it.
[[nodiscard]] std::wstring wide_from_utf8(std::string_view text);

}  // namespace olmet::process

#endif  // OLMET_PROCESS_WINDOWS_WIDE_TEXT_H_
