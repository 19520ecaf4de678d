#include "bin/corvane-keygen/secret_text.h"

#include <charconv>
#include <string>

#include "base/secure_wipe.h"

namespace olmet::keygen {
namespace {

constexpr std::string_view hex_digits = "0123456789abcdef";

// Length in bytes of the Unicode white-space character at the start of
// `text`, or 0 when it starts with anything else.
std::size_t leading_space(std::string_view text) {
  if (text.empty())
    return 0;
  const auto b = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  const unsigned c0 = b(0);
  if ((c0 >= 0x09 && c0 <= 0x0D) || c0 == 0x20)
    return 1;
  if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0))
    return 2;  // U+0085, U+00A0
  if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80)
    return 3;  // U+1680
  if (c0 == 0xE2 && b(1) == 0x80 &&
      (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF) &&
      b(2) >= 0x80)
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F)
    return 3;  // U+205F
  if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80)
    return 3;  // U+3000
  return 0;
}

// Length in bytes of the Unicode white-space character that ends `text`, or 0.
std::size_t trailing_space(std::string_view text) {
  // A UTF-8 character is at most 3 bytes among the white-space ones; try the
  // last one, two and three bytes as the start of the final character.
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    const std::string_view tail = text.substr(text.size() - length);
    if (leading_space(tail) == length)
      return length;
  }
  return 0;
}

std::string_view trim_unicode_space(std::string_view text) {
  while (const std::size_t n = leading_space(text))
    text.remove_prefix(n);
  while (const std::size_t n = trailing_space(text))
    text.remove_suffix(n);
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The byte as a character literal: the character whose code point is the
// byte's value, with the usual escapes, between single quotes.
std::string char_literal(unsigned char byte) {
  std::string text = "'";
  switch (byte) {
  case '\t': text += "\\t"; break;
  case '\n': text += "\\n"; break;
  case '\r': text += "\\r"; break;
  case '\0': text += "\\0"; break;
  case '\'': text += "\\'"; break;
  case '\\': text += "\\\\"; break;
  default:
    if (byte < 0x20 || byte == 0x7F) {
      text += "\\u{";
      if (byte >= 0x10)
        text += hex_digits[byte >> 4];
      text += hex_digits[byte & 0x0F];
      text += '}';
    } else if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  text += '\'';
  return text;
}

report::RunError hex_error(std::string_view hex_message) {
  return report::RunError::make("--secret is not hex: " + std::string(hex_message));
}

}  // namespace

report::Result<Secret> parse_secret(std::string_view text) {
  const std::string_view hex = trim_unicode_space(text);
  // The length is judged before any character, as a decoder of pairs would.
  if (hex.size() % 2 != 0)
    return hex_error("Odd number of digits");
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (hex_value(hex[i]) < 0) {
      char position[24];
      const auto [end, ec] = std::to_chars(position, position + sizeof position, i);
      return hex_error("Invalid character " +
                       char_literal(static_cast<unsigned char>(hex[i])) +
                       " at position " + std::string(position, end));
    }
  }
  Secret secret{};
  bool valid = hex.size() == 2 * secret.size();
  if (valid) {
    for (std::size_t i = 0; i < secret.size(); ++i)
      secret[i] = static_cast<std::uint8_t>(hex_value(hex[2 * i]) << 4 |
                                            hex_value(hex[2 * i + 1]));
    valid = is_valid_secret(secret);
  }
  if (!valid) {
    base::secure_wipe(secret.data(), secret.size());
    return report::RunError::make(
        "--secret is not a valid secp256k1 secret key: malformed or "
        "out-of-range secret key");
  }
  return secret;
}

}  // namespace olmet::keygen
