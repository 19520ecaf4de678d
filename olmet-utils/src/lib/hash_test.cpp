/*
 * Checks the three hash functions against fixed digests, turning text into bytes on the way in and
 * digests into lowercase hex on the way out, so that a mismatch prints as readable strings.
 */
#include "lib/hash.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace olmet {
namespace {

// The span borrows the text's storage, which must outlive it; the string literals passed here do.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

template <std::size_t N>
std::string hex_of(const std::array<std::uint8_t, N>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : bytes) {
    // High nibble first: 0xba gives "b", then "a".
    text += digits[b >> 4];
    text += digits[b & 0x0F];
  }
  return text;
}

TEST(Hash, MatchesPublishedDigests) {
  // SHA-256 from FIPS 180-2's examples; the double SHA-256 and HASH160
  // values were computed independently with Python's hashlib.
  EXPECT_EQ(hex_of(sha256(bytes_of(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_of(sha256(bytes_of("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_of(double_sha256(bytes_of(""))),
            "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456");
  EXPECT_EQ(hex_of(hash160(bytes_of("abc"))),
            "bb1be98c142444d7a56aa3981c3942a978e4dc33");
}

}  // namespace
}  // namespace olmet
