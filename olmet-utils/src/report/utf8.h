#ifndef OLMET_REPORT_UTF8_H_
#define OLMET_REPORT_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace olmet {

/// Whether `bytes` are well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

/// `bytes` with each maximal ill-formed subpart replaced by U+FFFD.
[[nodiscard]] std::string to_utf8_lossy(std::string_view bytes);

/// The bytes taken by the first character of non-empty `bytes`, or by its
/// maximal ill-formed subpart.
[[nodiscard]] std::size_t utf8_char_length(std::string_view bytes);

/// The code points of `bytes`, decoded as `to_utf8_lossy` would.
[[nodiscard]] std::u32string decode_utf8_lossy(std::string_view bytes);

}  // namespace olmet

#endif  // OLMET_REPORT_UTF8_H_
