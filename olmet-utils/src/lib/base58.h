#ifndef OLMET_LIB_BASE58_H_
#define OLMET_LIB_BASE58_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace olmet {

constexpr std::string_view base58_alphabet =
    "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

/// The longest Base58 text of `size` bytes: log(256) / log(58) < 1.5.
constexpr std::size_t base58_max_length(std::size_t size) {
  return size + (size + 1) / 2;
}

/// `data` in base 58, one "1" per leading zero byte. Never fails. Takes the
/// same steps for every value of a given size and indexes no table with it,
/// since a WIF is the secret itself; only the text's length depends on the
/// value, and it is made public (a WIF's is the same for every secret).
std::string encode_base58(std::span<const std::uint8_t> data);

/// The same text written to the start of `out`, which holds at least
/// `base58_max_length(data.size())` characters; returns its length. For a
/// text that must not be made on the heap.
std::size_t encode_base58(std::span<const std::uint8_t> data, std::span<char> out);

/// `payload` followed by the first four bytes of its double SHA-256, in
/// base 58. The payload includes any version or prefix bytes.
std::string encode_base58check(std::span<const std::uint8_t> payload);

/// The same text written to the start of `out`, which holds at least
/// `base58_max_length(payload.size() + 4)` characters; returns its length.
std::size_t encode_base58check(std::span<const std::uint8_t> payload,
                               std::span<char> out);

}  // namespace olmet

#endif  // OLMET_LIB_BASE58_H_
