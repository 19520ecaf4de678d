/*
 * Checks parse_secret from both sides: accepted texts must decode to the expected key, and refused
 * ones must give the exact error text. Each test is a table run through one loop, with the row's
 * text attached to any failure. The reference keys and the invalid-key message come from the
 * shared test support, so the rows can concentrate on trimming, digit reading and the order in
 * which the checks are made.
 */
#include "bin/corvane-keygen/secret_text.h"

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/hex.h"
#include "testing/test_support.h"

namespace olmet::keygen {
namespace {

using test_support::invalid_secret_message;

constexpr std::string_view one_hex = test_support::key_one.secret_hex;
constexpr std::string_view order_minus_one_hex =
    test_support::key_order_minus_one.secret_hex;

TEST(ParseSecret, AcceptsHexAroundUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    std::string_view hex;
  };
  // The row in capitals must decode to the same key as order_minus_one_hex, the largest valid
  // secret; the group order, one higher, is refused in the next test.
  const Case cases[] = {
      {std::string(one_hex), one_hex},
      {std::string(order_minus_one_hex), order_minus_one_hex},
      {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364140",
       order_minus_one_hex},
      {" \t\n" + std::string(one_hex) + "\r\n\v\f ", one_hex},
      // U+00A0, U+3000 and U+2029 before, U+0085, U+200A and U+202F after.
      {"\xc2\xa0\xe3\x80\x80\xe2\x80\xa9" + std::string(one_hex) +
           "\xc2\x85\xe2\x80\x8a\xe2\x80\xaf",
       one_hex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    report::Result<Secret> secret = parse_secret(c.text);
    // A failed ASSERT leaves the whole test, so value() is not reached on a result that holds an
    // error.
    ASSERT_TRUE(secret.has_value()) << secret.error().message();
    EXPECT_EQ(base::encode_hex(secret.value()), c.hex);
  }
}

TEST(ParseSecret, RefusesWithTheDecodersMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string not_hex = "--secret is not hex: ";
  // The rows follow the parser's order: odd length, then the first bad character, then size and
  // range. "0x" plus 64 digits is 66 characters, an even number, so it gets past the length check
  // and fails on the 'x'. The row with a zero byte passes its length of 2, since a plain literal
  // would end at that byte and leave the odd-length "a".
  const Case cases[] = {
      {"abc", not_hex + "Odd number of digits"},
      // The length is judged before any character.
      {"xyz", not_hex + "Odd number of digits"},
      {"0x" + std::string(one_hex), not_hex + "Invalid character 'x' at position 1"},
      {"0123456789g0", not_hex + "Invalid character 'g' at position 10"},
      // Positions count bytes of the trimmed text; inner spaces stay.
      {"  00 1", not_hex + "Invalid character ' ' at position 2"},
      {"0\t", not_hex + "Odd number of digits"},
      {"00\t0", not_hex + "Invalid character '\\t' at position 2"},
      {"a\x1b", not_hex + "Invalid character '\\u{1b}' at position 1"},
      {"a\x7f", not_hex + "Invalid character '\\u{7f}' at position 1"},
      {"a\x01", not_hex + "Invalid character '\\u{1}' at position 1"},
      {"a'", not_hex + "Invalid character '\\'' at position 1"},
      {"a\\", not_hex + "Invalid character '\\\\' at position 1"},
      {std::string("a\0", 2), not_hex + "Invalid character '\\0' at position 1"},
      {"a\"", not_hex + "Invalid character '\"' at position 1"},
      // A non-ASCII character is reported by its first byte: é is C3 A9.
      {"0\xc3\xa9" "0", not_hex + "Invalid character '\xc3\x83' at position 1"},
      {"-", not_hex + "Odd number of digits"},
      {"", invalid_secret_message},
      {" \t ", invalid_secret_message},
      {std::string(62, 'a'), invalid_secret_message},
      {std::string(66, 'a'), invalid_secret_message},
      {std::string(64, '0'), invalid_secret_message},
      {std::string(test_support::group_order_hex), invalid_secret_message},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    report::Result<Secret> secret = parse_secret(c.text);
    ASSERT_FALSE(secret.has_value());
    EXPECT_EQ(secret.error().message(), c.message);
  }
}

}  // namespace
}  // namespace olmet::keygen
