#ifndef OLMET_BASE_HEX_H_
#define OLMET_BASE_HEX_H_

#include <cstdint>
#include <span>
#include <string>

namespace olmet::base {

/// Two lower-case hex digits per byte, high nibble first, with no branch or
/// table index on the bytes: they may be a secret.
[[nodiscard]] std::string encode_hex(std::span<const std::uint8_t> bytes);

/// The same digits written to the first `2 * bytes.size()` characters of
/// `out`, which holds at least that many: for a secret's text that must not
/// be made on the heap.
void encode_hex(std::span<const std::uint8_t> bytes, std::span<char> out);

}  // namespace olmet::base

#endif  // OLMET_BASE_HEX_H_
