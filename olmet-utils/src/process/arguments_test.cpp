#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "process/platform.h"

namespace olmet::process {
namespace {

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
    EXPECT_EQ(platform::utf8_from_utf16(c.utf16), c.utf8);
  }
}

}  // namespace
}  // namespace olmet::process
