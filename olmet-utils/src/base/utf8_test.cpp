#include "base/utf8.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace olmet::base {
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

TEST(Utf8FromUtf16, EncodesEveryPlaneAndMarksUnpairedSurrogates) {
  struct Case {
    std::u16string_view utf16;
    std::string_view utf8;
  };
  const Case cases[] = {
      {u"", ""},
      {u"--network", "--network"},
      {u"\u00e9\u07ff", "\xC3\xA9\xDF\xBF"},
      {u"\u0800\uffff", "\xE0\xA0\x80\xEF\xBF\xBF"},
      // A pair is one code point beyond the first plane.
      {u"\U0001F511", "\xF0\x9F\x94\x91"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      // Unpaired: a high surrogate alone, last, or before anything but a
      // low one; a low surrogate alone or in the wrong order.
      {u"a\xD800"
       "b",
       "a\xFF"
       "b"},
      {u"a\xDBFF", "a\xFF"},
      {u"\xD800\xD800\xDC00", "\xFF\xF0\x90\x80\x80"},
      {u"\xDC00", "\xFF"},
      {u"\xDC00\xD800", "\xFF\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.utf8)));
    EXPECT_EQ(utf8_from_utf16(c.utf16), c.utf8);
  }
}

TEST(Utf8, PrefixesEndBetweenCharacters) {
  struct Case {
    std::string_view text;
    std::size_t limit, length;
  };
  const Case cases[] = {
      {"abc", 5, 3},
      {"abc", 2, 2},
      {"a\xE2\x82\xAC", 3, 1},   // inside the euro sign
      {"a\xE2\x82\xAC", 4, 4},
      {"\xF0\x9F\x94\x91z", 3, 0},  // a character at the start does not fit
      {"\xF0\x9F\x94\x91z", 4, 4},
      // Four continuation bytes in a row are no character: cut at the limit
      // rather than searched back for a start.
      {"a\x80\x80\x80\x80\x80", 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(utf8_prefix_length(c.text, c.limit), c.length);
  }
}

}  // namespace
}  // namespace olmet::base
