#include "lib/base58.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace olmet {
namespace {

using test_support::bytes_from_hex;

TEST(Base58, EncodesKnownAnswers) {
  // Bitcoin Core's base58_encode_decode.json, plus the leading-zero cases.
  struct Case {
    std::string_view hex, text;
  };
  const Case cases[] = {
      {"", ""},
      {"61", "2g"},
      {"626262", "a3gV"},
      {"636363", "aPEr"},
      {"73696d706c792061206c6f6e6720737472696e67",
       "2cFupjhnEsSn59qHXstmK2ffpLv2"},
      {"00eb15231dfceb60925886b67d065299925915aeb172c06647",
       "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
      {"516b6fcd0f", "ABnLTmg"},
      {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
      {"572e4794", "3EFU7m"},
      {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
      {"10c8511e", "Rt5zm"},
      {"00000000000000000000", "1111111111"},
      {"000001", "112"},  // Each leading zero byte is one "1".
      {"000000", "111"},  // The zero value adds no digit of its own.
      {"00", "1"},
      {"ff", "5Q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(encode_base58(bytes_from_hex(c.hex)), c.text);
  }
}

// The textbook conversion, one byte into every digit at a time: slow, plainly
// right, and independent of the encoder's wide arithmetic.
std::string reference_base58(const std::vector<std::uint8_t>& bytes) {
  std::vector<unsigned> digits;  // least significant first
  for (const std::uint8_t byte : bytes) {
    unsigned carry = byte;
    for (unsigned& digit : digits) {
      carry += digit * 256;
      digit = carry % 58;
      carry /= 58;
    }
    for (; carry != 0; carry /= 58)
      digits.push_back(carry % 58);
  }
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && bytes[i] == 0; ++i)
    text += '1';
  for (auto it = digits.rbegin(); it != digits.rend(); ++it)
    text += base58_alphabet[*it];
  return text;
}

TEST(Base58, AgreesWithTheDigitByDigitConversion) {
  // Every length up to 300 bytes (past the encoder's stack limbs), with
  // pseudo-random contents, some leading zeros and all-0xFF runs.
  std::uint32_t state = 12345;
  for (std::size_t size = 0; size <= 300; ++size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& b : bytes) {
      state = state * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(state >> 16);
    }
    for (std::size_t z = 0; z < size % 4 && z < size; ++z)
      bytes[z] = 0;
    SCOPED_TRACE(size);
    ASSERT_EQ(encode_base58(bytes), reference_base58(bytes));
    std::fill(bytes.begin(), bytes.end(), 0xFF);
    ASSERT_EQ(encode_base58(bytes), reference_base58(bytes));
  }
}

TEST(Base58, AgreesWithTheDigitByDigitConversionForEveryLeadingZeroCount) {
  // The leading zero bytes are counted without stopping at the first other
  // byte, and the zero digits at the top the same way: every count of zero
  // bytes at every length past an address's and a WIF's, the rest random,
  // its first byte anything from 1 up.
  std::uint32_t state = 777;
  const auto next_byte = [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(state >> 16);
  };
  for (std::size_t size = 0; size <= 48; ++size) {
    for (std::size_t zeros = 0; zeros <= size; ++zeros) {
      std::vector<std::uint8_t> bytes(size, 0);
      for (std::size_t i = zeros; i < size; ++i)
        bytes[i] = next_byte();
      if (zeros < size)
        bytes[zeros] = static_cast<std::uint8_t>(1 + bytes[zeros] % 255);
      SCOPED_TRACE(testing::Message() << size << " bytes, " << zeros << " zero");
      ASSERT_EQ(encode_base58(bytes), reference_base58(bytes));
      if (zeros < size) {
        bytes[zeros] = 1;  // the fewest digits after the zeros
        ASSERT_EQ(encode_base58(bytes), reference_base58(bytes));
      }
    }
  }
}

TEST(Base58, AgreesWithTheDigitByDigitConversionOnWifPayloads) {
  // The encoder's one secret input: a version byte, 32 random bytes, the
  // compression mark and four more for the checksum, always 52 characters.
  std::uint64_t state = 99;
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::uint8_t> bytes(38);
    for (std::uint8_t& b : bytes) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      b = static_cast<std::uint8_t>(state >> 56);
    }
    bytes[0] = round % 2 == 0 ? 0x80 : 0xEF;
    bytes[33] = 0x01;
    const std::string text = encode_base58(bytes);
    ASSERT_EQ(text, reference_base58(bytes)) << round;
    ASSERT_EQ(text.size(), 52u) << round;
  }
}

TEST(Base58, StaysWithinItsLengthBound) {
  // All-0xFF inputs give the longest text for their size.
  for (std::size_t size = 1; size <= 64; ++size) {
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> bytes(size, 0xFF);
    EXPECT_LE(encode_base58(bytes).size(), base58_max_length(size));
  }
}

TEST(Base58Check, AppendsTheDoubleSha256Checksum) {
  // Version 0 and the HASH160 of the compressed generator point: the
  // widely published address of secret key 1.
  EXPECT_EQ(encode_base58check(bytes_from_hex(
                "00" + std::string(test_support::key_one.hash160_hex))),
            "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH");
  // An empty payload still carries its four checksum bytes.
  EXPECT_EQ(encode_base58check({}), "3QJmnh");
}

}  // namespace
}  // namespace olmet
