#include "base/hex.h"

namespace olmet::base {
namespace {

// The digit of a nibble by arithmetic, not by a table: the bytes are the
// secret, and a table index would show in the cache which ones they are.
// Past 9, the top bit of 9 - n adds the distance from ':' to 'a'.
char hex_digit(std::uint32_t nibble) {
  return static_cast<char>('0' + nibble + ('a' - '0' - 10) * ((9 - nibble) >> 31));
}

}  // namespace

std::string encode_hex(std::span<const std::uint8_t> bytes) {
  std::string text(bytes.size() * 2, '\0');
  encode_hex(bytes, text);
  return text;
}

void encode_hex(std::span<const std::uint8_t> bytes, std::span<char> out) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = hex_digit(bytes[i] >> 4);
    out[2 * i + 1] = hex_digit(bytes[i] & 0x0Fu);
  }
}

}  // namespace olmet::base
