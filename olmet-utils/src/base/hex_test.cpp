#include "base/hex.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace olmet::base {
namespace {

TEST(EncodeHex, WritesLowerCaseHighNibbleFirst) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
  EXPECT_EQ(encode_hex(bytes), "000fa0ff5c");
  EXPECT_EQ(encode_hex({}), "");
}

TEST(EncodeHex, AgreesWithPrintfOnEveryByte) {
  // The digits are computed, not looked up: every nibble on each side of 9.
  std::uint8_t all[256];
  std::string expected;
  for (int b = 0; b < 256; ++b) {
    all[b] = static_cast<std::uint8_t>(b);
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(b));
    expected += pair;
  }
  EXPECT_EQ(encode_hex(all), expected);
}

}  // namespace
}  // namespace olmet::base
