// libFuzzer target for parse_secret, held against a model of the rule built
// from its definition rather than from the parser's code: the characters
// with the Unicode White_Space property come off both ends; then an odd
// length, the first byte that is no hex digit, or digits that are not the 32
// bytes of a key below the group order each give their exact message, and
// anything else is accepted as exactly the value of its 64 digits.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "bin/corvane-keygen/secret_text.h"
#include "fuzz_check.h"

namespace {

// Every character with the White_Space property, as UTF-8.
constexpr std::string_view white_space[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085",
    "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
    "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
    "\u2029", "\u202F", "\u205F", "\u3000"};

std::string_view trimmed(std::string_view text) {
  for (bool again = true; again;) {
    again = false;
    for (const std::string_view space : white_space) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        again = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        again = true;
      }
    }
  }
  return text;
}

std::optional<std::uint8_t> hex_digit(char c) {
  constexpr std::string_view lower = "0123456789abcdef";
  constexpr std::string_view upper = "0123456789ABCDEF";
  if (const std::size_t at = lower.find(c); at != std::string_view::npos)
    return static_cast<std::uint8_t>(at);
  if (const std::size_t at = upper.find(c); at != std::string_view::npos)
    return static_cast<std::uint8_t>(at);
  return std::nullopt;
}

// The byte as a character literal: the character whose code point is the
// byte's value, in UTF-8, with the usual escapes, between single quotes.
std::string literal(unsigned char byte) {
  std::string body;
  switch (byte) {
  case '\t':
    body = "\\t";
    break;
  case '\n':
    body = "\\n";
    break;
  case '\r':
    body = "\\r";
    break;
  case '\0':
    body = "\\0";
    break;
  case '\'':
    body = "\\'";
    break;
  case '\\':
    body = "\\\\";
    break;
  default:
    if (byte < 0x20 || byte == 0x7F) {
      constexpr std::string_view digits = "0123456789abcdef";
      body = "\\u{";
      if (byte > 0x0F)
        body += digits[byte / 16];
      body += digits[byte % 16];
      body += "}";
    } else if (byte < 0x80) {
      body = std::string(1, static_cast<char>(byte));
    } else {
      body = {static_cast<char>(0xC0 + byte / 64),
              static_cast<char>(0x80 + byte % 64)};
    }
  }
  return "'" + body + "'";
}

// The order of the secp256k1 group, big-endian.
constexpr std::array<std::uint8_t, 32> group_order = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
    0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  olmet::report::Result<olmet::Secret> secret =
      olmet::keygen::parse_secret(text);

  const std::string not_hex = "--secret is not hex: ";
  const std::string_view hex = trimmed(text);
  std::string refusal;
  olmet::Secret value{};
  if (hex.size() % 2 != 0) {
    refusal = not_hex + "Odd number of digits";
  } else {
    for (std::size_t i = 0; i < hex.size() && refusal.empty(); ++i) {
      if (!hex_digit(hex[i])) {
        refusal = not_hex + "Invalid character " +
                  literal(static_cast<unsigned char>(hex[i])) +
                  " at position " + std::to_string(i);
      }
    }
  }
  if (refusal.empty()) {
    bool valid = hex.size() == 64;
    if (valid) {
      for (std::size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<std::uint8_t>(*hex_digit(hex[2 * i]) * 16 +
                                             *hex_digit(hex[2 * i + 1]));
      valid = value != olmet::Secret{} && value < group_order;
    }
    if (!valid)
      refusal =
          "--secret is not a valid secp256k1 secret key: malformed or "
          "out-of-range secret key";
  }

  if (refusal.empty()) {
    FUZZ_CHECK_ABOUT(text, secret.has_value());
    FUZZ_CHECK_EQ(secret.value(), value);
  } else {
    FUZZ_CHECK_ABOUT(text, !secret.has_value());
    FUZZ_CHECK_EQ(secret.error().message(), refusal);
  }
  return 0;
}
