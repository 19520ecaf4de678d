/*
 * Converts UTF-16 to UTF-8 one code point at a time, putting a marker byte in place of each
 * unpaired surrogate, so malformed text still gives a result.
 */
#include <string>
#include <string_view>

#include "process/platform.h"

namespace olmet::process::platform {

std::string utf8_from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code_point = text[i];
    if (code_point >= 0xD800 && code_point <= 0xDFFF) {
      // The length is tested before the next unit is read, so a high surrogate at the end counts
      // as unpaired.
      const bool paired = code_point <= 0xDBFF && i + 1 < text.size() &&
                          text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
      if (!paired) {
        out += unpaired_surrogate_byte;
        continue;
      }
      // Each half carries ten bits: D83D DD11 gives 0x10000 + 0xF400 + 0x111 = 0x1F511.
      code_point =
          0x10000 + ((code_point - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      // Steps over the low half, which would otherwise be marked as unpaired.
      ++i;
    }
    if (code_point < 0x80) {
      out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
      out += static_cast<char>(0xC0 | (code_point >> 6));
      out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
      out += static_cast<char>(0xE0 | (code_point >> 12));
      out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code_point >> 18));
      out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
  }
  return out;
}

}  // namespace olmet::process::platform
