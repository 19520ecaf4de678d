/*
 * Converts between UTF-8 bytes, code points and UTF-16. The validity check, both lossy decoders
 * and the character length all step through `decode_at`, so they agree on where a character or an
 * ill-formed stretch ends. Code points go back to bytes through `append_utf8`, whether they came
 * from UTF-8 or UTF-16. Cutting a prefix decodes nothing and looks only at continuation bits.
 */
#include "base/utf8.h"

namespace olmet::base {
namespace {

struct Utf8Step {
  char32_t code_point;
  std::size_t length;
  // Tells a real U+FFFD in the input from one standing in for bad bytes; the code point is the
  // same for both.
  bool well_formed;
};

// One well-formed sequence, or the maximal ill-formed subpart at `at`
// (the longest prefix of a well-formed sequence) reported as U+FFFD.
Utf8Step decode_at(std::string_view bytes, std::size_t at) {
  constexpr char32_t replacement = 0xFFFD;
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80)
    return {lead, 1, true};
  std::size_t trailing = 0;
  char32_t code_point = 0;
  // The lead narrows the bounds of the second byte only. ED A0 80 stops at A0, above 9F, with
  // length 1; A0 and 80 then fail as leads, so three replacements come out.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0)
      low = 0xA0;  // shorter forms are overlong
    if (lead == 0xED)
      high = 0x9F;  // U+D800..U+DFFF are surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0)
      low = 0x90;  // overlong
    if (lead == 0xF4)
      high = 0x8F;  // beyond U+10FFFF
  } else {
    return {replacement, 1, false};
  }
  std::size_t length = 1;
  for (std::size_t i = 0; i < trailing; ++i) {
    if (at + length >= bytes.size())
      return {replacement, length, false};
    const auto next = static_cast<unsigned char>(bytes[at + length]);
    // The offending byte is not counted, so the next step starts on it: after E2 82 '!' the length
    // is 2 and the '!' is kept.
    if (next < low || next > high)
      return {replacement, length, false};
    code_point = (code_point << 6) | (next & 0x3F);
    ++length;
    low = 0x80;
    high = 0xBF;
  }
  return {code_point, length, true};
}

}  // namespace

// Surrogates are not refused here: `decode_at` and `utf8_from_utf16` keep them out beforehand.
void append_utf8(std::string& out, char32_t code_point) {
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

bool is_valid_utf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Utf8Step step = decode_at(bytes, at);
    if (!step.well_formed)
      return false;
    at += step.length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Utf8Step step = decode_at(bytes, at);
    append_utf8(out, step.code_point);
    at += step.length;
  }
  return out;
}

std::size_t utf8_char_length(std::string_view bytes) {
  return bytes.empty() ? 0 : decode_at(bytes, 0).length;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Utf8Step step = decode_at(bytes, at);
    out += step.code_point;
    at += step.length;
  }
  return out;
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t limit) {
  if (text.size() <= limit)
    return text.size();
  // Continuation bytes (10xxxxxx) do not start a character.
  std::size_t end = limit;
  // Written as a sum because `limit - 3` would wrap for limits below 3. For "a" and the euro sign
  // with limit 3, `end` goes from 3 over AC and 82 to 1, where E2 starts the character.
  while (end + 3 > limit && end > 0 &&
         (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80 ? limit : end;
}

std::string utf8_from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code_point = text[i];
    if (code_point >= 0xD800 && code_point <= 0xDFFF) {
      const bool paired = code_point <= 0xDBFF && i + 1 < text.size() &&
                          text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
      if (!paired) {
        // Appended raw: `append_utf8` would turn it into the valid pair C3 BF and hide the damage
        // from `is_valid_utf8`.
        out += unpaired_surrogate_byte;
        continue;
      }
      // D83D DD11 gives 0x10000 + 0xF400 + 0x111 = U+1F511.
      code_point =
          0x10000 + ((code_point - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, code_point);
  }
  return out;
}

}  // namespace olmet::base
