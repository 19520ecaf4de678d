#ifndef OLMET_BASE_UTF8_H_
#define OLMET_BASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace olmet::base {

/// Whether `bytes` are well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

/// `bytes` with each maximal ill-formed subpart replaced by U+FFFD.
[[nodiscard]] std::string to_utf8_lossy(std::string_view bytes);

/// The bytes taken by the first character of non-empty `bytes`, or by its
/// maximal ill-formed subpart.
[[nodiscard]] std::size_t utf8_char_length(std::string_view bytes);

/// The code points of `bytes`, decoded as `to_utf8_lossy` would.
[[nodiscard]] std::u32string decode_utf8_lossy(std::string_view bytes);

/// Appends `code_point` (at most U+10FFFF) to `out` in UTF-8.
void append_utf8(std::string& out, char32_t code_point);

/// The length of the longest prefix of `text` of at most `limit` bytes that
/// ends between two characters. Only the three bytes before the limit are
/// looked at, as many continuation bytes as a character has: where more
/// continuation bytes run on, the text is not UTF-8 there and is cut at the
/// limit, so that a prefix is never empty for want of a character start.
[[nodiscard]] std::size_t utf8_prefix_length(std::string_view text,
                                             std::size_t limit);

/// The byte an unpaired surrogate becomes in `utf8_from_utf16`: never part
/// of UTF-8, and shown as one U+FFFD.
inline constexpr char unpaired_surrogate_byte = '\xFF';

/// `text` in UTF-8, each unpaired surrogate as `unpaired_surrogate_byte`.
[[nodiscard]] std::string utf8_from_utf16(std::u16string_view text);

}  // namespace olmet::base

#endif  // OLMET_BASE_UTF8_H_
