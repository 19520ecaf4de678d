#include "report/utf8.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace olmet {
namespace {

TEST(Utf8, ReplacesEachMaximalSubpart) {
  struct Case {
    std::string_view bytes, text;
    bool valid;
  };
  const Case cases[] = {
      {"", "", true},
      {"plain", "plain", true},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD", true},  // a real U+FFFD is valid
      // The Unicode standard's own example of maximal subparts.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd", false},
      {"\xC0\xAF", "\uFFFD\uFFFD", false},            // overlong, bad lead
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD", false},  // overlong three-byte
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", false},  // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", false},  // > U+10FFFF
      {"\xF5", "\uFFFD", false},
      {"ab\xE2\x82", "ab\uFFFD", false},  // cut short at the end
      {"\xFF\xFE", "\uFFFD\uFFFD", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.text);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
  EXPECT_EQ(utf8_char_length("\xE2\x82\xAC!"), 3u);
  EXPECT_EQ(utf8_char_length("\xE2\x82!"), 2u);
  EXPECT_EQ(utf8_char_length("\x80\x80"), 1u);
}

}  // namespace
}  // namespace olmet
